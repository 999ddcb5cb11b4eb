import { describe, expect, it } from 'vitest';
import { uiText } from './text.js';

describe('uiText', () => {
  it.each([
    ['{n} bills', { n: 1 }, '1 bill'],
    ['{n} bills', { n: 2 }, '2 bills'],
    ['{n} bills', { n: '1' }, '1 bill'],
    ['{n} bills', { n: 0 }, '0 bills'],
    ['{n} bills', { n: true }, 'true bills'],
    ['{n} records waiting to sync', { n: 1 }, '1 record waiting to sync'],
    ['{n} rows, then {n} rows', { n: 1 }, '1 row, then 1 rows'],
    ['{n} billsx', { n: 1 }, '1 billsx'],
    ['Added {name}', undefined, 'Added {name}'],
    ['Added {name}', { name: null }, 'Added {name}'],
    ['Added {name}', { other: 'x' }, 'Added {name}'],
    ['{a}/{b}/{c_1}', { a: 0, b: false, c_1: 'z' }, '0/false/z'],
    ['{constructor} {toString}', {}, '{constructor} {toString}'],
    ['{ name } {na-me}', { name: 'x' }, '{ name } {na-me}'],
  ])('%j with %j', (template, params, expected) => {
    expect(uiText(template, params)).toBe(expected);
  });
});
