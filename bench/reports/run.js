// The timed part of the reports benchmark, shared by the Node run (the shop
// file through the command driver, and the account server's own reports)
// and the page run (the browser's IndexedDB): a year of 100,000 bills, each
// report type over the whole year beside the bare range read it starts with,
// and the home figures.

import { percentile } from '../goal.js';
import { addDays } from '../../ui/core/format.js';
import { localDashboard } from '../../ui/core/reports/dashboard.js';
import { buildReport, reportTypes } from '../../ui/core/reports/engine.js';
import { Shop } from '../../ui/core/shop.js';
import { putOp } from '../../ui/core/store.js';

export const BILLS = 100000;
// The year ending today, so that the home figures have their month to count.
export const TO = new Date().toISOString().slice(0, 10);
export const FROM = addDays(TO, -364);
const MOVEMENTS = 20000;
const PRODUCTS = 500;
const CUSTOMERS = 300;
const RATES = ['0.00', '5.00', '12.00', '18.00', '28.00'];
const UNITS = ['pcs', 'kg', 'l', 'box', 'pack'];

const money = (cents) => (cents / 100).toFixed(2);

// A year of bills with two or three items each over 500 products, a third of
// them to walk-ins, some cancelled, some part paid; stock movements beside.
export function makeShop() {
  const products = Array.from({ length: PRODUCTS }, (_, i) => ({
    uuid: `p-${i}`, name: `Product ${i}`, code: `P${i}`, category: i % 3 ? 'Grocery' : null, unit: UNITS[i % UNITS.length],
    selling_price: money(1000 + i * 7), purchase_price: i % 7 ? money(800 + i * 5) : null, track_stock: i % 5 !== 0,
    stock: `${(i * 37) % 400 - 20}.${String(i % 1000).padStart(3, '0')}`, min_stock: i % 4 ? '10.000' : null, gst_rate: RATES[i % 5],
  }));
  const customers = Array.from({ length: CUSTOMERS }, (_, i) => ({ uuid: `c-${i}`, name: `Customer ${i}`, phone: `98${String(10000000 + i * 31)}` }));
  const start = Date.parse(`${FROM}T03:30:00Z`);
  const span = Date.parse(`${TO}T00:00:00Z`) - start;
  const sales = [];
  for (let i = 0; i < BILLS; i += 1) {
    const at = new Date(start + Math.floor((((i * 7919) % BILLS) / BILLS) * span));
    const customer = i % 3 === 0 ? null : customers[i % CUSTOMERS];
    const items = Array.from({ length: 2 + (i % 2) }, (_, k) => {
      const p = products[(i * 13 + k * 101) % PRODUCTS];
      const taxable = 1000 + ((i + k) % 90) * 111;
      const tax = Math.round((taxable * Number(p.gst_rate)) / 100);
      return {
        product_uuid: p.uuid, product_name: p.name, unit: p.unit, quantity: `${1 + k}`, stock_quantity: `${1 + k}.000`,
        gst_rate: p.gst_rate, taxable_amount: money(taxable), tax_amount: money(tax), cgst_amount: money(Math.floor(tax / 2)),
        sgst_amount: money(tax - Math.floor(tax / 2)), igst_amount: '0.00', total_amount: money(taxable + tax),
      };
    });
    const sub = items.reduce((n, it) => n + Math.round(Number(it.taxable_amount) * 100), 0);
    const tax = items.reduce((n, it) => n + Math.round(Number(it.tax_amount) * 100), 0);
    const due = i % 9 === 0 ? 2500 : 0;
    sales.push({
      uuid: `s-${String(i).padStart(6, '0')}`, invoice_number: `INV-${i + 1}`, offline_number: null,
      sold_at: at.toISOString().replace(/\.\d+Z$/, 'Z'), sale_date: at.toISOString().slice(0, 10),
      status: i % 41 === 0 ? 'void' : 'completed', gst_enabled: i % 10 !== 0,
      customer_uuid: customer?.uuid ?? null, customer_name: customer?.name ?? null, customer_phone: customer?.phone ?? null,
      items, items_count: items.length, subtotal: money(sub), discount_amount: '0.00', tax_amount: money(tax),
      grand_total: money(sub + tax), paid_amount: money(sub + tax - due), due_amount: money(due),
      payment_status: due ? 'partial' : 'paid',
    });
  }
  const kinds = ['opening', 'stock_in', 'adjustment', 'sale', 'sale_void'];
  const movements = Array.from({ length: MOVEMENTS }, (_, i) => {
    const at = new Date(start + Math.floor((((i * 104729) % MOVEMENTS) / MOVEMENTS) * span));
    const p = products[i % PRODUCTS];
    return {
      uuid: `m-${i}`, type: kinds[i % 5], product_uuid: p.uuid, product_name: p.name, quantity: i % 5 === 3 ? '-2.000' : '5.000',
      balance_after: '20.000', purchase_price: i % 2 ? p.purchase_price : null, supplier: i % 3 ? 'Mills' : null, notes: null,
      moved_on: at.toISOString().slice(0, 10), occurred_at: at.toISOString().replace(/\.\d+Z$/, 'Z'),
    };
  });
  return { products, customers, sales, movements };
}

