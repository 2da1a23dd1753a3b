// A rotary control for one parameter, built from its descriptor (range,
// step, default and display rule come from the plug-in's hello). It owns the gesture: every
// change made with the pointer, the wheel, the keyboard or a double-click is
// bracketed by MSG.beginEdit and MSG.endEdit so the host records one
// undoable edit, with MSG.setParam (plain units) for each new value.

import { h, svg } from './dom.js';
import { send } from './bridge.js';
import { defaultPlain, displayText, plainRange, quantize, stepSize, toNormalized, toPlain } from './params.js';
import { MSG } from './messages.js';

const PIXELS_PER_STEP = 6;
const FINE_PIXELS_PER_STEP = 24; // with Shift
const WHEEL_NOTCH = 100; // pixels a wheel notch reports; trackpads add up to it
const FINE_WHEEL_NOTCH = 400;
const SWEEP = 270; // degrees from minimum to maximum

export class Knob {
  constructor(param, { describe, pageStep, onChange } = {}) {
    this.param = param;
    this.range = plainRange(param);
    this.step = stepSize(param);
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
    this.valueEl = h('span', { class: 'knob-value' });
    this.intervalEl = h('span', { class: 'knob-interval' });
    this.el = h('div', {
      class: 'knob', id, role: 'slider', tabindex: '0',
      'aria-label': this.param.name,
      'aria-valuemin': String(this.range.min), 'aria-valuemax': String(this.range.max),
      title: `${this.param.name}: drag or scroll (Shift for fine steps), arrow keys, double-click resets`,
    }, face);
    this.root = h('div', { class: 'knob-block' },
      h('span', { class: 'knob-label', id: `${id}-label`, text: this.param.name }),
      this.el, this.valueEl, this.intervalEl);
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
    this.intervalEl.textContent = described;
    this.intervalEl.title = described;
    this.el.setAttribute('aria-valuenow', String(this.plain));
    this.el.setAttribute('aria-valuetext', described ? `${text}, ${described}` : text);
    this.onChange(this.plain);
  }

  beginGesture() {
    if (this.editing) return;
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
    const delta = e.deltaMode === 0 ? e.deltaY || e.deltaX : (e.deltaY || e.deltaX) * WHEEL_NOTCH;
    this.wheelRest += -delta;
    const notch = e.shiftKey ? FINE_WHEEL_NOTCH : WHEEL_NOTCH;
    const steps = Math.trunc(this.wheelRest / notch);
    if (steps !== 0) {
      this.wheelRest -= steps * notch;
      this.beginGesture();
      this.change(this.plain + steps * this.step);
    }
    clearTimeout(this.wheelTimer);
    this.wheelTimer = setTimeout(() => { this.wheelRest = 0; if (!this.drag) this.endGesture(); }, 250);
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
    if (!(e.key in targets)) return;
    e.preventDefault();
    this.gesture(() => this.change(targets[e.key]));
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
