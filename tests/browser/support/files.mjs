// Files on disk for the fixtures, and a reader for the archives the page saves.
import fs from 'node:fs';
import path from 'node:path';
import yauzl from 'yauzl';

export function writeFiles(root, files) {
    for (const [relative, content] of Object.entries(files)) {
        const target = path.join(root, relative);
        if (content === null) {
            fs.mkdirSync(target, { recursive: true });
        } else {
            fs.mkdirSync(path.dirname(target), { recursive: true });
            fs.writeFileSync(target, content);
        }
    }
}

// Every file and folder below root: relative path -> content (null for a folder).
export function tree(root) {
    const found = {};
    const walk = (dir, prefix) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
            const relative = prefix + entry.name;
            if (entry.isDirectory()) {
                found[relative + '/'] = null;
                walk(path.join(dir, entry.name), relative + '/');
            } else {
                found[relative] = fs.readFileSync(path.join(dir, entry.name), 'utf8');
            }
        }
    };
    walk(root, '');
    return Object.fromEntries(Object.entries(found).sort(([a], [b]) => (a < b ? -1 : 1)));
}

// The entries of a ZIP file, read by yauzl: name -> content text, in archive order.
export function readZip(file) {
    return new Promise((resolve, reject) => {
        yauzl.open(file, { lazyEntries: true, strictFileNames: true }, (error, zip) => {
            if (error) return reject(error);
            const entries = [];
            zip.on('error', reject);
            zip.on('end', () => resolve(entries));
            zip.on('entry', (entry) => {
                zip.openReadStream(entry, (err, stream) => {
                    if (err) return reject(err);
                    const chunks = [];
                    stream.on('data', (c) => chunks.push(c));
                    stream.on('error', reject);
                    stream.on('end', () => {
                        entries.push({ name: entry.fileName, content: Buffer.concat(chunks).toString('utf8') });
                        zip.readEntry();
                    });
                });
            });
            zip.readEntry();
        });
    });
}
