// Installing the site as an app, as chromium itself judges it: the pages have nothing
// against installation, so chromium makes its own install offer, which the folder page
// holds back behind its "Instalar App" button until the user asks for it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchWithProfile, signIn, USER, waitUntil } from './support/browser.mjs';
import { CelvaraServer } from './support/server.mjs';

let server;
let profile;
let browser;
const pageErrors = [];

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'fotos', allow_uploads: false }] }]);
    // A profile on disk: chromium offers no installation in a private window. The
    // address is 127.0.0.1, a secure context, as an installed app needs.
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'celvara-profile-'));
    browser = await launchWithProfile(profile);
    const page = await browser.newPage();
    await signIn(page, server.origin);
    await page.close();
});

after(async () => {
    await browser?.close();
    await server?.dispose();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// Every real install offer the page gets, and every call of its prompt, counted before
// the page's own script runs.
function watchInstallOffers() {
    window.__offers = [];
    window.addEventListener('beforeinstallprompt', (event) => {
        window.__offers.push({ trusted: event.isTrusted, real: event instanceof BeforeInstallPromptEvent });
    });
    window.__prompts = 0;
    const prompt = BeforeInstallPromptEvent.prototype.prompt;
    BeforeInstallPromptEvent.prototype.prompt = function () {
        window.__prompts++;
        return prompt.call(this);
    };
}

async function installabilityErrors(page) {
    const cdp = await page.context().newCDPSession(page);
    try {
        // The verdict waits for the manifest and its icons.
        return (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors;
    } finally {
        await cdp.detach();
    }
}

test("chromium finds nothing against installing the sign-in page or the folder page", async () => {
    const page = await browser.newPage();
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    // Signed in already: the sign-in page shows all the same.
    await page.goto(server.origin + '/login');
    assert.deepEqual(await installabilityErrors(page), []);
    await page.goto(server.origin + '/0');
    assert.deepEqual(await installabilityErrors(page), []);
    await page.close();
    assert.deepEqual(pageErrors.splice(0), []);
});

test("chromium's own install offer is held behind the install button, and the button shows it once", async () => {
    const page = await browser.newPage();
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    const lines = [];
    page.on('console', (message) => lines.push(message.text()));
    await page.addInitScript(watchInstallOffers);
    await page.goto(server.origin + '/0');
    const button = page.locator('#pwa-install-btn');
    await waitUntil(() => button.isVisible(), 'the install button, offers seen: ' + JSON.stringify(lines));
    assert.deepEqual(await page.evaluate(() => window.__offers), [{ trusted: true, real: true }]);
    // Held back: chromium says so itself.
    await waitUntil(() => lines.some((l) => l.includes('preventDefault() called')), 'the held offer, saw ' + JSON.stringify(lines));

    await button.click();
    assert.equal(await page.evaluate(() => window.__prompts), 1, "the button shows chromium's dialog");
    await button.click();
    assert.equal(await page.evaluate(() => window.__prompts), 1, 'a shown offer is not shown again');
    await page.close();
    assert.deepEqual(pageErrors.splice(0), []);
});
