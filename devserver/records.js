// The server's rules for what devices upload (sync/push) and download
// (sync/pull): bills with their numbers, stock per product, payments,
// cancellations, products, customers and stock movements, with conflicts and
// aliases. Every write is checked whole before anything changes, so a refused
// record changes nothing. A record's `version` counts the edits of its own
// fields only: stock moved by bills and movements is no edit, so it never
// makes a device's product edit look stale.

import crypto from 'node:crypto';

import { billTotals, compare, convert, minus, sum, units } from './money.js';
import { nameKey, phoneKey } from '../ui/core/sale.js';
import { COLLECTIONS, now } from './data.js';

const UNSIGNED = /^(\d+\.?\d*|\.\d+)$/;
const SIGNED = /^-?(\d+\.?\d*|\.\d+)$/;
const DAY = /^\d{4}-\d{2}-\d{2}$/;
const METHODS = ['cash', 'upi', 'card', 'bank', 'other'];

// The public form of a record: no change counter; bills without their
// payments and history, which only the bill endpoint gives.
// Fields whose names begin with "_" are the server's own.
function own(record) {
  const out = {};
  for (const [key, value] of Object.entries(record)) if (!key.startsWith('_')) out[key] = value;
  return out;
}

export function view(record) {
  if (!record) return record;
  const { payments, history, ...rest } = own(record);
  return rest;
}

export function billView(sale) {
  return { ...own(sale), payments: sale.payments ?? [], history: sale.history ?? [] };
}

class Refusal extends Error {
  constructor(message, { reason = null, details = null, retry = false } = {}) {
    super(message);
    this.reason = reason;
    this.details = details;
    this.retry = retry;
  }
}

const refuse = (message, options) => {
  throw new Refusal(message, options);
};

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const textOrNull = (value) => {
  const s = value == null ? '' : String(value).trim();
  return s === '' ? null : s;
};

function isUuid(value) {
  return typeof value === 'string' && /^[0-9A-Za-z:-]{1,64}$/.test(value);
}

function instant(value) {
  if (typeof value !== 'string' || Number.isNaN(Date.parse(value))) return null;
  return new Date(value).toISOString().replace(/\.\d+Z$/, 'Z');
}

// An optional unsigned decimal field, rescaled; `field` names it in the
// refusal.
function optionalDecimal(value, scale, field) {
  const s = textOrNull(value);
  if (s === null) return null;
  if (!UNSIGNED.test(s)) refuse('Enter a number.', { details: { field } });
  return sum([s], scale);
}

function money(shop, amount) {
  return shop.format.money(amount, true);
}

function qtyText(shop, value, unit) {
  return shop.format.qty(value, unit);
}

function tracked(product) {
  return product && !product.deleted && product.track_stock === true;
}

function conflict(shop, ctx, fields) {
  const record = {
    uuid: crypto.randomUUID(),
    status: 'open',
    device: ctx.device?.name ?? null,
    created_at: now(),
    ...fields,
  };
  shop.conflicts.push(record);
  return record;
}

// ----- products -----

const PRODUCT_FIELDS = ['name', 'code', 'barcode', 'category', 'unit', 'purchase_price', 'selling_price', 'min_stock', 'gst_rate', 'hsn_code'];

function cleanProduct(shop, data, uuid) {
  const name = text(data.name).replace(/\s+/g, ' ');
  if (name === '') refuse('Enter the product name.', { details: { field: 'name' } });
  const key = nameKey(name);
  const clash = shop.lookup('name', key, uuid);
  if (clash) refuse(`A product named "${clash.name}" already exists.`, { details: { field: 'name' } });
  const barcode = textOrNull(data.barcode);
  if (barcode) {
    const lower = barcode.toLowerCase();
    const used = shop.lookup('barcode', lower, uuid);
    if (used) refuse(`This barcode is already used by ${used.name}.`, { details: { field: 'barcode' } });
  }
  const unit = Object.hasOwn(units, data.unit) ? data.unit : shop.settings.default_unit ?? 'pcs';
  return {
    name: name.slice(0, 190),
    code: textOrNull(data.code),
    barcode,
    category: textOrNull(data.category),
    unit,
    purchase_price: optionalDecimal(data.purchase_price, 2, 'purchase_price'),
    selling_price: optionalDecimal(data.selling_price, 2, 'selling_price'),
    min_stock: optionalDecimal(data.min_stock, 3, 'min_stock'),
    gst_rate: optionalDecimal(data.gst_rate, 2, 'gst_rate'),
    hsn_code: textOrNull(data.hsn_code),
  };
}

