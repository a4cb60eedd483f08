// axe-core, run inside the page: what it finds against WCAG 2.x A and AA and its best
// practices, as { rule, impact, targets } per violated rule.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export async function axeViolations(page) {
    // The sign-in card fades in: colours are judged once it is fully shown.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE_SOURCE });
    return page.evaluate(async () => {
        const results = await window.axe.run(document, { resultTypes: ['violations'] });
        return results.violations.map((v) => ({
            rule: v.id,
            impact: v.impact,
            targets: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary.replace(/\s+/g, ' ')),
        }));
    });
}
