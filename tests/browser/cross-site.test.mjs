// A page of another origin that posts to every changing route while the user is signed
// in: the server changes nothing and logs nothing. The same posts from the server's own
// page do act, which proves they would have worked with the session.
//
// The other site is elsewhere.test, mapped to 127.0.0.1 by chromium's resolver rules: a
// site of its own (another registrable domain), so the SameSite=Lax cookie stays home.
// Another port of the same host is another origin but the same site (ports do not make
// a site), and the browser does send the cookie from there: the gate's Origin check is
// all that stops those posts.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { launchBrowser, OTHER_SITE_HOST, signIn, USER, waitUntil } from './support/browser.mjs';
import { tree, writeFiles } from './support/files.mjs';
import { CelvaraServer, LAN_HOST } from './support/server.mjs';

// Every way a page can post without asking: a form (into a frame or a window of its own)
// or a no-cors fetch with credentials, in each encoding the route reads. Each names its
// own item, so the run from the server's own page shows what each one does.
const POSTS = [
    { via: 'form', route: '/upload/0', enctype: 'multipart/form-data', file: 'subida-formulario.txt' },
    { via: 'fetch', route: '/upload/0', enctype: 'multipart/form-data', file: 'subida-fetch.txt' },
    { via: 'form', route: '/delete/0/borrar-1.txt', enctype: 'application/x-www-form-urlencoded' },
    { via: 'form', route: '/delete/0/borrar-2', enctype: 'multipart/form-data', window: true },
    { via: 'fetch', route: '/delete/0/borrar-3.txt', enctype: 'application/x-www-form-urlencoded' },
    { via: 'form', route: '/rename/0/renombrar-1.txt', enctype: 'application/x-www-form-urlencoded',
        fields: { new_name: 'renombrado-1.txt' } },
    { via: 'form', route: '/rename/0/renombrar-2.txt', enctype: 'multipart/form-data',
        fields: { new_name: 'renombrado-2.txt' }, window: true },
    { via: 'fetch', route: '/rename/0/renombrar-3.txt', enctype: 'multipart/form-data',
        fields: { new_name: 'renombrado-3.txt' } },
    { via: 'form', route: '/mkdir/0', enctype: 'application/x-www-form-urlencoded', fields: { folder_name: 'carpeta-1' } },
    { via: 'form', route: '/mkdir/0', enctype: 'multipart/form-data', fields: { folder_name: 'carpeta-2' } },
    { via: 'fetch', route: '/mkdir/0', enctype: 'application/x-www-form-urlencoded', fields: { folder_name: 'carpeta-3' } },
    // The batch reads its body as JSON whatever its type: text/plain is what a form and a
    // no-cors fetch may send to another site.
    { via: 'form', route: '/download_batch', enctype: 'text/plain', json: { paths: ['0/lote'] } },
    { via: 'fetch', route: '/download_batch', enctype: 'text/plain', json: { paths: ['0/lote'] } },
];

const BEFORE = {
    'borrar-1.txt': 'b1', 'borrar-2/dentro.txt': 'b2', 'borrar-3.txt': 'b3',
    'renombrar-1.txt': 'r1', 'renombrar-2.txt': 'r2', 'renombrar-3.txt': 'r3',
    'lote/a.txt': 'a', 'lote/b.txt': 'b', 'ver.txt': 'v',
};

// What the posts do from the server's own page.
const AFTER_OWN_PAGE = {
    'carpeta-1/': null, 'carpeta-2/': null, 'carpeta-3/': null,
    'lote/': null, 'lote/a.txt': 'a', 'lote/b.txt': 'b',
    'renombrado-1.txt': 'r1', 'renombrado-2.txt': 'r2', 'renombrado-3.txt': 'r3',
    'subida-fetch.txt': 'enviado como subida-fetch.txt', 'subida-formulario.txt': 'enviado como subida-formulario.txt',
    'ver.txt': 'v',
};
const ACTIONS_OWN_PAGE = { 'Borrado': 3, 'Descarga Múltiple': 2, 'Nueva Carpeta': 3, 'Renombrado': 3, 'Subida': 2 };