export async function fillStore(store, data) {
  const ops = [
    ...data.products.map((p) => putOp('products', p.uuid, p)),
    ...data.customers.map((c) => putOp('customers', c.uuid, c)),
    ...data.sales.map((s) => putOp('sales', s.uuid, s)),
    ...data.movements.map((m) => putOp('movements', m.uuid, m)),
  ];
  for (let at = 0; at < ops.length; at += 2000) await store.batch(ops.slice(at, at + 2000));
}

// A shop over the store, its lists in memory as after opening.
export function shopOver(store, data) {
  const shop = new Shop(store, 'linux');
  shop.rebuild(data.products, data.customers);
  return shop;
}

const MOVEMENT_TYPES = new Set(['stock_in', 'stock_out', 'movements']);
const summary = (times) => ({ median: percentile(times, 50), p95: percentile(times, 95) });

async function timed(fn, runs, warmup) {
  const times = [];
  let result;
  for (let i = 0; i < warmup + runs; i += 1) {
    const started = performance.now();
    result = await fn();
    if (i >= warmup) times.push(performance.now() - started);
  }
  return { ...summary(times), result };
}

// Each type over the year: the report from the store, the bare read it
// starts with, and (given the records in memory) the engine's own work.
export async function benchReports(shop, { runs = 3, warmup = 1, inMemory = null } = {}) {
  const out = [];
  for (const { type } of reportTypes) {
    const filters = { from: FROM, to: TO };
    const coll = MOVEMENT_TYPES.has(type) ? 'movements' : type === 'stock' || type === 'low_stock' ? null : 'sales';
    const full = await timed(() => buildReport(shop, type, filters), runs, warmup);
    if (full.result.rows.length === 0) throw new Error(`${type} came out empty`);
    const read = coll ? await timed(() => shop.store.range(coll, FROM, TO), runs, warmup) : null;
    const own = inMemory ? await timed(() => buildReport(inMemory, type, filters), runs, warmup) : null;
    out.push({ type, rows: full.result.rows.length, full, read, own });
  }
  const dashboard = await timed(() => localDashboard(shop), runs, warmup);
  return { reports: out, dashboard };
}

const ms = (x) => `${x.median.toFixed(0)} ms (p95 ${x.p95.toFixed(0)})`;
export function lines(where, result) {
  const out = [];
  for (const r of result.reports) {
    let text = `report ${r.type}, ${where}: ${ms(r.full)}, ${r.rows} rows`;
    if (r.read) text += `; bare read ${ms(r.read)}`;
    if (r.own) text += `; the engine's own work ${ms(r.own)}`;
    out.push(text);
  }
  out.push(`home figures (localDashboard), ${where}: ${ms(result.dashboard)}`);
  return out;
}
