// The item rows the page script makes from the server's item data: each is the row of
// index_row.html for exactly its item (links, handler arguments, ids, order), names
// with markup stay text, and nothing of the data or the row kinds is left behind.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { USER } from './support/browser.mjs';
import { writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

const ODD_NAMES = [
    '<img src=x onerror=alert(1)>.txt',
    `"><svg onload=alert(4)>'.txt`,
    `comillas "dobles" y 'simples' & más.txt`,
    'barra\\invertida.txt',
    'línea\nnueva.txt',
    'separador\u2028de línea.txt',
    'Informe?v=2 #1 %41.txt',
    'ñandú 📁.txt',
];
const ODD_FOLDER = `<b onclick=alert(5)>carpeta "x" & 'y'`;

let server;
const pages = pageSuite();

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [
        { name: 'raros', allow_uploads: true },
        { name: 'muchos', allow_uploads: false },
    ] }]);
    const files = Object.fromEntries(ODD_NAMES.map((name) => [name, 'contenido de ' + name]));
    writeFiles(server.folder('raros'), { ...files, [ODD_FOLDER + '/dentro.txt']: 'dentro' });
    const many = {};
    for (let i = 0; i < 1500; i++) many[`archivo_${String(i).padStart(4, '0')}.txt`] = 'x'.repeat(i % 1000);
    for (let i = 0; i < 20; i++) many[`Carpeta_${String(i).padStart(2, '0')}`] = null;
    writeFiles(server.folder('muchos'), many);
    await pages.launch();
});

after(async () => {
    await server?.dispose();
});

async function signedInPage(path) {
    const { page, dialogs } = await pages.signedInPage(server.lanOrigin, path, {
        prepare: (page) => page.on('console', (message) => {
            if (message.type() === 'error') pages.pageErrors.push(message.text());
        }),
    });
    return { page, dialogs };
}

// The link path the server's rule gives: every UTF-8 byte but A-Z, a-z, 0-9, "-", ".",
// "_", "~" and "/" as %XX.
function expectedLink(path) {
    let link = '/';
    for (const byte of Buffer.from(path, 'utf8')) {
        const c = String.fromCharCode(byte);
        link += /[A-Za-z0-9\-._~/]/.test(c) ? c : '%' + byte.toString(16).toUpperCase().padStart(2, '0');
    }
    return link;
}

