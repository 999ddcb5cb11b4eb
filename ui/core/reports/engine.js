// Reports computed on the device, from one range read of the store (bills or
// movements) or from the product list in memory. Every money and quantity sum
// is an exact decimal sum; nothing here writes.

import { compareDecimals, formatDecimal, parseDecimal, sumDecimals, trimDecimal, unitLabels } from '../decimal.js';
import { movementTypes } from '../catalogue.js';

export const reportTypes = Object.freeze([
  { type: 'sales', label: 'Sales', filters: ['dates', 'product', 'customer', 'payment'] },
  { type: 'daily', label: 'Daily sales', filters: ['dates', 'product', 'customer', 'payment'] },
  { type: 'monthly', label: 'Monthly sales', filters: ['dates', 'product', 'customer', 'payment'] },
  { type: 'yearly', label: 'Yearly sales', filters: ['dates', 'product', 'customer', 'payment'] },
  { type: 'items', label: 'Item-wise sales', filters: ['dates', 'product', 'customer', 'payment', 'sort'] },
  { type: 'customers', label: 'Customer-wise sales', filters: ['dates', 'product', 'payment'] },
  { type: 'gst', label: 'GST summary', filters: ['dates', 'customer', 'payment'] },
  { type: 'stock', label: 'Current stock', filters: [] },
  { type: 'low_stock', label: 'Low stock', filters: [] },
  { type: 'stock_in', label: 'Stock in', filters: ['dates', 'product'] },
  { type: 'stock_out', label: 'Stock out', filters: ['dates', 'product'] },
  { type: 'movements', label: 'Stock movement history', filters: ['dates', 'product'] },
].map((t) => Object.freeze({ ...t, filters: Object.freeze(t.filters) })));

const UNDATED = new Set(['stock', 'low_stock']);

export function assembleReport(type, filters, title, columns, rows, totalKeys) {
  const cols = columns.map(([key, label, kind]) => ({ key, label, type: kind }));
  const typeOf = Object.fromEntries(cols.map((c) => [c.key, c.type]));
  const totals = {};
  for (const key of totalKeys) {
    const values = rows.map((row) => row[key]);
    if (typeOf[key] === 'int') totals[key] = values.reduce((n, v) => n + (Number(v) || 0), 0);
    else if (typeOf[key] === 'qty') totals[key] = sumDecimals(values, 3);
    else totals[key] = sumDecimals(values, 2);
  }
  return {
    type,
    title,
    from: filters?.from ?? '',
    to: filters?.to ?? '',
    dated: !UNDATED.has(type),
    columns: cols,
    rows,
    totals,
  };
}

const filled = (value) => value != null && value !== '';
// Time order. The stores read records of one day in no fixed order, so equal
// times fall back to the day and the key: every store then lists alike.
function timeOrder(time, day) {
  return (a, b) => {
    if (a[time] !== b[time]) return a[time] < b[time] ? -1 : 1;
    if (a[day] !== b[day]) return a[day] < b[day] ? -1 : 1;
    return a.uuid < b.uuid ? -1 : a.uuid > b.uuid ? 1 : 0;
  };
}
const bySoldAt = timeOrder('sold_at', 'sale_date');
const byOccurredAt = timeOrder('occurred_at', 'moved_on');

// Stored amounts are canonical ("12.50" for money, "1.250" for quantities):
// those become their scaled integer directly, anything else through
// parseDecimal with its rounding and its checks.
const CANONICAL = /^-?\d+\.\d+$/;
function scaled(value, scale) {
  if (typeof value === 'string' && value.length > scale + 1 && value.charCodeAt(value.length - scale - 1) === 46 && CANONICAL.test(value)) {
    return BigInt(value.slice(0, -scale - 1) + value.slice(-scale));
  }
  return parseDecimal(value, scale);
}

