// A rotary control for one parameter, built from its descriptor (range,
// step, default and display rule come from the plug-in's hello). It owns the gesture: every
// change made with the pointer, the wheel, the keyboard or a double-click is
// bracketed by MSG.beginEdit and MSG.endEdit so the host records one
// undoable edit, with MSG.setParam (plain units) for each new value.
// A value can also be typed: the text is read as the plug-in reads a host's.

import { h, svg } from './dom.js';
import { send } from './bridge.js';
import {
  defaultPlain, displayText, parseText, plainRange, quantize, readLeadingNumber, shortestText, stepSize, toNormalized, toPlain,
} from './params.js';
import { MSG } from './messages.js';

const PIXELS_PER_STEP = 6;
const FINE_PIXELS_PER_STEP = 24; // with Shift
// Wheel deltas differ by host: a notch is 100 px in Chromium, about 53 px in
// WebKitGTK, 3 (or 1) lines in others. A pixel event this large is one notch
// of a wheel; smaller ones (a trackpad, a smooth-scrolling wheel) add up to
// TRACKPAD_STEP_PX per step.
const NOTCH_MIN_PX = 40;
const TRACKPAD_STEP_PX = 50;
const LINES_PER_NOTCH = 3;
const FINE_DIVISION = 10; // Shift's fine step, for a parameter without a quantum
const SWEEP = 270; // degrees from minimum to maximum

export class Knob {
  constructor(param, { describe, pageStep, onChange } = {}) {
    this.param = param;
    this.range = plainRange(param);
    this.step = stepSize(param);
    // A quantized parameter has no finer step than its quantum.
    this.fineStep = param.kind === 'continuous' && param.step === 0 ? this.step / FINE_DIVISION : this.step;
    this.describe = describe || (() => '');
    this.pageStep = pageStep ?? this.step;
    this.onChange = onChange || (() => {});
    this.plain = defaultPlain(param);
    this.editing = false;
    this.wheelRest = 0;
    this.wheelTimer = 0;
    this.build();
    this.render();
  }

  build() {
    const id = `knob-${this.param.id}`;
    this.track = svg('path', { class: 'knob-track', d: arc(-SWEEP / 2, SWEEP / 2) });
    this.fill = svg('path', { class: 'knob-fill' });
    this.pointer = svg('line', { class: 'knob-pointer', x1: 50, y1: 50, x2: 50, y2: 14 });
    const face = svg('svg', { viewBox: '0 0 100 100', class: 'knob-face', 'aria-hidden': 'true' });
    face.append(this.track, this.fill, svg('circle', { class: 'knob-cap', cx: 50, cy: 50, r: 30 }), this.pointer);
    // The value opens a text field on a click; the knob's own Enter does the
    // same, so the value need not be a second stop in the tab order.
    this.valueEl = h('button', {
      type: 'button', class: 'knob-value', id: `${id}-value`, tabindex: '-1',
      title: `Type a value for ${this.param.name}`, onclick: () => this.openEntry(),
    });
    this.entryEl = null;
    this.intervalEl = h('span', { class: 'knob-interval' });
    this.noteEl = h('span', { class: 'knob-note', id: `${id}-note`, role: 'status' });
    this.el = h('div', {
      class: 'knob', id, role: 'slider', tabindex: '0',
      'aria-label': this.param.name,
      'aria-valuemin': String(this.range.min), 'aria-valuemax': String(this.range.max),
      'aria-keyshortcuts': 'Enter',
      title: `${this.param.name}: drag or scroll (Shift for fine steps), arrow keys, Enter to type, double-click resets`,
    }, face);
    this.root = h('div', { class: 'knob-block' },
      h('span', { class: 'knob-label', id: `${id}-label`, text: this.param.name }),
      this.el, this.valueEl, this.intervalEl, this.noteEl);
    this.el.setAttribute('aria-labelledby', `${id}-label`);
    this.el.addEventListener('pointerdown', (e) => this.pointerDown(e));
    this.el.addEventListener('pointermove', (e) => this.pointerMove(e));
    this.el.addEventListener('pointerup', (e) => this.pointerUp(e));
    this.el.addEventListener('pointercancel', (e) => this.pointerUp(e));
    this.el.addEventListener('lostpointercapture', (e) => this.pointerUp(e));
    this.el.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    this.el.addEventListener('keydown', (e) => this.key(e));
    this.el.addEventListener('dblclick', () => this.gesture(() => this.change(defaultPlain(this.param))));
  }