// The arguments of an inline handler call. Each string argument must be a JSON string
// literal that cannot end the attribute or the string: no raw quote of either kind,
// "<", ">", "&", line break or line separator inside it.
function callArguments(call, name) {
    const match = new RegExp(`^${name}\\((.*)\\)$`).exec(call);
    assert.ok(match, `not a call of ${name}: ${call}`);
    const args = [];
    const pattern = /\s*(?:(event)|("(?:[^"\\]|\\.)*")|(true|false))\s*(?:,|$)/gy;
    let found;
    let end = 0;
    while (end < match[1].length && (found = pattern.exec(match[1])) !== null) {
        end = pattern.lastIndex;
        if (found[2] !== undefined) {
            assert.doesNotMatch(found[2].slice(1, -1), /['"<>&\n\r\u2028\u2029]/, `unsafe literal in ${call}`);
            args.push(JSON.parse(found[2]));
        } else {
            args.push(found[1] ?? found[3] === 'true');
        }
    }
    assert.equal(end, match[1].length, `unreadable arguments in ${call}`);
    return args;
}

// Every item row as the DOM holds it.
function describeRows(page) {
    return page.$$eval('.file-list > .file-item', (rows) => rows
        .filter((row) => row.querySelector('.file-name').textContent !== '.. (Subir un nivel)')
        .map((row) => ({
            onclick: row.getAttribute('onclick'),
            cell: row.querySelector('.checkbox-cell').getAttribute('onclick'),
            box: ['class', 'value', 'onchange'].map((a) => row.querySelector('input').getAttribute(a)),
            icon: row.querySelector('.icon').className + ' / ' + row.querySelector('.icon i').className,
            name: row.querySelector('.file-name').textContent,
            size: row.querySelector('.file-size').textContent,
            button: row.querySelector('.dropbtn').getAttribute('onclick'),
            menu: row.querySelector('.dropdown-content').id,
            entries: Array.from(row.querySelector('.dropdown-content').children).map((e) => ({
                text: e.textContent.trim(),
                className: e.className,
                href: e.getAttribute('href'),
                target: e.getAttribute('target'),
                onclick: e.getAttribute('onclick'),
            })),
        })));
}

// What index_row.html makes of the item at place n (from 1).
function checkRow(row, n, { name, path, isDir, size, uploads }) {
    const link = expectedLink(path);
    assert.deepEqual(callArguments(row.onclick, 'handleRowClick'), ['event', link, !isDir], row.onclick);
    assert.equal(row.cell, 'event.stopPropagation()');
    assert.deepEqual(row.box, ['file-checkbox file-item-cb', path, 'updateSelection()']);
    assert.equal(row.icon, isDir ? 'icon folder / fa-solid fa-folder' : 'icon file / fa-regular fa-file');
    assert.equal(row.name, name);
    assert.equal(row.size, size);
    assert.equal(row.menu, 'drop-' + n);
    assert.deepEqual(callArguments(row.button, 'toggleDropdown'), ['event', 'drop-' + n]);
    const entries = row.entries.map((e) => e.text || e.className);
    const expected = isDir ? ['Abrir carpeta'] : ['Descargar archivo', 'Ver en navegador'];
    expected.push('Copiar enlace web');
    if (uploads) expected.push('dropdown-divider', 'Renombrar', 'Eliminar');
    assert.deepEqual(entries, expected);
    const entry = (text) => row.entries.find((e) => e.text === text);
    if (isDir) {
        assert.equal(entry('Abrir carpeta').href, link);
    } else {
        assert.equal(entry('Descargar archivo').href, link + '?download=1');
        assert.equal(entry('Ver en navegador').href, link);
        assert.equal(entry('Ver en navegador').target, '_blank');
    }
    assert.deepEqual(callArguments(entry('Copiar enlace web').onclick, 'copyLink'), ['event', server.lanOrigin + link]);
    if (uploads) {
        assert.deepEqual(callArguments(entry('Renombrar').onclick, 'renameItem'), ['event', path, name]);
        assert.deepEqual(callArguments(entry('Eliminar').onclick, 'deleteItem'), ['event', path]);
        assert.equal(entry('Eliminar').className, 'delete-action');
    }
}

// Nothing of the item data, the row kinds or their slots is left in the page.
async function onlyTheRowsAreLeft(page) {
    assert.equal(await page.locator('template, #item-data').count(), 0);
    assert.equal((await page.content()).includes('{' + '{'), false);
}

test('odd names: every row is its item exactly, and markup in a name is only text', async () => {
    const { page, dialogs } = await signedInPage('/0');
    const rows = await describeRows(page);
    // Folders first, then by the lower-cased name in code-point order.
    const files = [...ODD_NAMES].sort((a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : 1));
    assert.deepEqual(rows.map((r) => r.name), [ODD_FOLDER, ...files]);
    checkRow(rows[0], 1, { name: ODD_FOLDER, path: '0/' + ODD_FOLDER, isDir: true, size: '--', uploads: true });
    files.forEach((name, i) => {
        const bytes = Buffer.byteLength('contenido de ' + name);
        // The server reads a backslash as a separator (the shares live on Windows).
        checkRow(rows[i + 1], i + 2, { name, path: '0/' + name.replaceAll('\\', '/'), isDir: false, size: `${bytes} Bytes`, uploads: true });
    });
    assert.equal(await page.locator('.file-list img, .file-list svg, .file-list b').count(), 0);
    assert.deepEqual(dialogs.seen, []);
    await onlyTheRowsAreLeft(page);

    // The links lead to the items themselves.
    const link = expectedLink('0/' + ODD_NAMES[0]);
    assert.equal(await page.evaluate((l) => fetch(l).then((r) => r.text()), link), 'contenido de ' + ODD_NAMES[0]);
});

test('a big folder: every row in order with its menu id, the last row last in the list', async () => {
    const { page } = await signedInPage('/1');
    const rows = await describeRows(page);
    assert.equal(rows.length, 1520);
    const folders = Array.from({ length: 20 }, (_, i) => `Carpeta_${String(i).padStart(2, '0')}`);
    const files = Array.from({ length: 1500 }, (_, i) => `archivo_${String(i).padStart(4, '0')}.txt`);
    assert.deepEqual(rows.map((r) => r.name), [...folders, ...files]);
    folders.forEach((name, i) => checkRow(rows[i], i + 1, { name, path: '1/' + name, isDir: true, size: '--', uploads: false }));
    const sizeText = (n) => (n === 1 ? '1 Byte' : `${n} Bytes`);
    files.forEach((name, i) => checkRow(rows[i + 20], i + 21, { name, path: '1/' + name, isDir: false, size: sizeText(i % 1000), uploads: false }));

    // The up row stands first; the last item row is the list's last child, so it keeps
    // the rounded corners and loses the border below.
    const layout = await page.$eval('.file-list', (list) => ({
        first: list.querySelector('.file-item .file-name').textContent,
        lastIsLastChild: list.lastElementChild === list.querySelectorAll('.file-item')[1520],
        borders: [1519, 1520].map((i) => getComputedStyle(list.querySelectorAll('.file-item')[i]).borderBottomStyle),
        empty: list.querySelector('.empty-state') !== null,
    }));
    assert.deepEqual(layout, { first: '.. (Subir un nivel)', lastIsLastChild: true, borders: ['solid', 'none'], empty: false });
    await onlyTheRowsAreLeft(page);

    // The rows work as rows: a menu opens by its id and a folder row opens its folder.
    await page.locator('.file-item').nth(1520).locator('.dropbtn').click();
    assert.deepEqual(await page.$$eval('.dropdown-content.show', (m) => m.map((x) => x.id)), ['drop-1520']);
    await page.locator('.breadcrumb').click();
    await Promise.all([page.waitForURL(server.lanOrigin + '/1/Carpeta_03'), page.getByText('Carpeta_03', { exact: true }).click()]);
    assert.equal(await page.textContent('.empty-state p'), 'Esta carpeta está vacía');
});

test('the root: rows of the shared folders lead to their index', async () => {
    const { page } = await signedInPage('/');
    const rows = await describeRows(page);
    assert.deepEqual(rows.map((r) => r.name), ['raros', 'muchos']);
    checkRow(rows[0], 1, { name: 'raros', path: '0', isDir: true, size: '--', uploads: false });
    checkRow(rows[1], 2, { name: 'muchos', path: '1', isDir: true, size: '--', uploads: false });
    await onlyTheRowsAreLeft(page);
});
