// Lighthouse's audit of the pages, run by scripts/audit-pages: the real server with a
// throwaway user and folder on a free loopback port, Debian's chromium, and the scores of
// the sign-in page and a folder page as a phone and as a desktop see them. An audit to
// read, not a test: it prints, and fails only when it cannot run.
//   CELVARA_BINARY=build/celvara node tools/audit/audit-pages.mjs
import fs from 'node:fs';
import path from 'node:path';

import * as chromeLauncher from 'chrome-launcher';
import lighthouse from 'lighthouse';
import desktopConfig from 'lighthouse/core/config/desktop-config.js';

import { writeFiles } from '../../tests/browser/support/files.mjs';
import { CelvaraServer } from '../../tests/browser/support/server.mjs';

const USER = { username: 'ana', password: 'clave de auditoria' };

// The same flags as the browser suite: this machine may have no network.
const CHROME_FLAGS = [
    '--headless=new',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // The sign-in card fades in from transparent, which headless chromium often counts as
    // no first paint at all (NO_FCP); asked for reduced motion, the page shows it at once.
    '--force-prefers-reduced-motion',
];
// Chromium will not start its sandbox as root, as in CI's containers.
if (process.getuid && process.getuid() === 0) CHROME_FLAGS.push('--no-sandbox');

function chromiumPath() {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = path.join(dir || '.', 'chromium');
        if (fs.existsSync(candidate)) return candidate;
    }
    throw new Error('chromium is not on PATH (scripts/install-deps installs it)');
}

// The session cookie of a sign-in through the form, as "name=value".
async function signIn(origin) {
    const response = await fetch(origin + '/login', {
        method: 'POST',
        body: new URLSearchParams(USER),
        redirect: 'manual',
    });
    const cookie = (response.headers.get('set-cookie') || '').split(';')[0];
    if (response.status !== 302 || !cookie) throw new Error(`sign-in failed: ${response.status}`);
    return cookie;
}

const CATEGORIES = ['accessibility', 'best-practices', 'seo', 'performance', 'pwa'];

// Should a page still report no first paint, it is audited again, three times at most.
async function run(url, flags, config) {
    for (let attempt = 1; ; attempt++) {
        const { lhr } = await lighthouse(url, flags, config);
        if (!lhr.runtimeError) return lhr;
        if (lhr.runtimeError.code !== 'NO_FCP' || attempt === 3)
            throw new Error(`Lighthouse could not audit ${url}: ${lhr.runtimeError.code} ${lhr.runtimeError.message}`);
        console.error(`${url}: ${lhr.runtimeError.code}, once more`);
    }
}

async function audit(url, port, cookie, formFactor) {
    const flags = { port, output: 'json', logLevel: 'error', onlyCategories: CATEGORIES };
    if (cookie) flags.extraHeaders = { Cookie: cookie };
    const { categories, audits } = await run(url, flags, formFactor === 'escritorio' ? desktopConfig : undefined);
    const scores = Object.fromEntries(CATEGORIES.map((c) => [c, categories[c] ? Math.round(categories[c].score * 100) : null]));
    // What keeps accessibility below 100, by audit id.
    const missed = categories.accessibility.auditRefs
        .filter((ref) => ref.weight > 0 && audits[ref.id].score !== null && audits[ref.id].score < 1)
        .map((ref) => ref.id);
    return { scores, missed };
}

const server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'Casa', allow_uploads: true }] }]);
let chrome;
try {
    writeFiles(server.folder('Casa'), {
        'Documentos/': null,
        'Fotos 2024/': null,
        'Presentación del proyecto.pdf': 'x'.repeat(2_345_678),
        'notas señora.txt': 'x'.repeat(812),
        'presupuesto.xlsx': 'x'.repeat(48_213),
    });
    const cookie = await signIn(server.origin);
    chrome = await chromeLauncher.launch({ chromePath: chromiumPath(), chromeFlags: CHROME_FLAGS });
    const pages = [
        { name: 'acceso (/login)', url: server.origin + '/login', cookie: null },
        { name: 'carpeta (/0)', url: server.origin + '/0', cookie },
    ];
    console.log(`Lighthouse ${JSON.parse(fs.readFileSync(new URL('./node_modules/lighthouse/package.json', import.meta.url))).version}, ${chromiumPath()}`);
    console.log(['página', 'forma', ...CATEGORIES, 'accesibilidad: auditorías no superadas'].join('\t'));
    for (const page of pages) {
        for (const formFactor of ['móvil', 'escritorio']) {
            const { scores, missed } = await audit(page.url, chrome.port, page.cookie, formFactor);
            console.log([page.name, formFactor, ...CATEGORIES.map((c) => scores[c] ?? '-'), missed.join(', ') || '-'].join('\t'));
        }
    }
} finally {
    if (chrome) await chrome.kill();
    await server.dispose();
}
