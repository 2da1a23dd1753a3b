// Parameter rules driven by the descriptors the plug-in sends in its hello
// ("paramDescriptors"): normalized to plain and back, and the display text.
// The page holds no parameter table of its own; these functions follow the
// plug-in's conversions step for step, so the page shows what a host shows
// and sends ("velto.setParam" carries plain units) what the plug-in expects.

const KINDS = ['continuous', 'list', 'toggle'];

const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// clamp as the plug-in's std::clamp does it: NaN passes, and a -0 inside the
// range stays -0 (Math.min/max would turn it into 0).
const clamp = (x, lo, hi) => {
  if (x < lo) return lo;
  if (hi < x) return hi;
  return x;
};

// One descriptor of the hello, checked and kept with the members the rules
// read; null when it cannot be used.
function readDescriptor(d) {
  if (d === null || typeof d !== 'object' || Array.isArray(d)) return null;
  const numbers = ['id', 'min', 'max', 'step', 'defaultNormalized', 'valueCount'];
  if (!numbers.every((n) => isFiniteNumber(d[n]))) return null;
  if (typeof d.path !== 'string' || typeof d.name !== 'string' || !KINDS.includes(d.kind)) return null;
  if (!Number.isInteger(d.valueCount)) return null;
  const strings = d.valueStrings === null || d.valueStrings === undefined ? null : d.valueStrings;
  if (strings !== null && !(Array.isArray(strings) && strings.every((s) => typeof s === 'string'))) return null;
  return Object.freeze({
    id: d.id, path: d.path, name: d.name, kind: d.kind,
    min: d.min, max: d.max, step: d.step, defaultNormalized: d.defaultNormalized,
    units: typeof d.units === 'string' ? d.units : '',
    valueCount: d.valueCount, valueStrings: strings ? Object.freeze(strings.slice()) : null,
  });
}

// The hello's descriptor list, or null when it is missing, empty, holds an
// unusable descriptor or names a path twice.
export function readParamDescriptors(list) {
  if (!Array.isArray(list) || list.length === 0) return null;
  const params = list.map(readDescriptor);
  if (params.some((p) => p === null)) return null;
  if (new Set(params.map((p) => p.path)).size !== params.length) return null;
  return Object.freeze(params);
}

export function paramByPath(params, path) {
  return params.find((p) => p.path === path) || null;
}

// Index of a list entry for a normalized value.
function listIndex(param, x) {
  const n = param.valueCount - 1;
  return clamp(Math.floor(n * x + 0.5), 0, Math.max(n, 0));
}

// Normalized to plain. A continuous value is mapped onto the range, then
// rounded to the quantum, which is counted from 0 rather than from the minimum.
export function toPlain(param, x) {
  if (param.kind === 'list') return listIndex(param, x);
  if (param.kind === 'toggle') return x >= 0.5 ? 1 : 0;
  let plain = param.min + clamp(x, 0, 1) * (param.max - param.min);
  if (param.step !== 0) plain = param.step * Math.floor(plain / param.step + 0.5);
  return plain;
}

// Plain to normalized, clamped to [0, 1]; not quantized.
export function toNormalized(param, plain) {
  if (param.kind === 'list') {
    const n = param.valueCount - 1;
    return n > 0 ? clamp(plain, 0, n) / n : 0;
  }
  if (param.kind === 'toggle') return plain === 0 ? 0 : 1;
  if (param.min === param.max) return 0;
  return clamp((plain - param.min) / (param.max - param.min), 0, 1);
}

// The plain values a control can reach, lowest first.
export function plainRange(param) {
  if (param.kind === 'list') return { min: 0, max: Math.max(param.valueCount - 1, 0) };
  if (param.kind === 'toggle') return { min: 0, max: 1 };
  return param.min <= param.max ? { min: param.min, max: param.max } : { min: param.max, max: param.min };
}

// One step of a control in plain units: an entry, the quantum, or a
// hundredth of the range for an unquantized parameter.
export function stepSize(param) {
  if (param.kind !== 'continuous') return 1;
  if (param.step !== 0) return Math.abs(param.step);
  const { min, max } = plainRange(param);
  return (max - min) / 100;
}

export function defaultPlain(param) {
  return toPlain(param, param.defaultNormalized);
}

// Keeps a plain value on the parameter's range and steps.
export function quantize(param, plain) {
  return toPlain(param, toNormalized(param, plain));
}

