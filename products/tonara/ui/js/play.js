// The Play panel: the on/off switch, the two shift controls, a keyboard
// that shows where a played key lands under the current setting, and the
// list of its keyboard shortcuts.

import { h, clear } from './dom.js';
import { need, send } from './bridge.js';
import { Knob } from './knob.js';
import { defaultPlain, paramByPath, plainRange, toPlain } from './params.js';
import { intervalName, isBlackKey, noteName, octaveInterval, semitoneInterval, signed } from './music.js';
import { MSG } from './messages.js';

// The parameters this panel plays, by their paths in the plug-in's table;
// everything else about them comes from the hello's descriptors.
export const PLAY_PATHS = Object.freeze({ on: 'tonara.on', semitones: 'tonara.semitones', octave: 'tonara.octave' });
// A new CC binding starts on the semitone offset.
export const NEW_BINDING_PATH = PLAY_PATHS.semitones;
const LOWEST_NOTE = 0;
const HIGHEST_NOTE = 127;
// The keyboard shows a window of whole octaves that holds both the played
// key and where it lands, at least two octaves and the C above; it widens
// (the keys get narrower) as the shift grows, so no shift puts a key out of view.
const MIN_SPAN = 24;
const NARROW_KEY_PX = 14; // below this a white key has no room for its octave name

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
    // The state in words above the switch; the parameter's name stays the
    // switch's own name, and aria-checked says its state.
    this.switchState = h('span', { class: 'switch-state', id: 'switch-on-state' });
    this.switchText = h('span', { class: 'switch-text', id: 'switch-on-text' });
    this.totalEl = h('p', { class: 'total', id: 'play-total', 'aria-live': 'polite' });
    this.keys = [];
    this.window = null;
    this.keyboard = this.buildKeyboard();
    // The octave names come and go with the room the keys have.
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.fitKeyNames()).observe(this.keyboard);
    this.landingEl = h('p', { class: 'landing', id: 'play-landing', 'aria-live': 'polite' });
    this.topEl = h('div', { class: 'play-top' },
      h('div', { class: 'switch-block' }, this.switchState, this.switchEl, this.switchText),
      this.semitones.root, this.octave.root);
    const help = this.buildHelp();
    clear(root, this.topEl, this.totalEl,
      h('div', { class: 'keyboard-block' }, this.keyboard, this.landingEl), help);
    root.classList.add('play-body');
    // A press anywhere else in the panel puts the list away.
    root.addEventListener('pointerdown', (e) => {
      if (this.helpOpen() && !help.contains(e.target)) this.showHelp(false);
    });
    root.addEventListener('keydown', (e) => {
      if (e.key === '?' && !(e.target instanceof HTMLInputElement)) {
        e.preventDefault();
        this.showHelp(!this.helpOpen());
      } else if (e.key === 'Escape' && this.helpOpen()) {
        e.preventDefault();
        this.showHelp(false);
      }
    });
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

  // Off dims the knobs but leaves them working: the plug-in takes their
  // values while off and plays them once it is on again. So they are not
  // aria-disabled (that reads as "cannot be used"); they point to the
  // total's line, which says the shift waits.
  renderSwitch() {
    const on = this.isOn();
    this.switchEl.setAttribute('aria-checked', on ? 'true' : 'false');
    this.switchState.textContent = on ? 'On' : 'Off';
    this.switchText.textContent = on ? 'notes shift' : 'notes pass';
    this.topEl.classList.toggle('off', !on);
    for (const knob of [this.semitones, this.octave]) {
      if (on) knob.el.removeAttribute('aria-describedby');
      else knob.el.setAttribute('aria-describedby', this.totalEl.id);
    }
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
    for (let note = LOWEST_NOTE; note <= HIGHEST_NOTE; note += 1) {
      const white = !isBlackKey(note);
      const key = h('button', {
        type: 'button', class: white ? 'key white' : 'key black',
        'aria-label': `Play ${noteName(note)}`, 'aria-pressed': 'false', tabindex: '-1',
        onclick: () => this.choose(note),
      });
      key.dataset.note = String(note);
      // A C carries its octave's name, so a widened keyboard stays readable.
      if (note % 12 === 0) {
        key.classList.add('octave');
        key.append(h('span', { class: 'key-name', 'aria-hidden': 'true', text: noteName(note) }));
      }
      key.addEventListener('keydown', (e) => this.keyboardKey(e, note));
      this.keys.push(key);
      board.append(key);
    }
    return board;
  }

  // The octaves to show for a played key and where it lands (a landing
  // beyond the MIDI range needs no room). The window in view is kept while
  // it holds both and is no wider than they need.
  keyWindow(landing) {
    const inRange = landing >= LOWEST_NOTE && landing <= HIGHEST_NOTE;
    const low = inRange ? Math.min(this.played, landing) : this.played;
    const high = inRange ? Math.max(this.played, landing) : this.played;
    let first = Math.floor(low / 12) * 12;
    let span = Math.floor(high / 12) * 12 + 12 - first;
    // Both in one octave: the octave below joins it, so the played key has
    // neighbours on both sides.
    if (span < MIN_SPAN) {
      first = Math.max(LOWEST_NOTE, first - 12);
      span = MIN_SPAN;
    }
    const current = this.window;
    if (current && current.first <= low && high <= current.last && current.span === span) return current;
    let last = first + span;
    let start = first;
    if (last > HIGHEST_NOTE) {
      last = HIGHEST_NOTE;
      start = Math.min(first, Math.floor((HIGHEST_NOTE - span) / 12) * 12);
    }
    return { first: start, last, span };
  }

  // Shows the keys of a window; white keys share the width, black keys sit
  // over the gap between two.
  placeKeys(window) {
    if (this.window && this.window.first === window.first && this.window.last === window.last) return;
    this.window = window;
    const shown = this.keys.slice(window.first, window.last + 1);
    const whites = shown.filter((k) => k.classList.contains('white')).length;
    let whiteIndex = 0;
    for (const key of this.keys) key.hidden = true;
    for (const key of shown) {
      key.hidden = false;
      if (key.classList.contains('white')) {
        key.style.left = `${(whiteIndex * 100) / whites}%`;
        key.style.width = `${100 / whites}%`;
        whiteIndex += 1;
      } else {
        key.style.left = `${(whiteIndex * 100) / whites - 30 / whites}%`;
        key.style.width = `${60 / whites}%`;
      }
    }
    this.keyboard.dataset.first = String(window.first);
    this.keyboard.dataset.last = String(window.last);
    this.fitKeyNames();
  }

  // Octave names only where a white key has room for them.
  fitKeyNames() {
    if (!this.window) return;
    const whites = this.keys.slice(this.window.first, this.window.last + 1).filter((k) => k.classList.contains('white')).length;
    const width = this.keyboard.clientWidth;
    this.keyboard.classList.toggle('narrow', width > 0 && width / whites < NARROW_KEY_PX);
  }

  keyboardKey(e, note) {
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowDown: -1, ArrowUp: 1, PageDown: -12, PageUp: 12 };
    if (!(e.key in moves)) return;
    e.preventDefault();
    const next = Math.min(HIGHEST_NOTE, Math.max(LOWEST_NOTE, note + moves[e.key]));
    this.choose(next);
    this.keys[next].focus();
  }

  choose(note) {
    this.played = note;
    this.renderResult();
  }

  renderResult() {
    if (!this.keyboard) return; // the knobs report before the keyboard exists
    const shift = this.shift();
    const landing = this.played + shift;
    this.placeKeys(this.keyWindow(landing));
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
      : 'Off: notes pass unchanged; the knobs\u2019 shift applies once it is on';
    const from = `${noteName(this.played)} (${this.played})`;
    let to;
    if (landing < LOWEST_NOTE || landing > HIGHEST_NOTE) to = 'dropped: beyond the MIDI range';
    else if (landing === this.played) to = `${noteName(landing)}, unchanged`;
    else to = `${noteName(landing)} (${landing})`;
    clear(this.landingEl,
      h('span', { class: 'swatch played', 'aria-hidden': 'true' }), from, ' \u2192 ',
      h('span', { class: 'swatch lands', 'aria-hidden': 'true' }), to);
  }

  // Every shortcut of the panel, in one list behind the "?" button (or the
  // "?" key anywhere in the panel).
  buildHelp() {
    const rows = [
      ['Knobs', [
        ['\u2191 \u2192  \u2193 \u2190', 'a step up, down'],
        ['PgUp PgDn', 'an octave up, down'],
        ['Home End', 'lowest, highest'],
        ['Delete', 'the default (so does a double-click)'],
        ['Enter', 'type a value (or click it); Escape cancels'],
        ['Drag, wheel', 'a step a notch; Shift: finer drag'],
      ]],
      ['Switch', [['Space Enter', 'on or off']]],
      ['Keyboard', [['\u2190 \u2192', 'the played key down, up'], ['PgUp PgDn', 'an octave']]],
      ['Tabs', [['\u2190 \u2192', 'the next section']]],
      ['This list', [['?', 'show or hide'], ['Escape', 'hide']]],
    ];
    this.helpButton = h('button', {
      type: 'button', class: 'help-button', id: 'play-help-button', 'aria-label': 'Keyboard shortcuts',
      'aria-expanded': 'false', 'aria-controls': 'play-help', 'aria-keyshortcuts': '?', title: 'Keyboard shortcuts (?)',
      onclick: () => this.showHelp(!this.helpOpen()),
    }, '?');
    this.helpEl = h('div', {
      class: 'help', id: 'play-help', role: 'region', 'aria-label': 'Keyboard shortcuts', tabindex: '-1', hidden: true,
    },
      h('h2', { text: 'Keyboard shortcuts' }),
      rows.flatMap(([group, keys]) => [
        h('h3', { text: group }),
        h('dl', { class: 'shortcuts' }, keys.flatMap(([k, what]) => [h('dt', { text: k }), h('dd', { text: what })])),
      ]));
    return h('div', { class: 'help-anchor' }, this.helpButton, this.helpEl);
  }

  helpOpen() {
    return !this.helpEl.hidden;
  }

  // The opened list takes the focus, so a screen reader reads it; closing
  // it gives the focus back to where it was.
  showHelp(open) {
    if (open === this.helpOpen()) return;
    const inside = this.helpEl.contains(document.activeElement);
    this.helpEl.hidden = !open;
    this.helpButton.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) {
      this.helpReturn = document.activeElement;
      this.helpEl.focus();
    } else if (inside) {
      const back = this.helpReturn && this.helpReturn.isConnected ? this.helpReturn : this.helpButton;
      back.focus();
    }
  }
}
