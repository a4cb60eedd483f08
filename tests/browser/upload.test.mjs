// Upload: the progress panel's texts, the screen kept awake, and every way it can fail.
// These pages are reached on 127.0.0.1, a secure context, where the browser has the
// Wake Lock API; the service worker is kept out so the network throttling applies.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';

import { USER, waitUntil } from './support/browser.mjs';
import { tree, writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

let server;
const pages = pageSuite();
let scratch;
const servers = [];

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'subidas', allow_uploads: true }] }]);
    await pages.launch();
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'celvara-upload-'));
});

after(async () => {
    await server?.dispose();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

afterEach(async () => {
    while (servers.length) await servers.pop().dispose();
});

// Kept in sessionStorage, so it outlives the reload after a finished upload: every
// state of the upload panel, and when the screen lock was taken and let go.
function recordUpload() {
    const log = JSON.parse(sessionStorage.getItem('uploadLog') || '[]');
    const save = () => sessionStorage.setItem('uploadLog', JSON.stringify(log));
    if (navigator.wakeLock) {
        const request = navigator.wakeLock.request.bind(navigator.wakeLock);
        navigator.wakeLock.request = async (type) => {
            const sentinel = await request(type);
            window.__lock = sentinel;
            log.push({ event: 'lock', type, at: Date.now() });
            save();
            sentinel.addEventListener('release', () => {
                log.push({ event: 'unlock', at: Date.now() });
                save();
            });
            return sentinel;
        };
    }
    document.addEventListener('DOMContentLoaded', () => {
        const panel = document.getElementById('upload-progress-container');
        const bar = document.getElementById('upload-progress-bar');
        if (!panel) return;
        const text = (id) => document.getElementById(id).textContent;
        new MutationObserver(() => {
            log.push({
                event: 'panel', at: Date.now(), shown: panel.style.display, status: text('upload-status-text'),
                percent: text('upload-percentage'), speed: text('upload-speed').trim(),
                gauge: !!document.querySelector('#upload-speed i.fa-solid.fa-gauge-high'),
                amount: text('upload-loaded-total'), width: bar.style.width, colour: bar.style.backgroundColor,
                locked: !!(window.__lock && !window.__lock.released),
            });
            save();
        }).observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
    });
}

async function uploadPage(target = server, folder = '/0', serviceWorkers = 'block') {
    const { context, page, dialogs } = await pages.signedInPage(target.origin, folder, {
        contextOptions: { serviceWorkers },
        prepare: (page) => page.addInitScript(recordUpload),
    });
    await page.evaluate(() => { window.__sameView = true; });
    return { context, page, dialogs };
}

// Slow enough that the panel has something to show, through chromium's own throttling.
async function throttleUploads(page, bytesPerSecond) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions', {
        offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond,
    });
}

function scratchFile(name, bytes) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, Buffer.alloc(bytes, name));
    return file;
}

const uploadLog = (page) => page.evaluate(() => JSON.parse(sessionStorage.getItem('uploadLog') || '[]'));