function pickFields(record, names) {
  const out = {};
  for (const name of names) out[name] = record?.[name] ?? null;
  return out;
}

// Whether the device's edit is based on another version than the online one.
// A folded edit sent again under an entry id whose earlier data made the
// current version (its answer was lost) is based on that version, whatever
// `base_version` the entry still carries from before.
function stale(current, data, ctx) {
  if (!current || Number(data.base_version ?? 0) === current.version) return false;
  return !(ctx.resent != null && ctx.resent === current.version);
}

function saveProduct(shop, data, ctx) {
  if (!isUuid(data.uuid)) refuse('This product has no valid id.');
  const current = shop.products[data.uuid];
  if (current?.deleted) refuse('This product was deleted on the online account.');
  if (stale(current, data, ctx)) {
    // Changed elsewhere since this device last saw it: the online copy stays
    // until someone chooses.
    conflict(shop, ctx, {
      type: 'product',
      record_uuid: current.uuid,
      summary: `Product ${current.name} was changed in two places.`,
      can_use_device: true,
      client_data: pickFields(data, PRODUCT_FIELDS),
      server_data: pickFields(current, PRODUCT_FIELDS),
    });
    return { status: 'accepted', record: view(current) };
  }
  const fields = cleanProduct(shop, data, data.uuid);
  if (current) {
    const record = shop.put('products', { ...current, ...fields, version: current.version + 1 });
    ctx.produced = record.version;
    return { status: 'accepted', record: view(record) };
  }
  let stock = '0.000';
  let track = false;
  const opening = textOrNull(data.opening_stock);
  if (opening !== null) {
    if (!SIGNED.test(opening)) refuse('Enter a number.', { details: { field: 'opening_stock' } });
    stock = sum([opening], 3);
    track = true;
  }
  const record = shop.put('products', {
    uuid: data.uuid, ...fields, stock, track_stock: track, image_url: null, version: 1, deleted: false,
  });
  ctx.produced = record.version;
  if (opening !== null) {
    shop.put('movements', {
      uuid: crypto.randomUUID(),
      product_uuid: record.uuid,
      product_name: record.name,
      type: 'opening',
      quantity: stock,
      balance_after: stock,
      purchase_price: record.purchase_price,
      supplier: null,
      notes: null,
      moved_on: shop.today(),
      occurred_at: now(),
    });
  }
  return { status: 'accepted', record: view(record) };
}

function deleteRecord(shop, coll, data) {
  if (!isUuid(data.uuid)) refuse('This record has no valid id.');
  const current = shop[coll][data.uuid];
  if (!current) return { status: 'accepted', record: { uuid: data.uuid, deleted: true } };
  if (current.deleted) return { status: 'accepted', record: view(current) };
  const record = shop.put(coll, { ...current, deleted: true, version: current.version + 1 });
  return { status: 'accepted', record: view(record) };
}

// ----- customers -----

const CUSTOMER_FIELDS = ['name', 'phone', 'email', 'address', 'gstin'];

function findByPhone(shop, phone, except) {
  const key = phoneKey(phone);
  if (!key) return null;
  return shop.lookup('phone', key, except);
}

