import { describe, expect, it } from 'vitest';
import { makeFormat } from '../format.js';
import { layoutReceipt, receiptLines, wrapText } from './receipt.js';
import { business, golden, gstBill, settings } from './receipt.fixture.js';

const lines = (sale = gstBill(), { shop = business, set = settings, logo = false } = {}) =>
  receiptLines(sale, shop, set, makeFormat(shop, set), logo);
const texts = (list) => list.map((l) => (l.t === 'text' ? l.text : l.t === 'pair' ? `${l.left}|${l.right}` : l.t));

describe('wrapText', () => {
  it.each([
    ['  2 Piece x 10.00', 8, ['  2', 'Piece x', '10.00']],
    ['', 32, []],
    ['a'.repeat(70), 32, ['a'.repeat(32), 'a'.repeat(32), 'a'.repeat(6)]],
    ['  abcdefghijkl', 5, ['abcde', 'fghij', '  kl']],
    ['  abcdefg', 8, ['abcdefg']],
    ['   ', 5, ['   ']],
    ['      ', 5, []],
    ['one  two\tthree\nfour', 9, ['one two', 'three', 'four']],
    ['ab cd', 1, ['a', 'b', 'c', 'd']],
    ['long words here', 4, ['long', 'word', 's', 'here']],
    ['x abcdefgh', 4, ['x', 'abcd', 'efgh']],
    // UTF-16 units: an emoji takes two.
    ['😀😀😀', 4, ['😀😀', '😀']],
    ['₹ 12', 4, ['₹ 12']],
  ])('%j at %i', (text, width, rows) => {
    expect(wrapText(text, width)).toEqual(rows);
  });

  it.each([0, -3, 0.5, NaN, undefined])('refuses the width %s', (width) => {
    expect(() => wrapText('abc', width)).toThrow(RangeError);
  });
});

describe('layoutReceipt', () => {
  it.each([
    ['centred 9 at 32', { t: 'text', text: 'Hello Bob', align: 'center' }, 32, [' '.repeat(11) + 'Hello Bob']],
    ['centred 9 at 48', { t: 'text', text: 'Hello Bob', align: 'center' }, 48, [' '.repeat(19) + 'Hello Bob']],
    ['centred big halves the width', { t: 'text', text: 'Shop', align: 'center', big: true }, 32, ['      Shop']],
    ['left text wraps', { t: 'text', text: 'aaa bbb ccc' }, 8, ['aaa bbb', 'ccc']],
    ['rule', { t: 'rule' }, 32, ['-'.repeat(32)]],
    ['logo gives no rows', { t: 'logo' }, 32, []],
    ['pair that fits is exactly w', { t: 'pair', left: 'Subtotal', right: '800.00' }, 32, [`Subtotal${' '.repeat(18)}800.00`]],
    ['pair of exactly w - 1 content', { t: 'pair', left: 'abc', right: 'de' }, 6, ['abc de']],
    ['big TOTAL with a 10-character amount fits in 16', { t: 'pair', left: 'TOTAL', right: '₹12,345.00', big: true }, 32, ['TOTAL ₹12,345.00']],
    ['big TOTAL with a longer amount goes below', { t: 'pair', left: 'TOTAL', right: '₹1,23,456.00', big: true }, 32, ['TOTAL', '    ₹1,23,456.00']],
    ['pair whose right text is wider than w is not cut', { t: 'pair', left: 'A', right: '1234567' }, 5, ['A', '1234567']],
    ['pair left wraps before the amount', { t: 'pair', left: 'aaaa bbbb', right: '12' }, 6, ['aaaa', 'bbbb', '    12']],
  ])('%s', (_, line, width, rows) => {
    expect(layoutReceipt([line], width).map((r) => r.text)).toEqual(rows);
  });

  it('carries the flags onto every row and resets them on rules', () => {
    const rows = layoutReceipt(
      [{ t: 'text', text: 'aa bb', bold: true, big: true }, { t: 'rule' }, { t: 'pair', left: 'x', right: 'y', bold: true }],
      4,
    );
    expect(rows).toEqual([
      { text: 'aa', bold: true, big: true },
      { text: 'bb', bold: true, big: true },
      { text: '----', bold: false, big: false },
      { text: 'x  y', bold: true, big: false },
    ]);
  });
});

