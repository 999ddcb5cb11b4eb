// The device's reports against the account's own: a generated shop of three
// months (GST rates 0 to 28 and bills without GST, discounts, part payments,
// cancellations, bills uploaded as offline ones, products renamed after they
// sold, stock arrivals and corrections) is uploaded to the account server and
// synced down to a device; every report type under a table of filters must
// then come out the same on both sides.

import 'fake-indexeddb/auto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildReport, reportTypes } from './engine.js';
import { devserver, newDevice, openWindow, registerShop } from '../sync-fixture.js';
import { randomFrom } from '../testing/random.js';

const FROM = '2026-07-01';
const TO = '2026-09-30';
const BILLS = 2100;

const rng = randomFrom(0x2e907);
let ids = 0;
const entryId = () => `${String(1_700_000_000_000_000 + (ids += 1)).padStart(16, '0')}-diff`;
const uuid = () => crypto.randomUUID();
const instantOn = (day, seconds) => new Date(Date.parse(`${day}T00:00:00Z`) + seconds * 1000).toISOString().replace(/\.\d+Z$/, 'Z');
const dayOf = (n) => new Date(Date.parse(`${FROM}T00:00:00Z`) + n * 86400000).toISOString().slice(0, 10);

const units = ['pcs', 'kg', 'l', 'box', 'g', 'dozen'];
const rates = [null, '0', '5', '12', '18', '28', '2.5'];

function world() {
  const products = Array.from({ length: 24 }, (_, n) => ({
    uuid: uuid(), name: `${rng.pick(['Tea', 'rice', 'Oil', 'Soap', 'Dal', 'Éclair'])} ${n + 1}`, code: n % 3 ? `C${n}` : null,
    barcode: null, category: rng.pick([null, 'Grocery', 'Home']), unit: units[n % units.length],
    purchase_price: n % 4 === 0 ? null : `${rng.int(1, 400)}.${rng.int(0, 99)}`, selling_price: `${rng.int(5, 500)}.${rng.int(0, 99)}`,
    min_stock: n % 2 ? String(rng.int(5, 60)) : null, gst_rate: rates[n % rates.length], hsn_code: null, base_version: 0,
    ...(n % 5 === 4 ? {} : { opening_stock: `${rng.int(0, 300)}.${rng.int(0, 999)}` }),
  }));
  const customers = Array.from({ length: 30 }, (_, n) => ({
    uuid: uuid(), name: n % 7 === 0 ? null : `Customer ${n}`, phone: `98${String(10000000 + n * 7919).slice(0, 8)}`,
    email: null, address: null, gstin: null, base_version: 0,
  }));
  return { products, customers };
}

function saleRecord(products, customers, n) {
  const day = dayOf(rng.int(0, 91));
  const lines = Array.from({ length: rng.int(1, 4) }, () => {
    const p = rng.pick(products);
    const weighed = p.unit === 'kg' || p.unit === 'l';
    return {
      product_uuid: p.uuid, product_name: p.name, unit: p.unit === 'kg' && rng() < 0.3 ? 'g' : p.unit,
      quantity: weighed ? `${rng.int(0, 3)}.${rng.int(1, 999)}` : String(rng.int(1, 6)),
      rate: `${rng.int(1, 900)}.${rng.int(0, 99)}`, gst_rate: p.gst_rate, hsn_code: null, barcode: null,
    };
  });
  const customer = rng() < 0.35 ? null : rng.pick(customers);
  const percent = rng() < 0.5;
  const paid = rng();
  return {
    uuid: uuid(),
    offline_number: n % 9 === 0 ? `OFF-T-${String(n).padStart(4, '0')}` : null,
    sold_at: instantOn(day, rng.int(0, 86399)),
    customer: customer ? { uuid: customer.uuid, name: customer.name, phone: customer.phone } : { uuid: null, name: null, phone: null },
    gst_enabled: rng() < 0.8,
    tax_inclusive: rng() < 0.5,
    tax_mode: rng() < 0.8 ? 'intra' : 'inter',
    round_off: rng() < 0.3,
    discount_type: percent ? 'percent' : 'fixed',
    discount_value: rng() < 0.6 ? '0' : percent ? String(rng.int(1, 15)) : `${rng.int(1, 40)}.${rng.int(0, 99)}`,
    paid_amount: paid < 0.7 ? null : paid < 0.85 ? '0' : `${rng.int(1, 50)}.00`,
    payment_method: rng.pick(['cash', 'upi', 'card']),
    notes: null,
    client_total: null,
    items: lines,
  };
}

let server;
let account;
let shop;
let sales;
const shops = {};
const devices = [];
let products;
let customers;

// Stock corrections below zero and payments beyond a balance may be refused:
// `strict` false lets those go.
async function push(records, strict = true) {
  for (let at = 0; at < records.length; at += 100) {
    const part = records.slice(at, at + 100);
    const { status, body } = await server.api('sync/push', { token: account.token, body: { live: false, pending: part.length, records: part } });
    if (status !== 200) throw new Error(`push answered ${status}`);
    const failed = body.results.filter((r) => r.status !== 'accepted');
    if (strict && failed.length > 0) throw new Error(`refused: ${JSON.stringify(failed[0])}`);
  }
}

