// The Play panel in headless chromium against the plug-in's own controller:
// wheel notches of every host, the Off state, typed values, a keyboard that
// keeps both keys in view, and the shortcut list.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, withSession as withBrowserSession, SCREENSHOTS } from './harness.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const withSession = (options, body) => withBrowserSession(browser, options, body);
const text = (page, selector) => page.textContent(selector);
const setValues = (messages) => messages.filter((m) => m.type === 'velto.setParam').map((m) => m.value);

// Hands the knob wheel events as a host's web view would make them, and
// returns the values sent once the wheel has rested (the gesture's end).
async function wheel(s, selector, events) {
  const from = (await s.sent()).length;
  await s.page.evaluate(([sel, list]) => {
    const el = document.querySelector(sel);
    for (const e of list) {
      el.dispatchEvent(new WheelEvent('wheel', {
        deltaX: e.dx || 0, deltaY: e.dy || 0, deltaMode: e.mode || 0, shiftKey: !!e.shift, bubbles: true, cancelable: true,
      }));
    }
  }, [selector, events]);
  const sent = (await s.sent()).slice(from);
  if (sent.some((m) => m.type === 'velto.beginEdit')) {
    await s.page.waitForFunction((i) => window.__sent.slice(i).some((m) => m.type === 'velto.endEdit'), from);
  }
  return (await s.sent()).slice(from);
}

const times = (n, e) => Array.from({ length: n }, () => e);

test('one wheel notch is one step, whatever unit and size the host reports it in', async () => {
  const cases = [
    ['Chromium: 100 px a notch', times(3, { dy: -100 }), [1, 2, 3]],
    ['WebKitGTK: 53 px a notch', times(3, { dy: -53.33333206176758 }), [1, 2, 3]],
    ['WebKitGTK: down', times(2, { dy: 53.33333206176758 }), [-1, -2]],
    ['lines: 3 a notch', times(2, { mode: 1, dy: -3 }), [1, 2]],
    ['lines: 1 a notch', times(2, { mode: 1, dy: -1 }), [1, 2]],
    ['lines: two notches in one event', [{ mode: 1, dy: -6 }], [2]],
    ['a page', [{ mode: 2, dy: 1 }], [-1]],
    ['a trackpad: small deltas add up to a step', times(12, { dy: -10 }), [1, 2]],
    ['a trackpad: too little is no step', times(4, { dy: -10 }), []],
    ['a trackpad turned back answers at once', [{ dy: -30 }, { dy: -30 }, { dy: 20 }, { dy: 40 }], [1, 0]],
    ['Shift turned the wheel sideways', times(2, { dx: -100, shift: true }), [1, 2]],
    ['Shift on a quantized knob: still one quantum', [{ dy: -100, shift: true }], [1]],
  ];
  await withSession({}, async (s) => {
    for (const [name, events, expected] of cases) {
      await s.page.focus('#knob-1');
      await s.page.keyboard.press('Delete'); // back to 0 before each case
      const sent = await wheel(s, '#knob-1', events);
      assert.deepEqual(setValues(sent), expected, name);
      if (expected.length) {
        assert.deepEqual(sent[0], { type: 'velto.beginEdit', path: 'tonara.semitones' }, `${name}: one gesture`);
        assert.deepEqual(sent.at(-1), { type: 'velto.endEdit', path: 'tonara.semitones' }, `${name}: one gesture`);
        assert.equal(sent.filter((m) => m.type === 'velto.beginEdit').length, 1, `${name}: one gesture`);
      }
    }
    assert.equal((await s.getState()).params['tonara.semitones'], 1);

    // A parameter without a quantum has a finer step under Shift: a tenth.
    const hello = structuredClone((await s.received()).find((m) => m.type === 'velto.hello'));
    Object.assign(hello.paramDescriptors.find((d) => d.path === 'tonara.semitones'), { step: 0 });
    hello.params = [{ path: 'tonara.semitones', normalized: 0.5 }];
    await s.deliverRaw(JSON.stringify(hello));
    const [plain] = setValues(await wheel(s, '#knob-1', [{ dy: -100 }]));
    const [fine] = setValues(await wheel(s, '#knob-1', [{ dy: -100, shift: true }]));
    assert.ok(Math.abs(plain - 0.72) < 1e-9, `a notch is a hundredth of the range: ${plain}`);
    assert.ok(Math.abs(fine - plain - 0.072) < 1e-9, `a notch with Shift is a tenth of that: ${fine}`);
  });
});

