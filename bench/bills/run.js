// The timed part of the bill list benchmark, shared by the Node run (the
// shop file through the command driver) and the page run (the browser's
// IndexedDB): 20,000 bills on the device, the list loaded offline as the
// Bills screen loads it (every device bill read, matched, sorted newest
// first, the first page cut) beside the bare read of the same bills.

import { percentile } from '../goal.js';
import { Shop } from '../../ui/core/shop.js';
import { putOp } from '../../ui/core/store.js';
import { devicePage, emptyFilter, matchingBills } from '../../ui/screens/bills/billlist.js';

export const BILLS = 20000;

const NAMES = ['Ravi Kumar', 'Meena Shah', 'Asha Patil', null, 'Kiran Rao', null, 'Suresh Iyer'];

// Bills over one year in shuffled order, a few items each, some cancelled,
// some with a balance.
export function makeSales(n = BILLS) {
  const start = Date.parse('2025-04-01T03:30:00Z');
  const sales = [];
  for (let i = 0; i < n; i += 1) {
    const at = new Date(start + ((i * 7919) % n) * 1571000);
    const name = NAMES[i % NAMES.length];
    const voided = i % 41 === 0;
    const due = i % 9 === 0 ? '25.00' : '0.00';
    sales.push({
      uuid: crypto.randomUUID(),
      invoice_number: i % 50 === 0 ? null : `INV-${String(i + 1).padStart(6, '0')}`,
      offline_number: i % 50 === 0 ? `OFF-AB-${String(i).padStart(4, '0')}` : null,
      customer_uuid: name ? `c-${i % NAMES.length}` : null,
      customer_name: name,
      customer_phone: name ? `98${String(10000000 + (i % NAMES.length) * 1234567).slice(0, 8)}` : null,
      status: voided ? 'void' : 'completed',
      payment_status: due === '0.00' ? 'paid' : 'partial',
      gst_enabled: true,
      tax_inclusive: true,
      tax_mode: 'intra',
      payment_method: 'cash',
      sold_at: at.toISOString().replace(/\.\d+Z$/, 'Z'),
      sale_date: at.toISOString().slice(0, 10),
      subtotal: '250.00',
      discount_amount: '0.00',
      cgst_amount: '5.95',
      sgst_amount: '5.95',
      igst_amount: '0.00',
      round_off: '0.00',
      grand_total: '250.00',
      paid_amount: due === '0.00' ? '250.00' : '225.00',
      due_amount: due,
      items: [1, 2, 3].map((k) => ({
        product_uuid: `p-${(i + k) % 500}`,
        product_name: `Product ${(i + k) % 500}`,
        unit: 'pcs',
        quantity: String(k),
        rate: '41.67',
        gst_rate: '5.00',
        gross_amount: (41.67 * k).toFixed(2),
        stock_quantity: `${k}.000`,
      })),
    });
  }
  return sales;
}

export async function fillStore(store, sales) {
  for (let at = 0; at < sales.length; at += 2000) {
    await store.batch(sales.slice(at, at + 2000).map((s) => putOp('sales', s.uuid, s)));
  }
}

const summary = (times) => ({ median: percentile(times, 50), p95: percentile(times, 95) });

// Each run reads every bill (the bare read) and then does the list's own
// work on what it read (match, sort, cut the first page), as the screen
// does; gives the median and p95 of the read, of the work, and of both.
export async function benchList(store, filter = emptyFilter(), { runs = 15, warmup = 3 } = {}) {
  const shop = new Shop(store, 'linux');
  const bare = [];
  const work = [];
  const load = [];
  for (let i = 0; i < warmup + runs; i += 1) {
    let started = performance.now();
    const all = await shop.localSales('0000', '9999');
    const readMs = performance.now() - started;
    if (all.length < BILLS) throw new Error(`only ${all.length} bills read`);
    started = performance.now();
    const page = devicePage(matchingBills(all, filter), 1);
    const workMs = performance.now() - started;
    if (page.rows.length === 0) throw new Error('the list came out empty');
    if (i >= warmup) {
      bare.push(readMs);
      work.push(workMs);
      load.push(readMs + workMs);
    }
  }
  return { runs, bare: summary(bare), work: summary(work), load: summary(load) };
}

const ms = (x) => `median ${x.median.toFixed(1)} ms, p95 ${x.p95.toFixed(1)} ms`;
export const format = (label, r) => `${label}: list load ${ms(r.load)}; bare read ${ms(r.bare)}; `
  + `the list's own work ${ms(r.work)} (${BILLS} bills, ${r.runs} runs)`;
