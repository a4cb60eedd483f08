// The page lifecycle a test file shares: one browser for the file, every context a test
// opened closed after it, and a test fails on any script error its pages raised.
import assert from 'node:assert/strict';
import { after, afterEach } from 'node:test';

import { launchBrowser, recordDialogs, signIn } from './browser.mjs';

// Called at the top of a file, before its own after hooks: the browser closes first,
// then what the file disposes itself.
export function pageSuite() {
    const contexts = [];
    const pageErrors = [];
    const suite = {
        browser: null,
        pageErrors,
        async launch() {
            suite.browser = await launchBrowser();
        },
        // A page in a context of its own, its script errors recorded.
        async newPage(contextOptions = {}) {
            const context = await suite.browser.newContext(contextOptions);
            contexts.push(context);
            const page = await context.newPage();
            page.on('pageerror', (error) => pageErrors.push(String(error)));
            return { context, page };
        },
        // Signed in through the page at origin, then at origin + path. `prepare` gets the
        // new page before anything loads: a file's own listeners, scripts, permissions.
        async signedInPage(origin, path, { contextOptions = {}, prepare = null } = {}) {
            const { context, page } = await suite.newPage(contextOptions);
            if (prepare) await prepare(page, context);
            const dialogs = recordDialogs(page);
            await signIn(page, origin);
            await page.goto(origin + path);
            return { context, page, dialogs };
        },
    };
    after(async () => {
        await suite.browser?.close();
    });
    afterEach(async () => {
        while (contexts.length) await contexts.pop().close();
        assert.deepEqual(pageErrors.splice(0), [], 'script errors on the page');
    });
    return suite;
}
