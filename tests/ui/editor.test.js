// The editor page in headless chromium against the plug-in's own controller.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, Session, SCREENSHOTS, SAMPLER_BUNDLE } from './harness.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function withSession(options, body) {
  const s = await Session.open(browser, options);
  try {
    await body(s);
    assert.deepEqual(s.errors, [], 'the page logged errors (a CSP refusal shows here too)');
    assert.deepEqual(s.foreign, [], 'the page reached beyond its own address');
  } finally {
    await s.close();
  }
}

const attr = (page, selector, name) => page.getAttribute(selector, name);
const text = (page, selector) => page.textContent(selector);

async function center(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('the hello builds the view, and a second hello rebuilds it from the controller\'s values', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    assert.equal(await attr(page, '#switch-on', 'aria-checked'), 'true');
    assert.equal(await attr(page, '#knob-1', 'aria-valuenow'), '0');
    assert.equal(await attr(page, '#knob-1', 'aria-valuetext'), '0, 0 st \u2014 unison');
    assert.equal(await attr(page, '#knob-2', 'aria-valuenow'), '0');
    assert.equal(await text(page, '#product-meta'), 'Velto Music \u00b7 0.1.0');
    // The web view's policy is in force here, so the page's own clean run
    // (no errors logged) means it needs no inline style or script.
    const refusal = page.waitForEvent('console', { predicate: (m) => /Content Security Policy/.test(m.text()), timeout: 10000 });
    const inlineStyleApplied = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.setAttribute('style', 'width: 123px');
      document.body.append(probe);
      const applied = probe.getBoundingClientRect().width === 123;
      probe.remove();
      return applied;
    });
    assert.equal(inlineStyleApplied, false);
    await refusal;
    s.errors.length = 0; // the probe's own refusal

    // The controller takes new values (a restored state); then the page is
    // told things the controller does not hold, and asks again: the new hello
    // puts the whole view back to the controller's values.
    await s.ask({ type: 'velto.setState', state: { params: { 'tonara.on': 0, 'tonara.semitones': -7, 'tonara.octave': 2 } } }, 'velto.bankState');
    await s.deliverRaw('{"type":"velto.paramChanged","path":"tonara.semitones","value":5,"normalized":0.5694444444444444}');
    await s.deliverRaw('{"type":"velto.ccMapChanged","map":{"version":1,"bindings":[{"cc":7,"path":"tonara.on"}]}}');
    assert.equal(await attr(page, '#knob-1', 'aria-valuenow'), '5');
    await s.ask({ type: 'velto.ready' }, 'velto.hello');
    assert.match(await text(page, '#cc-table tbody'), /No bindings/);
    assert.equal(await attr(page, '#switch-on', 'aria-checked'), 'false');
    assert.equal(await attr(page, '#knob-1', 'aria-valuetext'), '-7, \u22127 st \u2014 perfect fifth down');
    assert.equal(await attr(page, '#knob-2', 'aria-valuetext'), '2, +2 oct');
    assert.match(await text(page, '#play-total'), /Off: notes pass unchanged/);
  });
});

test('a host-side change reaches the page through velto.paramChanged', async () => {
  await withSession({}, async (s) => {
    const automate = async (id, value) => {
      const from = (await s.received()).length;
      await s.host({ op: 'setParam', id, value });
      return s.waitForMessage('velto.paramChanged', from);
    };
    // 0.75 of the semitone range is +18.
    assert.deepEqual(await automate(1, 0.75), { type: 'velto.paramChanged', path: 'tonara.semitones', value: 18, normalized: 0.75 });
    assert.equal(await attr(s.page, '#knob-1', 'aria-valuetext'), '18, +18 st \u2014 octave + tritone');
    assert.equal(await text(s.page, '#play-landing'), 'C4 (60) \u2192 F\u266F5 (78)');
    // The page turns the normalized value into text by the product's rules.
    for (const [id, value, selector, name, expected] of [
      [1, 0.507, '#knob-1', 'aria-valuetext', '1, +1 st \u2014 minor second'],
      [1, 0.25, '#knob-1', 'aria-valuetext', '-18, \u221218 st \u2014 octave + tritone down'],
      [2, 0.42, '#knob-2', 'aria-valuetext', '0, 0 oct'],
      [0, 0.49, '#switch-on', 'aria-checked', 'false'],
      [0, 0.5, '#switch-on', 'aria-checked', 'true'],
    ]) {
      await automate(id, value);
      assert.equal(await attr(s.page, selector, name), expected, `parameter ${id} at ${value}`);
    }
    await automate(1, 1);
    await automate(2, 1);
    assert.equal(await text(s.page, '#play-landing'), 'C4 (60) \u2192 dropped: beyond the MIDI range');
    await automate(0, 0);
    assert.equal(await attr(s.page, '#switch-on', 'aria-checked'), 'false');
    assert.equal(await text(s.page, '#play-landing'), 'C4 (60) \u2192 C4, unchanged');
  });
});

