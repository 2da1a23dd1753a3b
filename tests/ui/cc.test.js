// The MIDI CC panel as a musician uses it: the form checks a binding while it
// is typed, learns its controller from one moved on a MIDI device (sent
// through the host, as a DAW passes it on), undoes edits and asks before it
// removes a binding.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, withSession } from './harness.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const SEMITONES_74 = { cc: 74, path: 'tonara.semitones', channel: 2 };

async function openCc(s, bindings) {
  await s.ask({ type: 'velto.setCcMap', map: bindings }, 'velto.ccMapChanged');
  await s.page.click('#tab-cc');
}

const mapSends = async (s) => (await s.sent()).filter((m) => m.type === 'velto.setCcMap').length;
const note = (page, name) => page.evaluate((n) => {
  const el = document.getElementById(`cc-${n}-note`);
  return el.hidden ? '' : el.textContent;
}, name);
const submitDisabled = (page) => page.$eval('#cc-form button[type="submit"]', (b) => b.disabled);

// A click on a button that answers with a new map; resolves with that map.
async function mapAfter(s, action) {
  const from = (await s.received()).length;
  await action();
  return (await s.waitForMessage('velto.ccMapChanged', from)).map.bindings;
}

test('the form checks each field as it is typed and sends nothing it refuses', async () => {
  await withSession(browser, {}, async (s) => {
    const { page } = s;
    await openCc(s, [SEMITONES_74]);
    await page.click('#cc-add');
    // [field, text, parameter, note that must show (or null), refused]
    const cases = [
      ['cc', '200', 'tonara.semitones', /whole number from 0 to 119/, true],
      ['cc', '-1', 'tonara.semitones', /whole number from 0 to 119/, true],
      ['cc', '7.5', 'tonara.semitones', /whole number/, true],
      ['cc', '', 'tonara.semitones', /Enter a controller number/, true],
      ['cc', '120', 'tonara.semitones', /CC 120 is a channel-mode message/, true],
      ['cc', '127', 'tonara.semitones', /CC 127 is a channel-mode message/, true],
      ['cc', '119', 'tonara.semitones', null, false],
      ['cc', '0', 'tonara.semitones', null, false],
      ['channel', '17', 'tonara.semitones', /1 to 16, or 0 for any channel/, true],
      ['channel', '-1', 'tonara.semitones', /1 to 16, or 0/, true],
      ['channel', '16', 'tonara.semitones', null, false],
      ['min', '-37', 'tonara.semitones', /Semitones goes from -36 to 36/, true],
      ['min', '-36', 'tonara.semitones', null, false],
      ['max', '36.5', 'tonara.semitones', /Semitones goes from -36 to 36/, true],
      // The range is the chosen parameter's: 4 fits Semitones, not Octave.
      ['max', '4', 'tonara.semitones', null, false],
      ['max', '4', 'tonara.octave', /Octave goes from -3 to 3/, true],
      ['max', '3', 'tonara.octave', null, false],
    ];
    const sentBefore = await mapSends(s);
    for (const [field, value, path, expected, refused] of cases) {
      await page.fill('#cc-form [name="cc"]', '10');
      for (const other of ['channel', 'min', 'max']) await page.fill(`#cc-form [name="${other}"]`, '');
      await page.selectOption('#cc-form [name="path"]', path);
      await page.fill(`#cc-form [name="${field}"]`, value);
      const label = `${field} ${JSON.stringify(value)} for ${path}`;
      const shown = await note(page, field);
      if (expected) assert.match(shown, expected, label);
      else assert.equal(shown, '', label);
      assert.equal(await page.getAttribute(`#cc-form [name="${field}"]`, 'aria-invalid'), refused ? 'true' : 'false', label);
      assert.equal(await submitDisabled(page), refused, label);
      if (refused) await page.press(`#cc-form [name="${field}"]`, 'Enter');
    }
    assert.equal(await mapSends(s), sentBefore, 'a refused binding went to the plug-in');

    // The range is the one in the hello's parameter table, not a table of
    // the page's own: with Semitones at ±24, -30 is out and a name follows.
    const hello = structuredClone((await s.received()).find((m) => m.type === 'velto.hello'));
    Object.assign(hello.paramDescriptors.find((d) => d.path === 'tonara.semitones'), { name: 'Transpose', min: -24, max: 24 });
    hello.ccMap = { version: 1, bindings: [SEMITONES_74] };
    await s.deliverRaw(JSON.stringify(hello));
    await page.click('#tab-cc');
    await page.click('#cc-add');
    for (const [value, expected] of [['-30', /Transpose goes from -24 to 24/], ['-24', null]]) {
      await page.fill('#cc-form [name="min"]', value);
      if (expected) assert.match(await note(page, 'min'), expected, value);
      else assert.equal(await note(page, 'min'), '', value);
    }
    await page.fill('#cc-form [name="min"]', '');

    // Key by key: "12" is fine, the "1" after it makes a channel-mode message.
    await page.fill('#cc-form [name="cc"]', '');
    await page.focus('#cc-form [name="cc"]');
    await page.keyboard.type('12');
    assert.equal(await note(page, 'cc'), '');
    await page.keyboard.type('1');
    assert.match(await note(page, 'cc'), /CC 121 is a channel-mode message/);

    // A controller another binding already listens to is flagged, not
    // refused: channel 0 (any) overlaps channel 2, channel 3 does not.
    await page.selectOption('#cc-form [name="path"]', 'tonara.semitones');
    await page.fill('#cc-form [name="max"]', '');
    for (const [channel, flagged] of [['0', true], ['2', true], ['3', false]]) {
      await page.fill('#cc-form [name="cc"]', '74');
      await page.fill('#cc-form [name="channel"]', channel);
      const shown = await note(page, 'cc');
      if (flagged) assert.match(shown, /Also moves Transpose \(binding 1\)/, `channel ${channel}`);
      else assert.equal(shown, '', `channel ${channel}`);
      assert.equal(await submitDisabled(page), false, `channel ${channel}`);
    }
    await page.fill('#cc-form [name="channel"]', '0');
    // The map changes under the open form: what was typed stays, and so
    // does the flag, checked against the new map.
    await mapAfter(s, () => page.click('[aria-label="Binding 1 enabled"]'));
    assert.equal(await page.inputValue('#cc-form [name="cc"]'), '74');
    assert.equal(await page.inputValue('#cc-form [name="channel"]'), '0');
    assert.match(await note(page, 'cc'), /Also moves Transpose \(binding 1\)/);
    const bindings = await mapAfter(s, () => page.click('#cc-form button[type="submit"]'));
    assert.deepEqual(bindings, [{ ...SEMITONES_74, enabled: false }, { cc: 74, path: 'tonara.semitones' }]);
    // Both rows carry the mark; the status says it in plain words.
    assert.equal(await page.locator('#cc-table tbody .shared').count(), 2);
    assert.equal(await page.textContent('#cc-status'), 'Saved: 2 bindings in use');
  });
});