// Exact sums of several decimal fields over many records in one pass: the
// scaled integers of sumDecimals, without a list per field.
function summer(fields) {
  const totals = fields.map(() => 0n);
  return {
    add(record) {
      for (let i = 0; i < fields.length; i += 1) totals[i] += scaled(record[fields[i][0]], fields[i][1]);
    },
    result() {
      return Object.fromEntries(fields.map(([, scale, key], i) => [key, formatDecimal(totals[i], scale)]));
    },
  };
}
const byText = (a, b) => String(a ?? '').localeCompare(String(b ?? ''));

async function selectBills(shop, filters) {
  const bills = await shop.localSales(filters.from || '', filters.to || '9999-12-31');
  return bills
    .filter((s) => s.status === 'completed'
      && (!filled(filters.payment_status) || s.payment_status === filters.payment_status)
      && (!filled(filters.customer) || s.customer_uuid === filters.customer)
      && (!filled(filters.product) || (s.items ?? []).some((i) => i.product_uuid === filters.product)))
    .sort(bySoldAt);
}

const SUM_COLUMNS = [
  ['bills', 'Bills', 'int'],
  ['subtotal', 'Subtotal', 'money'],
  ['discount', 'Discount', 'money'],
  ['tax', 'GST', 'money'],
  ['total', 'Total', 'money'],
  ['due', 'Due', 'money'],
];
const SUM_KEYS = SUM_COLUMNS.map(([key]) => key);

const BILL_FIELDS = [['subtotal', 2, 'subtotal'], ['discount_amount', 2, 'discount'], ['tax_amount', 2, 'tax'], ['grand_total', 2, 'total'], ['due_amount', 2, 'due']];

function billSums(bills) {
  const sums = summer(BILL_FIELDS);
  for (const bill of bills) sums.add(bill);
  return { bills: bills.length, ...sums.result() };
}

// Groups in order of first appearance.
function groupBy(list, keyOf) {
  const groups = new Map();
  for (const item of list) {
    const key = keyOf(item);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(item);
  }
  return groups;
}

const PERIODS = {
  daily: [10, 'Daily sales', ['period', 'Date', 'date']],
  monthly: [7, 'Monthly sales', ['period', 'Month', 'month']],
  yearly: [4, 'Yearly sales', ['period', 'Year', 'text']],
};

function periodReport(type, filters, bills) {
  const [length, title, first] = PERIODS[type];
  const groups = groupBy(bills, (b) => String(b.sale_date ?? '').slice(0, length));
  const rows = [...groups.keys()].sort().map((period) => ({ period, ...billSums(groups.get(period)) }));
  return assembleReport(type, filters, title, [first, ...SUM_COLUMNS], rows, SUM_KEYS);
}

const ITEM_FIELDS = [['stock_quantity', 3, 'quantity'], ['taxable_amount', 2, 'taxable'], ['tax_amount', 2, 'tax'], ['total_amount', 2, 'total']];

function itemsReport(shop, filters, bills) {
  const items = [];
  for (const bill of bills) {
    for (const item of bill.items ?? []) {
      if (filled(filters.product) && item.product_uuid !== filters.product) continue;
      items.push({ item, bill: bill.uuid });
    }
  }
  // Uuid and name keys live apart, so that a name can never meet a uuid.
  const groups = groupBy(items, ({ item }) => (item.product_uuid ? `u:${item.product_uuid}` : `n:${item.product_name ?? ''}`));
  const rows = [];
  for (const group of groups.values()) {
    const first = group[0].item;
    const product = first.product_uuid ? shop.product(first.product_uuid) : undefined;
    const unitCode = product ? product.unit : first.unit;
    const sums = summer(ITEM_FIELDS);
    for (const { item } of group) sums.add(item);
    const { quantity, taxable, tax, total } = sums.result();
    rows.push({
      name: product ? product.name : first.product_name,
      unit: unitCode != null && Object.hasOwn(unitLabels, unitCode) ? unitLabels[unitCode] : '',
      quantity,
      bills: new Set(group.map(({ bill }) => bill)).size,
      taxable,
      tax,
      total,
    });
  }
  const sort = filters.sort ?? '';
  const primary = sort === 'low'
    ? (a, b) => compareDecimals(a.quantity, b.quantity)
    : sort === 'best'
      ? (a, b) => compareDecimals(b.quantity, a.quantity)
      : (a, b) => compareDecimals(b.total, a.total);
  rows.sort((a, b) => primary(a, b) || byText(a.name, b.name));
  const title = sort === 'best' ? 'Best-selling products' : sort === 'low' ? 'Low-selling products' : 'Item-wise sales';
  return assembleReport('items', filters, title, [
    ['name', 'Product', 'text'],
    ['unit', 'Unit', 'text'],
    ['quantity', 'Quantity sold', 'qty'],
    ['bills', 'Bills', 'int'],
    ['taxable', 'Before tax', 'money'],
    ['tax', 'GST', 'money'],
    ['total', 'Revenue', 'money'],
  ], rows, ['quantity', 'taxable', 'tax', 'total']);
}