test('Off reads "Off", dims the knobs and says why, and the knobs still set the shift', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    const look = () => page.evaluate(() => ({
      state: document.getElementById('switch-on-state').textContent,
      checked: document.getElementById('switch-on').getAttribute('aria-checked'),
      opacity: ['knob-1', 'knob-2'].map((id) => Number(getComputedStyle(document.getElementById(id)).opacity)),
      // The values turn to the secondary text colour (the interval line's).
      secondary: ['knob-1', 'knob-2'].map((id) => getComputedStyle(document.getElementById(`${id}-value`)).color
        === getComputedStyle(document.querySelector(`#${id}-value ~ .knob-interval`)).color),
      describedBy: ['knob-1', 'knob-2'].map((id) => document.getElementById(id).getAttribute('aria-describedby')),
      disabled: ['knob-1', 'knob-2'].map((id) => document.getElementById(id).getAttribute('aria-disabled')),
    }));
    const on = { state: 'On', checked: 'true', opacity: [1, 1], secondary: [false, false], describedBy: [null, null], disabled: [null, null] };
    assert.deepEqual(await look(), on);

    await page.click('#switch-on');
    const off = await look();
    assert.equal(off.state, 'Off');
    assert.equal(off.checked, 'false');
    assert.ok(off.opacity.every((o) => o < 0.6), `dimmed: ${off.opacity}`);
    assert.deepEqual(off.secondary, [true, true]);
    assert.deepEqual(off.describedBy, ['play-total', 'play-total']);
    assert.deepEqual(off.disabled, [null, null], 'operable, so not aria-disabled');
    assert.match(await text(page, '#play-total'), /^Off: notes pass unchanged; the knobs\u2019 shift applies once it is on$/);

    // The controller takes a shift while off, and plays it once on.
    await page.focus('#knob-1');
    await page.keyboard.press('ArrowUp');
    assert.deepEqual((await s.getState()).params, { 'tonara.on': 0, 'tonara.semitones': 1, 'tonara.octave': 0 });
    assert.equal(await text(page, '#play-landing'), 'C4 (60) \u2192 C4, unchanged');

    // The host turns it back on (automation): the view follows.
    let from = (await s.received()).length;
    await s.host({ op: 'setParam', id: 0, value: 1 });
    await s.waitForMessage('velto.paramChanged', from);
    assert.deepEqual(await look(), on);
    assert.equal(await text(page, '#play-landing'), 'C4 (60) \u2192 C\u266F4 (61)');
    from = (await s.received()).length;
    await s.host({ op: 'setParam', id: 0, value: 0 });
    await s.waitForMessage('velto.paramChanged', from);
    assert.equal((await look()).state, 'Off');
  });
});

