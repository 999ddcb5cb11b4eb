import { describe, expect, test } from 'vitest';
import { backupFileName, comparisonRows, sameValue, sizeText } from './sync.js';

describe('sameValue', () => {
  test.each([
    [10, '10.00', true],
    ['10', '10.5', false],
    [undefined, '', true],
    [null, '', true],
    [0, '', false],
    ['0', null, false],
    ['abc', 'abc', true],
    ['abc', 'ABC', false],
    [' ', '0', false],
    ['1e1', '10', true],
    ['x', 'x ', false],
  ])('%j and %j: %s', (a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
    expect(sameValue(b, a)).toBe(same);
  });
});

test('the comparison lists the differing device fields in table order, missing ones as "–"', () => {
  const conflict = {
    can_use_device: true,
    client_data: { selling_price: '10', gst_rate: '5', name: 'Tea', barcode: null, phone: '99', extra: 'x' },
    server_data: { name: 'Tea leaf', selling_price: '10.00', gst_rate: null, phone: '99' },
  };
  expect(comparisonRows(conflict)).toEqual([
    { field: 'name', label: 'Name', online: 'Tea leaf', device: 'Tea' },
    { field: 'gst_rate', label: 'GST', online: '–', device: '5' },
  ]);
  expect(comparisonRows({ ...conflict, can_use_device: false })).toEqual([]);
  expect(comparisonRows({ ...conflict, server_data: undefined }).map((r) => r.field)).toEqual(['name', 'selling_price', 'gst_rate', 'phone']);
});

test('copy sizes and local backup names', () => {
  expect(sizeText(1572864)).toBe('1.5 MB');
  expect(sizeText(0)).toBe('0.0 MB');
  expect(backupFileName('TV000142', new Date('2026-12-26T14:05:09.123Z'))).toBe('TV000142-device-2026-12-26T14-05-09Z.json');
});