test('upload of three files: status, "Calculando...", progress, speed at most every 0.5 s, green when done, reload 1500 ms later', async () => {
    const { page } = await uploadPage();
    await throttleUploads(page, 600 * 1024);
    const files = [scratchFile('uno.txt', 20), scratchFile('dos.bin', 600 * 1024), scratchFile('tres ñ.bin', 700 * 1024)];

    const reloaded = page.waitForEvent('load', { timeout: 60000 });
    await page.setInputFiles('#file-upload', files);
    await reloaded;
    const navigationStart = await page.evaluate(() => performance.timeOrigin);
    const log = await uploadLog(page);
    const panel = log.filter((e) => e.event === 'panel');

    assert.deepEqual(panel[0], {
        ...panel[0], shown: 'block', status: 'Subiendo 3 archivo(s)...', percent: '0%', speed: '0 B/s', gauge: true,
        amount: 'Calculando...', width: '0%', colour: 'var(--primary)',
    });

    const running = panel.filter((e) => e.status === 'Subiendo 3 archivo(s)...');
    const progress = running.filter((e) => e.amount !== 'Calculando...');
    assert.ok(progress.length >= 5, 'progress reports: ' + progress.length);
    const total = progress[0].amount.split(' / ')[1];
    const AMOUNT = /^\d+(\.\d{1,2})? (Bytes|KB|MB) \/ \d+(\.\d{1,2})? (KB|MB)$/;
    for (const e of progress) {
        assert.match(e.amount, AMOUNT);
        assert.equal(e.amount.split(' / ')[1], total);
        assert.match(e.percent, /^\d{1,3}%$/);
        assert.match(e.speed, /^\d+(\.\d{1,2})? (B\/s|Bytes\/s|KB\/s|MB\/s)$/);
        assert.ok(e.gauge);
        assert.equal(e.shown, 'block');
    }
    const percents = progress.map((e) => parseInt(e.percent, 10));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the percentage never goes back');
    assert.equal(total, '1.27 MB');  // the three files and the multipart framing, in binary units

    // The speed changes only on readings at least 0.5 s apart; the first one comes
    // no sooner than 0.5 s after the start.
    const speedChanges = [panel[0]];
    for (const e of running) if (e.speed !== speedChanges.at(-1).speed) speedChanges.push(e);
    assert.ok(speedChanges.length >= 2, 'the speed was measured');
    assert.match(speedChanges[1].speed, /^\d+(\.\d{1,2})? KB\/s$/);
    for (let i = 1; i < speedChanges.length; i++)
        assert.ok(speedChanges[i].at - speedChanges[i - 1].at >= 490, `speed readings ${i - 1} and ${i} too close`);

    const done = panel.find((e) => e.status === '¡Subida completada!');
    assert.deepEqual(done, { ...done, shown: 'block', percent: '100%', width: '100%', colour: 'rgb(16, 185, 129)' });
    assert.ok(navigationStart - done.at >= 1490, `reloaded ${navigationStart - done.at} ms after completion`);

    // The screen was kept awake while the bytes went, and let go at the end.
    const lock = log.find((e) => e.event === 'lock');
    const unlock = log.find((e) => e.event === 'unlock');
    assert.equal(lock?.type, 'screen');
    assert.ok(progress.some((e) => e.locked), 'held during the upload');
    assert.ok(unlock && unlock.at >= progress.at(-1).at && unlock.at < navigationStart - 1000, 'released when done');

    assert.deepEqual(tree(server.folder('subidas')), {
        'dos.bin': fs.readFileSync(files[1], 'utf8'),
        'tres ñ.bin': fs.readFileSync(files[2], 'utf8'),
        'uno.txt': fs.readFileSync(files[0], 'utf8'),
    });
    assert.deepEqual(await page.$$eval('.file-item .file-name', (c) => c.map((x) => x.textContent)),
        ['.. (Subir un nivel)', 'dos.bin', 'tres ñ.bin', 'uno.txt']);
    // One request, every file under "file" in the order chosen: the server's log says so.
    const activity = JSON.parse(fs.readFileSync(path.join(server.dir, 'security_log.json'), 'utf8'))
        .flatMap((r) => r.activity).filter((a) => a.action === 'Subida');
    assert.deepEqual(activity.map((a) => a.details), ['Archivos subidos: uno.txt, dos.bin, tres ñ.bin a 0']);
});