test('the page follows the parameter table of the hello: a Semitones range of \u00b124', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    // The controller's own hello, with a table that differs from the
    // plug-in's: the page has no table of its own to fall back on.
    const hello = structuredClone((await s.received()).find((m) => m.type === 'velto.hello'));
    const semitones = hello.paramDescriptors.find((d) => d.path === 'tonara.semitones');
    Object.assign(semitones, { name: 'Transpose', min: -24, max: 24, defaultPlain: 12, defaultNormalized: 0.75 });
    await s.deliverRaw(JSON.stringify(hello));
    assert.equal(await text(page, '#knob-1-label'), 'Transpose');
    assert.deepEqual([await attr(page, '#knob-1', 'aria-valuemin'), await attr(page, '#knob-1', 'aria-valuemax')], ['-24', '24']);

    // A host change is converted by that table (the plug-in, at \u00b136, says 18).
    const from = (await s.received()).length;
    await s.host({ op: 'setParam', id: 1, value: 0.75 });
    assert.equal((await s.waitForMessage('velto.paramChanged', from)).value, 18);
    assert.equal(await attr(page, '#knob-1', 'aria-valuetext'), '12, +12 st \u2014 octave');

    // The keys reach the table's ends and stop there; the default is the table's.
    const keys = async (...presses) => {
      const at = (await s.sent()).length;
      await page.focus('#knob-1');
      for (const key of presses) await page.keyboard.press(key);
      return (await s.sent()).slice(at).filter((m) => m.type === 'velto.setParam').map((m) => m.value);
    };
    assert.deepEqual(await keys('End', 'ArrowUp', 'PageUp'), [24]);
    assert.equal(await attr(page, '#knob-1', 'aria-valuetext'), '24, +24 st \u2014 2 octaves');
    assert.deepEqual(await keys('PageDown', 'Home', 'ArrowDown'), [12, -24]);
    assert.deepEqual(await keys('Delete'), [12]);
    const drag = (await s.sent()).length;
    const p = await center(page, '#knob-1');
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x, p.y - 400, { steps: 20 });
    await page.mouse.up();
    assert.equal((await s.sent()).slice(drag).filter((m) => m.type === 'velto.setParam').at(-1).value, 24);

    // The CC form offers the table's parameters by the table's names.
    await page.click('#tab-cc');
    await page.click('#cc-add');
    assert.deepEqual(await page.$$eval('#cc-form [name="path"] option', (os) => os.map((o) => o.textContent)), ['On', 'Transpose', 'Octave']);

    // The controller's next hello brings its own table back.
    await s.ask({ type: 'velto.ready' }, 'velto.hello');
    await page.click('#tab-play');
    assert.equal(await attr(page, '#knob-1', 'aria-valuemax'), '36');
    assert.deepEqual(await keys('End'), [36]);
  });
});