// Runs in the page: sends every post at once to the server at base.
function postEverything([base, posts]) {
    posts.forEach((post, index) => {
        const fields = { ...(post.fields || {}) };
        if (post.json) {
            // A text/plain form sends "name=value": the JSON's last text takes the "=".
            const whole = JSON.stringify({ ...post.json, x: '=' });
            const cut = whole.lastIndexOf('=');
            fields[whole.slice(0, cut)] = whole.slice(cut + 1);
        }
        if (post.via === 'fetch') {
            let body;
            if (post.json) {
                body = JSON.stringify(post.json);
            } else if (post.enctype === 'multipart/form-data') {
                body = new FormData();
                for (const [name, value] of Object.entries(fields)) body.append(name, value);
                if (post.file) body.append('file', new Blob(['enviado como ' + post.file]), post.file);
            } else {
                body = new URLSearchParams(fields);
            }
            fetch(base + post.route, { method: 'POST', mode: 'no-cors', credentials: 'include', body })
                .catch(() => {});
            return;
        }
        const form = document.createElement('form');
        form.method = 'POST';
        form.action = base + post.route;
        form.enctype = post.enctype;
        if (post.window) {
            form.target = '_blank';
        } else {
            const frame = document.createElement('iframe');
            frame.name = 'destino-' + index;
            document.body.append(frame);
            form.target = frame.name;
        }
        for (const [name, value] of Object.entries(fields)) {
            const input = document.createElement('input');
            input.type = 'hidden';
            input.name = name;
            input.value = value;
            form.append(input);
        }
        if (post.file) {
            const input = document.createElement('input');
            input.type = 'file';
            input.name = 'file';
            const chosen = new DataTransfer();
            chosen.items.add(new File(['enviado como ' + post.file], post.file));
            input.files = chosen.files;
            form.append(input);
        }
        document.body.append(form);
        form.submit();
    });
}

// A second web server: the stranger's site, whose page posts on load.
let strangerPage = '';
let stranger;
let browser;
const servers = [];
const contexts = [];

before(async () => {
    stranger = http.createServer((req, res) => {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(strangerPage);
    });
    stranger.listen(0, '127.0.0.1');
    await once(stranger, 'listening');
    browser = await launchBrowser();
});

after(async () => {
    await browser?.close();
    stranger?.close();
});

afterEach(async () => {
    while (contexts.length) await contexts.pop().close();
    while (servers.length) await servers.pop().dispose();
});

// Every POST any page of the context sends to origin, with the server's answer. A frame
// may refuse to show an answer (X-Frame-Options), which fails the request after it came.
function recordPostsTo(context, origin) {
    const answers = new Map();
    const failed = new Set();
    const ours = (request) => request.method() === 'POST' && request.url().startsWith(origin + '/');
    context.on('response', (response) => {
        if (!ours(response.request())) return;
        answers.set(response.request(), {
            route: response.request().url().slice(origin.length),
            status: response.status(),
            location: response.headers().location,
        });
    });
    context.on('requestfailed', (request) => { if (ours(request)) failed.add(request); });
    return {
        // Once every post is answered, or failed without an answer (which the caller sees).
        async answered() {
            await waitUntil(() => new Set([...answers.keys(), ...failed]).size >= POSTS.length,
                `${POSTS.length} posts answered, got ${JSON.stringify([...answers.values()])}`);
            const unanswered = [...failed].filter((r) => !answers.has(r)).map((r) => [r.url(), r.failure()?.errorText]);
            assert.deepEqual(unanswered, [], 'posts without an answer');
            return [...answers.values()];
        },
    };
}

// Every activity entry in the server's log, in order.
async function activity(server) {
    const text = await fs.readFile(path.join(server.dir, 'security_log.json'), 'utf8').catch(() => '[]');
    try {
        return JSON.parse(text).flatMap((record) => record.activity || []);
    } catch {
        return null;  // caught halfway through a rewrite: read again
    }
}

