// Copy link in both clipboard paths, the iOS hint, the held install offer and the
// service worker.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { recordDialogs, row, signIn, USER, waitUntil } from './support/browser.mjs';
import { writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

let server;
const pages = pageSuite();

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'fotos', allow_uploads: false }] }]);
    writeFiles(server.folder('fotos'), { 'playa 1.jpg': 'jpg' });
    await pages.launch();
});

after(async () => {
    await server?.dispose();
});

// Signed in through the page once per origin; later pages reuse that session cookie.
const sessions = new Map();

async function signedInPage(origin, contextOptions = {}, initScript = null) {
    const { context, page } = await pages.newPage({ ...contextOptions, storageState: sessions.get(origin) });
    if (initScript) await page.addInitScript(initScript);
    const dialogs = recordDialogs(page);
    if (!sessions.has(origin)) {
        await signIn(page, origin);
        sessions.set(origin, { cookies: (await context.storageState()).cookies, origins: [] });
    }
    await page.goto(origin + '/0');
    return { context, page, dialogs };
}

// What the system clipboard holds, read from a secure page of the same browser.
async function clipboardText(context) {
    const reader = await context.newPage();
    await reader.goto(server.origin + '/login');
    const text = await reader.evaluate(() => navigator.clipboard.readText());
    await reader.close();
    return text;
}

async function copyLink(page) {
    await row(page, 'playa 1.jpg').locator('.dropbtn').click();
    await row(page, 'playa 1.jpg').locator('.dropdown-content a', { hasText: 'Copiar enlace web' }).click();
}

const menusClosed = (page) => page.$$eval('.dropdown-content.show', (m) => m.length === 0);
const leftovers = (page) => page.$$eval('textarea', (t) => t.length);

test('copy link over plain HTTP: the copy command, and the link shown when the browser refuses', async () => {
    const { page, dialogs, context } = await signedInPage(server.lanOrigin);
    await context.grantPermissions(['clipboard-read'], { origin: server.origin });
    assert.equal(await page.evaluate(() => navigator.clipboard), undefined, 'no asynchronous clipboard here');
    const link = server.lanOrigin + '/0/playa%201.jpg';

    await copyLink(page);
    assert.deepEqual(await dialogs.waitFor(1), [{ type: 'alert', message: 'Enlace copiado al portapapeles: ' + link, defaultValue: '' }]);
    assert.ok(await menusClosed(page));
    assert.equal(await leftovers(page), 0);
    assert.equal(await clipboardText(context), link);

    // A copy command that throws, or one that answers that it did not copy.
    for (const refusal of [() => { throw new Error('no'); }, () => false]) {
        dialogs.clear();
        await page.evaluate((body) => { document.execCommand = new Function('return (' + body + ')()'); }, refusal.toString());
        await copyLink(page);
        assert.deepEqual(await dialogs.waitFor(1), [{
            type: 'alert', message: 'Tu navegador no permite copiar automáticamente. Enlace: ' + link, defaultValue: '',
        }]);
        assert.ok(await menusClosed(page));
        assert.equal(await leftovers(page), 0);
    }
});

test('copy link in a secure context: the asynchronous clipboard, and its failure', async () => {
    const { page, dialogs, context } = await signedInPage(server.origin);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    await page.evaluate(() => {
        window.__commands = 0;
        document.execCommand = () => { window.__commands++; return true; };
    });
    const link = server.origin + '/0/playa%201.jpg';

    await copyLink(page);
    assert.deepEqual(await dialogs.waitFor(1), [{ type: 'alert', message: 'Enlace copiado al portapapeles: ' + link, defaultValue: '' }]);
    assert.equal(await clipboardText(context), link);
    assert.equal(await page.evaluate(() => window.__commands), 0);

    // The menu closes at once, before the clipboard has answered.
    dialogs.clear();
    await page.evaluate(() => {
        navigator.clipboard.writeText = () => new Promise((resolve, reject) => {
            window.__refuse = () => reject(new DOMException('denied', 'NotAllowedError'));
        });
    });
    await copyLink(page);
    assert.ok(await menusClosed(page));
    await page.evaluate(() => window.__refuse());
    assert.deepEqual(await dialogs.waitFor(1), [{ type: 'alert', message: 'Error al copiar el enlace.', defaultValue: '' }]);
});