function customersReport(shop, filters, bills) {
  // Walk-ins share one group under a key no uuid can take.
  const groups = groupBy(bills, (b) => (filled(b.customer_uuid) ? `c:${b.customer_uuid}` : 'walk-in'));
  const customers = new Map(shop.customers.map((c) => [c.uuid, c]));
  const rows = [];
  for (const [key, group] of groups) {
    // Bills are in sold_at order, so the last one is the latest.
    const last = group[group.length - 1];
    let name;
    let phone;
    if (key === 'walk-in') {
      name = 'Walk-in customers';
      phone = null;
    } else {
      const customer = customers.get(last.customer_uuid);
      phone = customer?.phone != null ? customer.phone : (last.customer_phone ?? null);
      name = [customer?.name, last.customer_name, phone].find(filled) ?? '';
    }
    rows.push({ name, phone, ...billSums(group), last_date: last.sale_date });
  }
  rows.sort((a, b) => compareDecimals(b.total, a.total));
  return assembleReport('customers', filters, 'Customer-wise sales', [
    ['name', 'Customer', 'text'],
    ['phone', 'Phone', 'text'],
    ['bills', 'Bills', 'int'],
    ['total', 'Total spent', 'money'],
    ['due', 'Due', 'money'],
    ['last_date', 'Last bill', 'date'],
  ], rows, ['bills', 'total', 'due']);
}

const GST_FIELDS = [['taxable_amount', 2, 'taxable'], ['cgst_amount', 2, 'cgst'], ['sgst_amount', 2, 'sgst'],
  ['igst_amount', 2, 'igst'], ['tax_amount', 2, 'tax'], ['total_amount', 2, 'total']];

function gstReport(filters, bills) {
  const groups = new Map();
  for (const bill of bills) {
    if (!bill.gst_enabled) continue;
    for (const item of bill.items ?? []) {
      const rate = String(item.gst_rate ?? '');
      if (!groups.has(rate)) groups.set(rate, summer(GST_FIELDS));
      groups.get(rate).add(item);
    }
  }
  const rows = [...groups.keys()].sort(compareDecimals).map((rate) => ({ rate: `${trimDecimal(rate)}%`, ...groups.get(rate).result() }));
  return assembleReport('gst', filters, 'GST summary', [
    ['rate', 'GST rate', 'text'],
    ['taxable', 'Taxable value', 'money'],
    ['cgst', 'CGST', 'money'],
    ['sgst', 'SGST', 'money'],
    ['igst', 'IGST', 'money'],
    ['tax', 'Total GST', 'money'],
    ['total', 'Total', 'money'],
  ], rows, ['taxable', 'cgst', 'sgst', 'igst', 'tax', 'total']);
}

const salesColumns = [
  ['invoice_number', 'Bill no.', 'text'],
  ['sold_at', 'Date', 'datetime'],
  ['customer', 'Customer', 'text'],
  ['phone', 'Phone', 'text'],
  ['items', 'Items', 'int'],
  ['subtotal', 'Subtotal', 'money'],
  ['discount', 'Discount', 'money'],
  ['tax', 'GST', 'money'],
  ['total', 'Total', 'money'],
  ['due', 'Due', 'money'],
  ['status', 'Payment', 'status'],
];