function saveCustomer(shop, data, ctx) {
  if (!isUuid(data.uuid)) refuse('This customer has no valid id.');
  const current = shop.customers[data.uuid];
  if (current?.deleted) refuse('This customer was deleted on the online account.');
  if (stale(current, data, ctx)) {
    conflict(shop, ctx, {
      type: 'customer',
      record_uuid: current.uuid,
      summary: `Customer ${current.name ?? current.phone} was changed in two places.`,
      can_use_device: true,
      client_data: pickFields(data, CUSTOMER_FIELDS),
      server_data: pickFields(current, CUSTOMER_FIELDS),
    });
    return { status: 'accepted', record: view(current) };
  }
  const fields = {
    name: textOrNull(data.name),
    phone: textOrNull(data.phone),
    email: textOrNull(data.email),
    address: textOrNull(data.address),
    gstin: textOrNull(data.gstin)?.toUpperCase() ?? null,
  };
  if (!fields.name && !fields.phone) refuse('Enter a name or a phone number.', { details: { field: 'name' } });
  const other = fields.phone && findByPhone(shop, fields.phone, data.uuid);
  if (other) {
    refuse(`This phone number is already saved for ${other.name ?? 'another customer'}.`, { details: { field: 'phone' } });
  }
  const record = shop.put('customers', current
    ? { ...current, ...fields, version: current.version + 1 }
    : { uuid: data.uuid, ...fields, version: 1, deleted: false });
  ctx.produced = record.version;
  return { status: 'accepted', record: view(record) };
}

// ----- stock movements -----

function saveMovement(shop, data) {
  if (!isUuid(data.uuid)) refuse('This stock change has no valid id.');
  const done = shop.movements[data.uuid];
  if (done) return { status: 'accepted', record: view(done), product: view(shop.products[done.product_uuid]) };
  const product = shop.products[data.product_uuid];
  if (!product || product.deleted) refuse('This product is not on the online account.');
  if (data.type !== 'stock_in' && data.type !== 'adjustment') refuse('This kind of stock change is not accepted.');
  const typed = text(data.quantity);
  if (!SIGNED.test(typed) || compare(typed, '0') === 0) {
    refuse(`Enter a quantity for ${product.name}.`, { details: { field: 'quantity' } });
  }
  const quantity = sum([typed], 3);
  if (data.type === 'stock_in' && compare(quantity, '0') < 0) {
    refuse('Stock in must be more than zero. Use Correct stock to reduce it.', { details: { field: 'quantity' } });
  }
  const price = textOrNull(data.purchase_price);
  if (price !== null && !UNSIGNED.test(price)) {
    refuse(`Check the purchase price for ${product.name}.`, { details: { field: 'purchase_price' } });
  }
  const balance = sum([product.stock, quantity], 3);
  if (compare(quantity, '0') < 0 && compare(balance, '0') < 0 && shop.settings.allow_negative_stock !== true) {
    refuse(`Not enough stock for ${product.name}. Available: ${qtyText(shop, product.stock, product.unit)}.`, {
      reason: 'insufficient_stock',
      details: { field: 'quantity', product_uuid: product.uuid, available: product.stock },
    });
  }
  const movedOn = typeof data.moved_on === 'string' && DAY.test(data.moved_on) ? data.moved_on : shop.today();
  const movement = shop.put('movements', {
    uuid: data.uuid,
    product_uuid: product.uuid,
    product_name: product.name,
    type: data.type,
    quantity,
    balance_after: balance,
    purchase_price: price,
    supplier: textOrNull(data.supplier),
    notes: textOrNull(data.notes),
    moved_on: movedOn,
    occurred_at: instant(data.occurred_at) ?? now(),
  });
  const changed = { ...product, stock: balance, track_stock: true };
  if (data.type === 'stock_in' && price !== null) changed.purchase_price = sum([price], 2);
  const saved = shop.put('products', changed);
  return { status: 'accepted', record: view(movement), product: view(saved) };
}

// ----- bills -----

