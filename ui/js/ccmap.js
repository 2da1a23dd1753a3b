// The MIDI CC panel. The table always shows the map the controller last
// adopted (MSG.ccMapChanged or the hello's "ccMap"), never the page's own
// wish: an edit goes out whole as MSG.setCcMap, and what comes back,
// clamped or trimmed, is what the user sees, with a word on what changed.
// The form checks a binding as it is typed, and can learn its controller
// from the activity feed (MSG.midiCc); the last edits can be undone.

import { h, clear } from './dom.js';
import { BadMessage, need, isObject, isNumber, send } from './bridge.js';
import { paramByPath, plainRange } from './params.js';
import {
  CURVES, MODES, TAKEOVERS, MODE_LABELS, MODE_SHORT, EXPLAIN, CHANNEL_MODE_FIRST,
  checkBinding, sharedControllers,
} from './ccrules.js';
import { MSG } from './messages.js';

const CAPACITY = 64;
const UNDO_DEPTH = 32;

// One binding as the page keeps it; words for the enumerations, as on the wire.
function readBinding(b) {
  need(isObject(b) && isNumber(b.cc) && typeof b.path === 'string', 'binding');
  return {
    cc: b.cc,
    path: b.path,
    channel: isNumber(b.channel) ? b.channel : 0,
    min: isNumber(b.min) ? b.min : null,
    max: isNumber(b.max) ? b.max : null,
    curve: CURVES.includes(b.curve) ? b.curve : 'linear',
    valueMode: MODES.includes(b.valueMode) ? b.valueMode : 'absolute',
    takeover: TAKEOVERS.includes(b.takeover) ? b.takeover : 'jump',
    enabled: b.enabled !== false,
  };
}

export function readCcMap(map) {
  need(isObject(map) && Array.isArray(map.bindings), 'ccMap');
  return map.bindings.map(readBinding);
}

// Only members that differ from the defaults are written, like the plug-in.
function writeBinding(b) {
  const out = { cc: b.cc, path: b.path };
  if (b.channel) out.channel = b.channel;
  if (b.min !== null) out.min = b.min;
  if (b.max !== null) out.max = b.max;
  if (b.curve !== 'linear') out.curve = b.curve;
  if (b.valueMode !== 'absolute') out.valueMode = b.valueMode;
  if (b.takeover !== 'jump') out.takeover = b.takeover;
  if (!b.enabled) out.enabled = false;
  return out;
}