beforeAll(async () => {
  server = await devserver();
  account = await registerShop(server);
  ({ products, customers } = world());
  await push(products.map((data) => ({ id: entryId(), type: 'product', data })));
  await push(customers.map((data) => ({ id: entryId(), type: 'customer', data })));
  const made = Array.from({ length: BILLS }, (_, n) => saleRecord(products, customers, n));
  await push(made.map((data) => ({ id: entryId(), type: 'sale', data })));

  const stored = (await server.api('sync/pull', { token: account.token })).body;
  const tracked = stored.products.filter((p) => p.track_stock);
  const later = [];
  for (let k = 0; k < 40; k += 1) {
    const p = rng.pick(tracked);
    later.push({ id: entryId(), type: 'stock', data: {
      uuid: uuid(), product_uuid: p.uuid, type: k % 3 ? 'stock_in' : 'adjustment',
      quantity: k % 3 ? String(rng.int(1, 50)) : '-1', purchase_price: k % 2 ? `${rng.int(1, 90)}.50` : null,
      supplier: k % 4 ? 'Mills' : null, notes: k % 5 ? null : 'count, "shelf"', moved_on: dayOf(rng.int(0, 91)),
      occurred_at: instantOn(dayOf(rng.int(0, 91)), rng.int(0, 86399)),
    } });
  }
  for (const sale of made.filter((_, n) => n % 13 === 5)) {
    later.push({ id: entryId(), type: 'void', data: { sale_uuid: sale.uuid, reason: 'Wrong bill', voided_at: sale.sold_at } });
  }
  await push(later, false);
  const payments = [];
  for (const sale of made.filter((_, n) => n % 5 === 1 && n % 13 !== 5)) {
    payments.push({ id: entryId(), type: 'payment', data: { uuid: uuid(), sale_uuid: sale.uuid, amount: '0.50', method: 'cash', paid_at: sale.sold_at } });
  }
  await push(payments, false);
  // Renamed after they sold: the item-wise report shows the new names.
  const renamed = stored.products.slice(0, 3).map((p) => ({ id: entryId(), type: 'product', data: { ...p, name: `${p.name} (new)`, base_version: p.version } }));
  await push(renamed);

  // The same download on both stores: they need not read one day's
  // records in the same order.
  for (const kind of ['indexeddb', 'sqlite']) {
    const device = newDevice(kind);
    devices.push(device);
    const window = await openWindow(server, account, device);
    await window.sync();
    shops[kind] = window;
  }
  shop = shops.indexeddb;
  sales = await shop.localSales('', '9999-12-31');
}, 240000);

afterAll(async () => {
  for (const device of devices) await device.stop();
  await server?.stop();
});

describe('device and account reports', () => {
  it('has the generated shop on the device', () => {
    expect(sales.length).toBeGreaterThanOrEqual(BILLS);
    expect(sales.some((s) => s.status === 'void')).toBe(true);
    expect(sales.some((s) => s.payment_status === 'partial')).toBe(true);
    expect(sales.some((s) => s.offline_number)).toBe(true);
    expect(shop.pendingCount).toBe(0);
  });

  const cases = () => {
    const someProduct = products[1].uuid;
    const someCustomer = customers[3].uuid;
    const list = [];
    for (const { type, filters } of reportTypes) {
      list.push([type, {}]);
      if (filters.includes('dates')) list.push([type, { from: '2026-08-01', to: '2026-08-31' }], [type, { from: '2026-08-15', to: '2026-08-15' }]);
      if (filters.includes('product')) list.push([type, { product: someProduct }]);
      if (filters.includes('customer')) list.push([type, { customer: someCustomer }]);
      if (filters.includes('payment')) for (const p of ['paid', 'partial', 'unpaid']) list.push([type, { payment_status: p }]);
      if (filters.includes('sort')) list.push([type, { sort: 'best' }], [type, { sort: 'low', product: someProduct, payment_status: 'paid' }]);
    }
    return list;
  };

  it.each(['indexeddb', 'sqlite'])('on the %s store gives the same report for every type and filter', async (kind) => {
    const device = shops[kind];
    expect(device.pendingCount).toBe(0);
    const checked = [];
    for (const [type, extra] of cases()) {
      const filters = { from: FROM, to: TO, ...extra };
      const query = new URLSearchParams(filters).toString();
      const { status, body } = await server.api(`reports/${type}?${query}`, { token: account.token });
      expect(status).toBe(200);
      const local = await buildReport(device, type, filters);
      expect(local, `${type} ${query}`).toEqual(body);
      checked.push([type, body.rows.length]);
    }
    // The table is not vacuous: the full-range reports have rows.
    for (const type of ['sales', 'daily', 'items', 'customers', 'gst', 'stock', 'low_stock', 'stock_in', 'stock_out', 'movements']) {
      expect(checked.find(([t]) => t === type)[1], type).toBeGreaterThan(0);
    }
  }, 120000);
});
