// Rows, row menus, selection with the ZIP download, and the remembered view.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { recordPosts, row, signIn, USER } from './support/browser.mjs';
import { readZip, writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

let server;
const pages = pageSuite();

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'docs', allow_uploads: true }] }]);
    writeFiles(server.folder('docs'), {
        'alfa/uno.txt': 'uno',
        'alfa/hondo/dos.txt': 'dos',
        'beta.txt': 'contenido de beta',
        'delta.txt': 'contenido de delta',
        'gamma.txt': 'contenido de gamma',
    });
    await pages.launch();
});

after(async () => {
    await server?.dispose();
});

// Calls of window.open, seen synchronously, so "nothing opened" can be told at once.
function spyOnWindowOpen() {
    window.__opened = [];
    const open = window.open.bind(window);
    window.open = (...args) => {
        window.__opened.push(args[0]);
        return open(...args);
    };
}

async function signedInPage(path = '/0') {
    return pages.signedInPage(server.lanOrigin, path, { prepare: (page) => page.addInitScript(spyOnWindowOpen) });
}

const openMenus = (page) => page.$$eval('.dropdown-content.show', (menus) => menus.map((m) => m.id));
const stacking = (page) =>
    page.$$eval('.file-item', (rows) => rows.map((r) => `${r.style.zIndex}/${r.style.pointerEvents}`));
const opened = (page) => page.evaluate(() => window.__opened);

async function centre(locator) {
    const box = await locator.boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A real mouse click at the element's place: it lands on whatever is on top there,
// which is the point while a menu makes the other rows click-through.
async function clickAt(page, locator) {
    const { x, y } = await centre(locator);
    await page.mouse.click(x, y);
}

test('row menus: one open at a time, a click outside only closes, the same button closes, the open row is raised', async () => {
    const { page } = await signedInPage();
    // Rows: the up row, alfa (drop-1), beta.txt (drop-2), delta.txt (drop-3), gamma.txt (drop-4).
    assert.deepEqual(await page.$$eval('.file-item .file-name', (c) => c.map((x) => x.textContent)),
        ['.. (Subir un nivel)', 'alfa', 'beta.txt', 'delta.txt', 'gamma.txt']);

    await row(page, 'beta.txt').locator('.dropbtn').click();
    assert.deepEqual(await openMenus(page), ['drop-2']);
    assert.deepEqual(await stacking(page), ['1/none', '1/none', '9999/auto', '1/none', '1/none']);

    // The open menu hangs over the rows below it and stays on top of them there.
    const entry = page.locator('#drop-2 a', { hasText: 'Copiar enlace web' });
    const point = await centre(entry);
    const below = await row(page, 'delta.txt').boundingBox();
    const lower = await row(page, 'gamma.txt').boundingBox();
    assert.ok([below, lower].some((b) => point.y > b.y && point.y < b.y + b.height),
        'the checked menu entry should lie over a later row');
    assert.equal(await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).closest('.dropdown-content')?.id, point),
        'drop-2');

    // Another row's menu button: the first click only closes.
    await clickAt(page, row(page, 'delta.txt').locator('.dropbtn'));
    assert.deepEqual(await openMenus(page), []);
    assert.deepEqual(await stacking(page), ['1/auto', '1/auto', '1/auto', '1/auto', '1/auto']);
    // The second opens it.
    await clickAt(page, row(page, 'delta.txt').locator('.dropbtn'));
    assert.deepEqual(await openMenus(page), ['drop-3']);

    // Another row: the click only closes; the file is not opened.
    await clickAt(page, row(page, 'gamma.txt').locator('.file-name'));
    assert.deepEqual(await openMenus(page), []);
    assert.deepEqual(await opened(page), []);

    // The same button twice: open, then closed.
    await row(page, 'gamma.txt').locator('.dropbtn').click();
    assert.deepEqual(await openMenus(page), ['drop-4']);
    await row(page, 'gamma.txt').locator('.dropbtn').click();
    assert.deepEqual(await openMenus(page), []);
    assert.deepEqual(await stacking(page), ['1/auto', '1/auto', '1/auto', '1/auto', '1/auto']);

    // Elsewhere on the page closes too, and leaves every row clickable again.
    await row(page, 'alfa').locator('.dropbtn').click();
    assert.deepEqual(await openMenus(page), ['drop-1']);
    await page.locator('.breadcrumb').click();
    assert.deepEqual(await openMenus(page), []);
    await clickAt(page, row(page, 'gamma.txt').locator('.file-name'));
    assert.deepEqual(await opened(page), ['/0/gamma.txt']);
});