  // The controller's value (a hello or a host change): no message goes out.
  setFromHost(normalized) {
    this.plain = toPlain(this.param, normalized);
    this.render();
  }

  render() {
    const n = toNormalized(this.param, this.plain);
    const angle = -SWEEP / 2 + n * SWEEP;
    const zero = -SWEEP / 2 + toNormalized(this.param, 0) * SWEEP;
    this.fill.setAttribute('d', arc(Math.min(zero, angle), Math.max(zero, angle)));
    this.pointer.setAttribute('transform', `rotate(${angle} 50 50)`);
    const text = displayText(this.param, n);
    const described = this.describe(this.plain);
    this.valueEl.textContent = text;
    this.valueEl.setAttribute('aria-label', `${this.param.name} ${text}: type a value`);
    this.intervalEl.textContent = described;
    this.intervalEl.title = described;
    this.el.setAttribute('aria-valuenow', String(this.plain));
    this.el.setAttribute('aria-valuetext', described ? `${text}, ${described}` : text);
    this.onChange(this.plain);
  }

  beginGesture() {
    if (this.editing) return;
    this.say('');
    this.editing = true;
    send({ type: MSG.beginEdit, path: this.param.path });
  }

  endGesture() {
    if (!this.editing) return;
    this.editing = false;
    send({ type: MSG.endEdit, path: this.param.path });
  }

  gesture(body) {
    const wasEditing = this.editing;
    this.beginGesture();
    body();
    if (!wasEditing) this.endGesture();
  }

  change(plain) {
    const next = quantize(this.param, plain);
    if (next === this.plain) return;
    this.plain = next;
    send({ type: MSG.setParam, path: this.param.path, value: next });
    this.render();
  }

  pointerDown(e) {
    if (e.button !== 0) return;
    this.el.focus();
    this.el.setPointerCapture(e.pointerId);
    // The gesture opens with the first change, so a click alone (or each
    // half of a double-click) sends nothing.
    this.drag = { id: e.pointerId, y: e.clientY, x: e.clientX, start: this.plain, fine: e.shiftKey };
    this.wheelRest = 0;
    e.preventDefault();
  }

  pointerMove(e) {
    if (!this.drag || e.pointerId !== this.drag.id) return;
    // A change of Shift mid-drag restarts from here, so the value never jumps.
    if (e.shiftKey !== this.drag.fine) {
      this.drag = { ...this.drag, y: e.clientY, x: e.clientX, start: this.plain, fine: e.shiftKey };
    }
    const travel = (this.drag.y - e.clientY) + (e.clientX - this.drag.x);
    const perStep = this.drag.fine ? FINE_PIXELS_PER_STEP : PIXELS_PER_STEP;
    const target = quantize(this.param, this.drag.start + Math.trunc(travel / perStep) * this.step);
    if (target === this.plain) return;
    this.beginGesture();
    this.change(target);
  }

  pointerUp(e) {
    if (!this.drag || e.pointerId !== this.drag.id) return;
    this.drag = null;
    this.endGesture();
  }

  // A burst of wheel notches is one gesture; it ends when the wheel rests.
  wheel(e) {
    e.preventDefault();
    const notches = this.wheelNotches(e);
    if (notches !== 0) {
      this.beginGesture();
      this.change(this.plain + notches * (e.shiftKey ? this.fineStep : this.step));
    }
    clearTimeout(this.wheelTimer);
    this.wheelTimer = setTimeout(() => { this.wheelRest = 0; if (!this.drag) this.endGesture(); }, 250);
  }

  // Whole notches in one wheel event, up positive. Lines and pages are
  // counted as they come; a line or page event is at least one notch.
  wheelNotches(e) {
    // Shift turns a vertical wheel into a horizontal one in some hosts.
    const delta = -(e.deltaY || e.deltaX);
    if (delta === 0) return 0;
    const sign = Math.sign(delta);
    const size = Math.abs(delta);
    if (e.deltaMode === WheelEvent.DOM_DELTA_LINE || e.deltaMode === WheelEvent.DOM_DELTA_PAGE) {
      this.wheelRest = 0;
      const per = e.deltaMode === WheelEvent.DOM_DELTA_LINE ? LINES_PER_NOTCH : 1;
      return sign * Math.max(1, Math.round(size / per));
    }
    if (size >= NOTCH_MIN_PX) {
      this.wheelRest = 0;
      return sign;
    }
    // A turn back starts the sum afresh, so a reversal answers at once.
    if (Math.sign(this.wheelRest) === -sign) this.wheelRest = 0;
    this.wheelRest += delta;
    const notches = Math.trunc(this.wheelRest / TRACKPAD_STEP_PX);
    this.wheelRest -= notches * TRACKPAD_STEP_PX;
    return notches;
  }