test('a typed value is read as the plug-in reads it, refused in words when it is no number', async () => {
  // [how the field opens, typed text, how it closes, value sent (null: none), note, field still open]
  const cases = [
    ['click', '7', 'Enter', 7, '', false],
    ['Enter', '99', 'Enter', 36, '99 is beyond -36 to 36: set to 36', false],
    ['click', '-1e3', 'Enter', -36, '-1000 is beyond -36 to 36: set to -36', false],
    ['Enter', '7.6 st', 'Enter', 8, 'Set to the nearest step, 8', false],
    ['click', 'abc', 'Enter', null, '\u201cabc\u201d: not a number', true],
    ['Enter', '', 'Enter', null, 'Type a number', true],
    ['click', '\u22125', 'Enter', null, '\u201c\u22125\u201d: not a number', true],
    ['click', '12', 'Escape', null, '', false],
    ['Enter', '-5', 'blur', -5, '', false],
    ['click', 'junk', 'blur', null, '', false],
  ];
  await withSession({}, async (s) => {
    const { page } = s;
    for (const [open, typed, close, value, note, stillOpen] of cases) {
      const name = `${open} "${typed}" ${close}`;
      await page.focus('#knob-1');
      await page.keyboard.press('Delete');
      if (open === 'click') await page.click('#knob-1-value');
      else await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'knob-1-entry', `${name}: the field has the focus`);
      assert.equal(await page.inputValue('#knob-1-entry'), '0', `${name}: the field starts from the value`);
      const from = (await s.sent()).length;
      await page.fill('#knob-1-entry', typed);
      if (close === 'blur') await page.click('#play-total');
      else await page.keyboard.press(close);
      const sent = (await s.sent()).slice(from);
      if (value === null) assert.deepEqual(sent, [], `${name}: nothing sent`);
      else {
        assert.deepEqual(sent, [
          { type: 'velto.beginEdit', path: 'tonara.semitones' },
          { type: 'velto.setParam', path: 'tonara.semitones', value },
          { type: 'velto.endEdit', path: 'tonara.semitones' },
        ], name);
      }
      assert.equal((await s.getState()).params['tonara.semitones'], value ?? 0, name);
      assert.equal(await text(page, '#knob-1-note'), note, name);
      assert.equal(await page.isVisible('#knob-1-entry'), stillOpen, `${name}: the field is ${stillOpen ? 'open' : 'closed'}`);
      if (stillOpen) {
        assert.equal(await page.getAttribute('#knob-1-entry', 'aria-invalid'), 'true', name);
        assert.equal(await page.getAttribute('#knob-1-entry', 'aria-describedby'), 'knob-1-note', `${name}: the refusal is the field's description`);
        // Escape gives up: the value stands and the knob has the focus again.
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible('#knob-1-entry'), false, name);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'knob-1', name);
        assert.equal(await text(page, '#knob-1-note'), '', name);
      }
      assert.equal(await text(page, '#knob-1-value'), String(value ?? 0), name);
    }
  });
});

test('the keyboard keeps the played key and where it lands in view for every shift', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    const automate = async (id, normalized) => {
      const from = (await s.received()).length;
      await s.host({ op: 'setParam', id, value: normalized });
      await s.waitForMessage('velto.paramChanged', from);
    };
    // Where a key is, and whether it is shown whole on the keyboard.
    const inView = (note) => page.evaluate((n) => {
      const board = document.querySelector('.keyboard').getBoundingClientRect();
      const key = document.querySelector(`.key[data-note="${n}"]`);
      const box = key.getBoundingClientRect();
      const shown = !key.hidden && box.width > 0 && box.left >= board.left - 0.5 && box.right <= board.right + 0.5
        && box.left >= 0 && box.right <= innerWidth;
      return { shown, played: key.classList.contains('played'), lands: key.classList.contains('lands') };
    }, note);
    // [semitones (normalized), octave (normalized), where C4 lands, landing text]
    for (const [semi, oct, landing, words] of [
      [1, 0.5, 96, 'C4 (60) \u2192 C7 (96)'],
      [0, 0.5, 24, 'C4 (60) \u2192 C1 (24)'],
      [60 / 72, 1, 120, 'C4 (60) \u2192 C9 (120)'],
      [0, 0, -12, 'C4 (60) \u2192 dropped: beyond the MIDI range'],
      [0.5 + 1 / 72, 0.5, 61, 'C4 (60) \u2192 C\u266F4 (61)'],
    ]) {
      await automate(1, semi);
      await automate(2, oct);
      const name = words;
      assert.equal(await text(page, '#play-landing'), words, name);
      assert.deepEqual(await inView(60), { shown: true, played: true, lands: false }, `${name}: the played key`);
      if (landing >= 0) assert.deepEqual(await inView(landing), { shown: true, played: false, lands: true }, `${name}: the landing key`);
    }
    // A small shift keeps the keys wide: two octaves and the C above.
    assert.equal(await page.locator('.key:not([hidden])').count(), 25);

    // The played key moved by keys carries the view with it, to both ends.
    await automate(1, 1); // +36
    await automate(2, 0.5);
    await page.focus('.key[data-note="60"]');
    for (let i = 0; i < 6; i += 1) await page.keyboard.press('PageDown');
    assert.equal(await text(page, '#play-landing'), 'C-1 (0) \u2192 C2 (36)');
    assert.equal((await inView(0)).shown && (await inView(36)).lands, true);
    // The hovered played and landing keys keep their colours.
    const colours = () => page.evaluate(() => ['.key[data-note="0"]', '.key[data-note="36"]', '.swatch.played', '.swatch.lands']
      .map((sel) => getComputedStyle(document.querySelector(sel)).backgroundColor));
    for (const note of [0, 36]) {
      await page.hover(`.key[data-note="${note}"]`);
      const [played, lands, playedSwatch, landsSwatch] = await colours();
      assert.deepEqual([played, lands], [playedSwatch, landsSwatch], `hovering ${note}`);
    }
    // A plain key does show the hover.
    const plain = () => page.evaluate(() => getComputedStyle(document.querySelector('.key[data-note="2"]')).backgroundColor);
    const still = await plain();
    await page.hover('.key[data-note="2"]');
    assert.notEqual(await plain(), still);

    await page.focus('.key[data-note="0"]');
    for (let i = 0; i < 12; i += 1) await page.keyboard.press('PageUp');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.note), '127');
    assert.deepEqual(await inView(127), { shown: true, played: true, lands: false });
  });
});

