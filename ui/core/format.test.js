import { describe, expect, it } from 'vitest';
import { makeFormat } from './format.js';

const shop = (currency, settings = {}) => makeFormat({ currency, timezone: 'Asia/Kolkata' }, settings);

describe('Format money', () => {
  const indian = shop('INR', { currency_format: 'indian' });
  const intl = shop('INR', { currency_format: 'international' });

  it.each([
    [indian, '1234567', false, '12,34,567.00'],
    [intl, '1234567', false, '1,234,567.00'],
    [indian, '999', false, '999.00'],
    [intl, '999', false, '999.00'],
    [indian, '1000', false, '1,000.00'],
    [indian, '123456789012', false, '1,23,45,67,89,012.00'],
    [intl, '123456789012', false, '123,456,789,012.00'],
    [indian, '-1234.5', true, '-₹1,234.50'],
    [indian, '-123456', true, '-₹1,23,456.00'],
    [intl, '0.005', false, '0.01'],
    [intl, '-0.004', true, '₹0.00'],
    [intl, undefined, false, '0.00'],
    [shop('INR'), '1234567', false, '1,234,567.00'],
    [shop('LKR'), '1234.5', true, 'Rs 1,234.50'],
    [shop('AED'), '1234.5', true, 'AED 1,234.50'],
    [shop('ZAR'), '100', true, 'R100.00'],
    [shop('JPY'), '1234.5', true, 'JPY 1,234.50'],
    [shop(undefined), '-12', true, '-12.00'],
  ])('%#: %j with sign %s is %s', (format, value, withSign, text) => {
    expect(format.money(value, withSign)).toBe(text);
  });

  it('names the currency sign and refuses text that is no number', () => {
    expect([shop('INR').sign, shop('BDT').sign, shop('JPY').sign, shop(undefined).sign]).toEqual(['₹', '৳', 'JPY', '']);
    expect(() => indian.money('12,000')).toThrow('Not a number: 12,000');
    expect(() => indian.rate('abc')).toThrow('Not a number: abc');
  });
});

describe('Format rates, quantities and cells', () => {
  const f = shop('INR', { currency_format: 'indian' });

  it.each([
    ['18', '18.00'],
    ['12.5', '12.50'],
    ['0.125', '0.125'],
    ['12.00001', '12.00'],
    ['12.34567', '12.34567'],
    ['1200', '1,200.00'],
  ])('rate of %s is %s', (value, text) => {
    expect(f.rate(value)).toBe(text);
  });

  it.each([
    ['2.500', 'kg', '2.5 Kg'],
    ['3', 'xyz', '3 xyz'],
    ['3', undefined, '3'],
    ['1.000', 'pcs', '1 Piece'],
  ])('qty of %s in %s is %s', (value, unit, text) => {
    expect(f.qty(value, unit)).toBe(text);
  });

  it.each([
    ['2025-03', 'month', 'Mar 2025'],
    ['2024-12', 'month', 'Dec 2024'],
    ['partial', 'status', 'Partial'],
    ['void', 'status', 'Void'],
    [0, 'int', '0'],
    ['Rice', 'text', 'Rice'],
    ['1234567.5', 'money', '12,34,567.50'],
    ['n/a', 'money', 'n/a'],
    ['2.500', 'qty', '2.5'],
    ['2025-03-05', 'date', '05/03/2025'],
    ['2025-03-05T18:30:00Z', 'datetime', '06/03/2025 12:00 AM'],
    ['soon', 'date', 'soon'],
    ['2025-13-45T99:00:00Z', 'datetime', '2025-13-45T99:00:00Z'],
  ])('cell of %j as %s is %j', (value, type, text) => {
    expect(f.cell(value, type)).toBe(text);
  });

  it('leaves an empty cell empty for every type', () => {
    for (const type of ['money', 'qty', 'date', 'datetime', 'month', 'status', 'int', 'text']) {
      expect([f.cell('', type), f.cell(null, type), f.cell(undefined, type)]).toEqual(['', '', '']);
    }
  });
});
