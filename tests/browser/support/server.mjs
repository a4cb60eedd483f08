// The real `celvara --run-server`, started from a temporary folder that holds a copy of
// the binary and its own config.json (plain JSON), on a free loopback port. The shares
// lie beside that folder, as on a real PC: the server refuses to reach into its own.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const REPO = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');

// Host name that chromium maps to 127.0.0.1 (see browser.mjs). Unlike 127.0.0.1 it is
// not a secure context, so pages reached through it behave as on a home network over
// plain HTTP: no asynchronous clipboard, no wake lock, no service worker.
export const LAN_HOST = 'celvara.test';

function binaryPath() {
    const binary = process.env.CELVARA_BINARY;
    if (!binary) throw new Error('CELVARA_BINARY must name the built celvara executable (scripts/test sets it)');
    return path.resolve(binary);
}

async function freePort() {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1');
    await once(probe, 'listening');
    const { port } = probe.address();
    probe.close();
    await once(probe, 'close');
    return port;
}

function canConnect(port) {
    return new Promise((resolve) => {
        const socket = net.connect({ host: '127.0.0.1', port });
        socket.once('connect', () => { socket.destroy(); resolve(true); });
        socket.once('error', () => resolve(false));
    });
}

export class CelvaraServer {
    // users: [{ username, password, folders: [{ name, allow_uploads }] }]; each folder is
    // made under the server's folder and shared by its absolute path.
    static async start(users) {
        const server = new CelvaraServer();
        await server.#prepare(users);
        // Another program on the machine may take the free port before the server binds
        // it: then the server tries another.
        for (let attempt = 1; ; attempt++) {
            try {
                await server.#launch();
                return server;
            } catch (error) {
                if (attempt === 3 || !/Address already in use/.test(String(error))) throw error;
                server.port = await freePort();
                await server.writeConfig();
            }
        }
    }

    dir = '';  // the data directory: the binary, config.json, the log
    #root = '';
    port = 0;
    #child = null;
    #exited = null;
    #users = [];

    get origin() { return `http://127.0.0.1:${this.port}`; }
    get lanOrigin() { return `http://${LAN_HOST}:${this.port}`; }

    // Absolute path of a shared folder by the name given in start().
    folder(name) { return path.join(this.#root, 'shares', name); }

    async #prepare(users) {
        this.#root = await fs.mkdtemp(path.join(os.tmpdir(), 'celvara-browser-'));
        this.dir = path.join(this.#root, 'app');
        await fs.mkdir(this.dir);
        await fs.copyFile(binaryPath(), path.join(this.dir, 'celvara'));
        await fs.chmod(path.join(this.dir, 'celvara'), 0o755);
        // The page's icon, served from beside the executable.
        await fs.copyFile(path.join(REPO, 'resources', 'cloud.ico'), path.join(this.dir, 'cloud.ico'));
        this.port = await freePort();
        this.#users = users;
        for (const user of users)
            for (const folder of user.folders) await fs.mkdir(this.folder(folder.name), { recursive: true });
        await this.writeConfig();
    }

    // The server reads config.json on every request, so a change applies at once.
    async writeConfig(users = this.#users) {
        this.#users = users;
        const document = {
            port: this.port,
            users: users.map((user) => ({
                username: user.username,
                password: user.password,
                folders: user.folders.map((f) => ({ path: this.folder(f.name), allow_uploads: f.allow_uploads })),
            })),
        };
        await fs.writeFile(path.join(this.dir, 'config.json'), JSON.stringify(document, null, 2));
    }

    async #launch() {
        const log = await fs.open(path.join(this.dir, 'server.log'), 'a');
        this.#child = spawn(path.join(this.dir, 'celvara'), ['--run-server'], {
            cwd: this.dir,
            stdio: ['ignore', log.fd, log.fd],
        });
        await log.close();
        this.#exited = once(this.#child, 'exit');
        let gone = false;
        this.#exited.then(() => { gone = true; });
        for (let attempt = 0; attempt < 2000; attempt++) {
            if (gone) throw new Error('the server exited at start:\n' + await this.output());
            if (await canConnect(this.port)) return;
            await new Promise((r) => setTimeout(r, 10));
        }
        throw new Error('the server did not start listening:\n' + await this.output());
    }

    async output() {
        return fs.readFile(path.join(this.dir, 'server.log'), 'utf8').catch(() => '');
    }

    // Ends the server process: SIGTERM by default, SIGKILL to cut its connections dead.
    async stop(signal = 'SIGTERM') {
        if (this.#child && this.#child.exitCode === null && this.#child.signalCode === null) {
            this.#child.kill(signal);
            await this.#exited;
        }
        this.#child = null;
    }

    async dispose() {
        await this.stop();
        if (this.#root) await fs.rm(this.#root, { recursive: true, force: true });
    }
}