test('the shortcuts are listed in one place, opened by "?" and closed by Escape', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    assert.equal(await page.getAttribute('#play-help-button', 'aria-expanded'), 'false');
    assert.equal(await page.isVisible('#play-help'), false);
    await page.click('#play-help-button');
    assert.equal(await page.getAttribute('#play-help-button', 'aria-expanded'), 'true');
    const listed = await page.$$eval('#play-help dt', (dts) => dts.map((d) => d.textContent));
    for (const key of ['Enter', 'Delete', 'Home End', 'PgUp PgDn', 'Space Enter', '?', 'Escape']) {
      assert.ok(listed.includes(key), `${key} is listed: ${listed}`);
    }
    const focused = () => page.evaluate(() => document.activeElement.id);
    assert.equal(await focused(), 'play-help', 'the opened list has the focus, to be read');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#play-help'), false);
    assert.equal(await focused(), 'play-help-button');
    // From a knob, "?" opens the list; Escape goes back to the knob, whose value stands.
    await page.focus('#knob-2');
    await page.keyboard.press('?');
    assert.equal(await page.isVisible('#play-help'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#play-help'), false);
    assert.equal(await focused(), 'knob-2');
    assert.equal((await s.getState()).params['tonara.octave'], 0);
    // A press elsewhere in the panel puts it away too.
    await page.click('#play-help-button');
    assert.equal(await page.isVisible('#play-help'), true);
    await page.click('#switch-on-state');
    assert.equal(await page.isVisible('#play-help'), false);
    assert.equal(await page.getAttribute('#play-help-button', 'aria-expanded'), 'false');
  });
});

test('screenshots of the Play panel: on, off, typing, a wide shift and the shortcut list, in the default and smallest views, dark and light', async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  for (const [width, height, colorScheme] of [[640, 420, 'dark'], [320, 240, 'dark'], [640, 420, 'light'], [320, 240, 'light']]) {
    await withSession({ width, height, colorScheme }, async (s) => {
      const { page } = s;
      const shot = async (what) => {
        await page.screenshot({ path: path.join(SCREENSHOTS, `play-${what}-${colorScheme}-${width}x${height}.png`) });
        const fits = await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth
          && document.documentElement.scrollHeight <= innerHeight);
        assert.equal(fits, true, `${what} at ${width}x${height}: the page itself overflows`);
      };
      await s.deliverRaw('{"type":"velto.paramChanged","path":"tonara.semitones","value":7,"normalized":0.5972222222222222}');
      await shot('on');
      await page.click('#switch-on');
      await shot('off');
      await page.click('#switch-on');
      await page.click('#knob-1-value');
      await page.fill('#knob-1-entry', 'abc');
      await page.keyboard.press('Enter');
      await shot('typed-junk');
      await page.keyboard.press('Escape');
      await s.deliverRaw('{"type":"velto.paramChanged","path":"tonara.semitones","value":36,"normalized":1}');
      await s.deliverRaw('{"type":"velto.paramChanged","path":"tonara.octave","value":2,"normalized":0.8333333333333334}');
      await shot('shift-plus-60');
      await page.click('#play-help-button');
      await shot('shortcuts');
    });
  }
});