function checkSale(shop, data) {
  if (!isUuid(data.uuid)) refuse('This bill has no valid id.');
  const items = Array.isArray(data.items) ? data.items : [];
  if (items.length === 0) refuse('Add at least one item to the bill.');
  if (items.length > 1000) refuse('A bill can have at most 1000 items.');
  const gstOn = data.gst_enabled === true;
  items.forEach((item, index) => {
    const name = text(item?.product_name);
    if (name === '') refuse(`Item ${index + 1} needs a name.`);
    const q = text(item.quantity);
    if (!UNSIGNED.test(q) || compare(q, '0') <= 0 || compare(q, '9999999') > 0) {
      refuse(`Check the quantity for ${name}.`);
    }
    if (!UNSIGNED.test(text(item.rate))) refuse(`Enter the rate for ${name}.`);
    if (gstOn) {
      const g = item.gst_rate == null || item.gst_rate === '' ? '0' : text(String(item.gst_rate));
      if (!UNSIGNED.test(g) || compare(g, '100') > 0) refuse(`Check the GST rate for ${name}.`);
    }
  });
  if (!['fixed', 'percent'].includes(data.discount_type)) refuse('Check the discount.');
  const discount = text(String(data.discount_value ?? '0')) || '0';
  if (!UNSIGNED.test(discount)) refuse('Check the discount.');
  if (data.discount_type === 'percent' && compare(discount, '100') > 0) refuse('The discount cannot be more than 100%.');
  if (data.paid_amount != null && !UNSIGNED.test(text(String(data.paid_amount)))) refuse('Check the amount paid.');
  if (!METHODS.includes(data.payment_method)) refuse('Choose how the bill was paid.');
  if (!instant(data.sold_at)) refuse('This bill has no valid time.');
  return { items, gstOn, discount };
}

// The product of a bill line: the known one, else one of the same name (the
// device's copy then becomes an alias), else a new product made from the line.
function lineProduct(shop, item, ctx, made) {
  const uuid = item.product_uuid;
  if (isUuid(uuid) && shop.products[uuid]) return shop.products[uuid];
  if (isUuid(uuid) && made.has(uuid)) return made.get(uuid);
  const key = nameKey(item.product_name);
  const same = shop.lookup('name', key)
    ?? [...made.values()].find((p) => nameKey(p.name) === key);
  if (same) {
    if (isUuid(uuid) && uuid !== same.uuid) ctx.aliases[uuid] = same.uuid;
    return same;
  }
  const product = {
    uuid: isUuid(uuid) ? uuid : crypto.randomUUID(),
    name: text(item.product_name).replace(/\s+/g, ' ').slice(0, 190),
    code: null,
    barcode: textOrNull(item.barcode),
    category: null,
    unit: Object.hasOwn(units, item.unit) ? item.unit : 'pcs',
    purchase_price: null,
    selling_price: sum([text(item.rate)], 2),
    stock: '0.000',
    track_stock: false,
    min_stock: null,
    gst_rate: null,
    hsn_code: textOrNull(item.hsn_code),
    image_url: null,
    version: 1,
    deleted: false,
    _new: true,
  };
  made.set(product.uuid, product);
  return product;
}

// Settings that change the money of a bill: a bill made under other ones is
// refused while the counter can still redo it.
function sameAmount(sent, computed) {
  try {
    return compare(sent, computed) === 0;
  } catch {
    return false;
  }
}

function settingsChanged(shop, data) {
  const s = shop.settings;
  const gstOn = s.gst_enabled === true;
  if (data.gst_enabled === true && !gstOn) return true;
  if ((data.round_off === true) !== (s.round_off === true)) return true;
  return data.gst_enabled === true && (data.tax_inclusive === true) !== (s.tax_inclusive === true);
}

// A bill sent again after its first answer was lost: the device printed it
// under its offline number meanwhile, which the copy sent first did not
// carry. The number is added to the bill, so that a search for what the
// customer holds finds it. Gives the bill as stored.
function keepOfflineNumber(shop, sale, data) {
  const number = textOrNull(data?.offline_number);
  if (!sale || !number || sale.offline_number) return sale;
  return shop.put('sales', { ...sale, offline_number: number, version: (sale.version ?? 1) + 1 });
}

