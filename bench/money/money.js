// Money benchmark: billTotals of a 500-line bill and buildSale of a 100-line
// draft, each beside the same bill computed with decimal.js (a general-purpose
// decimal library) in the same run. Prints milliseconds per run and the ratio
// ours / baseline (below 1 means faster than the baseline).
//
//   node bench/money/money.js

import Decimal from 'decimal.js';
import { makeFormat } from '../../ui/core/format.js';
import { billTotals } from '../../ui/core/gst.js';
import { buildSale, nameKey, newDraft, newLine } from '../../ui/core/sale.js';

const D = Decimal.clone({ precision: 60, rounding: Decimal.ROUND_HALF_UP });
const ZERO = new D(0);

// The same computation on decimal.js values, rounding half up at each step.
function baselineTotals(lines, opts) {
  const gstOn = opts.gst_enabled === true;
  const inclusive = gstOn && opts.tax_inclusive === true;
  const inter = opts.tax_mode === 'inter';
  const parsed = lines.map((l) => {
    const q = new D(l.quantity || 0).toDecimalPlaces(3);
    const r = new D(l.rate || 0).toDecimalPlaces(5);
    const g = gstOn ? new D(l.gst_rate || 0).toDecimalPlaces(2) : ZERO;
    return { q, r, g, gross: q.mul(r).toDecimalPlaces(2) };
  });
  const S = parsed.reduce((a, l) => a.plus(l.gross), ZERO);
  const v = new D(opts.discount_value || 0).toDecimalPlaces(2);
  let disc = opts.discount_type === 'percent' ? S.mul(v).div(100).toDecimalPlaces(2) : v;
  disc = D.max(ZERO, D.min(S, disc));
  let C = ZERO, A = ZERO, taxable = ZERO, tax = ZERO, cgst = ZERO, igst = ZERO;
  const out = parsed.map(({ q, r, g, gross }) => {
    C = C.plus(gross);
    const target = S.isZero() ? ZERO : disc.mul(C).div(S).toDecimalPlaces(2);
    const share = target.minus(A);
    A = target;
    const base = gross.minus(share);
    const divisor = inclusive ? g.plus(100) : new D(100);
    const li = inter ? base.mul(g).div(divisor).toDecimalPlaces(2) : ZERO;
    const lc = inter ? ZERO : base.mul(g).div(divisor.mul(2)).toDecimalPlaces(2);
    const lt = lc.mul(2).plus(li);
    const lx = inclusive ? base.minus(lt) : base;
    taxable = taxable.plus(lx); tax = tax.plus(lt); cgst = cgst.plus(lc); igst = igst.plus(li);
    return {
      quantity: q.toFixed(3), rate: r.toFixed(5), gross: gross.toFixed(2), gst_rate: g.toFixed(2), discount: share.toFixed(2),
      taxable: lx.toFixed(2), cgst: lc.toFixed(2), sgst: lc.toFixed(2), igst: li.toFixed(2), tax: lt.toFixed(2), total: lx.plus(lt).toFixed(2),
    };
  });
  const T0 = taxable.plus(tax);
  const G = opts.round_off === true ? T0.toDecimalPlaces(0) : T0;
  let P = opts.paid_amount == null || opts.paid_amount === '' ? G : new D(opts.paid_amount).toDecimalPlaces(2);
  P = D.max(ZERO, D.min(G, P));
  return {
    lines: out, items_count: out.length, subtotal: S.toFixed(2), discount_amount: disc.toFixed(2), taxable_amount: taxable.toFixed(2),
    cgst_amount: cgst.toFixed(2), sgst_amount: cgst.toFixed(2), igst_amount: igst.toFixed(2), tax_amount: tax.toFixed(2),
    round_off: G.minus(T0).toFixed(2), grand_total: G.toFixed(2), paid_amount: P.toFixed(2), due_amount: G.minus(P).toFixed(2),
  };
}

// Deterministic bill lines.
function makeLines(count) {
  let s = 7;
  const next = (n) => ((s = (s * 1103515245 + 12345) % 2147483648), s % n);
  const rates = ['0', '5', '12', '18', '28'];
  return Array.from({ length: count }, (_, i) => ({
    name: `Item ${i}`,
    quantity: `${1 + next(20)}.${String(next(1000)).padStart(3, '0')}`,
    rate: `${next(2000)}.${String(next(100000)).padStart(5, '0')}`,
    gst_rate: rates[next(rates.length)],
  }));
}

function measure(fn, minMs = 400) {
  for (let i = 0; i < 20; i++) fn();
  const samples = [];
  const start = performance.now();
  while (performance.now() - start < minMs || samples.length < 30) {
    const t = performance.now();
    fn();
    samples.push(performance.now() - t);
  }
  samples.sort((a, b) => a - b);
  return samples[samples.length >> 1];
}

function same(ours, base, label) {
  for (const k of ['subtotal', 'discount_amount', 'taxable_amount', 'tax_amount', 'round_off', 'grand_total', 'due_amount']) {
    if (ours[k] !== base[k]) throw new Error(`${label}: ${k} differs (${ours[k]} vs ${base[k]}); the baseline is not the same computation`);
  }
}

function report(label, ours, base) {
  console.log(`${label.padEnd(34)} ours ${ours.toFixed(3).padStart(8)} ms   decimal.js ${base.toFixed(3).padStart(8)} ms   ratio ${(ours / base).toFixed(2)}`);
}

const options = {
  gst_enabled: true, tax_inclusive: false, tax_mode: 'intra', discount_type: 'percent', discount_value: '7.5', round_off: true, paid_amount: '1000',
};

const bill = makeLines(500);
same(billTotals(bill, options), baselineTotals(bill, options), 'billTotals');
report('billTotals, 500 lines', measure(() => billTotals(bill, options)), measure(() => baselineTotals(bill, options)));

const settings = {
  gst_enabled: true, tax_mode: 'intra', default_unit: 'pcs', default_discount_type: 'percent', customer_requirement: 'optional',
  allow_negative_stock: false, round_off: true, default_gst_rate: '18',
};
const draftLines = makeLines(100);
const draft = {
  ...newDraft(settings),
  phone: '98450 12345',
  name: 'Asha',
  discount_type: 'percent',
  discount_value: '7.5',
  paid: '1000',
  lines: draftLines.map((l) => ({ ...newLine(settings), ...l })),
};
// Half the rows are known, stock-tracked products; the rest become new ones.
const catalogue = new Map();
draftLines.forEach((l, i) => {
  if (i % 2 === 0) catalogue.set(nameKey(l.name), { uuid: `p-${i}`, name: l.name, unit: 'pcs', stock: '100000.000', track_stock: true, hsn_code: null });
});
let counter = 0;
const context = {
  settings,
  format: makeFormat({ currency: 'INR', timezone: 'Asia/Kolkata' }, settings),
  findProduct: (uuid, name) => catalogue.get(nameKey(name)),
  findCustomer: () => undefined,
  uuid: () => `u-${++counter}`,
  now: new Date('2025-03-05T10:00:00Z'),
};
const draftOptions = { ...options, discount_value: '7.5' };
same(buildSale(draft, context).local, baselineTotals(draftLines, draftOptions), 'buildSale');
report('buildSale, 100 lines', measure(() => buildSale(draft, context)), measure(() => baselineTotals(draftLines, draftOptions)));
