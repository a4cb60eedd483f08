// The pages as assistive technology meets them: axe-core finds nothing on the sign-in
// page, the root and a folder (list, grid, open menu, selection), on a desktop and a
// phone; and every row action is reached with Tab and done with Enter, the row menu
// closing with Escape.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { axeViolations } from './support/axe.mjs';
import { recordDialogs, row, signIn, USER } from './support/browser.mjs';
import { writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

let server;
const pages = pageSuite();

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [
        { name: 'Casa', allow_uploads: true },
        { name: 'Fotos', allow_uploads: false },
    ] }]);
    writeFiles(server.folder('Casa'), {
        'Presentación/': null,
        'Presentación.pdf': 'x'.repeat(2048),
        'notas señora.txt': 'notas',
        'vacío.txt': '',
    });
    await pages.launch();
});

after(async () => {
    await server?.dispose();
});

async function newPage(viewport, storageState) {
    const { context, page } = await pages.newPage({ viewport, storageState });
    return { context, page, dialogs: recordDialogs(page) };
}

// Signed in through the page once; later pages reuse that session cookie.
let session = null;

async function signedInPage(viewport) {
    const opened = await newPage(viewport, session);
    if (!session) {
        await signIn(opened.page, server.origin);
        session = { cookies: (await opened.context.storageState()).cookies, origins: [] };
    }
    return opened;
}

const VIEWPORTS = [
    { what: 'desktop', viewport: { width: 1280, height: 800 } },
    { what: 'phone', viewport: { width: 360, height: 800 } },
];

// Each page in the state to audit, reached from a signed-in page.
const SIGNED_IN_PAGES = [
    { what: 'the root', path: '/' },
    { what: 'a folder in list view', path: '/0' },
    { what: 'a read-only folder', path: '/1' },
    { what: 'a folder in grid view', path: '/0', steps: (page) => page.getByRole('button', { name: 'Vista Cuadrícula' }).click() },
    // The pointer stays on the button, so the row is drawn hovered as well.
    { what: 'a folder with a row menu open', path: '/0', steps: (page) => row(page, 'notas señora.txt').locator('.dropbtn').click() },
    {
        what: 'a folder in grid view with a menu open',
        path: '/0',
        steps: async (page) => {
            await page.getByRole('button', { name: 'Vista Cuadrícula' }).click();
            await row(page, 'Presentación').locator('.dropbtn').click();
        },
    },
    {
        what: 'a folder in selection mode with an item ticked',
        path: '/0',
        steps: async (page) => {
            await page.getByRole('button', { name: 'Seleccionar' }).click();
            await row(page, 'vacío.txt').locator('.file-item-cb').check();
        },
    },
];

test('axe-core finds no violation on the sign-in page, the root and a folder in each state', async (t) => {
    for (const { what, viewport } of VIEWPORTS) {
        await t.test(`the sign-in page, with and without a message, on a ${what}`, async () => {
            const { page } = await newPage(viewport);
            await page.goto(server.origin + '/login');
            assert.deepEqual(await axeViolations(page), []);
            await page.fill('#username', USER.username);
            await page.fill('#password', 'no es la clave');
            await Promise.all([page.waitForEvent('load'), page.click('button[type=submit]')]);
            assert.match(await page.textContent('.flash-messages'), /Credenciales incorrectas/);
            assert.deepEqual(await axeViolations(page), []);
        });
        for (const c of SIGNED_IN_PAGES) {
            await t.test(`${c.what} on a ${what}`, async () => {
                const { page } = await signedInPage(viewport);
                await page.goto(server.origin + c.path);
                if (c.steps) await c.steps(page);
                assert.deepEqual(await axeViolations(page), []);
            });
        }
    }
});

// What has the keyboard focus: its accessible name, as a person hears it.
function focused(page) {
    return page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        return element.getAttribute('aria-label') || element.textContent.trim().replace(/\s+/g, ' ');
    });
}

async function tabUntil(page, name, limit = 40) {
    const seen = [];
    for (let i = 0; i < limit; i++) {
        await page.keyboard.press('Tab');
        seen.push(await focused(page));
        if (seen.at(-1) === name) return seen;
    }
    throw new Error(`Tab never reached ${name}; it went ${JSON.stringify(seen)}`);
}

const openMenus = (page) => page.$$eval('.dropdown-content.show', (menus) => menus.map((m) => m.id));