function saveSale(shop, data, ctx, live) {
  if (!isUuid(data.uuid)) refuse('This bill has no valid id.');
  const existing = shop.sales[data.uuid];
  if (existing) return { status: 'accepted', record: view(keepOfflineNumber(shop, existing, data)) };
  const { items, gstOn, discount } = checkSale(shop, data);
  if (live && settingsChanged(shop, data)) {
    refuse('The shop settings have changed. Check the bill and finish it again.', { reason: 'settings_changed' });
  }

  const made = new Map();
  const lines = items.map((item) => ({ item, product: lineProduct(shop, item, ctx, made) }));
  const need = new Map();
  const stockQuantities = lines.map(({ item, product }) => {
    const q = convert(text(item.quantity), item.unit, product.unit);
    if (tracked(product)) need.set(product.uuid, sum([need.get(product.uuid) ?? '0', q], 3));
    return q;
  });
  const short = [];
  if (shop.settings.allow_negative_stock !== true) {
    for (const [uuid, quantity] of need) {
      const product = shop.products[uuid];
      if (compare(quantity, product.stock) > 0) short.push(product);
    }
  }
  if (short.length > 0 && live) {
    const product = short[0];
    refuse(`Not enough stock for ${product.name}. Available: ${qtyText(shop, product.stock, product.unit)}.`, {
      reason: 'insufficient_stock',
      details: { product_uuid: product.uuid, available: product.stock },
    });
  }

  // Customer: by phone; the device's copy of a known phone becomes an alias.
  const sent = data.customer && typeof data.customer === 'object' ? data.customer : {};
  const phone = textOrNull(sent.phone);
  const typedName = textOrNull(sent.name);
  let customer = null;
  let customerChange = null;
  if (phone) {
    customer = findByPhone(shop, phone, null);
    if (customer) {
      if (isUuid(sent.uuid) && sent.uuid !== customer.uuid) ctx.aliases[sent.uuid] = customer.uuid;
      if (!customer.name && typedName) customerChange = { ...customer, name: typedName, version: customer.version + 1 };
    } else {
      const uuid = isUuid(sent.uuid) && !shop.customers[sent.uuid] ? sent.uuid : crypto.randomUUID();
      if (isUuid(sent.uuid) && uuid !== sent.uuid) ctx.aliases[sent.uuid] = uuid;
      customerChange = { uuid, name: typedName, phone, email: null, address: null, gstin: null, version: 1, deleted: false };
      customer = customerChange;
    }
  }

  const totals = billTotals(
    items.map((item) => ({
      quantity: text(item.quantity),
      rate: text(item.rate),
      gst_rate: gstOn ? (item.gst_rate == null || item.gst_rate === '' ? '0' : String(item.gst_rate)) : '0',
    })),
    {
      gst_enabled: gstOn,
      tax_inclusive: gstOn && data.tax_inclusive === true,
      tax_mode: data.tax_mode,
      discount_type: data.discount_type,
      discount_value: discount,
      round_off: data.round_off === true,
      paid_amount: data.paid_amount == null ? null : String(data.paid_amount),
    },
  );

  // Everything is checked: from here on the bill is applied. A device whose
  // total differs from the server's computed the bill wrongly (or the server
  // did): the tests read the request log for such notes.
  if (data.client_total != null && !sameAmount(data.client_total, totals.grand_total)) {
    ctx.notes?.push(`Bill ${data.uuid}: the device's total ${data.client_total}, the server's ${totals.grand_total}.`);
  }
  for (const product of made.values()) {
    const { _new, ...record } = product;
    shop.put('products', record);
  }
  if (customerChange) customer = shop.put('customers', customerChange);

  const soldAt = instant(data.sold_at);
  const saleDate = shop.format.day(soldAt);
  const number = shop.takeInvoice(saleDate);
  const { lines: totalLines, ...sums } = totals;
  const saleItems = lines.map(({ item, product }, k) => {
    const t = totalLines[k];
    return {
      product_uuid: product.uuid,
      product_name: text(item.product_name).replace(/\s+/g, ' ').slice(0, 190),
      hsn_code: textOrNull(item.hsn_code) ?? product.hsn_code ?? null,
      unit: Object.hasOwn(units, item.unit) ? item.unit : product.unit,
      quantity: t.quantity,
      rate: t.rate,
      gst_rate: t.gst_rate,
      gross_amount: t.gross,
      discount_amount: t.discount,
      taxable_amount: t.taxable,
      cgst_amount: t.cgst,
      sgst_amount: t.sgst,
      igst_amount: t.igst,
      tax_amount: t.tax,
      total_amount: t.total,
      stock_quantity: stockQuantities[k],
    };
  });
  const sale = shop.put('sales', {
    uuid: data.uuid,
    invoice_number: number,
    offline_number: textOrNull(data.offline_number),
    customer_uuid: customer?.uuid ?? null,
    customer_name: typedName ?? customer?.name ?? null,
    customer_phone: phone,
    status: 'completed',
    gst_enabled: gstOn,
    tax_inclusive: gstOn && data.tax_inclusive === true,
    tax_mode: data.tax_mode === 'inter' ? 'inter' : 'intra',
    discount_type: data.discount_type,
    discount_value: sum([discount], 2),
    payment_method: data.payment_method,
    notes: textOrNull(data.notes),
    source: ctx.device?.platform ?? 'web',
    void_reason: null,
    sold_at: soldAt,
    sale_date: saleDate,
    voided_at: null,
    items: saleItems,
    ...sums,
    // Counts every change of the bill, so that a device never takes an
    // older copy for a newer one.
    version: 1,
    payments: [],
    history: [],
  });
  const moved = {};

  // Stock: one movement per tracked line, with the running balance.
  const balances = new Map();
  saleItems.forEach((item) => {
    const product = shop.products[item.product_uuid];
    if (!tracked(product)) return;
    const before = balances.get(product.uuid) ?? product.stock;
    const after = sum([before, `-${item.stock_quantity}`], 3);
    balances.set(product.uuid, after);
    moved[product.uuid] = sum([moved[product.uuid] ?? '0', item.stock_quantity], 3);
    shop.put('movements', {
      uuid: crypto.randomUUID(),
      product_uuid: product.uuid,
      product_name: product.name,
      type: 'sale',
      quantity: sum([`-${item.stock_quantity}`], 3),
      balance_after: after,
      purchase_price: null,
      supplier: null,
      notes: number,
      moved_on: saleDate,
      occurred_at: soldAt,
    });
  });
  for (const [uuid, stock] of balances) {
    const product = shop.products[uuid];
    shop.put('products', { ...product, stock });
  }
  // What the bill took, so that a cancellation gives back exactly that.
  sale._stock_taken = moved;

  if (short.length > 0) {
    // An offline bill was already handed over: it is kept, and the shop is
    // asked to look at the stock.
    conflict(shop, ctx, {
      type: 'stock',
      record_uuid: sale.uuid,
      summary: `Bill ${number} sold more than the online stock of ${short.map((p) => p.name).join(', ')}.`,
      can_use_device: false,
      client_data: null,
      server_data: null,
    });
  }
  return { status: 'accepted', record: view(sale) };
}

