import { describe, expect, it } from 'vitest';
import { readSetting, readSettings, settingKeys } from './settings.js';

describe('settings keys', () => {
  it.each([
    ['print_copies', undefined, 1],
    ['print_copies', 7, 5],
    ['print_copies', 0, 1],
    ['print_copies', -2, 1],
    ['print_copies', 'many', 1],
    ['print_copies', '3', 3],
    ['print_copies', 2.6, 2],
    ['print_copies', Number.NaN, 1],
    ['tax_mode', 'inter', 'inter'],
    ['tax_mode', 'export', 'intra'],
    ['tax_mode', undefined, 'intra'],
    ['customer_requirement', undefined, 'phone'],
    ['customer_requirement', 'optional', 'optional'],
    ['customer_requirement', 'phone_name', 'phone_name'],
    ['customer_requirement', 'none', 'phone'],
    ['scanner_suffix', undefined, 'enter'],
    ['scanner_suffix', 'none', 'none'],
    ['scanner_suffix', 'space', 'enter'],
    ['gst_enabled', undefined, false],
    ['gst_enabled', 'true', false],
    ['gst_enabled', true, true],
    ['allow_negative_stock', undefined, false],
    ['default_gst_rate', undefined, null],
    ['default_gst_rate', '18', '18'],
    ['default_gst_rate', 5, '5'],
    ['default_gst_rate', 'abc', null],
    ['default_discount', null, null],
    ['default_discount', '2.50', '2.50'],
    ['default_discount_type', 'percent', 'percent'],
    ['default_discount_type', 'flat', 'fixed'],
    ['default_unit', 'kg', 'kg'],
    ['default_unit', 'tonne', 'pcs'],
    ['date_format', 'DD MMM YYYY', 'DD MMM YYYY'],
    ['date_format', 'D/M/Y', 'DD/MM/YYYY'],
    ['currency_format', 'indian', 'indian'],
    ['currency_format', undefined, 'international'],
    ['printer_format', 'a4', 'a4'],
    ['printer_format', '80mm', '80mm'],
    ['printer_format', 'letter', '58mm'],
    ['invoice_header', null, ''],
    ['next_invoice', { next_number: 4, example: 'INV-00004' }, { next_number: 4, example: 'INV-00004' }],
    ['next_invoice', undefined, null],
  ])('%s of %j reads as %j', (name, value, expected) => {
    expect(readSetting(value === undefined ? {} : { [name]: value }, name)).toEqual(expected);
  });

  it('prints the shop own contact details when the printed ones are empty', () => {
    const business = { mobile: '98450 12345', email: 'shop@example.in', address: '12 MG Road' };
    expect(readSetting({ print_phone: '' }, 'print_phone', business)).toBe('98450 12345');
    expect(readSetting({ print_phone: '080 2222' }, 'print_phone', business)).toBe('080 2222');
    expect(readSetting({}, 'print_email', business)).toBe('shop@example.in');
    expect(readSetting({}, 'print_address', business)).toBe('12 MG Road');
    expect(readSetting({}, 'print_address')).toBe('');
  });

  it('reads every key of a missing profile without writing into it', () => {
    const settings = Object.freeze({});
    const all = readSettings(settings);
    expect(Object.keys(all)).toEqual(Object.keys(settingKeys).filter((k) => k !== 'next_number'));
    expect(all).toMatchObject({ gst_enabled: false, print_copies: 1, date_format: 'DD/MM/YYYY', scanner_suffix: 'enter' });
    expect(readSetting(null, 'round_off')).toBe(false);
    expect(readSetting({ constructor: 1 }, 'constructor')).toBeUndefined();
  });
});