test('a drag is one gesture: begin, set with plain values, end; the controller keeps the result', async () => {
  const cases = [
    { name: 'plain drag', shift: false, dy: -42, expect: 7 },
    { name: 'fine drag with Shift', shift: true, dy: -48, expect: 2 },
    { name: 'downward drag', shift: false, dy: 30, expect: -5 },
  ];
  await withSession({}, async (s) => {
    const { page } = s;
    for (const c of cases) {
      await page.dblclick('#knob-1'); // back to 0 before each case
      const from = (await s.sent()).length;
      const p = await center(page, '#knob-1');
      await page.mouse.move(p.x, p.y);
      if (c.shift) await page.keyboard.down('Shift');
      await page.mouse.down();
      await page.mouse.move(p.x, p.y + c.dy, { steps: 12 });
      await page.mouse.up();
      if (c.shift) await page.keyboard.up('Shift');
      const sent = (await s.sent()).slice(from);
      assert.deepEqual(sent[0], { type: 'velto.beginEdit', path: 'tonara.semitones' }, c.name);
      assert.deepEqual(sent.at(-1), { type: 'velto.endEdit', path: 'tonara.semitones' }, c.name);
      const sets = sent.slice(1, -1);
      assert.ok(sets.length > 0 && sets.every((m) => m.type === 'velto.setParam' && m.path === 'tonara.semitones' && Number.isInteger(m.value)), c.name);
      assert.equal(sets.at(-1).value, c.expect, c.name);
      assert.equal((await s.getState()).params['tonara.semitones'], c.expect, c.name);
    }
    // A double-click resets to the default, as its own gesture.
    const from = (await s.sent()).length;
    await page.dblclick('#knob-1');
    assert.deepEqual((await s.sent()).slice(from).filter((m) => m.type !== 'velto.getState'), [
      { type: 'velto.beginEdit', path: 'tonara.semitones' },
      { type: 'velto.setParam', path: 'tonara.semitones', value: 0 },
      { type: 'velto.endEdit', path: 'tonara.semitones' },
    ]);
    // The wheel: one notch up is one step, ended once the wheel rests.
    const w = await center(page, '#knob-2');
    await page.mouse.move(w.x, w.y);
    const wheelFrom = (await s.sent()).length;
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((i) => window.__sent.slice(i).some((m) => m.type === 'velto.endEdit'), wheelFrom);
    assert.deepEqual((await s.sent()).slice(wheelFrom), [
      { type: 'velto.beginEdit', path: 'tonara.octave' },
      { type: 'velto.setParam', path: 'tonara.octave', value: 1 },
      { type: 'velto.endEdit', path: 'tonara.octave' },
    ]);
    assert.equal((await s.getState()).params['tonara.octave'], 1);
  });
});

test('keyboard alone reaches and changes every control', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label'));
    const order = [];
    for (let i = 0; i < 5; i += 1) {
      await page.keyboard.press('Tab');
      order.push(await focused());
    }
    assert.deepEqual(order, ['tab-play', 'switch-on', 'knob-1', 'knob-2', 'Play C4']);

    await page.focus('#switch-on');
    await page.keyboard.press('Space');
    await page.focus('#knob-1');
    for (const key of ['ArrowUp', 'ArrowUp', 'PageUp', 'ArrowLeft']) await page.keyboard.press(key);
    await page.focus('#knob-2');
    await page.keyboard.press('Home');
    await page.focus('[aria-label="Play C4"]');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'Play C\u266F4');
    assert.deepEqual((await s.getState()).params, { 'tonara.on': 0, 'tonara.semitones': 13, 'tonara.octave': -3 });
    await page.focus('#switch-on');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, '#play-landing'), 'C\u266F4 (61) \u2192 D2 (38)');

    // Tabs move with the arrow keys; the CC form is filled and sent by keys.
    await page.focus('#tab-play');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'tab-cc');
    assert.equal(await page.isVisible('#panel-cc'), true);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'cc-add');
    await page.keyboard.press('Enter');
    await page.keyboard.type('74');
    await page.keyboard.press('Tab');
    await page.keyboard.type('2');
    await page.keyboard.press('Enter');
    await s.waitForMessage('velto.ccMapChanged');
    assert.match(await text(page, '#cc-table tbody'), /742Semitonesfull/);
  });
});