function knownSale(shop, data) {
  if (!isUuid(data.sale_uuid) || !shop.sales[data.sale_uuid]) refuse('This bill is not on the online account.');
  return shop.sales[data.sale_uuid];
}

function voidSale(shop, data, ctx) {
  const sale = knownSale(shop, data);
  if (sale.status === 'void') return { status: 'accepted', record: view(sale) };
  const reason = text(data.reason);
  if (reason.length < 3) refuse('Write why this bill is being cancelled.', { details: { field: 'reason' } });
  const voidedAt = instant(data.voided_at) ?? now();
  const balances = new Map();
  for (const [uuid, quantity] of Object.entries(sale._stock_taken ?? {})) {
    const product = shop.products[uuid];
    if (!product) continue;
    const after = sum([product.stock, quantity], 3);
    balances.set(product.uuid, after);
    shop.put('movements', {
      uuid: crypto.randomUUID(),
      product_uuid: product.uuid,
      product_name: product.name,
      type: 'sale_void',
      quantity,
      balance_after: after,
      purchase_price: null,
      supplier: null,
      notes: sale.invoice_number,
      moved_on: shop.format.day(voidedAt),
      occurred_at: voidedAt,
    });
  }
  for (const [uuid, stock] of balances) {
    const product = shop.products[uuid];
    shop.put('products', { ...product, stock });
  }
  const record = shop.put('sales', {
    ...sale,
    status: 'void',
    void_reason: reason,
    voided_at: voidedAt,
    version: (sale.version ?? 1) + 1,
    history: [...(sale.history ?? []), { created_at: voidedAt, action: 'bill_cancelled', actor: ctx.user?.name ?? null, reason }],
  });
  return { status: 'accepted', record: view(record) };
}

