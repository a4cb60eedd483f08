// The pages on phone screens (360 x 800, a common Android size, and 390 x 844): a name
// is never cut, so two names never read alike; a row menu stays on the screen, opening
// upwards near the bottom; and screenshots of each page are left in the build folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { artefactsDir, row, signIn, USER } from './support/browser.mjs';
import { writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

const PHONES = [{ width: 360, height: 800 }, { width: 390, height: 844 }];

// Names that read alike once cut after a few letters.
const ALIKE = [
    'Presentación del proyecto', // a folder
    'Presentación del proyecto.pdf',
    'notas señora.txt',
    'notas señor.txt',
    'contrato_alquiler_firmado_version_final_definitiva_con_anexos.pdf',
];

let server;
const pages = pageSuite();

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [
        { name: 'Casa', allow_uploads: true },
        { name: 'Fotos', allow_uploads: false },
    ] }]);
    const files = {
        'Presentación del proyecto/': null,
        'Fotos 2024/': null,
        'Presentación del proyecto.pdf': 'x'.repeat(2_345_678),
        'notas señora.txt': 'x'.repeat(812),
        'notas señor.txt': 'x'.repeat(640),
        'contrato_alquiler_firmado_version_final_definitiva_con_anexos.pdf': 'x'.repeat(1_234_567),
    };
    // Enough rows to fill more than a screen.
    for (let i = 1; i <= 14; i++) files[`factura ${String(i).padStart(2, '0')}.pdf`] = 'x'.repeat(i * 1000);
    writeFiles(server.folder('Casa'), files);
    await pages.launch();
});

after(async () => {
    await server?.dispose();
});

async function phonePage(viewport) {
    const { page } = await pages.newPage({ viewport, deviceScaleFactor: 1, hasTouch: true, isMobile: true });
    page.on('dialog', (dialog) => dialog.dismiss());
    return page;
}

// Each name cell: whether all of its text shows, and where it lies beside the row's
// other cells.
function nameCells(page) {
    return page.$$eval('.file-list > .file-item', (rows) => rows.map((r) => {
        const cell = r.querySelector('.file-name');
        const box = cell.getBoundingClientRect();
        const menu = r.lastElementChild.getBoundingClientRect();
        const size = r.querySelector('.file-size');
        const sizeBox = size.getBoundingClientRect();
        const sizeShown = getComputedStyle(size).display !== 'none';
        return {
            name: cell.textContent,
            whole: cell.scrollWidth <= cell.clientWidth && cell.scrollHeight <= cell.clientHeight,
            clear: box.right <= menu.left && (!sizeShown || sizeBox.top >= box.bottom - 1 || sizeBox.left >= box.right),
            width: box.width,
        };
    }));
}

// Where the open menu lies on the screen, and whether it opened upwards.
function openMenuBox(page) {
    return page.evaluate(() => {
        const menu = document.querySelector('.dropdown-content.show');
        const box = menu.getBoundingClientRect();
        return {
            up: menu.classList.contains('drop-up'),
            onScreen: box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight &&
                box.right <= document.documentElement.clientWidth,
        };
    });
}

function isPng(file) {
    const bytes = fs.readFileSync(file);
    return bytes.length > 1000 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
}