test('MIDI learn fills CC and channel from a controller moved on the device, and every row shows its value', async () => {
  await withSession(browser, {}, async (s) => {
    const { page } = s;
    await openCc(s, [{ cc: 7, path: 'tonara.octave' }]);
    await page.click('#cc-add');
    await page.click('#cc-form [name="learn"]');
    assert.equal(await page.getAttribute('#cc-form [name="learn"]', 'aria-pressed'), 'true');
    // All notes off is a channel-mode message: learn waits for a control.
    await s.host({ op: 'midiCc', channel: 5, controller: 123, value: 0 });
    await page.waitForFunction(() => /CC 123 is a channel-mode message/.test(document.getElementById('cc-status').textContent));
    assert.equal(await page.inputValue('#cc-form [name="cc"]'), '1');
    await s.host({ op: 'midiCc', channel: 5, controller: 21, value: 100 });
    await page.waitForFunction(() => document.querySelector('#cc-form [name="cc"]').value === '21');
    assert.equal(await page.inputValue('#cc-form [name="channel"]'), '5');
    assert.equal(await page.getAttribute('#cc-form [name="learn"]', 'aria-pressed'), 'false');
    assert.equal(await page.textContent('#cc-status'), 'Learned CC 21 on channel 5');
    // Learning stopped: a further controller leaves the form alone.
    await s.host({ op: 'midiCc', channel: 1, controller: 22, value: 3 });
    await page.waitForFunction(() => /CC 22 on channel 1/.test(document.getElementById('cc-activity').textContent));
    assert.equal(await page.inputValue('#cc-form [name="cc"]'), '21');
    const bindings = await mapAfter(s, () => page.click('#cc-form button[type="submit"]'));
    assert.deepEqual(bindings[1], { cc: 21, path: 'tonara.semitones', channel: 5 });

    // Live values: the channel-5 binding follows only channel 5; the
    // any-channel binding follows CC 7 on every channel.
    const values = () => page.$$eval('#cc-table tbody .cc-value span', (spans) => spans.map((sp) => sp.textContent));
    assert.deepEqual(await values(), ['\u2014', '100']);
    for (const [channel, controller, value, expected] of [
      [5, 21, 64, ['\u2014', '64']],
      [6, 21, 10, ['\u2014', '64']],
      [9, 7, 99, ['99', '64']],
      [1, 7, 0, ['0', '64']],
    ]) {
      await s.host({ op: 'midiCc', channel, controller, value });
      // The activity line tells when the page has the message.
      await page.waitForFunction((t) => document.getElementById('cc-activity').textContent === t,
        `Last controller seen: CC ${controller} on channel ${channel}, value ${value}`);
      assert.deepEqual(await values(), expected, `CC ${controller} on channel ${channel} = ${value}`);
    }
    // Diagnostics shows the same activity.
    await page.click('#tab-diagnostics');
    assert.equal(await page.textContent('#diag-controller'), 'CC 7, channel 1: 0');
    // The host refuses what a MIDI message cannot carry.
    for (const bad of [{ channel: 0, controller: 1, value: 1 }, { channel: 1, controller: 128, value: 1 }, { channel: 1, controller: 1, value: 1.5 }]) {
      await assert.rejects(s.host({ op: 'midiCc', ...bad }), /midiCc needs/, JSON.stringify(bad));
    }
  });
});