function addPayment(shop, data) {
  const sale = knownSale(shop, data);
  if ((sale.payments ?? []).some((p) => p.uuid === data.uuid)) return { status: 'accepted', record: view(sale) };
  if (!isUuid(data.uuid)) refuse('This payment has no valid id.');
  if (sale.status === 'void') refuse('This bill was cancelled.');
  const typed = text(String(data.amount ?? ''));
  if (!UNSIGNED.test(typed) || compare(typed, '0') <= 0) refuse('Enter the amount received.', { details: { field: 'amount' } });
  const amount = sum([typed], 2);
  if (compare(amount, sale.due_amount) > 0) {
    refuse(`The balance on this bill is ${money(shop, sale.due_amount)}.`, { details: { field: 'amount' } });
  }
  const due = minus(sale.due_amount, amount, 2);
  const paidAt = instant(data.paid_at) ?? now();
  const method = METHODS.includes(data.method) ? data.method : 'other';
  const record = shop.put('sales', {
    ...sale,
    paid_amount: sum([sale.paid_amount, amount], 2),
    due_amount: due,
    payment_status: compare(due, '0') === 0 ? 'paid' : 'partial',
    version: (sale.version ?? 1) + 1,
    payments: [...(sale.payments ?? []), { uuid: data.uuid, paid_at: paidAt, amount, method }],
  });
  return { status: 'accepted', record: view(record) };
}

const HANDLERS = {
  sale: saveSale,
  void: voidSale,
  payment: addPayment,
  product: saveProduct,
  product_delete: (shop, data) => deleteRecord(shop, 'products', data),
  customer: saveCustomer,
  customer_delete: (shop, data) => deleteRecord(shop, 'customers', data),
  stock: saveMovement,
};

// One record through the same rules as an upload (the import uses it too).
export function applyOne(shop, entry, ctx, live) {
  if (!entry || typeof entry !== 'object' || typeof entry.id !== 'string' || entry.id === ''
    || !entry.data || typeof entry.data !== 'object') {
    return { status: 'failed', retry: false, message: 'This record is not valid.', reason: 'invalid', details: null };
  }
  const handler = Object.hasOwn(HANDLERS, entry.type) ? HANDLERS[entry.type] : null;
  if (!handler) return { status: 'failed', retry: false, message: 'This kind of record is not accepted.', reason: 'invalid', details: null };
  try {
    return handler(shop, entry.data, ctx, live);
  } catch (error) {
    if (!(error instanceof Refusal)) throw error;
    return { status: 'failed', retry: error.retry, message: error.message, reason: error.reason, details: error.details };
  }
}

export const MAX_PUSH = 100;

const RESULT_COLLECTIONS = {
  sale: 'sales',
  void: 'sales',
  payment: 'sales',
  product: 'products',
  product_delete: 'products',
  customer: 'customers',
  customer_delete: 'customers',
  stock: 'movements',
};

