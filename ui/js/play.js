// The Play panel: the on/off switch, the two shift controls and a keyboard
// that shows where a played key lands under the current setting.

import { h, clear } from './dom.js';
import { send } from './bridge.js';
import { Knob } from './knob.js';
import { PARAMS, intervalName, isBlackKey, noteName, octaveInterval, semitoneInterval, signed, toPlain } from './params.js';
import { MSG } from './messages.js';

const [ON, SEMITONES, OCTAVE] = PARAMS;
const FIRST_KEY = 48; // C3
const KEY_COUNT = 25; // two octaves and the C above

export class PlayPanel {
  constructor(root) {
    this.root = root;
    this.on = 1;
    this.played = 60;
    this.semitones = new Knob(SEMITONES, {
      describe: semitoneInterval, pageStep: 12, onChange: () => this.renderResult(),
    });
    this.octave = new Knob(OCTAVE, { describe: octaveInterval, onChange: () => this.renderResult() });
    this.switchEl = h('button', {
      class: 'switch', type: 'button', role: 'switch', id: 'switch-on',
      'aria-checked': 'true', 'aria-label': 'On',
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
          h('span', { class: 'knob-label', text: 'On' }), this.switchEl, this.switchText),
        this.semitones.root, this.octave.root),
      this.totalEl,
      h('div', { class: 'keyboard-block' }, this.keyboard, this.landingEl));
    this.renderSwitch();
  }

  setParam(path, normalized) {
    if (path === ON.path) {
      this.on = toPlain(ON, normalized);
      this.renderSwitch();
    } else if (path === SEMITONES.path) this.semitones.setFromHost(normalized);
    else if (path === OCTAVE.path) this.octave.setFromHost(normalized);
  }

  toggle() {
    this.on = this.on ? 0 : 1;
    send({ type: MSG.beginEdit, path: ON.path });
    send({ type: MSG.setParam, path: ON.path, value: this.on });
    send({ type: MSG.endEdit, path: ON.path });
    this.renderSwitch();
  }

  renderSwitch() {
    this.switchEl.setAttribute('aria-checked', this.on ? 'true' : 'false');
    this.switchText.textContent = this.on ? 'on' : 'off \u2014 notes pass';
    this.renderResult();
  }

  shift() {
    if (!this.on) return 0;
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
    this.totalEl.textContent = this.on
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
