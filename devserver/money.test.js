// The server's bill money, from its own code: the worked bills of the rules,
// and the same answers as the device's computation on many generated bills,
// so that a fault on either side shows as a disagreement.
import { describe, expect, test } from 'vitest';

import { billTotals as deviceTotals } from '../ui/core/gst.js';
import { billTotals, compare, convert, sum } from './money.js';

const line = (quantity, rate, gst_rate) => ({ quantity, rate, gst_rate });
const worked = [line('2', '49.995', '18'), line('1.5', '120', '5'), line('3', '10', '0')];
const pick = (object, keys) => Object.fromEntries(keys.map((key) => [key, object[key]]));

describe('bill money on the server', () => {
  test.each([
    ['CGST and SGST, 5 % without GST in the price', [line('1', '1.00', '5')], { gst_enabled: true }, { cgst_amount: '0.03', tax_amount: '0.06', grand_total: '1.06' }],
    ['IGST, 5 % without GST in the price', [line('1', '1.00', '5')], { gst_enabled: true, tax_mode: 'inter' }, { igst_amount: '0.05', grand_total: '1.05' }],
    ['IGST, 18 % inside the price', [line('1', '118.00', '18')], { gst_enabled: true, tax_inclusive: true, tax_mode: 'inter' }, { igst_amount: '18.00', taxable_amount: '100.00', grand_total: '118.00' }],
    ['CGST and SGST, 18 % inside the price', [line('1', '118.00', '18')], { gst_enabled: true, tax_inclusive: true }, { cgst_amount: '9.00', sgst_amount: '9.00', grand_total: '118.00' }],
    [
      'the worked bill: 10 % off, rounded, overpaid',
      worked,
      { gst_enabled: true, discount_type: 'percent', discount_value: '10', round_off: true, paid_amount: '500' },
      { subtotal: '309.99', discount_amount: '31.00', taxable_amount: '278.99', tax_amount: '24.30', round_off: '-0.29', grand_total: '303.00', paid_amount: '303.00', due_amount: '0.00', payment_status: 'paid', total_quantity: '6.500', items_count: 3 },
    ],
    [
      'the worked bill: GST inside, IGST, 25 off',
      worked,
      { gst_enabled: true, tax_inclusive: true, tax_mode: 'inter', discount_value: '25' },
      { taxable_amount: '263.09', tax_amount: '21.90', grand_total: '284.99' },
    ],
    ['100 % off', worked, { gst_enabled: true, discount_type: 'percent', discount_value: '100' }, { discount_amount: '309.99', tax_amount: '0.00', grand_total: '0.00', payment_status: 'paid' }],
    ['a discount above the subtotal', [line('1', '5', '0')], { discount_value: '9' }, { discount_amount: '5.00', grand_total: '0.00' }],
    ['rounding down to whole units', [line('1', '123.49', '0')], { round_off: true }, { round_off: '-0.49', grand_total: '123.00' }],
    ['rounding up to whole units', [line('1', '123.50', '0')], { round_off: true }, { round_off: '0.50', grand_total: '124.00' }],
    ['nothing paid', [line('1', '10', '0')], { paid_amount: '0' }, { due_amount: '10.00', payment_status: 'unpaid' }],
    ['part paid', [line('1', '10', '0')], { paid_amount: '4' }, { due_amount: '6.00', payment_status: 'partial' }],
    ['GST off: the GST text is not read', [line('1', '10', 'abc')], { tax_inclusive: true }, { tax_amount: '0.00', grand_total: '10.00' }],
    ['no lines', [], {}, { items_count: 0, subtotal: '0.00', total_quantity: '0.000', grand_total: '0.00', payment_status: 'paid' }],
  ])('%s', (_, lines, options, expected) => {
    expect(pick(billTotals(lines, options), Object.keys(expected))).toEqual(expected);
  });

  test('the worked bills line by line', () => {
    const percent = billTotals(worked, { gst_enabled: true, discount_type: 'percent', discount_value: '10', round_off: true });
    expect(percent.lines.map((l) => [l.gross, l.discount, l.taxable, l.cgst, l.sgst, l.total])).toEqual([
      ['99.99', '10.00', '89.99', '8.10', '8.10', '106.19'],
      ['180.00', '18.00', '162.00', '4.05', '4.05', '170.10'],
      ['30.00', '3.00', '27.00', '0.00', '0.00', '27.00'],
    ]);
    const inside = billTotals(worked, { gst_enabled: true, tax_inclusive: true, tax_mode: 'inter', discount_value: '25' });
    expect(inside.lines.map((l) => [l.discount, l.igst, l.total])).toEqual([
      ['8.06', '14.02', '91.93'],
      ['14.52', '7.88', '165.48'],
      ['2.42', '0.00', '27.58'],
    ]);
    expect(inside.lines[0]).toMatchObject({ quantity: '2.000', rate: '49.99500', gst_rate: '18.00' });
  });

  test.each([
    [() => sum(['1.005', '-2.675'], 2), '-1.67'],
    [() => sum(['-0.004'], 2), '0.00'],
    [() => sum(['2.5', '1e2'], 3), '102.500'],
    [() => compare('1.000004', '1'), 0],
    [() => compare('1.00001', '1'), 1],
    [() => convert('500', 'g', 'kg'), '0.500'],
    [() => convert('1.5', 'l', 'ml'), '1500.000'],
    [() => convert('2', 'kg', 'l'), '2.000'],
    [() => billTotals([line('x', '1', '0')]), 'Not a number: x'],
  ])('arithmetic: %s', (run, expected) => {
    let got;
    try {
      got = run();
    } catch (error) {
      got = error.message;
    }
    expect(got).toBe(expected);
  });

  test('agrees with the device on generated bills', () => {
    let state = 0x7a11;
    const random = () => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state / 2147483648;
    };
    const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
    const digits = (whole, places) => `${int(0, 10 ** whole - 1)}.${String(int(0, 10 ** places - 1)).padStart(places, '0')}`;
    const gsts = ['0', '0.25', '3', '5', '12', '18', '28', '12.5'];
    const differ = [];
    for (let n = 0; n < 3000; n += 1) {
      const lines = Array.from({ length: int(0, 6) }, () => line(digits(int(1, 4), int(0, 4)), digits(int(1, 6), int(0, 6)), gsts[int(0, gsts.length - 1)]));
      const options = {
        gst_enabled: random() < 0.7,
        tax_inclusive: random() < 0.5,
        tax_mode: random() < 0.3 ? 'inter' : 'intra',
        discount_type: random() < 0.5 ? 'percent' : 'fixed',
        discount_value: random() < 0.3 ? '' : digits(2, int(0, 3)),
        round_off: random() < 0.5,
        paid_amount: random() < 0.4 ? null : digits(int(1, 5), 2),
      };
      const server = billTotals(lines, options);
      const device = deviceTotals(lines, options);
      if (JSON.stringify(server) !== JSON.stringify(device)) differ.push({ lines, options });
    }
    expect(differ.slice(0, 3)).toEqual([]);
  });
});
