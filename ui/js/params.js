// The product's three parameters and the conversions between normalized
// values, plain values and display text. The editor talks to the controller
// in plain units ("velto.setParam" carries "value"), and hosts show the same
// text as the page, so these rules must match the plug-in's own exactly.

export const PARAMS = [
  { id: 0, path: 'tonara.on', name: 'On', min: 0, max: 1, step: 1, defaultNormalized: 1 },
  { id: 1, path: 'tonara.semitones', name: 'Semitones', min: -36, max: 36, step: 1, defaultNormalized: 0.5 },
  { id: 2, path: 'tonara.octave', name: 'Octave', min: -3, max: 3, step: 1, defaultNormalized: 0.5 },
];

export function paramByPath(path) {
  return PARAMS.find((p) => p.path === path) || null;
}

const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

// Normalized to plain: the range is mapped, then rounded to the quantum,
// which is counted from 0 rather than from the minimum.
export function toPlain(param, normalized) {
  let plain = param.min + clamp(normalized, 0, 1) * (param.max - param.min);
  if (param.step !== 0) plain = param.step * Math.floor(plain / param.step + 0.5);
  return plain === 0 ? 0 : plain; // never show "-0"
}

export function toNormalized(param, plain) {
  if (param.min === param.max) return 0;
  return clamp((plain - param.min) / (param.max - param.min), 0, 1);
}

export function defaultPlain(param) {
  return toPlain(param, param.defaultNormalized);
}

// Keeps a plain value on the parameter's range and steps.
export function quantize(param, plain) {
  return toPlain(param, toNormalized(param, plain));
}

// The host's display text: the plain value in the shortest decimal form that
// reads back to the same double, which is what JavaScript's own number to
// text conversion gives.
export function displayText(param, normalized) {
  return String(toPlain(param, normalized));
}

const MINUS = '\u2212';

export function signed(n) {
  if (n > 0) return `+${n}`;
  if (n < 0) return `${MINUS}${-n}`;
  return '0';
}

const INTERVALS = [
  'unison', 'minor second', 'major second', 'minor third', 'major third', 'perfect fourth',
  'tritone', 'perfect fifth', 'minor sixth', 'major sixth', 'minor seventh', 'major seventh',
];

// "perfect fifth", "octave", "2 octaves + major third": the size of a shift,
// without its direction.
export function intervalName(semitones) {
  const size = Math.abs(semitones);
  const octaves = Math.floor(size / 12);
  const rest = size % 12;
  if (octaves === 0) return INTERVALS[rest];
  const octaveText = octaves === 1 ? 'octave' : `${octaves} octaves`;
  return rest === 0 ? octaveText : `${octaveText} + ${INTERVALS[rest]}`;
}

// "+7 st — perfect fifth", "−12 st — octave down", "0 st — unison".
export function semitoneInterval(semitones) {
  const direction = semitones < 0 ? ' down' : '';
  return `${signed(semitones)} st \u2014 ${intervalName(semitones)}${direction}`;
}

export function octaveInterval(octaves) {
  return `${signed(octaves)} oct`;
}

const NOTE_NAMES = ['C', 'C\u266F', 'D', 'D\u266F', 'E', 'F', 'F\u266F', 'G', 'G\u266F', 'A', 'A\u266F', 'B'];

// MIDI note 60 is C4.
export function noteName(note) {
  const pc = ((note % 12) + 12) % 12;
  return `${NOTE_NAMES[pc]}${Math.floor(note / 12) - 1}`;
}

export function isBlackKey(note) {
  return [1, 3, 6, 8, 10].includes(((note % 12) + 12) % 12);
}