function rangeText(b, params) {
  if (b.min === null && b.max === null) return 'full';
  const p = paramByPath(params, b.path);
  const range = p ? plainRange(p) : { min: '?', max: '?' };
  const lo = b.min === null ? range.min : b.min;
  const hi = b.max === null ? range.max : b.max;
  return `${lo} to ${hi}`;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const channelText = (c) => (c ? `channel ${c}` : 'any channel');

export class CcPanel {
  // `params`: the hello's descriptors; a new binding starts on `newBindingPath`
  // (the first parameter when none is given).
  constructor(root, params, { newBindingPath } = {}) {
    this.root = root;
    this.params = params;
    this.newBindingPath = newBindingPath || params[0].path;
    this.bindings = [];
    this.pending = null; // the bindings last sent, until the controller answers
    this.editing = -1; // index being edited, bindings.length for a new one
    this.confirming = -1; // index whose Remove waits for a yes
    this.learning = false;
    this.history = []; // [{ bindings, what }]: the maps before the last edits
    this.undoing = false;
    this.lastByCc = new Map(); // cc -> value, from any channel
    this.lastByChannel = new Map(); // `${cc}/${channel}` -> value
    this.valueCells = [];
    this.status = h('p', { class: 'status', id: 'cc-status', 'aria-live': 'polite' });
    this.activity = h('p', { class: 'hint', id: 'cc-activity', text: 'No controller seen yet.' });
    this.body = h('tbody');
    this.formHost = h('div', { class: 'cc-form-host' });
    this.addButton = h('button', { type: 'button', id: 'cc-add', text: 'Add binding', onclick: () => this.edit(this.bindings.length) });
    this.undoButton = h('button', { type: 'button', id: 'cc-undo', text: 'Undo', disabled: true, onclick: () => this.undo() });
    const head = (t, explain) => h('th', { scope: 'col', text: t, title: explain });
    clear(root,
      h('div', { class: 'toolbar' }, this.addButton, this.undoButton, this.status),
      this.formHost,
      h('div', { class: 'table-wrap' },
        h('table', { class: 'cc-table', id: 'cc-table' },
          h('caption', { class: 'visually-hidden', text: 'CC bindings' }),
          h('thead', {}, h('tr', {},
            head('CC'), head('Channel'), head('Parameter'), head('Range'),
            head('Curve', EXPLAIN.curve.title), head('Encoding', EXPLAIN.valueMode.title),
            head('Takeover', EXPLAIN.takeover.title), head('Value', 'The controller\u2019s latest value, 0 to 127'),
            head('On'), h('th', { scope: 'col', class: 'row-actions' }, h('span', { class: 'visually-hidden', text: 'Actions' })))),
          this.body)),
      this.activity);
    root.addEventListener('keydown', (e) => this.shortcut(e));
    this.render();
  }

  // The hello's map, or none: the controller has adopted nothing yet.
  // Returns false when the map is there but unreadable; the table is then
  // empty and says so.
  reset(map) {
    this.pending = null;
    this.editing = -1;
    this.history = [];
    let ok = true;
    try {
      this.bindings = map === undefined ? [] : readCcMap(map);
      this.status.textContent = '';
    } catch (error) {
      if (!(error instanceof BadMessage)) throw error;
      this.bindings = [];
      this.status.textContent = 'The plug-in\u2019s CC map could not be read';
      ok = false;
    }
    this.render();
    return ok;
  }

  adopted(map) {
    const bindings = readCcMap(map);
    const sent = this.pending;
    this.bindings = bindings;
    this.pending = null;
    this.confirming = -1;
    if (sent) {
      this.status.textContent = describeChanges(sent, bindings);
    } else {
      // A map of the plug-in's own (a project reopened): the edits before
      // it are no longer what undo would expect.
      this.history = [];
      this.status.textContent = `The plug-in loaded its own CC map: ${plural(bindings.length, 'binding')}`;
    }
    if (this.editing > bindings.length) this.editing = -1;
    this.render();
  }

  midiCc(message) {
    need(isNumber(message.cc) && isNumber(message.value), 'midiCc');
    const channel = isNumber(message.channel) ? message.channel : 0;
    this.lastByCc.set(message.cc, message.value);
    this.lastByChannel.set(`${message.cc}/${channel}`, message.value);
    const where = channel ? ` on channel ${channel}` : '';
    this.activity.textContent = `Last controller seen: CC ${message.cc}${where}, value ${message.value}`;
    this.showValues();
    if (this.learning) this.learned(message.cc, channel);
  }

  liveValue(b) {
    return b.channel ? this.lastByChannel.get(`${b.cc}/${b.channel}`) : this.lastByCc.get(b.cc);
  }

  showValues() {
    for (const { binding, cell } of this.valueCells) {
      const v = this.liveValue(binding);
      const [meter, number] = cell.children;
      if (v === undefined) continue;
      meter.value = v;
      meter.hidden = false;
      number.textContent = String(v);
    }
  }

  commit(bindings, what) {
    if (!this.undoing) {
      this.history.push({ bindings: this.bindings, what });
      if (this.history.length > UNDO_DEPTH) this.history.shift();
    }
    this.pending = bindings;
    this.status.textContent = 'Sent; waiting for the plug-in\u2026';
    send({ type: MSG.setCcMap, map: { version: 1, bindings: bindings.map(writeBinding) } });
  }

  undo() {
    const last = this.history.pop();
    if (!last) return;
    this.undoing = true;
    try {
      this.commit(last.bindings, last.what);
    } finally {
      this.undoing = false;
    }
    this.status.textContent = `Undid ${last.what}; waiting for the plug-in\u2026`;
  }

  // Ctrl+Z (or Cmd+Z) undoes the last map edit, except in a text field,
  // where it undoes typing.
  shortcut(e) {
    if (e.key === 'Escape' && this.confirming >= 0) {
      e.preventDefault();
      this.cancelRemove();
      return;
    }
    if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 'z') return;
    if (e.target instanceof HTMLInputElement && e.target.type !== 'checkbox') return;
    e.preventDefault();
    this.undo();
  }

  askRemove(index) {
    this.confirming = index;
    this.render();
    this.body.querySelector('.confirm-keep')?.focus();
  }

  cancelRemove() {
    const index = this.confirming;
    this.confirming = -1;
    this.render();
    this.body.querySelector(`[aria-label="Remove binding ${index + 1}"]`)?.focus();
  }

  remove(index) {
    this.confirming = -1;
    this.commit(this.bindings.filter((_, i) => i !== index), `removing binding ${index + 1}`);
  }

  toggleEnabled(index) {
    const on = !this.bindings[index].enabled;
    this.commit(this.bindings.map((b, i) => (i === index ? { ...b, enabled: on } : b)),
      `${on ? 'enabling' : 'disabling'} binding ${index + 1}`);
  }

  edit(index) {
    this.editing = index;
    if (this.learning) this.status.textContent = '';
    this.learning = false;
    this.renderForm();
  }

  render() {
    // Rows are rebuilt; the control that had focus in them keeps it.
    const focused = this.body.contains(document.activeElement) ? document.activeElement.getAttribute('aria-label') : null;
    clear(this.body);
    this.valueCells = [];
    if (this.bindings.length === 0) {
      this.body.append(h('tr', {}, h('td', { colspan: '10', class: 'empty', text: 'No bindings. Add one to steer a parameter from a MIDI controller.' })));
    }
    const shared = sharedControllers(this.bindings);
    this.bindings.forEach((b, i) => this.body.append(this.row(b, i, shared.has(i))));
    this.showValues();
    if (focused) this.body.querySelector(`[aria-label="${CSS.escape(focused)}"]`)?.focus();
    this.addButton.disabled = this.bindings.length >= CAPACITY;
    const last = this.history.at(-1);
    this.undoButton.disabled = !last;
    this.undoButton.title = last ? `Undo ${last.what} (Ctrl+Z)` : 'Nothing to undo';
    this.undoButton.setAttribute('aria-label', last ? `Undo ${last.what}` : 'Undo');
    // A form being filled in keeps what was typed; only its checks follow
    // the new map (a duplicate may have come or gone).
    if (this.form && this.formFor === this.editing) this.check(this.form);
    else this.renderForm();
  }

  row(b, i, shared) {
    const param = paramByPath(this.params, b.path);
    const name = param ? param.name : b.path;
    const value = h('td', { class: 'cc-value' },
      h('meter', { min: 0, max: 127, value: 0, hidden: true, 'aria-label': `Binding ${i + 1} controller value` }),
      h('span', { text: '\u2014' }));
    this.valueCells.push({ binding: b, cell: value });
    const ccCell = h('td', {}, String(b.cc));
    if (shared) {
      ccCell.append(h('span', {
        class: 'shared', text: ' \u26a0', title: 'Another binding listens to this controller too: it moves both',
        'aria-label': '(shared with another binding)',
      }));
    }
    return h('tr', { class: shared ? 'shared-row' : null },
      ccCell,
      h('td', { text: b.channel ? String(b.channel) : 'any' }),
      h('td', { text: name }),
      h('td', { text: rangeText(b, this.params) }),
      h('td', { text: b.curve, title: EXPLAIN.curve[b.curve] }),
      h('td', { text: MODE_SHORT[b.valueMode], title: EXPLAIN.valueMode[b.valueMode] }),
      h('td', { text: b.takeover, title: EXPLAIN.takeover[b.takeover] }),
      value,
      h('td', {}, h('input', {
        type: 'checkbox', checked: b.enabled, 'aria-label': `Binding ${i + 1} enabled`,
        onchange: () => this.toggleEnabled(i),
      })),
      this.actions(i));
  }

  actions(i) {
    if (this.confirming === i) {
      return h('td', { class: 'row-actions' }, h('div', { class: 'actions confirm' },
        h('span', { class: 'confirm-question', id: `cc-confirm-${i}`, text: 'Remove?' }),
        h('button', { type: 'button', class: 'small danger confirm-yes', text: 'Remove', 'aria-label': `Yes, remove binding ${i + 1}`, onclick: () => this.remove(i) }),
        h('button', { type: 'button', class: 'small confirm-keep', text: 'Keep', 'aria-label': `Keep binding ${i + 1}`, onclick: () => this.cancelRemove() })));
    }
    return h('td', { class: 'row-actions' }, h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'small', text: 'Edit', 'aria-label': `Edit binding ${i + 1}`, onclick: () => this.edit(i) }),
      h('button', { type: 'button', class: 'small danger', text: 'Remove', 'aria-label': `Remove binding ${i + 1}`, onclick: () => this.askRemove(i) })));
  }

  renderForm() {
    if (this.editing < 0) {
      if (this.learning) this.status.textContent = '';
      this.learning = false;
      this.form = null;
      clear(this.formHost);
      return;
    }
    const isNew = this.editing >= this.bindings.length;
    const b = isNew
      ? { cc: 1, path: this.newBindingPath, channel: 0, min: null, max: null, curve: 'linear', valueMode: 'absolute', takeover: 'jump', enabled: true }
      : this.bindings[this.editing];
    const form = buildForm(b, this.params, isNew ? 'New binding' : `Binding ${this.editing + 1}`, isNew);
    this.form = form;
    this.formFor = this.editing;
    form.elements.learn.addEventListener('click', () => this.setLearning(!this.learning));
    form.elements.cancel.addEventListener('click', () => this.edit(-1));
    form.addEventListener('input', () => this.check(form));
    form.addEventListener('change', () => this.check(form));
    form.addEventListener('focusin', (e) => {
      if (['curve', 'valueMode', 'takeover'].includes(e.target.name)) this.explain(form, e.target.name);
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.submit(form, b, isNew);
    });
    form.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      if (this.learning) this.setLearning(false);
      else this.edit(-1);
    });
    clear(this.formHost, form);
    this.check(form);
    form.elements.cc.focus();
    form.elements.cc.select();
  }

  others() {
    return this.bindings.map((b, i) => ({ ...b, number: i + 1 })).filter((_, i) => i !== this.editing);
  }

  // Marks every field by what it holds now; returns the check's result.
  check(form) {
    const draft = ['cc', 'channel', 'min', 'max', 'path'].reduce((d, n) => ({ ...d, [n]: form.elements[n].value }), {});
    const result = checkBinding(draft, this.others(), this.params);
    for (const name of ['cc', 'channel', 'path', 'min', 'max']) {
      const field = form.elements[name];
      const note = form.querySelector(`#cc-${name}-note`);
      const text = result.errors[name] || result.warnings[name] || '';
      note.textContent = text;
      note.className = `field-note ${result.errors[name] ? 'error' : 'warning'}`;
      note.hidden = !text;
      field.setAttribute('aria-invalid', result.errors[name] ? 'true' : 'false');
    }
    const param = paramByPath(this.params, draft.path);
    const range = param ? plainRange(param) : null;
    for (const name of ['min', 'max']) form.elements[name].placeholder = range ? `full (${range[name]})` : 'full';
    for (const name of ['curve', 'valueMode', 'takeover']) {
      form.querySelector(`#cc-${name}-note`).textContent = EXPLAIN[name][form.elements[name].value];
    }
    this.explain(form);
    form.elements.submit.disabled = Object.keys(result.errors).length > 0;
    return result;
  }

  // The line under the form explains the menu last touched, in plain words.
  explain(form, name = this.explaining) {
    this.explaining = name || 'curve';
    const n = this.explaining;
    const label = { curve: 'Curve', valueMode: 'Encoding', takeover: 'Takeover' }[n];
    const value = form.elements[n].value;
    form.querySelector('#cc-explain').textContent = `${label} \u201c${n === 'valueMode' ? MODE_LABELS[value] : value}\u201d: ${EXPLAIN[n][value]}`;
  }

  submit(form, base, isNew) {
    const result = this.check(form);
    const invalid = Object.keys(result.errors);
    if (invalid.length) {
      form.elements[invalid[0]].focus();
      return;
    }
    const { cc, channel, min, max } = result.values;
    const next = {
      ...base, cc, channel, min, max,
      path: form.elements.path.value,
      curve: form.elements.curve.value,
      valueMode: form.elements.valueMode.value,
      takeover: form.elements.takeover.value,
    };
    const list = this.bindings.slice();
    const index = this.editing;
    list[index] = next;
    this.editing = -1;
    this.renderForm();
    this.commit(list, isNew ? `adding binding ${index + 1}` : `editing binding ${index + 1}`);
  }

  setLearning(on) {
    if (!this.form) return;
    this.learning = on;
    const button = this.form.elements.learn;
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
    button.textContent = on ? 'Listening\u2026' : 'Learn';
    this.status.textContent = on ? 'Move a controller on your MIDI device\u2026 (Esc stops)' : '';
  }

  learned(cc, channel) {
    if (!this.form) return;
    if (cc >= CHANNEL_MODE_FIRST) {
      this.status.textContent = `CC ${cc} is a channel-mode message, not a control; move another controller`;
      return;
    }
    this.form.elements.cc.value = String(cc);
    this.form.elements.channel.value = String(channel);
    this.setLearning(false);
    this.status.textContent = `Learned CC ${cc} on ${channelText(channel)}`;
    this.check(this.form);
    this.form.elements.cc.focus();
  }
}