test('CC bindings: added, edited and removed in the page; the table shows what the controller adopted', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    await page.click('#tab-cc');
    const add = async (fields) => {
      await page.click('#cc-add');
      for (const [name, value] of Object.entries(fields)) {
        const el = page.locator(`#cc-form [name="${name}"]`);
        if ((await el.evaluate((e) => e.tagName)) === 'SELECT') await el.selectOption(value);
        else await el.fill(value);
      }
      const from = (await s.received()).length;
      await page.click('#cc-form button[type="submit"]');
      return s.waitForMessage('velto.ccMapChanged', from);
    };
    await add({ cc: '74', channel: '2', path: 'tonara.semitones', min: '-12', max: '12', curve: 's-curve', takeover: 'pickup' });
    const changed = await add({ cc: '119', channel: '16', path: 'tonara.octave', valueMode: 'relative-twos-complement' });
    assert.deepEqual(changed.map.bindings[1], { cc: 119, path: 'tonara.octave', channel: 16, valueMode: 'relative-twos-complement' });
    const rows = await page.$$eval('#cc-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(0, 7).map((c) => c.textContent)));
    assert.deepEqual(rows, [
      ['74', '2', 'Semitones', '-12 to 12', 's-curve', 'absolute', 'pickup'],
      ['119', '16', 'Octave', 'full', 'linear', 'rel. 2\u2019s compl.', 'jump'],
    ]);
    assert.equal(await text(page, '#cc-status'), 'Saved: 2 bindings in use');

    // Disable the first, then edit the second, then remove the first.
    let from = (await s.received()).length;
    await page.click('[aria-label="Binding 1 enabled"]');
    await s.waitForMessage('velto.ccMapChanged', from);
    await page.click('[aria-label="Edit binding 2"]');
    await page.fill('#cc-form [name="cc"]', '1');
    from = (await s.received()).length;
    await page.click('#cc-form button[type="submit"]');
    await s.waitForMessage('velto.ccMapChanged', from);
    assert.deepEqual((await s.getState()).ccMap.bindings, [
      { cc: 74, path: 'tonara.semitones', channel: 2, min: -12, max: 12, curve: 's-curve', takeover: 'pickup', enabled: false },
      { cc: 1, path: 'tonara.octave', channel: 16, valueMode: 'relative-twos-complement' },
    ]);
    from = (await s.received()).length;
    await page.click('[aria-label="Remove binding 1"]');
    await page.click('[aria-label="Yes, remove binding 1"]');
    await s.waitForMessage('velto.ccMapChanged', from);
    const kept = [{ cc: 1, path: 'tonara.octave', channel: 16, valueMode: 'relative-twos-complement' }];
    assert.deepEqual((await s.getState()).ccMap.bindings, kept);

    // The project is saved and opened again: the map comes back to the page.
    from = (await s.received()).length;
    await s.host({ op: 'saveAndRestore' });
    assert.deepEqual((await s.waitForMessage('velto.ccMapChanged', from)).map.bindings, kept);
    assert.deepEqual(await page.$$eval('#cc-table tbody td:first-child', (tds) => tds.map((td) => td.textContent)), ['1']);
    assert.deepEqual((await s.host({ op: 'getState' })).state.ccMap.bindings, kept);

    // A map the controller sends on its own replaces the table, trimmed
    // bindings and all.
    await s.deliverRaw('{"type":"velto.ccMapChanged","map":{"version":1,"bindings":[]}}');
    assert.match(await text(page, '#cc-table tbody'), /No bindings/);
  });
});

// The controller's transport message as its writer writes it (the writer's
// unit test checks it against the same file).
const TRANSPORT_MESSAGE = readFileSync(new URL('../diagnostics/transport_message.json', import.meta.url), 'utf8');