test('Remove asks first; undo takes back the last map edits, one at a time', async () => {
  await withSession(browser, {}, async (s) => {
    const { page } = s;
    const OCTAVE_1 = { cc: 1, path: 'tonara.octave' };
    await openCc(s, [SEMITONES_74, OCTAVE_1]);
    assert.equal(await page.isDisabled('#cc-undo'), true, 'a map the plug-in sent is nothing to undo');

    // Remove, then Keep or Escape: nothing is sent, focus comes back.
    const before = await mapSends(s);
    await page.click('[aria-label="Remove binding 1"]');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Keep binding 1');
    assert.match(await page.textContent('#cc-table tbody tr:first-child'), /Remove\?/);
    await page.click('[aria-label="Keep binding 1"]');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Remove binding 1');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('[aria-label="Yes, remove binding 1"]'), false);
    assert.equal(await mapSends(s), before);

    // Each kind of edit, then undo: the plug-in holds the map before it.
    const edits = [
      ['removing binding 1', async () => {
        await page.click('[aria-label="Remove binding 1"]');
        await page.click('[aria-label="Yes, remove binding 1"]');
      }, [OCTAVE_1]],
      ['disabling binding 2', () => page.click('[aria-label="Binding 2 enabled"]'), [SEMITONES_74, { ...OCTAVE_1, enabled: false }]],
      ['editing binding 1', async () => {
        await page.click('[aria-label="Edit binding 1"]');
        await page.fill('#cc-form [name="cc"]', '75');
        await page.click('#cc-form button[type="submit"]');
      }, [{ ...SEMITONES_74, cc: 75 }, OCTAVE_1]],
      ['adding binding 3', async () => {
        await page.click('#cc-add');
        await page.fill('#cc-form [name="cc"]', '30');
        await page.click('#cc-form button[type="submit"]');
      }, [SEMITONES_74, OCTAVE_1, { cc: 30, path: 'tonara.semitones' }]],
    ];
    for (const [what, edit, after] of edits) {
      assert.deepEqual(await mapAfter(s, edit), after, what);
      assert.equal(await page.getAttribute('#cc-undo', 'aria-label'), `Undo ${what}`);
      assert.deepEqual(await mapAfter(s, () => page.click('#cc-undo')), [SEMITONES_74, OCTAVE_1], `undo ${what}`);
      assert.deepEqual((await s.getState()).ccMap.bindings, [SEMITONES_74, OCTAVE_1], `undo ${what}`);
    }
    assert.equal(await page.isDisabled('#cc-undo'), true);

    // Two edits, two undos by Ctrl+Z, in reverse order.
    await mapAfter(s, () => page.click('[aria-label="Binding 1 enabled"]'));
    await mapAfter(s, () => page.click('[aria-label="Binding 2 enabled"]'));
    await page.focus('[aria-label="Edit binding 1"]');
    assert.deepEqual(await mapAfter(s, () => page.keyboard.press('Control+z')), [{ ...SEMITONES_74, enabled: false }, OCTAVE_1]);
    assert.deepEqual(await mapAfter(s, () => page.keyboard.press('Control+z')), [SEMITONES_74, OCTAVE_1]);

    // A map the plug-in loads on its own (a project reopened) ends the
    // history: undo would otherwise bring back edits of another map.
    await mapAfter(s, () => page.click('[aria-label="Binding 1 enabled"]'));
    assert.equal(await page.isDisabled('#cc-undo'), false);
    await mapAfter(s, () => s.host({ op: 'saveAndRestore' }));
    assert.equal(await page.isDisabled('#cc-undo'), true);
    assert.match(await page.textContent('#cc-status'), /^The plug-in loaded its own CC map: 2 bindings$/);
  });
});

