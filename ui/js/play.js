// The Play panel: the on/off switch, the two shift controls and a keyboard
// that shows where a played key lands under the current setting.

import { h, clear } from './dom.js';
import { need, send } from './bridge.js';
import { Knob } from './knob.js';
import { defaultPlain, paramByPath, plainRange, toPlain } from './params.js';
import { intervalName, isBlackKey, noteName, octaveInterval, semitoneInterval, signed } from './music.js';
import { MSG } from './messages.js';

// The parameters this panel plays, by their paths in the plug-in's table;
// everything else about them comes from the hello's descriptors.
export const PLAY_PATHS = Object.freeze({ on: 'tonara.on', semitones: 'tonara.semitones', octave: 'tonara.octave' });
const FIRST_KEY = 48; // C3
const KEY_COUNT = 25; // two octaves and the C above

export class PlayPanel {
  // Throws BadMessage when the descriptors lack one of the panel's parameters.
  constructor(root, params) {
    const [on, semitones, octave] = ['on', 'semitones', 'octave'].map((role) => {
      const param = paramByPath(params, PLAY_PATHS[role]);
      need(param !== null, `hello paramDescriptors (${PLAY_PATHS[role]})`);
      return param;
    });
    this.root = root;
    this.onParam = on;
    this.onRange = plainRange(on);
    this.on = defaultPlain(on);
    this.played = 60;
    this.semitones = new Knob(semitones, {
      describe: semitoneInterval, pageStep: 12, onChange: () => this.renderResult(),
    });
    this.octave = new Knob(octave, { describe: octaveInterval, onChange: () => this.renderResult() });
    this.switchEl = h('button', {
      class: 'switch', type: 'button', role: 'switch', id: 'switch-on',
      'aria-checked': 'true', 'aria-label': on.name,
      onclick: () => this.toggle(),
    }, h('span', { class: 'switch-thumb', 'aria-hidden': 'true' }));
    this.switchText = h('span', { class: 'switch-text', id: 'switch-on-text' });
    this.totalEl = h('p', { class: 'total', id: 'play-total', 'aria-live': 'polite' });
    this.keys = [];
    this.keyboard = this.buildKeyboard();
    this.landingEl = h('p', { class: 'landing', id: 'play-landing', 'aria-live': 'polite' });
    clear(root,
      h('div', { class: 'play-top' },
        h('div', { class: 'switch-block' },
          h('span', { class: 'knob-label', text: on.name }), this.switchEl, this.switchText),
        this.semitones.root, this.octave.root),
      this.totalEl,
      h('div', { class: 'keyboard-block' }, this.keyboard, this.landingEl));
    this.renderSwitch();
  }

  setParam(path, normalized) {
    if (path === this.onParam.path) {
      this.on = toPlain(this.onParam, normalized);
      this.renderSwitch();
    } else if (path === this.semitones.param.path) this.semitones.setFromHost(normalized);
    else if (path === this.octave.param.path) this.octave.setFromHost(normalized);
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
    this.switchEl.setAttribute('aria-checked', this.isOn() ? 'true' : 'false');
    this.switchText.textContent = this.isOn() ? 'on' : 'off \u2014 notes pass';
    this.renderResult();
  }

  shift() {
    if (!this.isOn()) return 0;
    return this.semitones.plain + 12 * this.octave.plain;
  }

  buildKeyboard() {
    const board = h('div', {
      class: 'keyboard', role: 'group', 'aria-label': 'Keyboard: choose a played key',
    });
    for (let i = 0; i < KEY_COUNT; i += 1) {
      const note = FIRST_KEY + i;
      const key = h('button', {
        type: 'button', class: isBlackKey(note) ? 'key black' : 'key white',
        'aria-label': `Play ${noteName(note)}`, 'aria-pressed': 'false', tabindex: '-1',
        onclick: () => this.choose(note),
      });
      key.dataset.note = String(note);
      key.addEventListener('keydown', (e) => this.keyboardKey(e, note));
      this.keys.push(key);
      board.append(key);
    }
    this.placeKeys();
    return board;
  }

  // White keys share the width; black keys sit over the gap between two.
  placeKeys() {
    const whites = this.keys.filter((k) => k.classList.contains('white')).length;
    let whiteIndex = 0;
    for (const key of this.keys) {
      if (key.classList.contains('white')) {
        key.style.left = `${(whiteIndex * 100) / whites}%`;
        key.style.width = `${100 / whites}%`;
        whiteIndex += 1;
      } else {
        key.style.left = `${(whiteIndex * 100) / whites - 30 / whites}%`;
        key.style.width = `${60 / whites}%`;
      }
    }
  }

  keyboardKey(e, note) {
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowDown: -1, ArrowUp: 1 };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const next = Math.min(FIRST_KEY + KEY_COUNT - 1, Math.max(FIRST_KEY, note + moves[e.key]));
    this.choose(next);
    this.keys[next - FIRST_KEY].focus();
  }

  choose(note) {
    this.played = note;
    this.renderResult();
  }

  renderResult() {
    if (!this.keys) return; // the knobs report before the keyboard exists
    const shift = this.shift();
    const landing = this.played + shift;
    for (const key of this.keys) {
      const note = Number(key.dataset.note);
      key.classList.toggle('played', note === this.played);
      key.classList.toggle('lands', note === landing && landing !== this.played);
      key.setAttribute('aria-pressed', note === this.played ? 'true' : 'false');
      key.tabIndex = note === this.played ? 0 : -1;
    }
    if (!this.totalEl) return;
    this.totalEl.textContent = this.isOn()
      ? `Total shift ${signed(shift)} st \u2014 ${intervalName(shift)}${shift < 0 ? ' down' : ''}`
      : 'Off: notes pass unchanged';
    const from = `${noteName(this.played)} (${this.played})`;
    let to;
    if (landing < 0 || landing > 127) to = 'dropped: beyond the MIDI range';
    else if (landing === this.played) to = `${noteName(landing)}, unchanged`;
    else {
      const off = landing < FIRST_KEY || landing >= FIRST_KEY + KEY_COUNT ? ', off this keyboard' : '';
      to = `${noteName(landing)} (${landing})${off}`;
    }
    clear(this.landingEl,
      h('span', { class: 'swatch played', 'aria-hidden': 'true' }), from, ' \u2192 ',
      h('span', { class: 'swatch lands', 'aria-hidden': 'true' }), to);
  }
}
