// A small shop holding each case the reports must get right: a cancelled
// bill, a product renamed after it was sold, items without a product uuid,
// walk-ins (one with a phone), GST 5 % and 18 % beside a bill without GST,
// products that are not counted or below zero, and a movement of a type no
// report knows.
import 'fake-indexeddb/auto';
import { Shop } from '../shop.js';
import { openBrowserStore, putOp } from '../store.js';

export const business = { uuid: '', name: 'Asha Stores', currency: 'INR', timezone: 'Asia/Kolkata' };

const product = (uuid, name, unit, fields) => ({
  uuid, name, unit, code: null, category: null, selling_price: '20.00', purchase_price: null,
  track_stock: true, stock: '0.000', min_stock: null, gst_rate: '0.00', ...fields,
});

export const products = [
  product('p-rice', 'Rice 5 kg', 'kg', { code: 'R5', category: 'Grain', stock: '2.500', purchase_price: '10.99', min_stock: '5.000' }),
  product('p-oil', 'Oil', 'l', { stock: '1.005', purchase_price: '1.00' }),
  product('p-soap', 'Soap', 'pcs', { track_stock: false, stock: '0.000', purchase_price: '9.00' }),
  product('p-tea', 'Tea', 'pcs', { stock: '-3.000', purchase_price: '5.00' }),
  product('p-biscuit', 'biscuit', 'pcs', { stock: '4.000', min_stock: '10.000' }),
];

export const customers = [
  { uuid: 'c-asha', name: 'Asha', phone: '9000000001' },
  // Known on the device without name or phone: the bill gives both.
  { uuid: 'c-ravi', name: '', phone: null },
];

// An item with its amounts; `total` includes the GST at `rate`.
function item(uuid, name, unit, qty, taxable, tax, { rate = '18.00', igst = false } = {}) {
  const half = (Number(tax.replace('.', '')) / 2);
  const cgst = igst ? '0.00' : (Math.floor(half) / 100).toFixed(2);
  const sgst = igst ? '0.00' : (Math.ceil(half) / 100).toFixed(2);
  const cents = Number(taxable.replace('.', '')) + Number(tax.replace('.', ''));
  return {
    product_uuid: uuid, product_name: name, unit, quantity: qty, stock_quantity: qty, gst_rate: rate,
    taxable_amount: taxable, tax_amount: tax, cgst_amount: cgst, sgst_amount: sgst, igst_amount: igst ? tax : '0.00',
    total_amount: (cents / 100).toFixed(2),
  };
}

function bill(uuid, soldAt, saleDate, items, fields = {}) {
  const sum = (k) => (items.reduce((n, i) => n + Number(i[k].replace('.', '')), 0) / 100).toFixed(2);
  const total = sum('total_amount');
  return {
    uuid, invoice_number: `INV-${uuid}`, offline_number: null, sold_at: soldAt, sale_date: saleDate, status: 'completed',
    gst_enabled: true, customer_uuid: null, customer_name: null, customer_phone: null, items, items_count: items.length,
    subtotal: sum('taxable_amount'), discount_amount: '0.00', tax_amount: sum('tax_amount'), grand_total: total,
    paid_amount: total, due_amount: '0.00', payment_status: 'paid', ...fields,
  };
}