test('the keyboard reaches every row action with Tab, does it with Enter, and closes the menu with Escape', async () => {
    const { context, page, dialogs } = await newPage({ width: 1280, height: 800 });
    await signIn(page, server.lanOrigin);
    await page.goto(server.lanOrigin + '/0');
    await page.evaluate(() => document.activeElement.blur());

    // From the top of the page: the bar, the breadcrumb, the buttons, then each row's
    // name and menu button; closed menus and hidden check boxes are skipped.
    assert.deepEqual(await tabUntil(page, 'Acciones de vacío.txt'), [
        'Celvara', 'Cerrar Sesión', 'Inicio', '0',
        'Nueva Carpeta', 'Subir Archivos', 'Seleccionar', 'Vista Cuadrícula',
        '.. (Subir un nivel)',
        'Presentación', 'Acciones de Presentación',
        'notas señora.txt', 'Acciones de notas señora.txt',
        'Presentación.pdf', 'Acciones de Presentación.pdf',
        'vacío.txt', 'Acciones de vacío.txt',
    ]);

    // Enter on a file's name opens it in a new tab; on a folder's, in this one.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(page), 'vacío.txt');
    const [tab] = await Promise.all([context.waitForEvent('page'), page.keyboard.press('Enter')]);
    await tab.waitForLoadState();
    assert.equal(decodeURIComponent(new URL(tab.url()).pathname), '/0/vacío.txt');
    await tab.close();

    // Enter on the menu button opens its menu; Tab walks its entries in order.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Acciones de vacío.txt');
    const button = row(page, 'vacío.txt').locator('.dropbtn');
    await page.keyboard.press('Enter');
    assert.deepEqual(await openMenus(page), ['drop-4']);
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    const entries = [];
    for (let i = 0; i < 5; i++) {
        await page.keyboard.press('Tab');
        entries.push(await focused(page));
    }
    assert.deepEqual(entries, ['Descargar archivo', 'Ver en navegador', 'Copiar enlace web', 'Renombrar', 'Eliminar']);

    // Escape closes it and gives the focus back to its button.
    await page.keyboard.press('Escape');
    assert.deepEqual(await openMenus(page), []);
    assert.equal(await button.getAttribute('aria-expanded'), 'false');
    assert.equal(await focused(page), 'Acciones de vacío.txt');

    // Enter on an entry does what a click does: copy the link, rename, delete.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Copiar enlace web');
    await page.keyboard.press('Enter');
    assert.deepEqual((await dialogs.waitFor(1)).map((d) => d.message),
        ['Enlace copiado al portapapeles: ' + server.lanOrigin + '/0/vac%C3%ADo.txt']);
    // The copied link closes the menu; the focus is back on its button, not lost.
    assert.deepEqual(await openMenus(page), []);
    assert.equal(await focused(page), 'Acciones de vacío.txt');
    dialogs.clear();
    await page.keyboard.press('Enter');
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Renombrar');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'Eliminar');
    await page.keyboard.press('Enter');
    assert.deepEqual((await dialogs.waitFor(2)).map((d) => d.type + ': ' + d.message), [
        'prompt: Introduce el nuevo nombre:',
        'confirm: ¿Estás seguro de que deseas eliminar este elemento?',
    ]);
    await page.keyboard.press('Escape');

    // Tab past a menu's last entry leaves it, and it closes rather than hide the rows
    // it hangs over.
    await page.evaluate(() => document.activeElement.blur());
    await tabUntil(page, 'Acciones de notas señora.txt');
    await page.keyboard.press('Enter');
    assert.deepEqual(await openMenus(page), ['drop-2']);
    assert.equal((await tabUntil(page, 'Presentación.pdf')).length, 6);
    assert.deepEqual(await openMenus(page), []);

    // Selection with the keyboard: the check boxes join the order and Enter ticks them.
    await page.evaluate(() => document.activeElement.blur());
    await tabUntil(page, 'Seleccionar');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#selection-btn-text'), 'Cancelar');
    await tabUntil(page, 'Marcar notas señora.txt');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#selected-count'), '1 seleccionado(s)');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#multi-action-bar'), false, 'Enter unticks it again');
    await page.keyboard.press('Space');
    await tabUntil(page, 'Descargar Zip');
    const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
    assert.equal(download.suggestedFilename(), 'Celvara_Descarga.zip');

    // Enter on a folder's name, then on the up row, walks the tree.
    await page.evaluate(() => document.activeElement.blur());
    await tabUntil(page, 'Presentación');
    await Promise.all([page.waitForURL(server.lanOrigin + '/0/Presentaci%C3%B3n'), page.keyboard.press('Enter')]);
    await tabUntil(page, '.. (Subir un nivel)');
    await Promise.all([page.waitForURL(server.lanOrigin + '/0'), page.keyboard.press('Enter')]);
});
