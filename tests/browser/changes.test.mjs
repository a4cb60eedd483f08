// Rename, delete and new folder: what is asked, what is sent, what the user is told.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { multipartFields, recordPosts, row, USER } from './support/browser.mjs';
import { tree, writeFiles } from './support/files.mjs';
import { pageSuite } from './support/pages.mjs';
import { CelvaraServer } from './support/server.mjs';

let server;
const pages = pageSuite();

before(async () => {
    server = await CelvaraServer.start([{
        ...USER,
        folders: [{ name: 'renombrar', allow_uploads: true }, { name: 'borrar', allow_uploads: true },
            { name: 'carpetas', allow_uploads: true }],
    }]);
    await pages.launch();
});

after(async () => {
    await server?.dispose();
});

async function signedInPage(path) {
    const { context, page, dialogs } = await pages.signedInPage(server.lanOrigin, path);
    const posts = recordPosts(page);
    // Gone after a reload: tells "the page stayed" from "the page reloaded".
    await page.evaluate(() => { window.__sameView = true; });
    return { context, page, dialogs, posts };
}

const sameView = (page) => page.evaluate(() => window.__sameView === true);

async function menuEntry(page, name, entry) {
    await row(page, name).locator('.dropbtn').click();
    return row(page, name).locator('.dropdown-content a', { hasText: entry });
}

test('rename: the current name is offered; cancel, empty and unchanged send nothing; a new name goes exactly as typed', async () => {
    const folder = server.folder('renombrar');
    writeFiles(folder, { 'informe.txt': 'texto', 'otro.txt': 'otro' });
    const { page, dialogs, posts } = await signedInPage('/0');

    const rename = await menuEntry(page, 'informe.txt', 'Renombrar');
    for (const [answer, what] of [[null, 'cancel'], ['', 'empty'], ['informe.txt', 'unchanged']]) {
        dialogs.clear();
        dialogs.answer(answer);
        await rename.click();
        assert.deepEqual(await dialogs.waitFor(1),
            [{ type: 'prompt', message: 'Introduce el nuevo nombre:', defaultValue: 'informe.txt' }], what);
        // The entry stops its click, so the menu stays open behind the dialog and after it.
        assert.equal(await page.locator('#drop-1').evaluate((m) => m.classList.contains('show')), true, what);
    }
    assert.deepEqual(posts, []);
    assert.ok(await sameView(page));

    // A name with spaces, sent as typed, spaces at the ends included.
    dialogs.clear();
    dialogs.answer('  Informe final 2024 ñ.txt');
    await Promise.all([page.waitForEvent('load'), rename.click()]);
    assert.equal(posts.length, 1);
    assert.equal(posts[0].url, server.lanOrigin + '/rename/0/informe.txt');
    assert.match(posts[0].contentType, /^multipart\/form-data; boundary=/);
    assert.deepEqual(multipartFields(posts[0]), { new_name: '  Informe final 2024 ñ.txt' });
    assert.deepEqual(tree(folder), { '  Informe final 2024 ñ.txt': 'texto', 'otro.txt': 'otro' });
    assert.deepEqual(await page.$$eval('.file-item .file-name', (c) => c.map((x) => x.textContent)),
        ['.. (Subir un nivel)', '  Informe final 2024 ñ.txt', 'otro.txt']);

    // The server refuses to replace another file: its message is shown, the page stays.
    await page.evaluate(() => { window.__sameView = true; });
    dialogs.clear();
    dialogs.answer('  Informe final 2024 ñ.txt');
    await (await menuEntry(page, 'otro.txt', 'Renombrar')).click();
    const [prompted, alerted] = await dialogs.waitFor(2);
    assert.equal(prompted.defaultValue, 'otro.txt');
    assert.equal(alerted.type, 'alert');
    assert.match(alerted.message, /^Error: \S/);
    assert.ok(await sameView(page));
    assert.deepEqual(tree(folder), { '  Informe final 2024 ñ.txt': 'texto', 'otro.txt': 'otro' });
});

