// The page in the system's light and dark schemes (chromium's colorScheme
// emulation, as the web view reports the desktop's preference): native
// controls follow, every visible text meets WCAG AA contrast against what
// lies behind it, and each panel is photographed at the default and the
// smallest size.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, withSession, SCREENSHOTS, SAMPLER_BUNDLE } from './harness.js';

let browser;
before(async () => { browser = await launchBrowser(); await mkdir(SCREENSHOTS, { recursive: true }); });
after(async () => { await browser.close(); });

const AA = 4.5;

// A report with a warning and a long error, as the processor writes one.
const REPORT = JSON.stringify({
  type: 'velto.runtimeDiagnostics',
  report: {
    format: 'velto-runtime-health/v1', status: 'failed', lifecycle: 'configured',
    counters: { diagnostics: 2, 'diagnostics.dropped': 0 },
    diagnostics: [
      { sequence: 1, code: 'runtime.diagnostics-overflow', severity: 'warning', phase: 'process', message: 'audio diagnostic queue overflowed', context: { detail: 'dropped=3; source=audio callback' } },
      { sequence: 2, code: 'bank.missing', severity: 'error', phase: 'state', message: 'state recall named a bank this build does not contain; parameters kept, output silent, no bank substituted', context: { detail: '{"bank":"kit","banks":0}' } },
    ],
  },
});

// Every visible text of the page (element text and the values of fields)
// with its colour, the colour behind it (backgrounds composited up to the
// root) and their WCAG contrast ratio. Disabled controls are exempt.
function measureContrast() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return { r: 0, g: 0, b: 0, a: 0 };
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a), g: top.g * top.a + below.g * (1 - top.a),
    b: top.b * top.a + below.b * (1 - top.a), a: 1,
  });
  const behind = (el) => {
    const layers = [];
    for (let n = el; n; n = n.parentElement) layers.push(parse(getComputedStyle(n).backgroundColor));
    return layers.reverse().reduce((acc, layer) => over(layer, acc), { r: 255, g: 255, b: 255, a: 1 });
  };
  const lum = ({ r, g, b }) => {
    const lin = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const hex = ({ r, g, b }) => `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  const out = [];
  for (const el of document.querySelectorAll('body *')) {
    const field = el.matches('input:not([type="checkbox"]), select');
    const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    if (!field && !ownText) continue;
    if (el.closest('[disabled], .visually-hidden, option, title, script, style')) continue;
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || box.bottom < 0 || box.right < 0 || box.top > innerHeight || box.left > innerWidth) continue;
    const bg = behind(el);
    // An empty field shows its placeholder, which is text to read too.
    const shownColor = field && el.value === '' && el.placeholder ? getComputedStyle(el, '::placeholder').color : getComputedStyle(el).color;
    const fg = over(parse(shownColor), bg);
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    out.push({
      text: (field ? el.value || el.placeholder : el.textContent).trim().slice(0, 40), where: el.id || el.className || el.tagName.toLowerCase(),
      fg: hex(fg), bg: hex(bg), size: getComputedStyle(el).fontSize, ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100,
    });
  }
  return out;
}

// The states of the page a user meets, in order; each returns its name.
const VIEWS = [
  ['play', (p) => p.click('#tab-play')],
  ['play-off', (p) => p.click('#switch-on')],
  ['play-typed', async (p) => {
    await p.click('#switch-on');
    await p.click('#knob-1-value');
    await p.fill('#knob-1-entry', 'abc'); // refused in words
    await p.keyboard.press('Enter');
  }],
  ['play-shortcuts', async (p) => {
    await p.keyboard.press('Escape');
    await p.click('#play-help-button');
  }],
  ['cc', (p) => p.click('#tab-cc')],
  ['cc-form', async (p) => {
    await p.click('#cc-add');
    await p.fill('#cc-form [name="cc"]', '74'); // flagged: binding 1 has it
    await p.fill('#cc-form [name="min"]', '-40'); // refused: out of range
    await p.focus('#cc-form [name="takeover"]');
  }],
  ['cc-remove', async (p) => {
    await p.click('#cc-form [name="cancel"]');
    await p.click('[aria-label="Remove binding 2"]');
  }],
  ['banks', (p) => p.click('#tab-banks')],
  ['diagnostics', (p) => p.click('#tab-diagnostics')],
  ['diagnostics-details', (p) => p.click('#diag-dev summary')],
];

for (const scheme of ['light', 'dark']) {
  test(`${scheme} scheme: native controls follow it, text meets AA, every panel photographed`, async () => {
    const measured = {};
    for (const [width, height] of [[640, 420], [320, 240]]) {
      // Every panel, Banks too: a product that plays samples.
      await withSession(browser, { width, height, colorScheme: scheme, bundle: SAMPLER_BUNDLE }, async (s) => {
        const { page } = s;
        await s.ask({ type: 'velto.setCcMap', map: [{ cc: 74, path: 'tonara.semitones', channel: 2, min: -12, max: 12, curve: 's-curve', takeover: 'pickup' }, { cc: 1, path: 'tonara.octave' }] }, 'velto.ccMapChanged');
        await s.host({ op: 'midiCc', channel: 2, controller: 74, value: 90 });
        await s.waitForMessage('velto.midiCc');
        await s.deliverRaw(REPORT);

        // The page and its native parts (menus, spinners, scroll bars) take
        // the scheme; the page's own ground is light or dark with it.
        const look = await page.evaluate(() => {
          const root = getComputedStyle(document.documentElement);
          const probe = document.createElement('select');
          document.body.append(probe);
          const select = getComputedStyle(probe).colorScheme;
          probe.remove();
          const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
          return { root: root.colorScheme, select, ground: (r + g + b) / 3 };
        });
        assert.equal(look.root, scheme);
        assert.equal(look.select, scheme);
        if (scheme === 'light') assert.ok(look.ground > 200, `light ground ${look.ground}`);
        else assert.ok(look.ground < 40, `dark ground ${look.ground}`);

        for (const [name, show] of VIEWS) {
          await show(page);
          if (name === 'diagnostics') await page.waitForSelector('#diag-status');
          await page.screenshot({ path: path.join(SCREENSHOTS, `${name}-${scheme}-${width}x${height}.png`) });
          const texts = await page.evaluate(measureContrast);
          assert.ok(texts.length > 3, `${name}: no text measured`);
          const poor = texts.filter((t) => t.ratio < AA);
          assert.deepEqual(poor, [], `${name} at ${width}x${height}: text below ${AA}:1`);
          for (const t of texts) {
            const key = `${t.fg} on ${t.bg}`;
            measured[key] = Math.min(measured[key] ?? Infinity, t.ratio);
          }
        }
        // The error's whole text is there to read, not cut off.
        const cut = await page.$$eval('#diag-health li', (lis) => lis.filter((li) => li.scrollWidth > li.clientWidth).length);
        assert.equal(cut, 0);
        assert.match(await page.textContent('#diag-health'), /no bank substituted$/);
      });
    }
    // The pairs and their ratios, kept beside the screenshots.
    const pairs = Object.entries(measured).sort((a, b) => a[1] - b[1]).map(([pair, ratio]) => ({ pair, ratio }));
    await writeFile(path.join(SCREENSHOTS, `contrast-${scheme}.json`), `${JSON.stringify(pairs, null, 1)}\n`);
  });
}
