// The one computation of a bill's money: line amounts, the bill discount and
// its spread, GST (CGST + SGST or IGST, prices with or without GST), rounding
// to whole units, the amount paid and the balance. Every value is a scaled
// BigInt (amounts in hundredths, quantities at 3, rates at 5, GST % at 2) and
// every rounding is half up.

import { divRound, formatDecimal, parseDecimal } from './decimal.js';

const money = (n) => formatDecimal(n, 2);

export function billTotals(lines, options = {}) {
  const opts = options ?? {};
  const gstOn = opts.gst_enabled === true;
  const inclusive = gstOn && opts.tax_inclusive === true;
  const igstCharged = opts.tax_mode === 'inter';

  const parsed = [];
  let subtotal = 0n;
  let totalQuantity = 0n;
  for (const line of lines) {
    const q = parseDecimal(line.quantity, 3);
    const r = parseDecimal(line.rate, 5);
    // With GST off the line's text is not read at all.
    const g = gstOn ? parseDecimal(line.gst_rate, 2) : 0n;
    const gross = divRound(q * r, 1000000n);
    parsed.push({ q, r, g, gross });
    subtotal += gross;
    totalQuantity += q;
  }

  const v = parseDecimal(opts.discount_value, 2);
  let discount = opts.discount_type === 'percent' ? divRound(subtotal * v, 10000n) : v;
  if (discount > subtotal) discount = subtotal;
  if (discount < 0n) discount = 0n;

  // Cumulative rounding: each share is the rounded running target minus what
  // was already handed out, so the shares add up to the discount exactly.
  let runningGross = 0n;
  let given = 0n;
  let taxableSum = 0n;
  let cgstSum = 0n;
  let igstSum = 0n;
  let taxSum = 0n;
  const out = [];
  for (const { q, r, g, gross } of parsed) {
    runningGross += gross;
    const target = subtotal === 0n ? 0n : divRound(discount * runningGross, subtotal);
    const share = target - given;
    given = target;
    const base = gross - share;

    const divisor = inclusive ? 10000n + g : 10000n;
    let cgst = 0n;
    let igst = 0n;
    if (igstCharged) igst = divRound(base * g, divisor);
    else cgst = divRound(base * g, 2n * divisor); // each half rounded by itself
    const tax = 2n * cgst + igst;
    const taxable = inclusive ? base - tax : base;

    taxableSum += taxable;
    cgstSum += cgst;
    igstSum += igst;
    taxSum += tax;
    out.push({
      quantity: formatDecimal(q, 3),
      rate: formatDecimal(r, 5),
      gross: money(gross),
      gst_rate: money(g),
      discount: money(share),
      taxable: money(taxable),
      cgst: money(cgst),
      sgst: money(cgst),
      igst: money(igst),
      tax: money(tax),
      total: money(taxable + tax),
    });
  }

  const beforeRounding = taxableSum + taxSum;
  const grand = opts.round_off === true ? divRound(beforeRounding, 100n) * 100n : beforeRounding;

  const paidText = opts.paid_amount;
  let paid = paidText == null || paidText === '' ? grand : parseDecimal(paidText, 2);
  if (paid > grand) paid = grand;
  if (paid < 0n) paid = 0n;

  return {
    lines: out,
    items_count: out.length,
    total_quantity: formatDecimal(totalQuantity, 3),
    subtotal: money(subtotal),
    discount_amount: money(discount),
    taxable_amount: money(taxableSum),
    cgst_amount: money(cgstSum),
    sgst_amount: money(cgstSum),
    igst_amount: money(igstSum),
    tax_amount: money(taxSum),
    round_off: money(grand - beforeRounding),
    grand_total: money(grand),
    paid_amount: money(paid),
    due_amount: money(grand - paid),
    payment_status: paid >= grand ? 'paid' : paid > 0n ? 'partial' : 'unpaid',
  };
}