// The number at the start of a text, read as the plug-in's C library reads
// it (strtod in the "C" locale): leading white space, a sign, a decimal or
// hexadecimal number with its exponent, or "inf"/"nan"; whatever follows is
// passed over. null when the text does not start with a number.
export function readLeadingNumber(text) {
  const s = text.replace(/^[ \t\n\v\f\r]+/, '');
  const word = /^([+-]?)(inf(inity)?|nan(\([0-9A-Za-z_]*\))?)/i.exec(s);
  if (word) return /^n/i.test(word[2]) ? NaN : (word[1] === '-' ? -Infinity : Infinity);
  const hex = /^([+-]?)0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP]([+-]?\d+))?/.exec(s);
  if (hex) {
    const [whole, fraction = ''] = hex[2].split('.');
    const digits = `${whole}${fraction}` || '0';
    const value = parseInt(digits, 16) * 2 ** ((hex[3] ? Number(hex[3]) : 0) - 4 * fraction.length);
    return hex[1] === '-' ? -value : value;
  }
  const decimal = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(s);
  return decimal ? Number(decimal[0]) : null;
}

// Text typed for a parameter, read as the plug-in's fromString reads it: the
// toggle's words, a list's labels, else the leading number as a plain value,
// clamped to the range (not yet snapped to a step). The normalized value, or
// null when the plug-in would refuse the text.
export function parseText(param, text) {
  // The plug-in sees at most 255 characters, cut at a NUL, outside ASCII as '?'.
  const ascii = text.split('\0')[0].slice(0, 255).replace(/[^\x00-\x7f]/g, '?');
  if (param.kind === 'toggle') {
    if (ascii === 'on' || ascii === 'true') return 1;
    if (ascii === 'off' || ascii === 'false') return 0;
  }
  if (param.kind === 'list' && param.valueStrings !== null) {
    const index = param.valueStrings.indexOf(ascii);
    if (index >= 0) return param.valueCount > 1 ? index / (param.valueCount - 1) : 0;
  }
  const value = readLeadingNumber(ascii);
  if (value === null || !Number.isFinite(value)) return null;
  if (param.kind === 'list') {
    if (param.valueCount < 2) return 0;
    return clamp(value, 0, param.valueCount - 1) / (param.valueCount - 1);
  }
  if (param.kind === 'toggle') return value === 0 ? 0 : 1;
  if (param.min === param.max) return 0;
  return clamp((value - param.min) / (param.max - param.min), 0, 1);
}

// The shortest decimal text that reads back to the same double, laid out as
// the plug-in's C++ formatter (std::to_chars) lays it out: fixed or
// scientific, whichever is shorter (fixed on a tie), the exponent signed and
// of at least two digits ("1e+05", "1e-04"), a whole number beyond 2^53
// written with its exact digits.
export function shortestText(v) {
  if (Number.isNaN(v)) return 'nan';
  if (v === Infinity) return 'inf';
  if (v === -Infinity) return '-inf';
  const sign = v < 0 || Object.is(v, -0) ? '-' : '';
  const a = Math.abs(v);
  if (a === 0) return `${sign}0`;
  const [mantissa, exponentText] = a.toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const e = Number(exponentText);
  const e2 = String(Math.abs(e)).padStart(2, '0');
  const scientific = `${digits[0]}${digits.length > 1 ? `.${digits.slice(1)}` : ''}e${e < 0 ? '-' : '+'}${e2}`;
  let fixed;
  if (e >= digits.length - 1) fixed = Number.isSafeInteger(a) ? String(a) : BigInt(a).toString();
  else if (e >= 0) fixed = `${digits.slice(0, e + 1)}.${digits.slice(e + 1)}`;
  else fixed = `0.${'0'.repeat(-e - 1)}${digits}`;
  return sign + (fixed.length <= scientific.length ? fixed : scientific);
}

// The host's display text of a normalized value.
export function displayText(param, x) {
  if (param.kind === 'toggle') return x >= 0.5 ? 'on' : 'off';
  if (param.kind === 'list') {
    const index = listIndex(param, x);
    if (param.valueStrings === null) return shortestText(index);
    if (index < 0 || index > param.valueCount - 1) return '';
    return param.valueStrings[index] ?? '';
  }
  return shortestText(toPlain(param, x));
}