test('the lifecycle, transport and counters feeds run while the diagnostics panel is open', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    let from = (await s.sent()).length;
    await page.click('#tab-diagnostics');
    assert.deepEqual((await s.sent()).slice(from), [{ type: 'velto.diag.subscribe', feeds: ['lifecycle', 'transport', 'counters'], hz: 10 }]);
    // The preview plays no notes: the processor's counts reach the line
    // through the controller once the page subscribed; later counts replace them.
    await page.waitForSelector('#diag-notes:text-is("Notes in 0 \u00b7 out 0")', { timeout: 5000 });
    await s.deliverRaw('{"type":"velto.counters","notesIn":3,"notesOut":2}');
    assert.equal(await text(page, '#diag-notes'), 'Notes in 3 \u00b7 out 2');
    // The preview plays a DAW whose transport is stopped at 120 BPM in 4/4,
    // its clock running: the processor's fact reaches the line through the
    // controller's poll.
    await page.waitForFunction(() => /^Stopped \u00b7 120 BPM \u00b7 4\/4 \u00b7 \d+(\.\d+)? beats in$/
      .test(document.getElementById('diag-transport').textContent), null, { timeout: 5000 })
      .catch(async (e) => { throw new Error(`${e.message}: the line says "${await text(page, '#diag-transport')}"`); });
    // Any fact the controller writes is shown as it stands.
    await s.deliverRaw(TRANSPORT_MESSAGE);
    // 7/8 from bar 1: the bar at 10.5 quarters is the fourth, 12.5 its fifth eighth.
    assert.equal(await text(page, '#diag-transport'), 'Playing, looping \u00b7 100000 BPM \u00b7 7/8 \u00b7 bar 4, beat 5');
    // What the host does not supply is not shown; without the metre the
    // position is in quarter notes.
    await s.deliverRaw(TRANSPORT_MESSAGE.replace('"tempo":true', '"tempo":false').replace('"position":true', '"position":false'));
    assert.equal(await text(page, '#diag-transport'), 'Playing, looping \u00b7 7/8');
    await s.deliverRaw(TRANSPORT_MESSAGE.replace('"timeSignature":true', '"timeSignature":false').replace('"playing":true', '"playing":false'));
    assert.equal(await text(page, '#diag-transport'), 'Stopped, looping \u00b7 100000 BPM \u00b7 12.5 beats in');
    // The lifecycle log is a developer's: behind the disclosure, closed at first.
    assert.equal(await page.isVisible('#diag-log'), false);
    await page.click('#diag-dev summary');
    await page.waitForSelector('#diag-log .log-kind:text-is("created")');
    assert.match(await text(page, '#diag-host'), /Sample rate48 kHz.*Block sizeup to 480 samples \(10 ms\)/s);
    assert.match(await text(page, '#diag-tech'), /48000 Hz, 480 frames max/);

    // A new event arrives live.
    await s.ask({ type: 'velto.setCcMap', map: [] }, 'velto.ccMapChanged');
    await page.waitForSelector('#diag-log .log-kind:text-is("ccMapChanged")');

    from = (await s.sent()).length;
    await page.click('#tab-play');
    assert.deepEqual((await s.sent()).slice(from), [{ type: 'velto.diag.unsubscribe' }]);

    // Host facts that change after the hello update the panel.
    await s.deliverRaw('{"type":"velto.hostChanged","host":{"sampleRate":96000,"maxBlockFrames":256},"event":{"seq":1,"timeMs":0,"kind":"sampleRateChanged"}}');
    await page.click('#tab-diagnostics');
    assert.match(await text(page, '#diag-host'), /96 kHz.*up to 256 samples \(2\.7 ms\)/s);
    assert.match(await text(page, '#diag-tech'), /96000 Hz, 256 frames max/);
    assert.equal(await text(page, '#diag-change'), 'Last change: sampleRateChanged');
  });
});

