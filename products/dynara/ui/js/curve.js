// Dynara's velocity curve as the page draws it: the kernel's rule
// (products/dynara/dynara_kernel.h) in MIDI velocities, rounded as the
// plug-in rounds what it sends.

const CURVE_OCTAVES = 2; // at +100 % the exponent is 1/4, at -100 % it is 4

// The exponent of a curve setting in percent, clamped to [-100, 100].
export function exponentOf(curvePercent) {
  const c = Math.min(100, Math.max(-100, curvePercent));
  return 2 ** (-CURVE_OCTAVES * c / 100);
}

// The velocity range a note-on is held in: a ceiling below the floor counts
// as the floor.
export function heldRange(floor, ceiling) {
  const low = Math.min(127, Math.max(1, Math.round(floor)));
  const high = Math.max(low, Math.min(127, Math.max(1, Math.round(ceiling))));
  return { low, high };
}

// The curve before rounding, velocity in and out as 0..127 numbers.
export function curvedLevel(velocity, { on, curve, floor, ceiling }) {
  if (!on) return velocity;
  const { low, high } = heldRange(floor, ceiling);
  const v = velocity / 127;
  const shaped = v > 0 ? 127 * v ** exponentOf(curve) : 0;
  return Math.min(high, Math.max(low, shaped));
}

// The MIDI velocity a note-on of `velocity` (1..127) leaves with: halves
// round away from zero, as the plug-in's output does.
export function curvedVelocity(velocity, setting) {
  return Math.round(curvedLevel(velocity, setting));
}