for (const viewport of PHONES) {
    const size = `${viewport.width}x${viewport.height}`;

    test(`on a ${size} screen every name shows whole, clear of the size and the menu`, async () => {
        const page = await phonePage(viewport);
        await signIn(page, server.origin);
        await page.goto(server.origin + '/0');
        const cells = nameCells(page);
        const names = (await cells).map((c) => c.name);
        for (const name of ALIKE) assert.ok(names.includes(name), name);
        for (const cell of await cells) {
            assert.ok(cell.whole, `"${cell.name}" is cut`);
            assert.ok(cell.clear, `"${cell.name}" runs under the size or the menu`);
        }
        // The name has the row's width but for the icon and the menu button.
        assert.ok((await cells).every((c) => c.width > viewport.width * 0.55), JSON.stringify(await cells));

        // Selection mode adds its column; the names still show whole.
        await page.getByRole('button', { name: 'Seleccionar' }).click();
        for (const cell of await nameCells(page)) assert.ok(cell.whole && cell.clear, `"${cell.name}" in selection mode`);
    });

    test(`on a ${size} screen a row menu stays on the screen, opening upwards near the bottom`, async () => {
        const page = await phonePage(viewport);
        await signIn(page, server.origin);
        await page.goto(server.origin + '/0');
        const dir = artefactsDir('telefono');

        // The first item row: room below, so downwards.
        await row(page, 'Fotos 2024').locator('.dropbtn').click();
        assert.deepEqual(await openMenuBox(page), { up: false, onScreen: true });
        await page.locator('.breadcrumb').click();

        // The last row, scrolled to the bottom of the screen: upwards.
        const last = page.locator('.file-list > .file-item').last();
        await last.scrollIntoViewIfNeeded();
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        await last.locator('.dropbtn').click();
        assert.deepEqual(await openMenuBox(page), { up: true, onScreen: true });
        await page.screenshot({ path: path.join(dir, `${size}-menu-lista.png`) });
        await page.locator('.breadcrumb').click({ force: true });

        // In the grid, the tile in the left column: its menu is moved onto the screen.
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.getByRole('button', { name: 'Vista Cuadrícula' }).click();
        await row(page, 'Presentación del proyecto').locator('.dropbtn').click();
        assert.deepEqual(await openMenuBox(page), { up: false, onScreen: true });
        await page.screenshot({ path: path.join(dir, `${size}-menu-cuadricula.png`) });
        assert.ok(isPng(path.join(dir, `${size}-menu-lista.png`)) && isPng(path.join(dir, `${size}-menu-cuadricula.png`)));
    });

    test(`on a ${size} screen the install button appears without moving the page`, async () => {
        const page = await phonePage(viewport);
        await signIn(page, server.origin);
        await page.goto(server.origin + '/0');
        const bar = () => page.evaluate(() => {
            const box = document.querySelector('.navbar').getBoundingClientRect();
            const buttons = [...document.querySelectorAll('.navbar a, .navbar button')]
                .filter((b) => b.offsetParent !== null).map((b) => b.getBoundingClientRect());
            return { height: box.height, inside: buttons.every((b) => b.left >= 0 && b.right <= window.innerWidth),
                oneLine: buttons.every((b) => Math.abs(b.top + b.height / 2 - (box.top + box.height / 2)) < 2) };
        });
        const before = await bar();
        // What chromium fires when it offers installation (install.test.mjs has the real one).
        await page.evaluate(() => window.dispatchEvent(new Event('beforeinstallprompt', { cancelable: true })));
        assert.ok(await page.locator('#pwa-install-btn').isVisible());
        assert.deepEqual(await bar(), { ...before, oneLine: true });
        await page.screenshot({ path: path.join(artefactsDir('telefono'), `${size}-instalar.png`) });
    });

    test(`screenshots at ${size}: sign-in, root, folder in list and grid view`, async () => {
        const page = await phonePage(viewport);
        const dir = artefactsDir('telefono');
        const shots = [];
        const shoot = async (name) => {
            const file = path.join(dir, `${size}-${name}.png`);
            await page.screenshot({ path: file, animations: 'disabled' });
            shots.push(file);
        };
        await page.goto(server.origin + '/login');
        await shoot('acceso');
        await signIn(page, server.origin);
        await shoot('raiz');
        await page.goto(server.origin + '/0');
        await shoot('lista');
        await page.getByRole('button', { name: 'Vista Cuadrícula' }).click();
        await shoot('cuadricula');
        await page.getByRole('button', { name: 'Vista Lista' }).click();
        for (const file of shots) assert.ok(isPng(file), file);
    });
}