test('a failed upload says why, hides the panel, lets the screen sleep and keeps the page', async (t) => {
    writeFiles(server.folder('subidas'), { 'destino/': null });
    const CASES = [
        {
            what: 'a JSON error with status 200',
            message: 'Error: Sin espacio en el disco',
            async arrange({ page }) {
                await page.route('**/upload/**', (route) => route.fulfill({
                    status: 200, contentType: 'application/json', body: JSON.stringify({ error: 'Sin espacio en el disco' }),
                }));
            },
        },
        {
            what: 'the sign-in page after the sign-in has ended (status 200, not JSON)',
            message: 'Error en la respuesta del servidor.',
            async arrange({ context }) { await context.clearCookies(); },
        },
        {
            what: 'a server failure (500: the folder became a file)',
            message: 'Error de red o servidor al subir archivos.',
            async arrange() {
                fs.rmdirSync(path.join(server.folder('subidas'), 'destino'));
                fs.writeFileSync(path.join(server.folder('subidas'), 'destino'), 'ya no es carpeta');
            },
        },
        {
            what: 'the connection dropped mid-upload',
            message: 'Error de red al subir archivos.',
            ownServer: true,
            async arrange({ page, target }) {
                await throttleUploads(page, 200 * 1024);
                return async () => {
                    await page.waitForFunction(() => parseInt(document.getElementById('upload-percentage').textContent, 10) >= 10);
                    await target.stop('SIGKILL');
                };
            },
        },
    ];
    for (const c of CASES) {
        await t.test(c.what, async () => {
            let target = server;
            if (c.ownServer) {
                target = await CelvaraServer.start([{ ...USER, folders: [{ name: 'subidas', allow_uploads: true }] }]);
                servers.push(target);
                writeFiles(target.folder('subidas'), { 'destino/': null });
            }
            const { page, context, dialogs } = await uploadPage(target, '/0/destino');
            const during = await c.arrange({ page, context, target });
            const file = scratchFile('fallida.bin', c.ownServer ? 2 * 1024 * 1024 : 1000);
            await page.setInputFiles('#file-upload', [file]);
            if (during) await during();
            assert.deepEqual(await dialogs.waitFor(1), [{ type: 'alert', message: c.message, defaultValue: '' }]);
            await waitUntil(() => page.evaluate(() => document.getElementById('upload-progress-container').style.display === 'none'),
                'the panel to hide');
            assert.equal(await page.evaluate(() => window.__lock?.released), true, 'screen lock released');
            assert.equal(await page.evaluate(() => window.__sameView), true, 'no reload');
            if (c.ownServer) return;
            assert.ok(!fs.existsSync(path.join(target.folder('subidas'), 'destino', 'fallida.bin')));
            // Choosing the same file again tries again.
            await page.setInputFiles('#file-upload', [file]);
            assert.deepEqual((await dialogs.waitFor(2))[1], { type: 'alert', message: c.message, defaultValue: '' });
        });
    }
});

test('formatBytes: binary steps, rounding after the unit, plain decimals, "0 Bytes" for nothing', async () => {
    const { page } = await uploadPage();
    const CASES = [
        [[0], '0 Bytes'], [['abc'], '0 Bytes'], [[NaN], '0 Bytes'], [[undefined], '0 Bytes'], [[null], '0 Bytes'],
        [[0.5], '0.5 Bytes'], [[500], '500 Bytes'], [[1024], '1 KB'], [[1536], '1.5 KB'], [['2048'], '2 KB'],
        [[1024 * 1024 - 1], '1024 KB'], [[1024 * 1024], '1 MB'], [[1234567], '1.18 MB'],
        [[1536, 0], '2 KB'], [[1536, -3], '2 KB'], [[1600, 3], '1.563 KB'],
        [[1024 ** 8], '1 YB'], [[1024 ** 9], '1024 YB'], [[1024 ** 8 * 1e22], '10000000000000000000000 YB'],
    ];
    const results = await page.evaluate((cases) => cases.map(([args]) => formatBytes(...args)), CASES);
    assert.deepEqual(results, CASES.map(([, expected]) => expected));
});

test('with the service worker in control, an upload still reports its progress', async () => {
    const { page } = await uploadPage(server, '/0', 'allow');
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();
    assert.ok(await page.evaluate(() => !!navigator.serviceWorker.controller), 'the worker controls the page');
    await page.evaluate(() => { window.__sameView = true; });
    await throttleUploads(page, 400 * 1024);

    const reloaded = page.waitForEvent('load', { timeout: 60000 });
    await page.setInputFiles('#file-upload', [scratchFile('bajo control.bin', 1200 * 1024)]);
    await reloaded;
    const progress = (await uploadLog(page)).filter((e) => e.event === 'panel' && /^\d/.test(e.amount));
    assert.ok(progress.length >= 2, 'progress reports under the worker: ' + progress.length);
});