// The answer an applied entry got, with its records as they are now: a
// device that sends it again (its first answer was lost) may have seen
// later changes of the record already, which the first answer lacks.
function asNow(shop, type, result) {
  const coll = RESULT_COLLECTIONS[type];
  const record = coll ? shop[coll][result.record?.uuid] : undefined;
  if (!record) return result;
  const now = { ...result, record: view(record) };
  if (result.product?.uuid && shop.products[result.product.uuid]) now.product = view(shop.products[result.product.uuid]);
  return now;
}

// Product and customer edits made while their entry waited are folded into
// that entry, which then goes out again under the same id with new data.
const FOLDED = new Set(['product', 'customer']);

// sync/push: one result per record, in the order sent. A record whose entry
// id was applied before gets the answer it got then, so a resent write is
// never applied twice; a folded edit (same id, other data) is applied.
export function push(shop, body, ctx) {
  const records = body.records;
  const live = body.live === true;
  const aliases = {};
  const results = records.map((entry) => {
    // A write sent again carries its entry id and its record's uuid both
    // times: under an id already taken by another record's write (two
    // devices or windows that made the same id) it is a write of its own.
    let key = typeof entry?.id === 'string' ? entry.id : undefined;
    let seen = key === undefined ? undefined : shop.entries[key];
    if (seen?.uuid !== undefined && seen.uuid !== entry.data?.uuid) {
      key = `${entry.id} ${entry.data?.uuid}`;
      seen = shop.entries[key];
    }
    const sent = FOLDED.has(entry?.type) ? JSON.stringify(entry.data ?? null) : undefined;
    if (seen && (sent === undefined || seen.data === undefined || seen.data === sent)) {
      Object.assign(aliases, seen.aliases);
      if (entry.type === 'sale' && seen.result.record?.uuid === entry.data?.uuid) {
        keepOfflineNumber(shop, shop.sales[entry.data.uuid], entry.data);
      }
      return asNow(shop, entry.type, seen.result);
    }
    const own = {};
    // `produced`: the version this entry id's applied data made, if any.
    const entryCtx = { ...ctx, aliases: own, resent: seen?.produced ?? null, produced: null };
    const result = applyOne(shop, entry, entryCtx, live);
    // Refusals change nothing and are not remembered: the same entry may be
    // sent again after the user corrected the cause.
    if (result.status === 'failed') return result;
    Object.assign(aliases, own);
    const uuid = entry.data.uuid;
    shop.entries[key] = sent === undefined
      ? { result, aliases: own, uuid }
      : { result, aliases: own, uuid, data: sent, produced: entryCtx.produced };
    return result;
  });
  if (ctx.device) {
    ctx.device.pending = Number.isInteger(body.pending) ? body.pending : null;
    ctx.device.last_push_at = now();
  }
  // One log line per upload, for the sync status; the newest 200 are kept.
  shop.push_log ??= [];
  shop.push_log.push({ at: now(), device: ctx.device?.uuid ?? null, records: records.length });
  if (shop.push_log.length > 200) shop.push_log.splice(0, shop.push_log.length - 200);
  return { results, aliases };
}

export const CURSOR = /^cursors\[(\w+)\]$/;

// sync/pull: the profile and every record changed after the cursors, at most
// `limit` per collection and page. A page always moves every cursor that has
// changes after it, so paging ends.
export function pull(shop, cursors, limit) {
  const answer = { ...shop.profile() };
  const next = {};
  let more = false;
  for (const coll of COLLECTIONS) {
    const after = cursors[coll] ?? 0;
    const page = shop.changesAfter(coll, after, limit);
    answer[coll] = page.records.map(view);
    next[coll] = String(page.records.length ? page.records[page.records.length - 1]._seq : after);
    more ||= page.more;
  }
  answer.cursors = next;
  answer.open_conflicts = shop.openConflicts();
  answer.more = more;
  return answer;
}

