// The rules every product, customer and stock change passes before it is
// written: checks in a fixed order with the messages the forms show, the
// record kept on the device and the data sent, handed to the general write
// path (a live push, else an outbox entry). All checks read the shop's
// in-memory lists and indexes; none asks the server.

import { invalidInput } from './api.js';
import { compareDecimals, sumDecimals } from './decimal.js';
import { timestamp } from './format.js';
import { commit, entry, saveRecord, storedOutbox, submit, tracked, withPending } from './outbox.js';
import { nameKey } from './sale.js';
import { movementSeq } from './movements.js';
import { readSetting } from './settings.js';
import { deleteOp, putOp } from './store.js';
import { uiText } from './text.js';

// Typed numbers, on the trimmed text: no exponent, no separators, no inner
// spaces; only stock quantities may carry a minus sign.
export const unsignedDecimal = /^(\d+\.?\d*|\.\d+)$/;
export const signedDecimal = /^-?(\d+\.?\d*|\.\d+)$/;

// The stock movement types and their labels, in this order.
export const movementTypes = Object.freeze({
  opening: 'Opening stock',
  stock_in: 'Stock in',
  adjustment: 'Adjustment',
  sale: 'Sale',
  sale_void: 'Bill cancelled',
});

// A type outside the table shows as its code.
export function movementLabel(type) {
  return Object.hasOwn(movementTypes, type) ? movementTypes[type] : type;
}

const randomUuid = () => globalThis.crypto.randomUUID();

// Trimmed text, or null when nothing is left (never zero).
export function blank(value) {
  if (value == null) return null;
  const text = String(value).trim();
  return text === '' ? null : text;
}

const cleanName = (name) => String(name ?? '').trim().replace(/\s+/g, ' ');

const PRODUCT_FIELDS = ['code', 'barcode', 'category', 'unit', 'purchase_price', 'selling_price', 'min_stock', 'gst_rate', 'hsn_code'];
const NUMBER_FIELDS = ['purchase_price', 'selling_price', 'min_stock', 'gst_rate'];

// ---- products ----

function checkProduct(shop, form, name) {
  if (name === '') throw invalidInput('name', 'Enter the product name.');
  const same = shop.byName.get(nameKey(name));
  if (same && same.uuid !== form.uuid) {
    throw invalidInput('name', uiText('A product named "{name}" already exists.', { name: same.name }));
  }
  const barcode = blank(form.barcode);
  if (barcode !== null) {
    // Only another product's barcode counts: a barcode equal to some code is allowed.
    const found = shop.findCode(barcode);
    if (found && found.uuid !== form.uuid && String(found.barcode ?? '').toLowerCase() === barcode.toLowerCase()) {
      throw invalidInput('barcode', uiText('This barcode is already used by {name}.', { name: found.name }));
    }
  }
  for (const field of NUMBER_FIELDS) {
    const value = blank(form[field]);
    if (value !== null && !unsignedDecimal.test(value)) throw invalidInput(field, 'Enter a number.');
  }
}

// `opening` is the form's "Stock now"; it counts only for a new product.
export async function saveProduct(shop, form, opening) {
  const name = cleanName(form.name);
  checkProduct(shop, form, name);

  const fields = { name };
  for (const field of PRODUCT_FIELDS) fields[field] = blank(form[field]);
  fields.unit = fields.unit ?? readSetting(shop.settings, 'default_unit');
  const uuid = form.uuid || randomUuid();
  const stored = shop.product(uuid);
  // No pattern here: a negative opening is accepted, and a text that is no
  // number fails with the decimal reader's own message.
  const openingStock = !stored && blank(opening) !== null ? sumDecimals([blank(opening)], 3) : null;

  const record = {
    image_url: null,
    version: 0,
    ...stored,
    ...fields,
    uuid,
    stock: stored ? stored.stock : (openingStock ?? '0.000'),
    track_stock: stored ? stored.track_stock : openingStock !== null,
    deleted: false,
  };
  const data = { uuid, ...fields };
  if (openingStock !== null) data.opening_stock = openingStock;
  return saveRecord(shop, 'product', record, data, name);
}

// ---- customers ----

export async function saveCustomer(shop, form) {
  const name = blank(form.name);
  const phone = blank(form.phone);
  if (name === null && phone === null) throw invalidInput('name', 'Enter a name or a phone number.');
  if (phone !== null) {
    const other = shop.findCustomer(phone);
    if (other && other.uuid !== form.uuid) {
      throw invalidInput(
        'phone',
        uiText('This phone number is already saved for {name}.', { name: other.name || 'another customer' }),
      );
    }
  }

  const uuid = form.uuid || randomUuid();
  const fields = { name, phone, email: blank(form.email), address: blank(form.address), gstin: blank(form.gstin)?.toUpperCase() ?? null };
  const stored = shop.customers.find((c) => c.uuid === uuid);
  const record = { version: 0, ...stored, ...fields, uuid, deleted: false };
  return saveRecord(shop, 'customer', record, { uuid, ...fields }, name ?? phone);
}

