import Decimal from 'decimal.js';
import { describe, expect, it } from 'vitest';
import { parseDecimal } from './decimal.js';
import { billTotals } from './gst.js';

const line = (quantity, rate, gst_rate) => ({ quantity, rate, gst_rate });
const pick = (obj, keys) => Object.fromEntries(keys.map((k) => [k, obj[k]]));

const workedLines = [line('2', '49.995', '18'), line('1.5', '120', '5'), line('3', '10', '0')];

describe('billTotals on the worked bills', () => {
  it('computes the percent-discount bill within the state, rounded, overpaid', () => {
    const t = billTotals(workedLines, {
      gst_enabled: true,
      tax_mode: 'intra',
      discount_type: 'percent',
      discount_value: '10',
      round_off: true,
      paid_amount: '500',
    });
    expect(t.lines.map((l) => pick(l, ['gross', 'discount', 'taxable', 'cgst', 'sgst', 'igst', 'tax', 'total']))).toEqual([
      { gross: '99.99', discount: '10.00', taxable: '89.99', cgst: '8.10', sgst: '8.10', igst: '0.00', tax: '16.20', total: '106.19' },
      { gross: '180.00', discount: '18.00', taxable: '162.00', cgst: '4.05', sgst: '4.05', igst: '0.00', tax: '8.10', total: '170.10' },
      { gross: '30.00', discount: '3.00', taxable: '27.00', cgst: '0.00', sgst: '0.00', igst: '0.00', tax: '0.00', total: '27.00' },
    ]);
    expect(t.lines[0]).toMatchObject({ quantity: '2.000', rate: '49.99500', gst_rate: '18.00' });
    const { lines, ...bill } = t;
    expect(bill).toEqual({
      items_count: 3,
      total_quantity: '6.500',
      subtotal: '309.99',
      discount_amount: '31.00',
      taxable_amount: '278.99',
      cgst_amount: '12.15',
      sgst_amount: '12.15',
      igst_amount: '0.00',
      tax_amount: '24.30',
      round_off: '-0.29',
      grand_total: '303.00',
      paid_amount: '303.00',
      due_amount: '0.00',
      payment_status: 'paid',
    });
  });

  it('computes the inclusive IGST bill with a fixed discount', () => {
    const t = billTotals(workedLines, {
      gst_enabled: true,
      tax_inclusive: true,
      tax_mode: 'inter',
      discount_type: 'fixed',
      discount_value: '25',
    });
    expect(t.lines.map((l) => pick(l, ['discount', 'igst', 'cgst', 'taxable', 'total']))).toEqual([
      { discount: '8.06', igst: '14.02', cgst: '0.00', taxable: '77.91', total: '91.93' },
      { discount: '14.52', igst: '7.88', cgst: '0.00', taxable: '157.60', total: '165.48' },
      { discount: '2.42', igst: '0.00', cgst: '0.00', taxable: '27.58', total: '27.58' },
    ]);
    expect(pick(t, ['discount_amount', 'taxable_amount', 'igst_amount', 'cgst_amount', 'tax_amount', 'round_off', 'grand_total', 'paid_amount', 'due_amount', 'payment_status'])).toEqual({
      discount_amount: '25.00',
      taxable_amount: '263.09',
      igst_amount: '21.90',
      cgst_amount: '0.00',
      tax_amount: '21.90',
      round_off: '0.00',
      grand_total: '284.99',
      paid_amount: '284.99',
      due_amount: '0.00',
      payment_status: 'paid',
    });
  });
});