test('at the smallest view Edit and Remove of every row can be reached and clicked', async () => {
  await withSession(browser, { width: 320, height: 240 }, async (s) => {
    const { page } = s;
    await openCc(s, [{ ...SEMITONES_74, min: -12, max: 12, curve: 's-curve', valueMode: 'relative-twos-complement', takeover: 'pickup' }, { cc: 1, path: 'tonara.octave' }]);
    // The row is wider than the view; its actions must show without
    // scrolling it sideways.
    assert.ok(await page.$eval('.table-wrap', (w) => w.scrollWidth > w.clientWidth && w.scrollLeft === 0));
    for (const label of ['Edit binding 1', 'Remove binding 1', 'Edit binding 2', 'Remove binding 2']) {
      const button = page.locator(`[aria-label="${label}"]`);
      const box = await button.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 320, `${label} lies across the view's edge (${box.x}, ${box.width})`);
      // Nothing covers it: the point under its middle is the button itself.
      const hit = await page.evaluate(([x, y, l]) => document.elementFromPoint(x, y)?.closest(`[aria-label="${l}"]`) !== null,
        [box.x + box.width / 2, box.y + box.height / 2, label]);
      assert.equal(hit, true, `${label} is covered`);
    }
    await page.click('[aria-label="Edit binding 2"]');
    assert.equal(await page.isVisible('#cc-form'), true);
  });
});

test('Curve, Encoding and Takeover explain themselves in plain words, in the table and in the form', async () => {
  await withSession(browser, {}, async (s) => {
    const { page } = s;
    await openCc(s, [{ cc: 74, path: 'tonara.semitones', curve: 'exp', valueMode: 'toggle', takeover: 'scaled' }]);
    const titles = await page.$$eval('#cc-table tbody tr:first-child td', (tds) => tds.slice(4, 7).map((td) => td.title));
    assert.deepEqual(titles, [
      'Slow at first, quicker near the top: fine control of low values.',
      'A button: each press switches between the two ends of the range.',
      'The parameter glides towards the controller as you turn it: no jumps.',
    ]);
    const heads = await page.$$eval('#cc-table thead th', (ths) => ths.slice(4, 7).map((th) => th.title));
    assert.ok(heads.every((t) => t.length > 10), JSON.stringify(heads));
    await page.click('[aria-label="Edit binding 1"]');
    // The line under the form follows the menu in focus and its choice; the
    // menu is described by the same words for screen readers.
    for (const [name, choice, words] of [
      ['curve', 'log', 'Curve \u201clog\u201d: Quick at first, slower near the top: fine control of high values.'],
      ['valueMode', 'relative-binary-offset', 'Encoding \u201crelative (binary offset)\u201d: An endless knob: above 64 turns up, below 64 turns down.'],
      ['takeover', 'pickup', 'Takeover \u201cpickup\u201d: Nothing moves until the controller passes the parameter\u2019s value: no jumps.'],
    ]) {
      await page.focus(`#cc-form [name="${name}"]`);
      await page.selectOption(`#cc-form [name="${name}"]`, choice);
      assert.equal(await page.textContent('#cc-explain'), words);
      const described = await page.$eval(`#cc-form [name="${name}"]`, (el) => document.getElementById(el.getAttribute('aria-describedby')).textContent);
      assert.equal(words.endsWith(described), true, `${name}: ${described}`);
    }
  });
});