describe('receiptLines', () => {
  it('numbers a bill by its offline number until it has an invoice number', () => {
    const offline = texts(lines(gstBill({ invoice_number: null, offline_number: 'OFF-B1-0007' })));
    expect(offline).toContain('Bill: OFF-B1-0007');
    expect(offline.some((t) => t.startsWith('Offline no:'))).toBe(false);
    const both = lines(gstBill({ offline_number: 'OFF-B1-0007' }));
    const at = both.findIndex((l) => l.text === 'Bill: SGS-00042');
    expect(both[at]).toEqual({ t: 'text', text: 'Bill: SGS-00042', bold: true });
    expect(both[at + 1]).toEqual({ t: 'text', text: 'Offline no: OFF-B1-0007' });
  });

  it.each([
    ['two address lines, centred, inner spaces kept', { print_address: '  Shop 4,  Main Rd \r\n  Pune  ' }, ['Shop 4,  Main Rd ', '  Pune']],
    ['a lone carriage return stays inside its line', { print_address: 'a\rb' }, ['a\rb']],
    ['a blank header gives nothing', { invoice_header: '   ' }, []],
  ])('centred blocks: %s', (_, extra, expected) => {
    const set = { ...settings, ...extra };
    const shop = { ...business, address: null, mobile: null, gstin: null, name: '' };
    const got = lines(gstBill(), { shop, set });
    const rule = got.findIndex((l) => l.t === 'rule');
    expect(got.slice(0, rule).map((l) => l.text)).toEqual(expected);
    expect(got.slice(0, rule).every((l) => l.align === 'center')).toBe(true);
  });

  it('prints the settings phone, e-mail and address before the business ones', () => {
    const set = { ...settings, print_phone: '020-5555', print_email: 'a@b.in', print_address: 'Counter 2' };
    const head = texts(lines(gstBill(), { set })).slice(0, 6);
    expect(head).toEqual(['Sharma General Store', 'Counter 2', 'Ph: 020-5555', 'a@b.in', 'GSTIN: 27ABCDE1234F1Z5', 'rule']);
    const plain = texts(lines(gstBill(), { set: { ...settings, show_gst: false } })).slice(0, 5);
    expect(plain).toEqual(['Sharma General Store', '12 MG Road', 'Pune 411001', 'Ph: 9876543210', 'rule']);
  });

  it.each([
    ['name and phone', {}, 'Customer: Ravi Kumar 9812345678'],
    ['phone only', { customer_name: null }, 'Customer: 9812345678'],
    ['name only', { customer_phone: '' }, 'Customer: Ravi Kumar'],
    ['neither', { customer_name: null, customer_phone: null }, null],
  ])('customer line: %s', (_, fields, expected) => {
    const got = texts(lines(gstBill(fields))).filter((t) => t.startsWith('Customer'));
    expect(got).toEqual(expected ? [expected] : []);
  });

  it.each([
    ['GST details on', true, true, '  2 Piece x 10.00 GST 18%'],
    ['show_tax_details off', true, false, '  2 Piece x 10.00'],
    ['a bill without GST', false, true, '  2 Piece x 10.00'],
  ])('item pair: %s', (_, gst, details, left) => {
    const sale = gstBill({ gst_enabled: gst, items: [{ product_name: 'Pen', quantity: '2.000', unit: 'pcs', rate: '10.00000', gst_rate: '18.00', gross_amount: '20.00' }] });
    const got = lines(sale, { set: { ...settings, show_tax_details: details } });
    const at = got.findIndex((l) => l.text === 'Pen');
    expect(got[at + 1]).toEqual({ t: 'pair', left, right: '20.00' });
  });

  it('writes rates by the format, quantities trimmed and unknown units as their code', () => {
    const sale = gstBill({ items: [{ product_name: 'Cloth', quantity: '1.500', unit: 'yard', rate: '49.99500', gst_rate: '12.50', gross_amount: '74.99' }] });
    expect(texts(lines(sale))).toContain('  1.5 yard x 49.995 GST 12.5%|74.99');
  });

  it('lays out the totals in order with their conditions', () => {
    const totals = (fields, set = settings) => {
      const got = texts(lines(gstBill(fields), { set }));
      const from = got.findIndex((t) => t.startsWith('Subtotal'));
      return got.slice(from, got.indexOf('rule', from));
    };
    expect(totals({})).toEqual([
      'Subtotal|800.00', 'Discount (4%)|-32.00', 'CGST|19.20', 'SGST|19.20', 'Round off|-0.40', 'TOTAL|₹806.00', 'Paid (UPI)|500.00', 'Balance due|306.00',
    ]);
    expect(totals({ tax_inclusive: true, tax_mode: 'inter', igst_amount: '38.40', discount_type: 'fixed', round_off: '0.00', due_amount: '0.00' })).toEqual([
      'Subtotal (incl. GST)|800.00', 'Discount|-32.00', 'IGST|38.40', 'TOTAL|₹806.00', 'Paid (UPI)|500.00',
    ]);
    expect(totals({ gst_enabled: false, discount_amount: '0.00', round_off: '0.30' }, { ...settings, show_discount: true })).toEqual([
      'Subtotal|800.00', 'Round off|0.30', 'TOTAL|₹806.00', 'Paid (UPI)|500.00', 'Balance due|306.00',
    ]);
    expect(totals({}, { ...settings, show_discount: false })).not.toContain('Discount (4%)|-32.00');
    const total = lines().find((l) => l.left === 'TOTAL');
    expect(total).toMatchObject({ bold: true, big: true });
    expect(lines().find((l) => l.left === 'Balance due')).toMatchObject({ bold: true });
  });

  it('marks a cancelled bill and keeps the rest', () => {
    const normal = texts(lines());
    const voided = lines(gstBill({ status: 'void', void_reason: 'Wrong customer' }));
    const firstRule = voided.findIndex((l) => l.t === 'rule');
    expect(voided[firstRule + 1]).toEqual({ t: 'text', text: '*** CANCELLED ***', align: 'center', bold: true });
    expect(voided[firstRule + 2]).toEqual({ t: 'text', text: 'Wrong customer', align: 'center' });
    expect(texts(voided).filter((_, i) => i !== firstRule + 1 && i !== firstRule + 2)).toEqual(normal);
    expect(texts(lines(gstBill({ status: 'void', void_reason: null })))).toContain('*** CANCELLED ***');
  });

  it('adds the logo and footer only when asked, and survives a bill without items', () => {
    const on = { ...settings, show_logo: true, invoice_footer: 'Goods once sold\nare not taken back', invoice_terms: '' };
    expect(lines(gstBill(), { set: on, logo: true })[0]).toEqual({ t: 'logo' });
    expect(lines(gstBill(), { set: on, logo: false })[0].t).toBe('text');
    expect(lines(gstBill(), { set: { ...settings }, logo: true })[0].t).toBe('text');
    const tail = texts(lines(gstBill(), { set: on })).slice(-4);
    expect(tail).toEqual(['rule', 'Thank you! Visit again.', 'Goods once sold', 'are not taken back']);
    const noFooter = texts(lines(gstBill(), { set: { ...settings, show_footer: false } }));
    expect(noFooter.at(-1)).toBe('Balance due|306.00');
    const bare = texts(lines(gstBill({ items: undefined })));
    expect(bare.slice(bare.indexOf('rule', 8), bare.indexOf('rule', 8) + 3)).toEqual(['rule', 'rule', 'Subtotal|800.00']);
  });
});

describe('the fixture bill laid out', () => {
  it.each(['58mm', '80mm'])('%s: every row as printed, with its flags', (paper) => {
    const model = lines().map((l) => (l.t === 'pair' ? { ...l, right: l.right.replace('₹', 'Rs ') } : l));
    const rows = layoutReceipt(model, paper === '58mm' ? 32 : 48);
    const flags = (r) => (r.big ? 'B' : r.bold ? 'b' : '');
    expect(rows.map((r) => [flags(r), r.text])).toEqual(golden[paper]);
    expect(rows.every((r) => !r.big || r.bold)).toBe(true);
    expect(rows.every((r) => r.text.length <= (paper === '58mm' ? 32 : 48) / (r.big ? 2 : 1))).toBe(true);
  });
});