  key(e) {
    const { step, range } = this;
    const reset = defaultPlain(this.param);
    const targets = {
      ArrowUp: this.plain + step, ArrowRight: this.plain + step,
      ArrowDown: this.plain - step, ArrowLeft: this.plain - step,
      PageUp: this.plain + this.pageStep, PageDown: this.plain - this.pageStep,
      Home: range.min, End: range.max, Delete: reset, Backspace: reset,
    };
    if (e.key === 'Enter') {
      e.preventDefault();
      this.openEntry();
      return;
    }
    if (!(e.key in targets)) return;
    e.preventDefault();
    this.wheelRest = 0; // a wheel's part-step does not outlive another edit
    this.gesture(() => this.change(targets[e.key]));
  }

  // A short line under the knob: why a typed value was refused or changed.
  say(words, bad = false) {
    this.noteEl.textContent = words;
    this.noteEl.classList.toggle('bad', bad);
  }

  // Click-to-type: a text field in place of the value. Enter (or leaving the
  // field) sets what it reads, Escape puts the value back untouched.
  openEntry() {
    if (this.entryEl) return;
    this.say('');
    const input = h('input', {
      type: 'text', class: 'knob-entry', id: `knob-${this.param.id}-entry`,
      'aria-label': `Type a value for ${this.param.name}`, autocomplete: 'off', spellcheck: 'false',
      'aria-describedby': this.noteEl.id, enterkeyhint: 'done',
    });
    input.value = displayText(this.param, toNormalized(this.param, this.plain));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (this.commitEntry()) this.closeEntry(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        this.say('');
        this.closeEntry(true);
      }
    });
    input.addEventListener('input', () => input.removeAttribute('aria-invalid'));
    input.addEventListener('blur', () => {
      if (!this.entryEl) return;
      // Leaving the field keeps a good value; text the plug-in would refuse is dropped.
      if (!this.commitEntry()) this.say('');
      this.closeEntry(false);
    });
    this.entryEl = input;
    this.valueEl.replaceWith(input);
    input.focus();
    input.select();
  }

  closeEntry(refocus) {
    const input = this.entryEl;
    if (!input) return;
    this.entryEl = null;
    input.replaceWith(this.valueEl);
    if (refocus) this.el.focus();
  }

  // Reads the field as the plug-in reads a typed value; false when it refuses.
  commitEntry() {
    const typed = this.entryEl.value;
    const x = parseText(this.param, typed);
    if (x === null) {
      this.entryEl.setAttribute('aria-invalid', 'true');
      this.say(typed.trim() === '' ? 'Type a number' : `\u201c${typed.trim()}\u201d: not a number`, true);
      return false;
    }
    const plain = toPlain(this.param, x);
    // The same value again is no edit for the host to record.
    if (quantize(this.param, plain) !== this.plain) this.gesture(() => this.change(plain));
    const read = readLeadingNumber(typed.replace(/[^\x00-\x7f]/g, '?'));
    if (read !== null && read !== plain && this.param.kind !== 'toggle') {
      const { min, max } = this.range;
      const outside = read < min || read > max;
      this.say(outside
        ? `${shortestText(read)} is beyond ${shortestText(min)} to ${shortestText(max)}: set to ${shortestText(plain)}`
        : `Set to the nearest step, ${shortestText(plain)}`);
    }
    return true;
  }
}

// An arc on the knob's ring between two angles (degrees, 0 at the top).
function arc(from, to) {
  const r = 40;
  const point = (deg) => {
    const rad = ((deg - 90) * Math.PI) / 180;
    return `${(50 + r * Math.cos(rad)).toFixed(2)} ${(50 + r * Math.sin(rad)).toFixed(2)}`;
  };
  if (to - from < 0.01) return `M ${point(from)}`;
  const large = to - from > 180 ? 1 : 0;
  return `M ${point(from)} A ${r} ${r} 0 ${large} 1 ${point(to)}`;
}