test('delete: cancel sends nothing; confirmed, exactly that item goes and the page reloads', async () => {
    const folder = server.folder('borrar');
    writeFiles(folder, { 'fotos/a.jpg': 'a', 'fotos/sub/b.jpg': 'b', 'nota.txt': 'n' });
    const { page, dialogs, posts } = await signedInPage('/1');
    const QUESTION = { type: 'confirm', message: '¿Estás seguro de que deseas eliminar este elemento?', defaultValue: '' };

    const remove = await menuEntry(page, 'fotos', 'Eliminar');
    dialogs.answer(null);
    await remove.click();
    assert.deepEqual(await dialogs.waitFor(1), [QUESTION]);
    assert.deepEqual(posts, []);
    assert.equal(Object.keys(tree(folder)).length, 5);

    dialogs.clear();
    dialogs.answer(true);
    await Promise.all([page.waitForEvent('load'), remove.click()]);
    assert.deepEqual(await dialogs.waitFor(1), [QUESTION]);
    assert.deepEqual(posts.map((p) => [p.url, p.body]), [[server.lanOrigin + '/delete/1/fotos', null]]);
    assert.deepEqual(tree(folder), { 'nota.txt': 'n' });
    assert.deepEqual(await page.$$eval('.file-item .file-name', (c) => c.map((x) => x.textContent)),
        ['.. (Subir un nivel)', 'nota.txt']);
});

test('new folder: the name is trimmed, blanks send nothing, an existing name is refused with the server\'s text', async () => {
    const folder = server.folder('carpetas');
    writeFiles(folder, { 'Existe/': null });
    const { page, dialogs, posts, context } = await signedInPage('/2');
    const newFolder = page.getByRole('button', { name: 'Nueva Carpeta' });
    const ASK = { type: 'prompt', message: 'Introduce el nombre de la nueva carpeta:', defaultValue: '' };

    for (const answer of [null, '', '   ']) {
        dialogs.clear();
        dialogs.answer(answer);
        await newFolder.click();
        assert.deepEqual(await dialogs.waitFor(1), [ASK]);
    }
    assert.deepEqual(posts, []);

    dialogs.clear();
    dialogs.answer('  Viaje a León  ');
    await Promise.all([page.waitForEvent('load'), newFolder.click()]);
    assert.equal(posts.length, 1);
    assert.equal(posts[0].url, server.lanOrigin + '/mkdir/2');
    assert.match(posts[0].contentType, /^multipart\/form-data; boundary=/);
    assert.deepEqual(multipartFields(posts[0]), { folder_name: 'Viaje a León' });
    assert.deepEqual(tree(folder), { 'Existe/': null, 'Viaje a León/': null });

    await page.evaluate(() => { window.__sameView = true; });
    dialogs.clear();
    dialogs.answer('Existe');
    await newFolder.click();
    assert.deepEqual((await dialogs.waitFor(2))[1], { type: 'alert', message: 'Error: La carpeta ya existe', defaultValue: '' });
    assert.ok(await sameView(page));

    // After the sign-in has ended the reply is the sign-in page, not JSON.
    await context.clearCookies();
    dialogs.clear();
    dialogs.answer('Otra');
    await newFolder.click();
    assert.deepEqual((await dialogs.waitFor(2))[1], { type: 'alert', message: 'Error de red al crear la carpeta.', defaultValue: '' });
    assert.ok(await sameView(page));
    assert.deepEqual(tree(folder), { 'Existe/': null, 'Viaje a León/': null });
});

test('rename and delete after the sign-in has ended say so instead of doing nothing', async () => {
    const folder = server.folder('borrar');
    writeFiles(folder, { 'queda.txt': 'q' });
    const { page, dialogs, context } = await signedInPage('/1');
    const before = tree(folder);
    await context.clearCookies();

    dialogs.answer(true);
    await (await menuEntry(page, 'queda.txt', 'Eliminar')).click();
    assert.deepEqual((await dialogs.waitFor(2))[1].message, 'Error de red al eliminar el elemento.');
    dialogs.clear();
    dialogs.answer('nuevo.txt');
    await row(page, 'queda.txt').locator('.dropdown-content a', { hasText: 'Renombrar' }).click();
    assert.deepEqual((await dialogs.waitFor(2))[1].message, 'Error de red al renombrar el elemento.');
    assert.ok(await sameView(page));
    assert.deepEqual(tree(folder), before);
});
