// Names that break naive links and handlers: every action reaches exactly its item,
// never the neighbour that a cut-off or half-decoded path would name.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { recordPosts, row, USER } from './support/browser.mjs';
import { tree, writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

const ODD_FILE = `Informe?v=2 #1 %41 'a' "b" <i> & ñandú.txt`;
const ODD_FOLDER = `Datos?x=1 #2 %25 'c' "d" <b> & café`;
// The server reads a backslash as a separator (the shared folders live on Windows,
// where no name holds one), so this item is only shown and offered for renaming.
const BACKSLASH_FILE = `barra\\invertida "q".txt`;
// What a path cut at "?" or "#" would reach instead.
const DECOYS = { 'Informe': 'señuelo', 'Datos/otro.txt': 'señuelo' };

let server;
const pages = pageSuite();
let folder;

before(async () => {
    server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'raros', allow_uploads: true }] }]);
    folder = server.folder('raros');
    await pages.launch();
});

after(async () => {
    await server?.dispose();
});

function makeOddItems() {
    fs.rmSync(folder, { recursive: true, force: true });
    writeFiles(folder, {
        ...DECOYS,
        [ODD_FILE]: 'archivo raro',
        [path.join(ODD_FOLDER, 'dentro.txt')]: 'dentro',
        [BACKSLASH_FILE]: 'barra',
    });
}

async function signedInPage() {
    return pages.signedInPage(server.lanOrigin, '/0', {
        prepare: (page, context) => context.grantPermissions(['clipboard-read'], { origin: server.origin }),
    });
}

const decodedPath = (url) => decodeURIComponent(new URL(url).pathname);

async function menuEntry(page, name, entry) {
    await row(page, name).locator('.dropbtn').click();
    return row(page, name).locator('.dropdown-content a', { hasText: entry });
}

// Copies the item's link and fetches it in the page, as a pasted link would be opened.
async function copiedLinkBody(page, dialogs, name) {
    dialogs.clear();
    await (await menuEntry(page, name, 'Copiar enlace web')).click();
    const [alerted] = await dialogs.waitFor(1);
    const link = alerted.message.replace('Enlace copiado al portapapeles: ', '');
    assert.equal(decodedPath(link), '/0/' + name);
    return page.evaluate((l) => fetch(l).then((r) => r.text()), link);
}

test('odd names: open, copy link, upload into and new folder reach exactly that item', async () => {
    makeOddItems();
    const { context, page, dialogs } = await signedInPage();
    const before = tree(folder);
    assert.deepEqual(await page.$$eval('.file-item .file-name', (c) => c.map((x) => x.textContent)),
        ['.. (Subir un nivel)', 'Datos', ODD_FOLDER, BACKSLASH_FILE, 'Informe', ODD_FILE]);

    const [tab] = await Promise.all([context.waitForEvent('page'), row(page, ODD_FILE).click()]);
    await tab.waitForLoadState();
    assert.equal(decodedPath(tab.url()), '/0/' + ODD_FILE);
    assert.equal(await tab.textContent('body'), 'archivo raro');
    await tab.close();

    assert.equal(await copiedLinkBody(page, dialogs, ODD_FILE), 'archivo raro');
    assert.match(await copiedLinkBody(page, dialogs, ODD_FOLDER), /dentro\.txt/);

    await Promise.all([page.waitForURL((url) => decodedPath(url) === '/0/' + ODD_FOLDER), row(page, ODD_FOLDER).click()]);
    assert.equal(await page.locator('.breadcrumb a').last().textContent(), ODD_FOLDER);
    const posts = recordPosts(page);

    const upload = path.join(server.dir, 'subido.txt');
    writeFiles(server.dir, { 'subido.txt': 'subido' });
    await Promise.all([page.waitForEvent('load', { timeout: 30000 }), page.setInputFiles('#file-upload', [upload])]);
    dialogs.clear();
    dialogs.answer('nueva');
    await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Nueva Carpeta' }).click()]);

    assert.deepEqual(posts.map((p) => decodedPath(p.url)), ['/upload/0/' + ODD_FOLDER, '/mkdir/0/' + ODD_FOLDER]);
    assert.deepEqual(tree(folder), {
        ...before,
        [ODD_FOLDER + '/nueva/']: null,
        [ODD_FOLDER + '/subido.txt']: 'subido',
    });
});

test('odd names: rename offers the exact name, rename and delete change exactly that item', async () => {
    makeOddItems();
    const { page, dialogs } = await signedInPage();
    const QUESTION = '¿Estás seguro de que deseas eliminar este elemento?';

    dialogs.answer(null);
    await (await menuEntry(page, BACKSLASH_FILE, 'Renombrar')).click();
    assert.equal((await dialogs.waitFor(1))[0].defaultValue, BACKSLASH_FILE);
    await page.locator('.breadcrumb').click();  // the menu stays open after a cancel

    let before = tree(folder);
    for (const [name, renamed] of [[ODD_FILE, 'renombrado.txt'], [ODD_FOLDER, 'carpeta renombrada']]) {
        dialogs.clear();
        dialogs.answer(renamed);
        const entry = await menuEntry(page, name, 'Renombrar');
        await Promise.all([page.waitForEvent('load'), entry.click()]);
        assert.equal((await dialogs.waitFor(1))[0].defaultValue, name);
    }
    const expected = { ...before, 'renombrado.txt': 'archivo raro', 'carpeta renombrada/': null, 'carpeta renombrada/dentro.txt': 'dentro' };
    delete expected[ODD_FILE];
    delete expected[ODD_FOLDER + '/'];
    delete expected[ODD_FOLDER + '/dentro.txt'];
    assert.deepEqual(tree(folder), expected);

    writeFiles(folder, { [ODD_FILE]: 'archivo raro', [path.join(ODD_FOLDER, 'dentro.txt')]: 'dentro' });
    await page.reload();
    before = tree(folder);
    for (const name of [ODD_FILE, ODD_FOLDER]) {
        dialogs.clear();
        dialogs.answer(true);
        const entry = await menuEntry(page, name, 'Eliminar');
        await Promise.all([page.waitForEvent('load'), entry.click()]);
        assert.equal((await dialogs.waitFor(1))[0].message, QUESTION);
    }
    const left = { ...before };
    delete left[ODD_FILE];
    delete left[ODD_FOLDER + '/'];
    delete left[ODD_FOLDER + '/dentro.txt'];
    assert.deepEqual(tree(folder), left);
});
