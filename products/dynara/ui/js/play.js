// Dynara's Play panel: the on/off switch, the curve, floor and ceiling
// knobs, and a graph of what each played velocity becomes that follows them.

import { h, svg, clear } from './dom.js';
import { need, send } from './bridge.js';
import { Knob } from './knob.js';
import { defaultPlain, paramByPath, plainRange, toPlain } from './params.js';
import { signed } from './music.js';
import { MSG } from './messages.js';
import { curvedLevel, curvedVelocity, heldRange } from './curve.js';

// The parameters this panel plays, by their paths in the plug-in's table;
// everything else about them comes from the hello's descriptors.
export const PLAY_PATHS = Object.freeze({
  on: 'dynara.on', curve: 'dynara.curve', floor: 'dynara.floor', ceiling: 'dynara.ceiling',
});
// A new CC binding starts on the curve.
export const NEW_BINDING_PATH = PLAY_PATHS.curve;

const SIZE = 200; // the graph's drawing units: velocity 0..127 over 0..SIZE
const SAMPLE_VELOCITIES = [16, 32, 64, 96, 127];

function describeCurve(c) {
  if (c > 0) return 'soft notes louder';
  if (c < 0) return 'soft notes quieter';
  return 'linear';
}

export class PlayPanel {
  // Throws BadMessage when the descriptors lack one of the panel's parameters.
  constructor(root, params) {
    const [on, curve, floor, ceiling] = ['on', 'curve', 'floor', 'ceiling'].map((role) => {
      const param = paramByPath(params, PLAY_PATHS[role]);
      need(param !== null, `hello paramDescriptors (${PLAY_PATHS[role]})`);
      return param;
    });
    this.root = root;
    this.onParam = on;
    this.onRange = plainRange(on);
    this.on = defaultPlain(on);
    const redraw = () => this.renderGraph();
    this.curve = new Knob(curve, { describe: describeCurve, pageStep: 25, onChange: redraw });
    this.floor = new Knob(floor, { describe: (v) => `at least ${v}`, pageStep: 16, onChange: redraw });
    this.ceiling = new Knob(ceiling, {
      describe: (v) => (v < this.floor.plain ? 'below the floor: the floor wins' : `at most ${v}`),
      pageStep: 16, onChange: redraw,
    });
    this.knobs = [this.curve, this.floor, this.ceiling];
    this.switchEl = h('button', {
      class: 'switch', type: 'button', role: 'switch', id: 'switch-on',
      'aria-checked': 'true', 'aria-label': on.name, onclick: () => this.toggle(),
    }, h('span', { class: 'switch-thumb', 'aria-hidden': 'true' }));
    this.switchState = h('span', { class: 'switch-state', id: 'switch-on-state' });
    this.switchText = h('span', { class: 'switch-text', id: 'switch-on-text' });
    this.topEl = h('div', { class: 'play-top' },
      h('div', { class: 'switch-block' }, this.switchState, this.switchEl, this.switchText),
      ...this.knobs.map((k) => k.root));
    this.summaryEl = h('p', { class: 'dynara-summary', id: 'dynara-summary', 'aria-live': 'polite' });
    this.samplesEl = h('ul', { class: 'dynara-samples', id: 'dynara-samples', 'aria-label': 'Played velocity becomes' });
    clear(root, this.topEl,
      h('div', { class: 'dynara-curve-block' }, this.buildGraph(),
        h('div', { class: 'dynara-words' }, this.summaryEl, this.samplesEl)));
    root.classList.add('play-body');
    this.renderSwitch();
  }

  setParam(path, normalized) {
    if (path === this.onParam.path) {
      this.on = toPlain(this.onParam, normalized);
      this.renderSwitch();
      return;
    }
    const knob = this.knobs.find((k) => k.param.path === path);
    if (knob) knob.setFromHost(normalized);
    // The ceiling's words depend on the floor.
    if (knob === this.floor) this.ceiling.render();
  }

  // Off is the switch's lowest value; anything above it is on.
  isOn() {
    return this.on !== this.onRange.min;
  }

  toggle() {
    const { path } = this.onParam;
    this.on = this.isOn() ? this.onRange.min : this.onRange.max;
    send({ type: MSG.beginEdit, path });
    send({ type: MSG.setParam, path, value: this.on });
    send({ type: MSG.endEdit, path });
    this.renderSwitch();
  }

  renderSwitch() {
    const on = this.isOn();
    this.switchEl.setAttribute('aria-checked', on ? 'true' : 'false');
    this.switchState.textContent = on ? 'On' : 'Off';
    this.switchText.textContent = on ? 'velocities curve' : 'notes pass';
    this.topEl.classList.toggle('off', !on);
    this.renderGraph();
  }

  setting() {
    return { on: this.isOn(), curve: this.curve.plain, floor: this.floor.plain, ceiling: this.ceiling.plain };
  }

  // Velocity in along x, out along y (up), both 0..127.
  buildGraph() {
    const at = (v) => (v * SIZE) / 127;
    this.graph = svg('svg', {
      class: 'dynara-graph', id: 'dynara-graph', viewBox: `-6 -6 ${SIZE + 12} ${SIZE + 12}`, role: 'img',
    });
    const frame = svg('rect', { class: 'graph-frame', x: 0, y: 0, width: SIZE, height: SIZE });
    const grid = svg('path', {
      class: 'graph-grid',
      d: [32, 64, 96].map((v) => `M${at(v)} 0V${SIZE}M0 ${SIZE - at(v)}H${SIZE}`).join(''),
    });
    const diagonal = svg('line', { class: 'graph-linear', x1: 0, y1: SIZE, x2: SIZE, y2: 0 });
    this.band = svg('rect', { class: 'graph-band', id: 'dynara-band', x: 0, width: SIZE });
    this.curvePath = svg('path', { class: 'graph-curve', id: 'dynara-curve' });
    this.graph.append(frame, this.band, grid, diagonal, this.curvePath);
    this.graphTitle = svg('title', {});
    this.graph.prepend(this.graphTitle);
    return h('figure', { class: 'dynara-figure' }, this.graph,
      h('figcaption', { class: 'graph-caption' },
        h('span', { text: 'played \u2192' }), h('span', { text: 'sent \u2191' })));
  }

  renderGraph() {
    if (!this.curvePath) return; // the knobs report before the graph exists
    const s = this.setting();
    const at = (v) => (v * SIZE) / 127;
    const points = [];
    for (let v = 1; v <= 127; v += 1) points.push(`${at(v).toFixed(2)} ${(SIZE - at(curvedLevel(v, s))).toFixed(2)}`);
    this.curvePath.setAttribute('d', `M${points.join('L')}`);
    this.curvePath.dataset.points = SAMPLE_VELOCITIES.map((v) => curvedVelocity(v, s)).join(',');
    const { low, high } = heldRange(s.floor, s.ceiling);
    this.band.setAttribute('y', String(SIZE - at(s.on ? high : 127)));
    this.band.setAttribute('height', String(at(s.on ? high - low : 127)));
    this.graph.classList.toggle('off', !s.on);
    const words = s.on
      ? `Curve ${signed(Math.round(s.curve))} %: ${describeCurve(s.curve)}; velocities held between ${low} and ${high}`
      : 'Off: velocities pass unchanged';
    this.summaryEl.textContent = words;
    this.graphTitle.textContent = words;
    clear(this.samplesEl, SAMPLE_VELOCITIES.map((v) => h('li', {},
      h('span', { class: 'sample-in', text: String(v) }), ' \u2192 ',
      h('span', { class: 'sample-out', text: String(curvedVelocity(v, s)) }))));
  }
}