// ---- deleting ----

export function remove(shop, kind, record) {
  return tracked(shop, () => removing(shop, kind, record));
}

async function removing(shop, kind, record) {
  const coll = kind === 'product' ? 'products' : 'customers';
  const made = entry(shop, `${kind}_delete`, { uuid: record.uuid }, `Delete ${record.name ?? ''}`);
  const live = await submit(shop, made, () => [deleteOp(coll, record.uuid)]);
  // Queued, the deletion went in with its entry.
  if (live) await commit(shop, [deleteOp(coll, record.uuid)]);
}

// ---- stock ----

function stockLabel(shop, product, quantity) {
  const sign = compareDecimals(quantity, '0') > 0 ? '+' : '';
  return `${product.name}: ${sign}${shop.format.qty(quantity, product.unit)}`;
}

function fail(template, params) {
  return new Error(uiText(template, params));
}

function checkMovement(shop, form) {
  const product = shop.product(form.product_uuid);
  if (!product) throw fail('Choose a product.');
  const typed = String(form.quantity ?? '').trim();
  if (!signedDecimal.test(typed) || compareDecimals(typed, '0') === 0) {
    throw fail('Enter a quantity for {name}.', { name: product.name });
  }
  const price = blank(form.purchase_price);
  if (price !== null && !unsignedDecimal.test(price)) {
    throw fail('Check the purchase price for {name}.', { name: product.name });
  }
  const quantity = sumDecimals([typed], 3);
  if (form.type === 'stock_in' && compareDecimals(quantity, '0') < 0) {
    throw fail('Stock in must be more than zero. Use Correct stock to reduce it.');
  }
  const balance = sumDecimals([product.stock ?? '0', quantity], 3);
  if (
    compareDecimals(quantity, '0') < 0 &&
    compareDecimals(balance, '0') < 0 &&
    !readSetting(shop.settings, 'allow_negative_stock')
  ) {
    throw fail('Not enough stock for {name}. Available: {qty}.', {
      name: product.name,
      qty: shop.format.qty(product.stock ?? '0', product.unit),
    });
  }
  return { product, quantity, price, balance };
}

// Records one stock movement: `type` ("stock_in" or "adjustment"), a signed
// `quantity`, and optional `purchase_price`, `supplier`, `notes`, `moved_on`.
export function addStock(shop, form) {
  return tracked(shop, () => addingStock(shop, form));
}

async function addingStock(shop, form) {
  const { product, quantity, price, balance } = checkMovement(shop, form);
  const uuid = product.uuid;
  const data = {
    uuid: randomUuid(),
    product_uuid: uuid,
    type: form.type,
    quantity,
    purchase_price: price,
    supplier: blank(form.supplier),
    notes: blank(form.notes),
    moved_on: blank(form.moved_on) ?? shop.format.day(),
    occurred_at: timestamp(),
  };
  const priced = (current) =>
    form.type === 'stock_in' && price !== null ? sumDecimals([price], 2) : current.purchase_price;
  const made = entry(shop, 'stock', data, stockLabel(shop, product, quantity), { [uuid]: quantity });
  // Kept with the movement here, whichever copy of it is stored.
  const seq = movementSeq(shop);

  const live = await submit(shop, made, async () => {
    // Inside the write lock, from the product as the store holds it: another
    // window's sale a moment ago must not be overwritten by this window's
    // older figure.
    const current = (await shop.store.get('products', uuid)) ?? product;
    const after = sumDecimals([current.stock ?? '0', quantity], 3);
    return [
      putOp('movements', data.uuid, { ...data, product_name: product.name, balance_after: after, pending: true, seq }),
      putOp('products', uuid, { ...current, stock: after, track_stock: true, purchase_price: priced(current) }),
    ];
  });
  if (!live) return;

  const ops = [];
  if (live.record?.uuid) ops.push(putOp('movements', live.record.uuid, { ...live.record, seq }));
  const outbox = await storedOutbox(shop);
  if (live.product?.uuid) {
    ops.push(putOp('products', live.product.uuid, withPending(shop, live.product, null, outbox)));
  } else {
    // An answer without the product still moved the stock on the server: take
    // the server's balance (plus what waiting writes still owe), else the one
    // computed here, so that the next count correction records the right
    // difference.
    const current = shop.product(uuid) ?? product;
    let stock = balance;
    if (live.record?.balance_after != null) {
      try {
        stock = withPending(shop, { ...current, stock: sumDecimals([live.record.balance_after], 3) }, null, outbox).stock;
      } catch {
        // Not a number: the balance computed here stands.
      }
    }
    ops.push(putOp('products', uuid, { ...current, stock, track_stock: true, purchase_price: priced(current) }));
  }
  await commit(shop, ops);
}