describe('billTotals rules', () => {
  it.each([
    ['exclusive, within the state', { tax_mode: 'intra' }, '1', '5', { cgst: '0.03', sgst: '0.03', igst: '0.00', tax: '0.06', total: '1.06' }],
    ['exclusive, IGST', { tax_mode: 'inter' }, '1', '5', { cgst: '0.00', igst: '0.05', tax: '0.05', total: '1.05' }],
    ['inclusive, IGST', { tax_mode: 'inter', tax_inclusive: true }, '118', '18', { igst: '18.00', taxable: '100.00', total: '118.00' }],
    ['inclusive, within the state', { tax_inclusive: true }, '118', '18', { cgst: '9.00', sgst: '9.00', taxable: '100.00', total: '118.00' }],
    ['an unknown tax mode', { tax_mode: 'other' }, '1', '5', { cgst: '0.03', igst: '0.00' }],
  ])('%s', (_, opts, rate, gst, expected) => {
    const t = billTotals([line('1', rate, gst)], { gst_enabled: true, ...opts });
    expect(t.lines[0]).toMatchObject(expected);
  });

  it('charges nothing with GST off, whatever the GST text holds', () => {
    const t = billTotals([line('1', '118', 'not a rate'), line('2', '10', '-100')], { gst_enabled: false, tax_inclusive: true });
    expect(t.lines.map((l) => [l.gst_rate, l.tax, l.taxable, l.total])).toEqual([
      ['0.00', '0.00', '118.00', '118.00'],
      ['0.00', '0.00', '20.00', '20.00'],
    ]);
    expect(t.grand_total).toBe('138.00');
  });

  it('clamps the discount to the subtotal and to zero', () => {
    const full = billTotals(workedLines, { gst_enabled: true, discount_type: 'percent', discount_value: '100' });
    expect(pick(full, ['discount_amount', 'taxable_amount', 'tax_amount', 'grand_total', 'payment_status'])).toEqual({
      discount_amount: '309.99', taxable_amount: '0.00', tax_amount: '0.00', grand_total: '0.00', payment_status: 'paid',
    });
    expect(billTotals([line('1', '10', '0')], { discount_value: '99' }).discount_amount).toBe('10.00');
    expect(billTotals([line('1', '10', '0')], { discount_value: '-5' }).discount_amount).toBe('0.00');
    const zero = billTotals([line('1', '0', '18'), line('2', '0', '5')], { discount_value: '5' });
    expect(zero.lines.map((l) => l.discount)).toEqual(['0.00', '0.00']);
    expect(zero.discount_amount).toBe('0.00');
  });

  it.each([
    ['123.49', '123.00', '-0.49'],
    ['123.50', '124.00', '0.50'],
    ['123.00', '123.00', '0.00'],
  ])('rounds %s to %s', (rate, grand, roundOff) => {
    const t = billTotals([line('1', rate, '0')], { round_off: true });
    expect([t.grand_total, t.round_off]).toEqual([grand, roundOff]);
  });

  it.each([
    [undefined, '100.00', '0.00', 'paid'],
    [null, '100.00', '0.00', 'paid'],
    ['', '100.00', '0.00', 'paid'],
    ['0', '0.00', '100.00', 'unpaid'],
    ['40.5', '40.50', '59.50', 'partial'],
    ['250', '100.00', '0.00', 'paid'],
    ['-3', '0.00', '100.00', 'unpaid'],
  ])('a paid amount of %j', (paid, paidAmount, due, status) => {
    const t = billTotals([line('1', '100', '0')], { paid_amount: paid });
    expect([t.paid_amount, t.due_amount, t.payment_status]).toEqual([paidAmount, due, status]);
  });

  it('gives an empty bill zero everywhere, paid', () => {
    const { lines, ...t } = billTotals([], { gst_enabled: true, round_off: true, paid_amount: '0' });
    expect(lines).toEqual([]);
    expect(t.items_count).toBe(0);
    expect(t.total_quantity).toBe('0.000');
    expect(t.payment_status).toBe('paid');
    for (const k of ['subtotal', 'discount_amount', 'taxable_amount', 'tax_amount', 'round_off', 'grand_total', 'paid_amount', 'due_amount']) {
      expect(t[k]).toBe('0.00');
    }
  });

  it('fails on a text that is no number', () => {
    expect(() => billTotals([line('x', '1', '0')])).toThrow('Not a number: x');
    expect(() => billTotals([line('1', '1', '1,5')], { gst_enabled: true })).toThrow('Not a number: 1,5');
    expect(() => billTotals([], { discount_value: 'two' })).toThrow('Not a number: two');
    expect(() => billTotals([], { paid_amount: 'all' })).toThrow('Not a number: all');
  });

  it('keeps amounts exact beyond the range of a float', () => {
    const t = billTotals([line('9999999.999', '99999999999.99999', '18')], { gst_enabled: true });
    const gross = new Decimal('9999999.999').mul('99999999999.99999').toDecimalPlaces(2, Decimal.ROUND_HALF_UP);
    const half = gross.mul('0.09').toDecimalPlaces(2, Decimal.ROUND_HALF_UP);
    expect(t.lines[0].gross).toBe(gross.toFixed(2));
    expect(t.grand_total).toBe(gross.plus(half.mul(2)).toFixed(2));
  });
});