test('banks: every refusal is said in words', async () => {
  const cacheDir = await mkdtemp(path.join(os.tmpdir(), 'velto-ui-cache-'));
  try {
    await withSession({ cacheDir, bundle: SAMPLER_BUNDLE }, async (s) => {
      const { page } = s;
      await page.click('#tab-banks');
      const load = async (url, sha) => {
        await page.fill('#bank-url', url);
        await page.fill('#bank-sha', sha);
        await page.click('#bank-load-hosted');
      };
      // Refused by the page itself: nothing goes to the plug-in.
      const before = (await s.sent()).length;
      for (const [url, sha, words] of [
        ['https://127.0.0.1:1/bank.zip', 'abc', 'The SHA-256 must be 64 hexadecimal digits'],
        ['https://127.0.0.1:1/bank.zip', 'A'.repeat(64), 'The SHA-256 must be written in lower-case hexadecimal'],
        ['http://127.0.0.1:1/bank.zip', 'a'.repeat(64), 'Hosted banks must be served over https'],
        ['not a url', 'a'.repeat(64), 'The address is not a valid URL'],
      ]) {
        await load(url, sha);
        assert.equal(await text(page, '#bank-message'), words);
      }
      assert.equal((await s.sent()).length, before);

      // Refused by the controller: a port nobody listens on.
      let from = (await s.received()).length;
      await load('https://127.0.0.1:1/bank.zip', '0'.repeat(64));
      await page.waitForFunction(() => /could not be fetched/.test(document.querySelector('#bank-message').textContent));
      assert.match(await text(page, '#bank-message'), /could not be fetched.*\u201chttps:\/\/127\.0\.0\.1:1\/bank\.zip\u201d/);
      assert.equal(await page.isVisible('#bank-loading'), false);

      // A server that takes the connection and never answers: the page shows
      // the download running and cancels it.
      const silent = net.createServer(() => {});
      await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
      try {
        await load(`https://127.0.0.1:${silent.address().port}/bank.zip`, '1'.repeat(64));
        await page.waitForSelector('#bank-cancel', { state: 'visible' });
        assert.match(await text(page, '#bank-message'), /^Downloading\u2026 0 bytes/);
        from = (await s.received()).length;
        await page.click('#bank-cancel');
        await page.waitForFunction(() => document.querySelector('#bank-message').textContent === 'Download cancelled');
        assert.equal(await page.isVisible('#bank-loading'), false);
        assert.ok((await s.sent()).some((m) => m.type === 'velto.cancelBankLoad'));
      } finally {
        silent.close();
      }

      from = (await s.received()).length;
      await page.fill('#bank-folder', '/nonexistent/bank');
      await page.click('#bank-load-folder');
      await s.waitForMessage('velto.bankState', from);
      // The processor stages the folder on a worker: "Preparing", then its refusal.
      await page.waitForFunction(() => /^Not found/.test(document.querySelector('#bank-message').textContent));
      assert.equal(await text(page, '#bank-message'), 'Not found: no bank, folder or preset by that name \u2014 \u201c/nonexistent/bank\u201d');
      assert.match(await text(page, '#bank-state'), /Reasonlo?adBank/);

      from = (await s.received()).length;
      await page.click('#bank-pick');
      await s.waitForMessage('velto.folderPicked', from);
      assert.equal(await text(page, '#bank-message'), 'No folder picker: this build has no folder picker');

      // A bank state with presets and pads (as a sampler product reports
      // it): the page lists them, and a preset the controller does not hold
      // is refused in words.
      await s.deliverRaw('{"type":"velto.bankState","reason":"loadBank","stateVersion":1,"pads":{"kick":{"gain":0.5,"muted":1}},"banks":[],"runtime":{"source":"user-folder","locator":"/banks/drums","instrument":{"id":"kit","name":"Kit","list":"kits"},"positionings":[]},"presets":{"bankScoped":true,"items":[{"id":"warm","name":"Warm","instrument":"","params":{"tonara.semitones":7}}]}}');
      assert.match(await text(page, '#bank-state'), /From\/banks\/drumsInstrumentKit \(kit, kits\)/);
      assert.equal(await text(page, '#bank-pads'), 'kickgain 0.5, muted 1');
      from = (await s.received()).length;
      await page.click('#bank-presets button:text-is("Warm")');
      await s.waitForMessage('velto.bankState', from);
      assert.equal(await text(page, '#bank-message'), 'Not found: no bank, folder or preset by that name \u2014 \u201cwarm\u201d');

      // The processor reported the refused folder load as a runtime
      // diagnostic: a mistyped folder is a warning, not a failed plug-in.
      await page.click('#tab-diagnostics');
      assert.match(await text(page, '#diag-health'), /Working, with warnings.*runtime bank load refused/s);
      assert.match(await text(page, '#diag-health-dev'), /status degraded.*warning \u00b7 bank\.missing/s);
      assert.doesNotMatch(await text(page, '#diag-health-dev'), /failed/);
    });
  } finally {
    await rm(cacheDir, { recursive: true, force: true });
  }
});