function salesReport(filters, bills) {
  const rows = bills.map((b) => ({
    invoice_number: filled(b.invoice_number) ? b.invoice_number : b.offline_number,
    sold_at: b.sold_at,
    customer: filled(b.customer_name) ? b.customer_name : 'Walk-in',
    phone: b.customer_phone,
    items: b.items_count,
    subtotal: b.subtotal,
    discount: b.discount_amount,
    tax: b.tax_amount,
    total: b.grand_total,
    due: b.due_amount,
    status: b.payment_status,
  }));
  return assembleReport('sales', filters, 'Sales', salesColumns, rows, ['items', 'subtotal', 'discount', 'tax', 'total', 'due']);
}

// Stock value at cost, half up to hundredths on the scaled integers:
// thousandths of stock times hundredths of price is 10^5 times the value.
export function stockValue(product) {
  if (!product.track_stock || product.purchase_price == null) return '0.00';
  const s = parseDecimal(product.stock, 3);
  if (s <= 0n) return '0.00';
  const p = parseDecimal(product.purchase_price, 2);
  return formatDecimal((2n * s * p + 1000n) / 2000n, 2);
}

function productReport(shop, type, filters) {
  const products = type === 'low_stock' ? shop.lowStock().sort((a, b) => byText(a.name, b.name)) : shop.products;
  const rows = products.map((p) => ({
    name: p.name,
    code: p.code,
    category: p.category,
    unit: p.unit != null && Object.hasOwn(unitLabels, p.unit) ? unitLabels[p.unit] : p.unit,
    stock: p.track_stock ? p.stock : '',
    min_stock: p.min_stock,
    selling_price: p.selling_price,
    value: stockValue(p),
  }));
  return assembleReport(type, filters, type === 'low_stock' ? 'Low stock' : 'Current stock', [
    ['name', 'Product', 'text'],
    ['code', 'Code', 'text'],
    ['category', 'Category', 'text'],
    ['unit', 'Unit', 'text'],
    ['stock', 'In stock', 'qty'],
    ['min_stock', 'Alert level', 'qty'],
    ['selling_price', 'Selling price', 'money'],
    ['value', 'Stock value (cost)', 'money'],
  ], rows, ['value']);
}

const MOVEMENT_KINDS = {
  stock_in: [['opening', 'stock_in'], 'Stock in'],
  stock_out: [['sale'], 'Stock out'],
  movements: [Object.keys(movementTypes), 'Stock movement history'],
};

async function movementReport(shop, type, filters) {
  const [kinds, title] = MOVEMENT_KINDS[type];
  const kept = new Set(kinds);
  const list = (await shop.localMovements(filters.from || '', filters.to || '9999-12-31'))
    .filter((m) => kept.has(m.type) && (!filled(filters.product) || m.product_uuid === filters.product))
    .sort(byOccurredAt);
  const rows = list.map((m) => ({
    date: m.moved_on,
    name: m.product_name,
    kind: Object.hasOwn(movementTypes, m.type) ? movementTypes[m.type] : m.type,
    quantity: m.quantity,
    balance: m.balance_after,
    price: m.purchase_price,
    note: [m.supplier, m.notes].filter(filled).join(', '),
  }));
  return assembleReport(type, filters, title, [
    ['date', 'Date', 'date'],
    ['name', 'Product', 'text'],
    ['kind', 'Type', 'text'],
    ['quantity', 'Quantity', 'qty'],
    ['balance', 'Balance', 'qty'],
    ['price', 'Purchase price', 'money'],
    ['note', 'Details', 'text'],
  ], rows, []);
}

export async function buildReport(shop, type, filters = {}) {
  const f = filters ?? {};
  if (type === 'stock' || type === 'low_stock') return productReport(shop, type, f);
  if (Object.hasOwn(MOVEMENT_KINDS, type)) return movementReport(shop, type, f);
  const bills = await selectBills(shop, f);
  if (Object.hasOwn(PERIODS, type)) return periodReport(type, f, bills);
  if (type === 'items') return itemsReport(shop, f, bills);
  if (type === 'customers') return customersReport(shop, f, bills);
  if (type === 'gst') return gstReport(f, bills);
  return salesReport(f, bills);
}