// A small seeded generator, so a failing bill can be reproduced.
function generator(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s;
  };
  const int = (n) => next() % n;
  const digits = (n) => Array.from({ length: n }, () => String(int(10))).join('');
  return { int, digits };
}

const H = (text) => parseDecimal(text, 2);

describe('billTotals over generated bills', () => {
  Decimal.set({ precision: 60, rounding: Decimal.ROUND_HALF_UP });
  const { int, digits } = generator(20240601);
  const rates = ['0', '0.25', '3', '5', '12', '18', '28', '40'];

  it('keeps its sums, shares and halves consistent on 400 bills', () => {
    for (let b = 0; b < 400; b++) {
      const lines = Array.from({ length: 1 + int(12) }, () =>
        line(`${1 + int(50)}.${digits(3)}`, int(5) === 0 ? '0' : `${int(5000)}.${digits(5)}`, rates[int(rates.length)]),
      );
      const percent = int(2) === 0;
      const opts = {
        gst_enabled: int(6) !== 0,
        tax_inclusive: int(2) === 0,
        tax_mode: int(2) === 0 ? 'inter' : 'intra',
        discount_type: percent ? 'percent' : 'fixed',
        discount_value: percent ? `${int(101)}.${digits(2)}` : `${int(3000)}.${digits(2)}`,
        round_off: int(2) === 0,
        paid_amount: int(3) === 0 ? undefined : `${int(40000)}.${digits(2)}`,
      };
      const t = billTotals(lines, opts);
      const inclusive = opts.gst_enabled && opts.tax_inclusive;
      let shares = 0n, taxable = 0n, tax = 0n, cgst = 0n, igst = 0n, subtotal = 0n;
      t.lines.forEach((l, i) => {
        // Gross checked against a general-purpose decimal library.
        const gross = new Decimal(lines[i].quantity).mul(lines[i].rate).toDecimalPlaces(2).toFixed(2);
        expect(l.gross).toBe(gross);
        const share = H(l.discount);
        expect(share >= 0n && share <= H(l.gross)).toBe(true);
        expect(l.sgst).toBe(l.cgst);
        expect(H(l.tax)).toBe(2n * H(l.cgst) + H(l.igst));
        expect(H(l.total)).toBe(H(l.taxable) + H(l.tax));
        if (inclusive) expect(H(l.total)).toBe(H(l.gross) - share);
        if (opts.tax_mode === 'inter') expect(l.cgst).toBe('0.00');
        else expect(l.igst).toBe('0.00');
        shares += share; taxable += H(l.taxable); tax += H(l.tax); cgst += H(l.cgst); igst += H(l.igst); subtotal += H(l.gross);
      });
      expect(shares).toBe(H(t.discount_amount));
      expect(H(t.discount_amount) <= subtotal).toBe(true);
      expect([H(t.subtotal), H(t.taxable_amount), H(t.tax_amount), H(t.cgst_amount), H(t.igst_amount)]).toEqual([subtotal, taxable, tax, cgst, igst]);
      expect(H(t.grand_total)).toBe(taxable + tax + H(t.round_off));
      expect(H(t.due_amount)).toBe(H(t.grand_total) - H(t.paid_amount));
      if (opts.round_off) {
        expect(H(t.grand_total) % 100n).toBe(0n);
        expect(H(t.round_off) > -50n && H(t.round_off) <= 50n).toBe(true);
      } else expect(t.round_off).toBe('0.00');
    }
  });
});
