// The MIDI CC panel. The table always shows the map the controller last
// adopted ("velto.ccMapChanged" or the hello's "ccMap"), never the page's own
// wish: an edit goes out whole as "velto.setCcMap", and what comes back,
// clamped or trimmed, is what the user sees, with a word on what changed.

import { h, clear } from './dom.js';
import { BadMessage, need, isObject, isNumber, send } from './bridge.js';
import { paramByPath, plainRange } from './params.js';

const CURVES = ['linear', 'exp', 'log', 's-curve'];
const MODES = ['absolute', 'relative-signed-bit', 'relative-binary-offset', 'relative-twos-complement', 'toggle'];
const TAKEOVERS = ['jump', 'pickup', 'scaled'];
const MODE_LABELS = {
  absolute: 'absolute', 'relative-signed-bit': 'relative (signed bit)',
  'relative-binary-offset': 'relative (binary offset)',
  'relative-twos-complement': 'relative (two\u2019s complement)', toggle: 'toggle',
};
const MODE_SHORT = {
  absolute: 'absolute', 'relative-signed-bit': 'rel. signed bit', 'relative-binary-offset': 'rel. offset',
  'relative-twos-complement': 'rel. 2\u2019s compl.', toggle: 'toggle',
};
const CAPACITY = 64;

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
    this.status = h('p', { class: 'status', id: 'cc-status', 'aria-live': 'polite' });
    this.activity = h('p', { class: 'hint', id: 'cc-activity' });
    this.body = h('tbody');
    this.formHost = h('div', { class: 'cc-form-host' });
    this.addButton = h('button', { type: 'button', id: 'cc-add', text: 'Add binding', onclick: () => this.edit(this.bindings.length) });
    clear(root,
      h('div', { class: 'toolbar' }, this.addButton, this.status),
      this.formHost,
      h('div', { class: 'table-wrap' },
        h('table', { class: 'cc-table', id: 'cc-table' },
          h('caption', { class: 'visually-hidden', text: 'CC bindings' }),
          h('thead', {}, h('tr', {}, ...['CC', 'Channel', 'Parameter', 'Range', 'Curve', 'Encoding', 'Takeover', 'On', '']
            .map((t) => h('th', { scope: 'col', text: t })))),
          this.body)),
      this.activity);
    this.render();
  }

  // The hello's map, or none: the controller has adopted nothing yet.
  // Returns false when the map is there but unreadable; the table is then
  // empty and says so.
  reset(map) {
    this.pending = null;
    this.editing = -1;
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
    this.status.textContent = sent ? describeChanges(sent, bindings) : 'The map was replaced by the plug-in';
    this.render();
  }

  midiCc(message) {
    need(isNumber(message.cc) && isNumber(message.value), 'midiCc');
    const channel = isNumber(message.channel) ? ` on channel ${message.channel}` : '';
    this.activity.textContent = `Last controller seen: CC ${message.cc}${channel}, value ${message.value}`;
  }

  commit(bindings) {
    this.pending = bindings;
    this.status.textContent = 'Sent; waiting for the plug-in\u2026';
    send({ type: 'velto.setCcMap', map: { version: 1, bindings: bindings.map(writeBinding) } });
  }

  remove(index) {
    this.commit(this.bindings.filter((_, i) => i !== index));
  }

  toggleEnabled(index) {
    this.commit(this.bindings.map((b, i) => (i === index ? { ...b, enabled: !b.enabled } : b)));
  }

  edit(index) {
    this.editing = index;
    this.renderForm();
  }

  render() {
    clear(this.body);
    if (this.bindings.length === 0) {
      this.body.append(h('tr', {}, h('td', { colspan: '9', class: 'empty', text: 'No bindings. Add one to steer a parameter from a MIDI controller.' })));
    }
    this.bindings.forEach((b, i) => {
      const param = paramByPath(this.params, b.path);
      const name = param ? param.name : b.path;
      this.body.append(h('tr', {},
        h('td', { text: String(b.cc) }),
        h('td', { text: b.channel ? String(b.channel) : 'any' }),
        h('td', { text: name }),
        h('td', { text: rangeText(b, this.params) }),
        h('td', { text: b.curve }),
        h('td', { text: MODE_SHORT[b.valueMode] }),
        h('td', { text: b.takeover }),
        h('td', {}, h('input', {
          type: 'checkbox', checked: b.enabled, 'aria-label': `Binding ${i + 1} enabled`,
          onchange: () => this.toggleEnabled(i),
        })),
        h('td', { class: 'row-actions' },
          h('button', { type: 'button', class: 'small', text: 'Edit', 'aria-label': `Edit binding ${i + 1}`, onclick: () => this.edit(i) }),
          h('button', { type: 'button', class: 'small danger', text: 'Remove', 'aria-label': `Remove binding ${i + 1}`, onclick: () => this.remove(i) }))));
    });
    this.addButton.disabled = this.bindings.length >= CAPACITY;
    this.renderForm();
  }

  renderForm() {
    if (this.editing < 0) {
      clear(this.formHost);
      return;
    }
    const isNew = this.editing >= this.bindings.length;
    const b = isNew
      ? { cc: 1, path: this.newBindingPath, channel: 0, min: null, max: null, curve: 'linear', valueMode: 'absolute', takeover: 'jump', enabled: true }
      : this.bindings[this.editing];
    const field = (label, control) => h('label', { class: 'field' }, h('span', { text: label }), control);
    const select = (name, options, value, labels = {}) => h('select', { name },
      ...options.map((o) => h('option', { value: o, text: labels[o] || o, selected: o === value })));
    const number = (name, value, attrs = {}) => h('input', { type: 'number', name, value: value === null ? '' : String(value), step: 'any', ...attrs });
    const form = h('form', { class: 'cc-form', id: 'cc-form', novalidate: true, 'aria-label': isNew ? 'New binding' : `Binding ${this.editing + 1}` },
      field('CC', number('cc', b.cc, { required: true })),
      field('Channel (0 any)', number('channel', b.channel)),
      field('Parameter', h('select', { name: 'path' }, ...this.params.map((p) => h('option', { value: p.path, text: p.name, selected: p.path === b.path })))),
      field('Min', number('min', b.min, { placeholder: 'full' })),
      field('Max', number('max', b.max, { placeholder: 'full' })),
      field('Curve', select('curve', CURVES, b.curve)),
      field('Encoding', select('valueMode', MODES, b.valueMode, MODE_LABELS)),
      field('Takeover', select('takeover', TAKEOVERS, b.takeover)),
      h('div', { class: 'form-actions' },
        h('button', { type: 'submit', class: 'primary', text: isNew ? 'Add' : 'Apply' }),
        h('button', { type: 'button', text: 'Cancel', onclick: () => this.edit(-1) })));
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const next = this.readForm(form, b);
      if (!next) return;
      const list = this.bindings.slice();
      list[this.editing] = next;
      this.editing = -1;
      this.renderForm();
      this.commit(list);
    });
    clear(this.formHost, form);
    form.elements.cc.focus();
    form.elements.cc.select();
  }

  readForm(form, base) {
    const num = (name) => {
      const text = form.elements[name].value.trim();
      return text === '' ? null : Number(text);
    };
    const cc = num('cc');
    if (cc === null || !Number.isFinite(cc)) {
      this.status.textContent = 'A binding needs a controller number';
      return null;
    }
    const channel = num('channel');
    return {
      ...base,
      cc,
      channel: channel === null || !Number.isFinite(channel) ? 0 : channel,
      path: form.elements.path.value,
      min: Number.isFinite(num('min')) ? num('min') : null,
      max: Number.isFinite(num('max')) ? num('max') : null,
      curve: form.elements.curve.value,
      valueMode: form.elements.valueMode.value,
      takeover: form.elements.takeover.value,
    };
  }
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
  if (dropped > 0) notes.push(`${dropped} binding${dropped > 1 ? 's were' : ' was'} not kept (the map holds ${CAPACITY})`);
  const count = `${got.length} binding${got.length === 1 ? '' : 's'}`;
  return notes.length ? `Adopted ${count}; ${notes.join('; ')}` : `Adopted ${count}`;
}