test('a product that plays no samples shows no Banks and refuses a bank in words, with health untouched', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    const hello = (await s.received()).find((m) => m && m.type === 'velto.hello');
    assert.deepEqual(hello.capabilities, { playsSamples: false, usesAudioPath: false });
    assert.equal(await page.isVisible('#tab-banks'), false);
    assert.equal(await page.isVisible('#panel-banks'), false);
    assert.equal((await s.sent()).some((m) => m.type === 'velto.getBankState'), false);
    // The arrow keys pass over the hidden tab.
    await page.focus('#tab-cc');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-diagnostics');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-cc');

    // A request from elsewhere (a script, an older page) for a mistyped
    // folder and for a hosted bank: refused at once with the reason, no
    // fetch helper started.
    for (const [request, requestedId] of [
      [{ type: 'velto.loadBank', source: 'user-folder', bankPath: '/nonexistent/bank' }, '/nonexistent/bank'],
      [{ type: 'velto.loadBank', source: 'hosted', url: 'https://127.0.0.1:1/bank.zip', sha256: 'a'.repeat(64) }, 'https://127.0.0.1:1/bank.zip'],
    ]) {
      const state = await s.ask(request, 'velto.bankState');
      assert.deepEqual(state.error, { code: 'bank-too-large', requestedId, message: 'this product plays no sample banks' });
      assert.equal(state.loading, undefined);
    }
    assert.equal(await page.isVisible('#tab-banks'), false);
    // No runtime failure came of it: a later hello carries no failed health.
    const again = await s.ask({ type: 'velto.ready' }, 'velto.hello');
    assert.notEqual(again.runtimeHealth?.status, 'failed');
    assert.notEqual(again.runtimeHealth?.status, 'degraded');
    await page.click('#tab-diagnostics');
    assert.match(await text(page, '#diag-health'), /Working normally/);
    assert.doesNotMatch(await text(page, '#diag-health-dev'), /failed|degraded|bank\.missing/);

    // A hello from before capabilities were sent keeps the Banks tab; the
    // next hello of this product hides it again.
    const { capabilities, ...older } = hello;
    assert.ok(capabilities);
    await s.deliverRaw(JSON.stringify(older));
    assert.equal(await page.isVisible('#tab-banks'), true);
    await s.deliverRaw(JSON.stringify(hello));
    assert.equal(await page.isVisible('#tab-banks'), false);
  });
});

test('a product that plays samples shows the Banks tab', async () => {
  await withSession({ bundle: SAMPLER_BUNDLE }, async (s) => {
    const { page } = s;
    const hello = (await s.received()).find((m) => m && m.type === 'velto.hello');
    assert.equal(hello.capabilities.playsSamples, true);
    assert.equal(await page.isVisible('#tab-banks'), true);
    await page.click('#tab-banks');
    assert.equal(await page.isVisible('#panel-banks'), true);
    assert.ok((await s.sent()).some((m) => m.type === 'velto.getBankState'));
  });
});

test('malformed and surprising messages never break the page', async () => {
  await withSession({}, async (s) => {
    const { page } = s;
    const garbage = [
      'null', '42', '"text"', '[]', '{"type":5}',
      '{"type":"velto.paramChanged","path":"tonara.semitones","normalized":"x"}',
      '{"type":"velto.hello","params":"none"}',
      '{"type":"velto.hello","params":[{"path":"tonara.on","normalized":"1"}]}',
      '{"type":"velto.hello","params":[],"paramDescriptors":[]}',
      '{"type":"velto.hello","params":[],"paramDescriptors":[{"id":0,"path":"tonara.on","name":"On","kind":"continuous","min":0,"max":1,"step":1,"defaultNormalized":1,"valueCount":0}]}',
      '{"type":"velto.hello","params":[],"paramDescriptors":[{"id":1,"path":"tonara.semitones","name":"Semitones","kind":"dial","min":-36,"max":36,"step":1,"defaultNormalized":0.5,"valueCount":0}]}',
      '{"type":"velto.ccMapChanged","map":{"bindings":[{"cc":1}]}}',
      '{"type":"velto.bankState"}',
      '{"type":"velto.lifecycle","events":[{}]}',
      '{"type":"velto.runtimeDiagnostics","report":[]}',
      '{"type":"velto.hostChanged"}',
      '{"type":"velto.transport","frame":{"atFrame":1,"tempo":120}}',
      '{"type":"velto.folderPicked","ok":"yes"}',
      '{"type":"velto.counters","notesIn":-1,"notesOut":2}',
      '{"type":"velto.counters","notesIn":3}',
    ];
    await s.deliverRaw('{"type":"velto.paramChanged","path":"tonara.octave","value":-2,"normalized":0.16666666666666666}');
    for (const g of garbage) {
      await page.evaluate(() => { document.getElementById('notice').hidden = true; });
      await s.deliverRaw(g);
      assert.equal(await page.isVisible('#notice'), true, `no notice for ${g}`);
    }
    // A type the page does not know is passed over in silence.
    await page.evaluate(() => { document.getElementById('notice').hidden = true; });
    await s.deliverRaw('{"type":"velto.somethingNew","x":1}');
    assert.equal(await page.isVisible('#notice'), false);

    // The view the bad hellos would have replaced still stands, and works.
    assert.equal(await attr(page, '#knob-2', 'aria-valuenow'), '-2');
    await page.focus('#knob-1');
    await page.keyboard.press('ArrowUp');
    assert.equal((await s.getState()).params['tonara.semitones'], 1);

    // A hello whose optional block is unreadable still builds the view; only
    // that block's panel says it could not be read.
    await page.evaluate(() => { document.getElementById('notice').hidden = true; });
    await s.deliverRaw('{"type":"velto.hello","params":[{"path":"tonara.octave","value":1,"normalized":0.6666666666666666}],"ccMap":{"bindings":[{"cc":"a"}]},"identity":{}}');
    assert.equal(await text(page, '#notice'), 'The plug-in\u2019s CC map could not be read');
    assert.equal(await attr(page, '#knob-2', 'aria-valuenow'), '1');
    assert.equal(await text(page, '#cc-status'), 'The plug-in\u2019s CC map could not be read');
  });
});