export const sales = [
  // Stored out of time order on purpose: reports sort by sold_at.
  bill('b2', '2026-03-01T06:00:00Z', '2026-03-01', [
    item('p-rice', 'Rice', 'kg', '1.000', '100.00', '18.00'),
    item('p-rice', 'Rice', 'kg', '0.500', '50.00', '9.00'),
  ], { payment_status: 'unpaid', paid_amount: '0.00', due_amount: '177.00' }),
  bill('b1', '2026-03-01T04:00:00Z', '2026-03-01', [
    item('p-rice', 'Old rice name', 'kg', '2.000', '200.00', '36.00'),
    item('p-oil', 'Oil', 'l', '1.000', '40.00', '2.00', { rate: '5.00', igst: true }),
  ], { customer_uuid: 'c-asha', customer_name: 'Asha', customer_phone: '9000000001' }),
  bill('b3', '2026-03-02T05:00:00Z', '2026-03-02', [item('p-rice', 'Rice', 'kg', '9.000', '900.00', '162.00')], { status: 'void' }),
  bill('b4', '2026-03-15T05:00:00Z', '2026-03-15', [
    item(null, 'Loose sugar', 'kg', '1.250', '50.00', '0.00', { rate: '0.00' }),
    item('p-soap', 'Soap', 'pcs', '2.000', '30.00', '0.00', { rate: '0.00' }),
  ], {
    gst_enabled: false, customer_uuid: 'c-ravi', customer_name: 'Ravi', customer_phone: '9000000002',
    payment_status: 'partial', paid_amount: '50.00', due_amount: '30.00', invoice_number: null, offline_number: 'OFF-A-0001',
  }),
  // A walk-in bill that carries a phone but no customer.
  bill('b5', '2026-04-02T05:00:00Z', '2026-04-02', [
    item(null, 'Loose sugar', 'zz', '0.750', '30.00', '1.50', { rate: '5.00' }),
  ], { discount_amount: '1.50', customer_phone: '9000000005' }),
  bill('b0', '2025-12-31T10:00:00Z', '2025-12-31', [
    item('p-tea', 'Tea', 'pcs', '3.000', '15.00', '0.38', { rate: '2.50' }),
    item('p-soap', 'Soap', 'pcs', '1.000', '10.00', '0.00', { rate: '0.00' }),
  ]),
];

const movement = (uuid, type, productUuid, name, movedOn, occurredAt, quantity, fields = {}) => ({
  uuid, type, product_uuid: productUuid, product_name: name, moved_on: movedOn, occurred_at: occurredAt,
  quantity, balance_after: '0.000', purchase_price: null, supplier: null, notes: null, ...fields,
});

export const movements = [
  movement('m3', 'stock_in', 'p-rice', 'Rice 5 kg', '2026-03-03', '2026-03-03T09:00:00Z', '10.000',
    { balance_after: '12.000', purchase_price: '10.99', supplier: 'Mills', notes: 'Second lot' }),
  movement('m1', 'opening', 'p-rice', 'Rice 5 kg', '2026-03-01', '2026-03-01T01:00:00Z', '2.000', { balance_after: '2.000', notes: '' }),
  movement('m2', 'sale', 'p-rice', 'Rice 5 kg', '2026-03-01', '2026-03-01T04:00:00Z', '-2.000', { balance_after: '0.000' }),
  movement('m4', 'adjustment', 'p-oil', 'Oil', '2026-03-04', '2026-03-04T09:00:00Z', '-1.000', { balance_after: '1.005', notes: 'Spilt' }),
  movement('m5', 'sale_void', 'p-rice', 'Rice 5 kg', '2026-03-05', '2026-03-05T09:00:00Z', '9.000'),
  movement('m6', 'transfer', 'p-rice', 'Rice 5 kg', '2026-03-06', '2026-03-06T09:00:00Z', '1.000'),
];

export async function openShop({ withSales = sales, withProducts = products, extra = [] } = {}) {
  const id = crypto.randomUUID();
  const store = await openBrowserStore(id);
  await store.batch([
    putOp('meta', 'profile', { business: { ...business, uuid: id }, settings: { date_format: 'DD/MM/YYYY' } }),
    ...withProducts.map((p) => putOp('products', p.uuid, p)),
    ...customers.map((c) => putOp('customers', c.uuid, c)),
    ...withSales.map((s) => putOp('sales', s.uuid, s)),
    ...movements.map((m) => putOp('movements', m.uuid, m)),
    ...extra,
  ]);
  const shop = new Shop(store, 'web');
  shop.state.online = false;
  await shop.open();
  return shop;
}
