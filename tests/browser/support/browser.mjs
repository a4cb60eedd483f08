// Debian's chromium, found on PATH, driven by playwright-core; helpers for what every
// test does: sign in through the page, answer and record dialogs, record requests.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { LAN_HOST } from './server.mjs';

function chromiumOnPath() {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        if (!dir) continue;
        const candidate = path.join(dir, 'chromium');
        try {
            fs.accessSync(candidate, fs.constants.X_OK);
            return candidate;
        } catch { /* not here */ }
    }
    throw new Error('chromium is not on PATH (scripts/install-deps installs it)');
}

// A host name of another site (its own registrable domain), also 127.0.0.1: pages of
// a stranger's site, for the cross-site tests.
export const OTHER_SITE_HOST = 'elsewhere.test';

// The machine has no network: nothing may try to reach one.
const FLAGS = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--host-resolver-rules=MAP ${LAN_HOST} 127.0.0.1, MAP ${OTHER_SITE_HOST} 127.0.0.1`,
];

export function launchBrowser() {
    return chromium.launch({ executablePath: chromiumOnPath(), args: FLAGS });
}

// A browser with a profile of its own on disk, as a user's is: the contexts of
// launchBrowser are private windows, where chromium offers no installation.
export function launchWithProfile(profileDir, options = {}) {
    return chromium.launchPersistentContext(profileDir, { executablePath: chromiumOnPath(), args: FLAGS, ...options });
}

// Where the suite leaves what a person looks at afterwards (screenshots): beside the
// binary under test, in the build folder.
export function artefactsDir(name) {
    const binary = process.env.CELVARA_BINARY;
    if (!binary) throw new Error('CELVARA_BINARY must name the built celvara executable (scripts/test sets it)');
    const dir = path.join(path.dirname(path.resolve(binary)), 'browser-artefacts', name);
    fs.mkdirSync(dir, { recursive: true });
    return dir;
}

export const USER = { username: 'ana', password: 'clave segura' };

// Signs in through the sign-in form and lands on the root listing.
export async function signIn(page, origin, user = USER) {
    await page.goto(origin + '/login');
    await page.fill('#username', user.username);
    await page.fill('#password', user.password);
    await Promise.all([
        page.waitForURL(origin + '/'),
        page.click('button[type=submit]'),
    ]);
}

// Records every dialog; prompts and confirmations take the next planned answer (a text
// to accept a prompt with, true to accept, null to cancel); alerts are just accepted.
export function recordDialogs(page) {
    const seen = [];
    const answers = [];
    page.on('dialog', async (dialog) => {
        seen.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
        if (dialog.type() === 'alert' || dialog.type() === 'beforeunload') {
            await dialog.accept();
            return;
        }
        // An unplanned question is cancelled and marked, so the test comparing `seen` fails.
        if (answers.length === 0) seen.at(-1).unplanned = true;
        const answer = answers.length > 0 ? answers.shift() : null;
        if (answer === null) await dialog.dismiss();
        else await dialog.accept(typeof answer === 'string' ? answer : undefined);
    });
    return {
        seen,
        answer(...planned) { answers.push(...planned); },
        async waitFor(count) {
            await waitUntil(() => seen.length >= count, `${count} dialog(s), saw ${JSON.stringify(seen)}`);
            return seen.slice(0, count);
        },
        clear() { seen.length = 0; },
    };
}

// Every request the page sends with a method other than GET.
export function recordPosts(page) {
    const posts = [];
    page.on('request', (request) => {
        if (request.method() === 'GET') return;
        posts.push({
            method: request.method(),
            url: request.url(),
            contentType: request.headers()['content-type'] || '',
            body: request.postDataBuffer(),
        });
    });
    return posts;
}

// The fields of a multipart/form-data body, as name -> value text.
export function multipartFields(post) {
    const match = /boundary=(.+)$/.exec(post.contentType);
    assert.ok(match, 'not a multipart body: ' + post.contentType);
    const fields = {};
    for (const part of post.body.toString('utf8').split('--' + match[1])) {
        const head = /^\r\nContent-Disposition: form-data; name="([^"]+)"\r\n\r\n/.exec(part);
        if (head) fields[head[1]] = part.slice(head[0].length, -2);
    }
    return fields;
}

export async function waitUntil(condition, what, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    while (!(await condition())) {
        if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
        await new Promise((r) => setTimeout(r, 20));
    }
}

// The names in a folder on disk, sorted.
export function namesIn(dir) {
    return fs.readdirSync(dir).sort();
}

// The item rows' names as the page shows them, in page order.
export function rowNames(page) {
    return page.$$eval('.file-item .file-name', (cells) => cells.map((c) => c.textContent));
}

// The row whose name cell shows exactly this text.
export function row(page, name) {
    return page.locator('.file-item').filter({
        has: page.locator('.file-name').getByText(name, { exact: true }),
    });
}

export async function openMenu(page, name) {
    await row(page, name).locator('.dropbtn').click();
    return row(page, name).locator('.dropdown-content');
}
