// Dynara's Play panel in headless chromium against Dynara's own controller:
// the panel built from the hello's descriptors, the graph following the
// knobs and the host's automation, and the words for a ceiling below the
// floor.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, withSession as withBrowserSession, productBundle, SCREENSHOTS } from '../../ui/harness.js';

const DYNARA_BUNDLE = productBundle('dynara', 'Dynara');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const withSession = (body, options = {}) => withBrowserSession(browser, { ...options, bundle: DYNARA_BUNDLE }, body);
const text = (page, selector) => page.textContent(selector);
// What the graph says velocities 16, 32, 64, 96 and 127 become.
const points = (page) => page.getAttribute('#dynara-curve', 'data-points');
// The words under the ceiling knob.
const ceilingWords = (page) => page.evaluate(() => document.getElementById('knob-3').parentElement.querySelector('.knob-interval').textContent);

async function automate(s, id, normalized) {
  const from = (await s.received()).length;
  await s.host({ op: 'setParam', id, value: normalized });
  await s.waitForMessage('velto.paramChanged', from);
}

test('the panel is built from Dynara\'s descriptors and starts linear', async () => {
  await withSession(async (s) => {
    const { page } = s;
    assert.equal(await text(page, '#product-name'), 'Dynara');
    const labels = await page.$$eval('.knob-label', (els) => els.map((e) => e.textContent));
    assert.deepEqual(labels, ['Curve', 'Floor', 'Ceiling']);
    assert.deepEqual(await Promise.all(['#knob-1-value', '#knob-2-value', '#knob-3-value'].map((k) => text(page, k))),
      ['0', '1', '127']);
    assert.equal(await points(page), '16,32,64,96,127', 'the defaults leave velocities unchanged');
    assert.equal(await page.getAttribute('#switch-on', 'aria-checked'), 'true');
    await mkdir(SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SCREENSHOTS, 'dynara-play.png') });
  });
});

test('the graph follows the knobs and the host\'s automation', async () => {
  await withSession(async (s) => {
    const { page } = s;
    // A typed curve value goes to the plug-in in plain units and redraws.
    const from = (await s.sent()).length;
    await page.click('#knob-1-value');
    await page.fill('#knob-1-entry', '50');
    await page.keyboard.press('Enter');
    const sent = (await s.sent()).slice(from).filter((m) => m.type === 'velto.setParam');
    assert.deepEqual(sent.map((m) => [m.path, m.value]), [['dynara.curve', 50]]);
    // (v / 127) ^ (1/2) x 127, rounded: 45, 64, 90, 110, 127.
    assert.equal(await points(page), '45,64,90,110,127');

    // Floor 32 and ceiling 96 from the host (normalized over 1..127).
    await automate(s, 2, 31 / 126);
    await automate(s, 3, 95 / 126);
    assert.equal(await points(page), '45,64,90,96,96');
    assert.match(await text(page, '#dynara-summary'), /held between 32 and 96/);

    // Off: everything passes.
    await automate(s, 0, 0);
    assert.equal(await points(page), '16,32,64,96,127');
    assert.equal(await page.getAttribute('#switch-on', 'aria-checked'), 'false');
    assert.match(await text(page, '#dynara-summary'), /Off/);
  });
});

test('a ceiling below the floor is shown as the floor winning', async () => {
  await withSession(async (s) => {
    const { page } = s;
    await automate(s, 2, 99 / 126); // floor 100
    await automate(s, 3, 49 / 126); // ceiling 50
    assert.equal(await points(page), '100,100,100,100,100');
    assert.match(await ceilingWords(page), /floor wins/);
    // Raising the floor past the ceiling again changes the ceiling's words
    // even though the ceiling did not move.
    await automate(s, 2, 0); // floor 1
    assert.match(await ceilingWords(page), /at most 50/);
    assert.equal(await points(page), '16,32,50,50,50');
  });
});

test('the Play panel fits the default view without a scroll bar, and the smallest view, dark and light', async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  for (const colorScheme of ['dark', 'light']) {
    for (const [width, height] of [[640, 420], [320, 240]]) {
      await withSession(async (s) => {
        const { page } = s;
        await automate(s, 1, 0.25); // curve -50 %
        await automate(s, 2, 19 / 126); // floor 20
        await page.screenshot({ path: path.join(SCREENSHOTS, `dynara-play-${colorScheme}-${width}x${height}.png`) });
        const fit = await page.evaluate(() => {
          const panel = document.getElementById('panel-play');
          const doc = document.documentElement;
          const graph = document.getElementById('dynara-graph').getBoundingClientRect();
          return {
            body: doc.scrollWidth <= innerWidth && doc.scrollHeight <= innerHeight,
            panel: panel.scrollHeight <= panel.clientHeight && panel.scrollWidth <= panel.clientWidth,
            graph: graph.width > 40 && graph.height > 40,
          };
        });
        const where = `${colorScheme} ${width}x${height}`;
        assert.equal(fit.body, true, `${where}: the page itself overflows`);
        assert.equal(fit.graph, true, `${where}: the graph has no room`);
        if (width === 640) assert.equal(fit.panel, true, `${where}: the panel needs a scroll bar`);
      }, { width, height, colorScheme });
    }
  }
});
