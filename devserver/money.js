// The server's own money arithmetic, on decimal.js: it must not share the
// device's code, so that a fault there shows up as a disagreement between
// the two instead of being repeated here. Written from the rules: amounts at
// 2 decimals, quantities at 3, rates at 5, GST percentages at 2, every
// rounding half up on the magnitude (a negative value rounds away from zero).

import Decimal from 'decimal.js';

const D = Decimal.clone({ precision: 200, rounding: Decimal.ROUND_HALF_UP, toExpNeg: -100, toExpPos: 100 });
const PLAIN = /^-?(\d+\.?\d*|\.\d+)$/;

// A decimal from text or a number, rounded to `scale` places; empty counts as
// 0; anything else that is no plain or exponent number is refused.
export function dec(value, scale) {
  const text = value == null ? '' : String(value).trim();
  if (text === '') return new D(0);
  if (!PLAIN.test(text) && !/^[+-]?(\d+\.?\d*|\.\d+)e[+-]?\d+$/i.test(text)) throw new Error(`Not a number: ${text}`);
  return new D(text).toDecimalPlaces(scale, D.ROUND_HALF_UP);
}

const fixed = (value, scale) => {
  const text = value.toFixed(scale);
  // decimal.js writes a negative zero as "-0.00".
  return /^-0\.?0*$/.test(text) ? text.slice(1) : text;
};

export function sum(list, scale = 2) {
  return fixed(list.reduce((total, item) => total.plus(dec(item, scale)), new D(0)), scale);
}

// -1, 0 or 1, compared at 5 decimals.
export function compare(a, b) {
  return dec(a, 5).comparedTo(dec(b, 5));
}

export function negate(value, scale = 3) {
  return fixed(dec(value, scale).negated(), scale);
}

export function minus(a, b, scale = 2) {
  return fixed(dec(a, scale).minus(dec(b, scale)), scale);
}

export const units = Object.freeze({
  pcs: 'Piece', kg: 'Kg', g: 'Gram', l: 'Litre', ml: 'Ml', box: 'Box', pack: 'Pack', dozen: 'Dozen', m: 'Metre', other: 'Other',
});

// Grams and kilograms, millilitres and litres convert into each other.
const inSmallest = { kg: ['weight', 1000], g: ['weight', 1], l: ['volume', 1000], ml: ['volume', 1] };

export function convert(quantity, from, to) {
  const q = dec(quantity, 3);
  const a = inSmallest[from];
  const b = inSmallest[to];
  if (from === to || !a || !b || a[0] !== b[0]) return fixed(q, 3);
  return fixed(q.times(a[1]).dividedBy(b[1]), 3);
}

const cents = (value) => value.toDecimalPlaces(2, D.ROUND_HALF_UP);

// A bill's money: each line's gross, its share of the bill discount (spread
// by cumulative rounding), its GST (CGST and SGST, each half rounded on its
// own, or IGST; taken out of the price when prices include GST), the total
// with the optional rounding to whole units, the amount paid and the balance.
export function billTotals(lines, options = {}) {
  const gstOn = options.gst_enabled === true;
  const inclusive = gstOn && options.tax_inclusive === true;
  const igst = options.tax_mode === 'inter';

  const rows = lines.map((line) => {
    const quantity = dec(line.quantity, 3);
    const rate = dec(line.rate, 5);
    const gst = gstOn ? dec(line.gst_rate, 2) : new D(0);
    return { quantity, rate, gst, gross: cents(quantity.times(rate)) };
  });
  const subtotal = rows.reduce((total, row) => total.plus(row.gross), new D(0));

  const value = dec(options.discount_value, 2);
  let discount = options.discount_type === 'percent' ? cents(subtotal.times(value).dividedBy(100)) : value;
  discount = D.max(new D(0), D.min(discount, subtotal));

  let running = new D(0);
  let given = new D(0);
  const sums = { taxable: new D(0), cgst: new D(0), igst: new D(0), tax: new D(0) };
  const out = rows.map((row) => {
    running = running.plus(row.gross);
    const target = subtotal.isZero() ? new D(0) : cents(discount.times(running).dividedBy(subtotal));
    const share = target.minus(given);
    given = target;
    const base = row.gross.minus(share);
    // GST of a price that includes it: base · g / (100 + g).
    const part = base.times(row.gst).dividedBy(inclusive ? row.gst.plus(100) : 100);
    const lineIgst = igst ? cents(part) : new D(0);
    const lineCgst = igst ? new D(0) : cents(part.dividedBy(2));
    const tax = lineCgst.times(2).plus(lineIgst);
    const taxable = inclusive ? base.minus(tax) : base;
    sums.taxable = sums.taxable.plus(taxable);
    sums.cgst = sums.cgst.plus(lineCgst);
    sums.igst = sums.igst.plus(lineIgst);
    sums.tax = sums.tax.plus(tax);
    return {
      quantity: fixed(row.quantity, 3),
      rate: fixed(row.rate, 5),
      gross: fixed(row.gross, 2),
      gst_rate: fixed(row.gst, 2),
      discount: fixed(share, 2),
      taxable: fixed(taxable, 2),
      cgst: fixed(lineCgst, 2),
      sgst: fixed(lineCgst, 2),
      igst: fixed(lineIgst, 2),
      tax: fixed(tax, 2),
      total: fixed(taxable.plus(tax), 2),
    };
  });

  const before = sums.taxable.plus(sums.tax);
  const grand = options.round_off === true ? before.toDecimalPlaces(0, D.ROUND_HALF_UP) : before;
  const typed = options.paid_amount;
  let paid = typed == null || typed === '' ? grand : dec(typed, 2);
  paid = D.max(new D(0), D.min(paid, grand));

  return {
    lines: out,
    items_count: out.length,
    total_quantity: fixed(rows.reduce((total, row) => total.plus(row.quantity), new D(0)), 3),
    subtotal: fixed(subtotal, 2),
    discount_amount: fixed(discount, 2),
    taxable_amount: fixed(sums.taxable, 2),
    cgst_amount: fixed(sums.cgst, 2),
    sgst_amount: fixed(sums.cgst, 2),
    igst_amount: fixed(sums.igst, 2),
    tax_amount: fixed(sums.tax, 2),
    round_off: fixed(grand.minus(before), 2),
    grand_total: fixed(grand, 2),
    paid_amount: fixed(paid, 2),
    due_amount: fixed(grand.minus(paid), 2),
    payment_status: paid.gte(grand) ? 'paid' : paid.gt(0) ? 'partial' : 'unpaid',
  };
}
