import { describe, expect, it } from 'vitest';
import {
  compareDecimals,
  convertQuantity,
  convertRate,
  divRound,
  formatDecimal,
  negateDecimal,
  parseDecimal,
  parseQuantity,
  sumDecimals,
  trimDecimal,
  unitLabels,
} from './decimal.js';

describe('parseDecimal', () => {
  it.each([
    ['', 2, 0n],
    ['   ', 2, 0n],
    [undefined, 2, 0n],
    [' 7 ', 2, 700n],
    ['12.345', 2, 1235n],
    ['12.344999', 2, 1234n],
    ['-0.005', 2, -1n],
    ['-2.675', 2, -268n],
    ['.5', 0, 1n],
    ['5.', 2, 500n],
    ['2.675', 2, 268n],
    ['1e3', 2, 100000n],
    ['1.5E-2', 3, 15n],
    [12.5, 3, 12500n],
    ['123456789012345678901234567890.12', 2, 12345678901234567890123456789012n],
  ])('%j at scale %i is %s', (text, scale, expected) => {
    expect(parseDecimal(text, scale)).toBe(expected);
  });

  it.each([
    ['+5', '+5'],
    ['1,000', '1,000'],
    ['-', '-'],
    ['.', '.'],
    ['-.', '-.'],
    ['1 000', '1 000'],
    ['abc', 'abc'],
    ['e5', 'NaN'],
    ['0x1e', 'NaN'],
    ['1e21', '1e+21'],
    [' -2.5.1 ', '-2.5.1'],
  ])('%j fails naming %j', (text, shown) => {
    expect(() => parseDecimal(text, 2)).toThrow(new Error(`Not a number: ${shown}`));
  });
});

describe('formatDecimal and divRound', () => {
  it.each([
    [5n, 3, '0.005'],
    [-5n, 2, '-0.05'],
    [12n, 0, '12'],
    [0n, 2, '0.00'],
    [-123456n, 2, '-1234.56'],
  ])('formatDecimal(%s, %i) is %s', (n, scale, text) => {
    expect(formatDecimal(n, scale)).toBe(text);
  });

  it('rounds half up on the magnitude for every sign', () => {
    expect([divRound(5n, 2n), divRound(7n, 3n), divRound(8n, 3n)]).toEqual([3n, 2n, 3n]);
    expect([divRound(-5n, 2n), divRound(-7n, 3n), divRound(-8n, 3n)]).toEqual([-3n, -2n, -3n]);
    expect(divRound(5n, -2n)).toBe(-3n);
  });
});

describe('sums, comparison, negation and trimming', () => {
  it('sums items each rounded to the scale first', () => {
    expect(sumDecimals(['1.005', '1.005'])).toBe('2.02');
    expect(sumDecimals([])).toBe('0.00');
    expect(sumDecimals(['1.5', null, '-0.25'], 3)).toBe('1.250');
  });

  it.each([
    ['1.000001', '1', 0],
    [undefined, '0', 0],
    ['-1', '0', -1],
    ['2', '10', -1],
    ['10.00001', '10', 1],
  ])('compareDecimals(%j, %j) is %i', (a, b, r) => {
    expect(compareDecimals(a, b)).toBe(r);
  });

  it.each([
    ['2.5', '-2.5'],
    ['-2.5', '2.5'],
    ['0.000', '0.000'],
    ['-0.000', '0.000'],
    ['0.000004', '0.000004'],
    ['0.00001', '-0.00001'],
  ])('negateDecimal(%j) is %j', (text, r) => {
    expect(negateDecimal(text)).toBe(r);
  });

  it.each([
    ['12.300', '12.3'],
    ['12.000', '12'],
    ['0.000', '0'],
    ['1200', '1200'],
    [undefined, ''],
    [2.5, '2.5'],
  ])('trimDecimal(%j) is %j', (text, r) => {
    expect(trimDecimal(text)).toBe(r);
  });
});

describe('units', () => {
  it('lists the ten units in drop-down order', () => {
    expect(Object.keys(unitLabels)).toEqual(['pcs', 'kg', 'g', 'l', 'ml', 'box', 'pack', 'dozen', 'm', 'other']);
  });

  it.each([
    ['500', 'g', 'kg', '0.500'],
    ['1.5', 'kg', 'g', '1500.000'],
    ['0.4', 'g', 'kg', '0.000'],
    ['0.5', 'g', 'kg', '0.001'],
    ['2', 'kg', 'pcs', '2.000'],
    ['2', 'kg', 'l', '2.000'],
    ['250', 'ml', 'l', '0.250'],
    ['-1', 'kg', 'g', '-1000.000'],
    ['-0.5', 'g', 'kg', '-0.001'],
    ['3', 'xyz', 'xyz', '3.000'],
  ])('convertQuantity(%s, %s → %s) is %s', (q, from, to, r) => {
    expect(convertQuantity(q, from, to)).toBe(r);
  });

  it.each([
    ['100', 'kg', 'g', '0.1'],
    ['33.33333', 'kg', 'g', '0.03333'],
    ['0.25', 'g', 'kg', '250'],
    ['', 'kg', 'g', ''],
    ['100', 'kg', 'box', '100'],
    ['100.500', 'kg', 'kg', '100.500'],
  ])('convertRate(%j, %s → %s) is %j', (rate, from, to, r) => {
    expect(convertRate(rate, from, to)).toBe(r);
  });

  it('refuses a rate that is no number only when it converts', () => {
    expect(() => convertRate('abc', 'kg', 'g')).toThrow('Not a number: abc');
    expect(convertRate('abc', 'kg', 'box')).toBe('abc');
  });

  it.each([
    ['500 g', 'kg', '0.5'],
    ['1.5 Kgs', 'g', '1500'],
    ['250ML', 'l', '0.25'],
    ['2 ltr', 'ml', '2000'],
    ['500 g', 'pcs', '500'],
    ['500 g', 'l', '500'],
    ['2 cups', 'kg', '2'],
    ['2 grams', 'g', '2'],
    [' 2 ', 'kg', '2'],
    ['abc', 'kg', 'abc'],
    ['5. kg', 'g', '5. kg'],
    ['constructor', 'kg', 'constructor'],
    ['1 constructor', 'kg', '1'],
  ])('parseQuantity(%j) on a line in %s is %j', (text, unit, r) => {
    expect(parseQuantity(text, unit)).toBe(r);
  });
});
