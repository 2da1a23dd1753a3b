// Words for shifts and notes: interval names, signed numbers, note names.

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