test('rows open their item; selection ticks, counts and downloads a ZIP, then clears the ticks and stays on', async () => {
    const { page, dialogs, context } = await signedInPage();
    const posts = recordPosts(page);

    // A file opens in a new tab, a folder in this one, the up row leads back.
    const [tab] = await Promise.all([context.waitForEvent('page'), row(page, 'beta.txt').locator('.file-name').click()]);
    await tab.waitForLoadState();
    assert.equal(tab.url(), server.lanOrigin + '/0/beta.txt');
    assert.equal(await tab.textContent('body'), 'contenido de beta');
    await tab.close();
    await Promise.all([page.waitForURL(server.lanOrigin + '/0/alfa'), row(page, 'alfa').click()]);
    await Promise.all([page.waitForURL(server.lanOrigin + '/0'), row(page, '.. (Subir un nivel)').click()]);

    const list = page.locator('.file-list');
    const boxes = page.locator('.file-item-cb');
    const bar = page.locator('#multi-action-bar');
    const ticked = () => boxes.evaluateAll((all) => all.filter((b) => b.checked).map((b) => b.value));

    await page.getByRole('button', { name: 'Seleccionar' }).click();
    assert.match(await list.getAttribute('class'), /\bselection-mode\b/);
    assert.equal(await page.textContent('#selection-btn-text'), 'Cancelar');
    assert.ok(await boxes.first().isVisible());

    // Select all, then untick one: the count follows, the select-all box stays ticked.
    await page.locator('#selectAll').click();
    assert.deepEqual(await ticked(), ['0/alfa', '0/beta.txt', '0/delta.txt', '0/gamma.txt']);
    assert.equal(await page.textContent('#selected-count'), '4 seleccionado(s)');
    assert.equal(await bar.evaluate((b) => b.style.display), 'flex');
    // The check-box cell only ticks: the file is not opened.
    await row(page, 'delta.txt').locator('.checkbox-cell').click();
    assert.deepEqual(await opened(page), []);
    assert.equal(await page.textContent('#selected-count'), '3 seleccionado(s)');
    assert.equal(await page.isChecked('#selectAll'), true);

    // While the archive is being made the button says so and does not start another.
    let releaseReply;
    const held = new Promise((resolve) => { releaseReply = resolve; });
    await page.route('**/download_batch', async (route) => { await held; await route.continue(); });
    const button = bar.locator('button');
    const download = page.waitForEvent('download');
    await button.click();
    await page.waitForFunction(() => document.querySelector('#multi-action-bar button').disabled);
    assert.equal((await button.textContent()).trim(), 'Comprimiendo...');
    assert.equal(await button.locator('i').getAttribute('class'), 'fa-solid fa-spinner fa-spin');
    await button.dispatchEvent('click');
    releaseReply();
    const saved = await download;
    await page.unroute('**/download_batch');

    assert.equal(saved.suggestedFilename(), 'Celvara_Descarga.zip');
    const entries = await readZip(await saved.path());
    assert.deepEqual(entries.map((e) => e.name).sort(),
        ['alfa/hondo/dos.txt', 'alfa/uno.txt', 'beta.txt', 'gamma.txt']);
    assert.equal(entries.find((e) => e.name === 'gamma.txt').content, 'contenido de gamma');
    const batches = posts.filter((p) => p.url.endsWith('/download_batch'));
    assert.equal(batches.length, 1);
    assert.equal(batches[0].url, server.lanOrigin + '/download_batch');
    assert.equal(batches[0].contentType, 'application/json');
    assert.deepEqual(JSON.parse(batches[0].body.toString()), { paths: ['0/alfa', '0/beta.txt', '0/gamma.txt'] });

    // Done: ticks cleared, bar hidden, button idle, selection mode still on.
    await page.waitForFunction(() => !document.querySelector('#multi-action-bar button').disabled);
    assert.deepEqual(await ticked(), []);
    assert.equal(await page.isChecked('#selectAll'), false);
    assert.equal(await bar.evaluate((b) => b.style.display), 'none');
    assert.equal((await button.textContent()).trim(), 'Descargar Zip');
    assert.match(await list.getAttribute('class'), /\bselection-mode\b/);
    assert.equal(await page.textContent('#selection-btn-text'), 'Cancelar');

    // Once the sign-in has ended the reply is the sign-in page: never saved as the archive.
    await row(page, 'beta.txt').locator('.file-item-cb').check();
    await context.clearCookies();
    let downloads = 0;
    page.on('download', () => downloads++);
    await button.click();
    assert.deepEqual(await dialogs.waitFor(1), [{ type: 'alert', message: 'Error al descargar los archivos.', defaultValue: '' }]);
    await page.waitForFunction(() => !document.querySelector('#multi-action-bar button').disabled);
    assert.equal((await button.textContent()).trim(), 'Descargar Zip');
    assert.deepEqual(await ticked(), ['0/beta.txt']);
    assert.equal(downloads, 0);

    // Leaving selection mode clears every tick and hides the bar.
    await page.locator('#selectAll').check();
    await page.getByRole('button', { name: 'Cancelar' }).click();
    assert.doesNotMatch(await list.getAttribute('class'), /\bselection-mode\b/);
    assert.equal(await page.textContent('#selection-btn-text'), 'Seleccionar');
    assert.deepEqual(await ticked(), []);
    assert.equal(await page.isChecked('#selectAll'), false);
    assert.equal(await bar.evaluate((b) => b.style.display), 'none');
});

