// What the MIDI CC panel knows about bindings without touching the page:
// the plain-word explanations of each setting, and the checks a binding must
// pass before it goes to the plug-in.

import { paramByPath, plainRange } from './params.js';

export const CURVES = ['linear', 'exp', 'log', 's-curve'];
export const MODES = ['absolute', 'relative-signed-bit', 'relative-binary-offset', 'relative-twos-complement', 'toggle'];
export const TAKEOVERS = ['jump', 'pickup', 'scaled'];

export const MODE_LABELS = {
  absolute: 'absolute', 'relative-signed-bit': 'relative (signed bit)',
  'relative-binary-offset': 'relative (binary offset)',
  'relative-twos-complement': 'relative (two\u2019s complement)', toggle: 'toggle',
};
export const MODE_SHORT = {
  absolute: 'absolute', 'relative-signed-bit': 'rel. signed bit', 'relative-binary-offset': 'rel. offset',
  'relative-twos-complement': 'rel. 2\u2019s compl.', toggle: 'toggle',
};

// One sentence per choice, for the tooltip and the line under each menu.
export const EXPLAIN = {
  curve: {
    title: 'How the controller\u2019s travel spreads over the range',
    linear: 'Even: halfway on the controller is halfway on the range.',
    exp: 'Slow at first, quicker near the top: fine control of low values.',
    log: 'Quick at first, slower near the top: fine control of high values.',
    's-curve': 'Gentle at both ends, quicker through the middle.',
  },
  valueMode: {
    title: 'What kind of control sends the messages',
    absolute: 'A knob or fader that sends its position (most controllers).',
    'relative-signed-bit': 'An endless knob: 65 and up turn up, 1 to 63 turn down.',
    'relative-binary-offset': 'An endless knob: above 64 turns up, below 64 turns down.',
    'relative-twos-complement': 'An endless knob: 1 to 63 turn up, 127 and below turn down.',
    toggle: 'A button: each press switches between the two ends of the range.',
  },
  takeover: {
    title: 'What happens when the controller and the parameter disagree',
    jump: 'The parameter jumps to the controller at once.',
    pickup: 'Nothing moves until the controller passes the parameter\u2019s value: no jumps.',
    scaled: 'The parameter glides towards the controller as you turn it: no jumps.',
  },
};

export const CC_MAX = 127;
export const CHANNEL_MAX = 16;
// Controllers 120 to 127 are channel-mode messages (all sound off, reset,
// local control, all notes off, omni and mono/poly modes), not controls.
export const CHANNEL_MODE_FIRST = 120;

function wholeNumber(text) {
  if (text === '') return null;
  const n = Number(text);
  return Number.isInteger(n) ? n : NaN;
}

function number(text) {
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : NaN;
}

function checkCc(text, errors) {
  const cc = wholeNumber(text);
  if (cc === null) errors.cc = 'Enter a controller number from 0 to 119';
  else if (Number.isNaN(cc) || cc < 0 || cc > CC_MAX) errors.cc = 'A controller number is a whole number from 0 to 119';
  else if (cc >= CHANNEL_MODE_FIRST) errors.cc = `CC ${cc} is a channel-mode message (like all notes off); use 0 to 119`;
  return cc;
}

function checkChannel(text, errors) {
  const channel = wholeNumber(text);
  if (channel === null) return 0;
  if (Number.isNaN(channel) || channel < 0 || channel > CHANNEL_MAX) errors.channel = 'Channel is 1 to 16, or 0 for any channel';
  return channel;
}

function checkEnd(name, text, param, errors) {
  const v = number(text);
  if (v === null) return null;
  const range = param ? plainRange(param) : null;
  if (Number.isNaN(v)) errors[name] = 'Enter a number, or leave it empty for the whole range';
  else if (range && (v < range.min || v > range.max)) errors[name] = `${param.name} goes from ${range.min} to ${range.max}`;
  return v;
}

// Channel 0 answers every channel, so it overlaps any other.
export function sameController(a, b) {
  return a.cc === b.cc && (a.channel === 0 || b.channel === 0 || a.channel === b.channel);
}

// `draft` holds the form's texts (cc, channel, min, max) and its path;
// `others` the bindings that stay beside it, `params` the hello's
// descriptors. Returns the binding's numbers,
// the errors that refuse it and the warnings that only flag it, each keyed
// by field name.
export function checkBinding(draft, others, params) {
  const errors = {};
  const warnings = {};
  const param = paramByPath(params, draft.path);
  if (!param) errors.path = 'Choose a parameter';
  const cc = checkCc(draft.cc.trim(), errors);
  const channel = checkChannel(draft.channel.trim(), errors);
  const min = checkEnd('min', draft.min.trim(), param, errors);
  const max = checkEnd('max', draft.max.trim(), param, errors);
  if (!errors.min && !errors.max && min !== null && max !== null && min === max) {
    warnings.max = 'Both ends are the same: the controller will not move the parameter';
  }
  if (!errors.cc && !errors.channel) {
    const clash = others.findIndex((b) => sameController(b, { cc, channel }));
    if (clash >= 0) {
      const other = others[clash];
      const name = paramByPath(params, other.path)?.name || other.path;
      warnings.cc = `Also moves ${name} (binding ${other.number}): one controller will move both`;
    }
  }
  return { values: { cc, channel, min, max }, errors, warnings };
}

// The indexes of bindings that share their controller with another.
export function sharedControllers(bindings) {
  const shared = new Set();
  bindings.forEach((a, i) => bindings.forEach((b, j) => {
    if (i < j && sameController(a, b)) { shared.add(i); shared.add(j); }
  }));
  return shared;
}