test('screenshots of every panel fit the default and the smallest view', async () => {
  await mkdir(SCREENSHOTS, { recursive: true });
  for (const [width, height] of [[640, 420], [320, 240]]) {
    await withSession({ width, height, bundle: SAMPLER_BUNDLE }, async (s) => {
      const { page } = s;
      // Some content in every panel (Banks too: a product that plays
      // samples), as a user would have it.
      await s.ask({ type: 'velto.setCcMap', map: [{ cc: 74, path: 'tonara.semitones', channel: 2, min: -12, max: 12, curve: 's-curve', takeover: 'pickup' }, { cc: 1, path: 'tonara.octave' }] }, 'velto.ccMapChanged');
      await s.deliverRaw('{"type":"velto.paramChanged","path":"tonara.semitones","value":7,"normalized":0.5972222222222222}');
      await page.click('#tab-banks');
      await page.fill('#bank-folder', '/nonexistent/bank');
      const from = (await s.received()).length;
      await page.click('#bank-load-folder');
      await s.waitForMessage('velto.bankState', from);
      await page.waitForFunction(() => /^Not found/.test(document.querySelector('#bank-message').textContent));
      for (const tab of ['play', 'cc', 'banks', 'diagnostics']) {
        await page.click(`#tab-${tab}`);
        if (tab === 'diagnostics') await page.waitForSelector('#diag-log .log-event', { state: 'attached' });
        await page.screenshot({ path: path.join(SCREENSHOTS, `${tab}-${width}x${height}.png`) });
        const fit = await page.evaluate((t) => {
          const panel = document.getElementById(`panel-${t}`);
          const doc = document.documentElement;
          return {
            body: doc.scrollWidth <= innerWidth && doc.scrollHeight <= innerHeight,
            panel: panel.scrollHeight <= panel.clientHeight && panel.scrollWidth <= panel.clientWidth,
          };
        }, tab);
        assert.equal(fit.body, true, `${tab} at ${width}x${height}: the page itself overflows`);
        // Every control a user can reach has a name and a role.
        const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, select, [tabindex]')]
          .filter((el) => el.offsetParent !== null)
          .filter((el) => {
            const by = el.getAttribute('aria-labelledby');
            const name = el.getAttribute('aria-label') || (by && document.getElementById(by)?.textContent)
              || [...(el.labels || [])].map((l) => l.textContent).join('') || (el.tagName === 'BUTTON' && el.textContent);
            const role = el.getAttribute('role') || ['BUTTON', 'INPUT', 'SELECT'].includes(el.tagName);
            return !(name && name.trim()) || !role;
          })
          .map((el) => el.outerHTML.slice(0, 80)));
        assert.deepEqual(unnamed, [], `${tab}: controls without a name or role`);
        if (width === 640) assert.equal(fit.panel, true, `${tab} at 640x420 needs a scroll bar`);
      }
    });
  }
});