test('grid view is remembered across reloads, folders and a new sign-in; list view likewise', async () => {
    const { page } = await signedInPage();
    const list = page.locator('.file-list');
    const view = async () => ({
        grid: /\bgrid-view\b/.test(await list.getAttribute('class')),
        icon: await page.getAttribute('#view-mode-icon', 'class'),
        text: await page.textContent('#view-mode-text'),
    });
    const GRID = { grid: true, icon: 'fa-solid fa-list', text: 'Vista Lista' };
    const LIST = { grid: false, icon: 'fa-solid fa-grip', text: 'Vista Cuadrícula' };

    assert.deepEqual(await view(), LIST);
    await page.getByRole('button', { name: 'Vista Cuadrícula' }).click();
    assert.deepEqual(await view(), GRID);
    assert.equal(await page.evaluate(() => localStorage.getItem('viewMode')), 'grid');

    await page.reload();
    assert.deepEqual(await view(), GRID);
    await page.goto(server.lanOrigin + '/0/alfa');
    assert.deepEqual(await view(), GRID);

    await Promise.all([page.waitForURL(server.lanOrigin + '/login'), page.getByText('Cerrar Sesión').click()]);
    await signIn(page, server.lanOrigin);
    assert.deepEqual(await view(), GRID);

    await page.getByRole('button', { name: 'Vista Lista' }).click();
    assert.deepEqual(await view(), LIST);
    assert.equal(await page.evaluate(() => localStorage.getItem('viewMode')), 'list');
    await page.reload();
    assert.deepEqual(await view(), LIST);

    // Only "grid" turns the grid on.
    await page.evaluate(() => localStorage.setItem('viewMode', 'GRID'));
    await page.reload();
    assert.deepEqual(await view(), LIST);
});

