// The page's parameter rules (ui/js/params.js) in Node, no browser: the same
// rule cases the plug-in's conversions are checked against
// (tests/controller/param_descriptors_json_test.cpp), and the reading of the
// hello's descriptors.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  displayText, parseText, plainRange, quantize, readParamDescriptors, shortestText, stepSize, toNormalized, toPlain,
} from '../../ui/js/params.js';

const CASES = JSON.parse(readFileSync(new URL('../controller/param_rule_cases.json', import.meta.url), 'utf8'));

test('the page converts every rule case as the plug-in does', () => {
  const params = readParamDescriptors(CASES.descriptors);
  assert.ok(params, 'the descriptors as the plug-in writes them are readable');
  for (const [i, x, plain] of CASES.toPlain) assert.equal(toPlain(params[i], x), plain, `toPlain ${params[i].path} ${x}`);
  for (const [i, plain, x] of CASES.toNormalized) assert.equal(toNormalized(params[i], plain), x, `toNormalized ${params[i].path} ${plain}`);
  for (const [i, x, text] of CASES.displayText) assert.equal(displayText(params[i], x), text, `displayText ${params[i].path} ${x}`);
  // Typed text: refused as the plug-in refuses it, or the plain value the plug-in would take.
  for (const [i, text, plain] of CASES.parseText) {
    const x = parseText(params[i], text);
    assert.equal(x === null ? null : toPlain(params[i], x), plain, `parseText ${params[i].path} ${JSON.stringify(text)}`);
  }
});

test('numbers are written in the plug-in\'s shortest form', () => {
  for (const [value, text] of [
    [0, '0'], [-0, '-0'], [7, '7'], [-3, '-3'], [0.25, '0.25'], [0.1, '0.1'],
    [10000, '10000'], [100000, '1e+05'], [123456, '123456'], [1e15, '1e+15'],
    [0.001, '0.001'], [0.0001, '1e-04'], [0.000123, '0.000123'], [1.5e300, '1.5e+300'], [5e-324, '5e-324'],
    [12345678901234567890, '12345678901234567168'], [-2.5e-7, '-2.5e-07'],
    [NaN, 'nan'], [Infinity, 'inf'], [-Infinity, '-inf'],
  ]) assert.equal(shortestText(value), text, String(value));
});

test('a control\'s reach and step follow the descriptor\'s kind', () => {
  const [on, shift, mode, , gate, quarter, wide] = readParamDescriptors(CASES.descriptors);
  for (const [param, range, step] of [
    [on, { min: 0, max: 1 }, 1],
    [shift, { min: -36, max: 36 }, 1],
    [mode, { min: 0, max: 3 }, 1],
    [gate, { min: 0, max: 1 }, 1],
    [quarter, { min: -1, max: 2 }, 0.25],
    [wide, { min: 0, max: 1000000 }, 10000],
  ]) {
    assert.deepEqual(plainRange(param), range, param.path);
    assert.equal(stepSize(param), step, param.path);
  }
  // Off the range or between steps, a value lands on the nearest step inside.
  assert.deepEqual([40, -40, 7.4, 0.6].map((v) => quantize(shift, v)), [36, -36, 7, 1]);
  assert.deepEqual([0.3, 0.4, 9].map((v) => quantize(quarter, v)), [0.25, 0.5, 2]);
});

test('descriptors the page cannot use are refused as a whole', () => {
  const good = CASES.descriptors[1];
  const without = (name) => Object.fromEntries(Object.entries(good).filter(([k]) => k !== name));
  for (const [what, list] of [
    ['not a list', { ...good }],
    ['an empty list', []],
    ['a descriptor that is not an object', [good, 3]],
    ['no path', [without('path')]],
    ['no name', [without('name')]],
    ['a kind the page does not know', [{ ...good, kind: 'knob' }]],
    ['a kind given as its number', [{ ...good, kind: 0 }]],
    ['a range the plug-in wrote as null', [{ ...good, max: null }]],
    ['no default', [without('defaultNormalized')]],
    ['a fractional entry count', [{ ...good, valueCount: 1.5 }]],
    ['entry labels that are not texts', [{ ...CASES.descriptors[2], valueStrings: ['a', 1] }]],
    ['a path given twice', [good, { ...good, id: 2 }]],
  ]) assert.equal(readParamDescriptors(list), null, what);
  // Members it does not read are passed over; a missing "valueStrings" is none.
  const [read] = readParamDescriptors([{ ...without('valueStrings'), extra: true }]);
  assert.equal(read.valueStrings, null);
  assert.equal(read.units, 'st');
});
