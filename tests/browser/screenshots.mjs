// Screenshots of the explorer page against the real server, to look at by eye:
//   CELVARA_BINARY=build-tests/celvara node tests/browser/screenshots.mjs [folder]
// Writes PNGs (list, grid, selection, open menu, upload under way; desktop and phone).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser, row, signIn, USER } from './support/browser.mjs';
import { writeFiles } from './support/files.mjs';
import { CelvaraServer } from './support/server.mjs';

const out = path.resolve(process.argv[2] || path.join(os.tmpdir(), 'celvara-screens'));
fs.mkdirSync(out, { recursive: true });

const server = await CelvaraServer.start([{ ...USER, folders: [{ name: 'Casa', allow_uploads: true }] }]);
const browser = await launchBrowser();
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'celvara-shots-'));
try {
    const home = server.folder('Casa');
    writeFiles(home, {
        'Fotos 2024/playa.jpg': 'x',
        'Documentos/': null,
        'Música/': null,
        'Presupuesto reforma cocina.xlsx': 'x'.repeat(48_213),
        'contrato_alquiler_firmado_version_final_definitiva_con_anexos.pdf': 'x'.repeat(1_234_567),
        'notas.txt': 'x'.repeat(812),
    });
    // Large files without writing their bytes.
    fs.writeFileSync(path.join(home, 'vacaciones verano.mp4'), '');
    fs.truncateSync(path.join(home, 'vacaciones verano.mp4'), 734_003_200);
    const upload = path.join(scratch, 'copia de seguridad.zip');
    fs.writeFileSync(upload, Buffer.alloc(6 * 1024 * 1024, 7));

    const shots = [];
    const shoot = async (page, name) => {
        const file = path.join(out, name + '.png');
        await page.screenshot({ path: file, fullPage: false });
        shots.push(file);
    };

    for (const [label, viewport, agent] of [
        ['escritorio', { width: 1280, height: 800 }, undefined],
        ['movil', { width: 390, height: 844 }, 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1'],
    ]) {
        const context = await browser.newContext({ viewport, userAgent: agent, deviceScaleFactor: 1, serviceWorkers: 'block' });
        const page = await context.newPage();
        page.on('dialog', (d) => d.dismiss());
        await signIn(page, server.lanOrigin);
        await shoot(page, `${label}-raiz`);
        await page.goto(server.lanOrigin + '/0');
        await shoot(page, `${label}-lista`);

        await row(page, 'notas.txt').locator('.dropbtn').click();
        await shoot(page, `${label}-menu`);
        await page.locator('.breadcrumb').click();

        await page.getByRole('button', { name: 'Seleccionar' }).click();
        await row(page, 'Fotos 2024').locator('.file-item-cb').check();
        await row(page, 'notas.txt').locator('.file-item-cb').check();
        await shoot(page, `${label}-seleccion`);

        await page.getByRole('button', { name: 'Vista Cuadrícula' }).click();
        await shoot(page, `${label}-cuadricula-seleccion`);
        await page.getByRole('button', { name: 'Cancelar' }).click();
        await shoot(page, `${label}-cuadricula`);
        await row(page, 'notas.txt').locator('.dropbtn').click();
        await shoot(page, `${label}-cuadricula-menu`);
        await page.locator('.breadcrumb').click();
        await page.getByRole('button', { name: 'Vista Lista' }).click();

        const cdp = await context.newCDPSession(page);
        await cdp.send('Network.enable');
        await cdp.send('Network.emulateNetworkConditions', {
            offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 1024 * 1024,
        });
        await page.setInputFiles('#file-upload', [upload]);
        await page.waitForFunction(() => parseInt(document.getElementById('upload-percentage').textContent, 10) >= 30);
        await shoot(page, `${label}-subida`);
        await context.close();
    }
    console.log(shots.join('\n'));
} finally {
    await browser.close();
    await server.dispose();
    fs.rmSync(scratch, { recursive: true, force: true });
}