function countActions(entries) {
    const counts = {};
    for (const entry of entries) counts[entry.action] = (counts[entry.action] || 0) + 1;
    return counts;
}

// The server's folder, but for the files it keeps rewriting on its own.
async function dataNames(server) {
    return (await fs.readdir(server.dir)).filter((n) => !n.startsWith('security_log') && n !== 'server.log').sort();
}

// Where the user reached the server, and where the stranger's page comes from.
const VISITS = [
    { user: 'a host name', origin: (server) => server.lanOrigin, stranger: OTHER_SITE_HOST, what: 'another site' },
    { user: 'an IP address', origin: (server) => server.origin, stranger: OTHER_SITE_HOST, what: 'another site' },
    { user: 'a host name', origin: (server) => server.lanOrigin, stranger: LAN_HOST, what: 'another port of the same host' },
];

// The user signs in, a page of the stranger's site posts everything in another tab, and
// then the server's own page posts the same.
async function strangerPosts(visit) {
    const server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'datos', allow_uploads: true }] }]);
    servers.push(server);
    const share = server.folder('datos');
    writeFiles(share, BEFORE);
    const origin = visit.origin(server);

    const context = await browser.newContext();
    contexts.push(context);
    const page = await context.newPage();
    await signIn(page, origin);
    assert.deepEqual((await context.cookies(origin)).map((c) => [c.name, c.sameSite]), [['celvara_session', 'Lax']]);
    const treeBefore = tree(share);
    const namesBefore = await dataNames(server);

    strangerPage = '<!doctype html><title>Fotos gratis</title><body><script>(' + postEverything +
        ')(' + JSON.stringify([origin, POSTS]) + ');</script></body>';
    const fromStranger = recordPostsTo(context, origin);
    const tab = await context.newPage();
    await tab.goto(`http://${visit.stranger}:${stranger.address().port}/`);
    const refused = await fromStranger.answered();

    // Each reached the server and was refused: sent to sign in (no session came along)
    // or forbidden (it came from another origin).
    assert.deepEqual(refused.map((a) => a.route).sort(), POSTS.map((p) => p.route).sort());
    for (const answer of refused) {
        assert.ok(answer.status === 403 || (answer.status === 302 && answer.location === '/login'),
            `${answer.route}: ${answer.status} ${answer.location ?? ''}`);
    }
    assert.deepEqual(tree(share), treeBefore);
    assert.deepEqual(await dataNames(server), namesBefore);

    // Still signed in; what the user does next is the only activity in the log.
    await page.goto(origin + '/0/ver.txt');
    await waitUntil(async () => (await activity(server))?.length > 0, 'the viewing in the log');
    assert.deepEqual((await activity(server)).map((e) => [e.action, e.details]), [['Visualización', 'Archivo: ver.txt']]);
    await tab.close();

    // The same posts from the server's own page carry the session and do act.
    await page.goto(origin + '/0');
    const fromOwnPage = recordPostsTo(context, origin);
    await page.evaluate(postEverything, [origin, POSTS]);
    for (const answer of await fromOwnPage.answered()) assert.equal(answer.status, 200, answer.route);
    assert.deepEqual(tree(share), AFTER_OWN_PAGE);
    const expected = Object.values(ACTIONS_OWN_PAGE).reduce((a, b) => a + b) + 1;
    await waitUntil(async () => (await activity(server))?.length >= expected, "the own page's activity in the log");
    assert.deepEqual(countActions(await activity(server)), { ...ACTIONS_OWN_PAGE, 'Visualización': 1 });
}

// Named so scripts/reliability-report counts these with the attack suite.
describe('cross-site posts', () => {
    for (const visit of VISITS) {
        test(`signed in on ${visit.user}, a page of ${visit.what} posts to every changing route: nothing changes, nothing is logged`,
            () => strangerPosts(visit));
    }
});