test('the iOS hint shows on iPhone, iPad and iPod browsers outside the home-screen app, and closes', async (t) => {
    const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';
    const IPAD = 'Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0 Mobile/15E148 Safari/604.1';
    const IPOD = 'Mozilla/5.0 (iPod touch; CPU iPhone OS 12_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148';
    const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Mobile Safari/537.36';
    const standalone = (value) =>
        `Object.defineProperty(Navigator.prototype, 'standalone', { get: () => ${value}, configurable: true });`;
    const CASES = [
        { what: 'iPhone', agent: IPHONE, shown: true },
        { what: 'iPad, in any letter case', agent: IPAD.replace('iPad', 'IPAD'), shown: true },
        { what: 'iPod', agent: IPOD, shown: true },
        { what: 'iPhone with standalone false', agent: IPHONE, init: standalone(false), shown: true },
        { what: 'iPhone running as the installed app', agent: IPHONE, init: standalone(true), shown: false },
        { what: 'Android', agent: ANDROID, shown: false },
    ];
    for (const c of CASES) {
        await t.test(c.what, async () => {
            const { page } = await signedInPage(server.lanOrigin, { userAgent: c.agent }, c.init);
            const hint = page.locator('#ios-pwa-prompt');
            assert.equal(await hint.evaluate((h) => h.style.display), c.shown ? 'block' : 'none');
            assert.equal(await hint.isVisible(), c.shown);
            if (!c.shown) return;
            await hint.locator('button').click();
            assert.equal(await hint.isVisible(), false);
            await page.reload();
            assert.equal(await hint.isVisible(), true, 'back on the next page load');
        });
    }
});

test('the install offer is held and shown as the button; dismissed it stays inert, accepted the button goes', async () => {
    const { page } = await signedInPage(server.lanOrigin);
    const button = page.locator('#pwa-install-btn');
    assert.equal(await button.isVisible(), false);

    // What chromium would fire, with the two members the page uses.
    const offer = (outcome) => page.evaluate((outcome) => {
        window.__prompts = window.__prompts || 0;
        const event = new Event('beforeinstallprompt', { cancelable: true });
        event.prompt = () => { window.__prompts++; return Promise.resolve(); };
        event.userChoice = Promise.resolve({ outcome, platform: 'web' });
        window.dispatchEvent(event);
        return event.defaultPrevented;
    }, outcome);
    const prompts = () => page.evaluate(() => window.__prompts);

    assert.equal(await offer('dismissed'), true, "the browser's own banner is held back");
    assert.equal(await button.evaluate((b) => b.style.display), 'inline-flex');
    await button.click();
    assert.equal(await prompts(), 1);
    await button.click();
    assert.equal(await prompts(), 1, 'a used offer is not shown again');
    assert.equal(await button.isVisible(), true);

    await offer('accepted');
    await button.click();
    assert.equal(await prompts(), 2);
    await waitUntil(async () => !(await button.isVisible()), 'the button to hide');
});

test('the service worker is registered where the browser has them; plain HTTP simply goes without', async () => {
    const secure = await signedInPage(server.origin);
    const registration = await secure.page.evaluate(async () => {
        const ready = await navigator.serviceWorker.ready;
        return { scope: ready.scope, script: ready.active.scriptURL };
    });
    assert.deepEqual(registration, { scope: server.origin + '/', script: server.origin + '/sw.js' });

    const plain = await signedInPage(server.lanOrigin);
    assert.equal(await plain.page.evaluate(() => 'serviceWorker' in navigator), false);

    // A registration that fails is only written to the console.
    const { context: failing, page } = await pages.newPage();
    await failing.route('**/sw.js', (route) => route.fulfill({ status: 404, body: 'no' }));
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await signIn(page, server.origin);
    await waitUntil(() => lines.some((l) => l.startsWith('SW reg error:')), 'the console line, saw ' + JSON.stringify(lines));
});