function buildForm(b, params, label, isNew) {
  const described = ['curve', 'valueMode', 'takeover'];
  const note = (name) => h('span', {
    class: described.includes(name) ? 'visually-hidden' : 'field-note', id: `cc-${name}-note`,
    'aria-live': name === 'cc' ? 'polite' : null,
  });
  const field = (label, name, control, title) => {
    control.setAttribute('aria-describedby', `cc-${name}-note`);
    return h('label', { class: 'field', title }, h('span', { text: label }), control, note(name));
  };
  const select = (name, options, value, labels = {}) => h('select', { name, title: EXPLAIN[name].title },
    ...options.map((o) => h('option', { value: o, text: labels[o] || o, selected: o === value, title: EXPLAIN[name][o] })));
  const number = (name, value, attrs = {}) => h('input', {
    type: 'number', name, value: value === null ? '' : String(value), step: 'any', inputmode: 'decimal', ...attrs,
  });
  return h('form', { class: 'cc-form', id: 'cc-form', novalidate: true, 'aria-label': label },
    field('CC', 'cc', number('cc', b.cc, { required: true, min: 0, max: 119, step: 1 })),
    field('Channel (0 = any)', 'channel', number('channel', b.channel, { min: 0, max: 16, step: 1 })),
    h('div', { class: 'field learn-field' },
      h('button', {
        type: 'button', name: 'learn', text: 'Learn', 'aria-pressed': 'false',
        'aria-label': 'Learn CC and channel', title: 'Fill CC and channel from the next controller you move',
      })),
    field('Parameter', 'path', h('select', { name: 'path' }, ...params.map((p) => h('option', { value: p.path, text: p.name, selected: p.path === b.path })))),
    field('Min', 'min', number('min', b.min, { placeholder: 'full' })),
    field('Max', 'max', number('max', b.max, { placeholder: 'full' })),
    field('Curve', 'curve', select('curve', CURVES, b.curve), EXPLAIN.curve.title),
    field('Encoding', 'valueMode', select('valueMode', MODES, b.valueMode, MODE_LABELS), EXPLAIN.valueMode.title),
    field('Takeover', 'takeover', select('takeover', TAKEOVERS, b.takeover), EXPLAIN.takeover.title),
    h('div', { class: 'form-actions' },
      h('button', { type: 'submit', name: 'submit', class: 'primary', text: isNew ? 'Add' : 'Apply' }),
      h('button', { type: 'button', name: 'cancel', text: 'Cancel' })),
    h('p', { class: 'cc-explain hint', id: 'cc-explain' }));
}

// What the controller changed in what the page sent: clamped numbers and
// bindings it did not keep.
export function describeChanges(sent, got) {
  const notes = [];
  got.forEach((b, i) => {
    const s = sent[i];
    if (!s) return;
    if (s.cc !== b.cc) notes.push(`CC ${s.cc} became ${b.cc}`);
    if ((s.channel || 0) !== b.channel) notes.push(`channel ${s.channel} became ${b.channel || 'any'}`);
  });
  const dropped = sent.length - got.length;
  if (dropped > 0) notes.push(`${plural(dropped, 'binding')} did not fit (the plug-in keeps ${CAPACITY})`);
  const count = got.length === 0 ? 'no bindings in use' : `${plural(got.length, 'binding')} in use`;
  return notes.length ? `Saved, ${count}; the plug-in changed: ${notes.join('; ')}` : `Saved: ${count}`;
}
