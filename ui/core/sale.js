// The New sale draft and the sale builder: checks a draft in a fixed order and
// turns it into the sale to send, the sale kept on the device, the products
// the bill creates, the customer and the stock changes. It reads the shop's
// records only through the functions of its context and writes nothing.

import { compareDecimals, convertQuantity, formatDecimal, negateDecimal, parseDecimal, sumDecimals } from './decimal.js';
import { timestamp } from './format.js';
import { billTotals } from './gst.js';
import { readSetting } from './settings.js';
import { uiText } from './text.js';

export class DraftError extends Error {
  constructor(message, field = null, line = null, column = null) {
    super(message);
    this.name = 'DraftError';
    this.field = field;
    this.line = line;
    this.column = column;
  }
}

// Row keys only tell rows apart on one page; they restart with every load.
let lineCounter = 0;

export function newLine(settings) {
  const gst = readSetting(settings, 'default_gst_rate');
  return {
    key: ++lineCounter,
    product_uuid: null,
    name: '',
    unit: readSetting(settings, 'default_unit'),
    quantity: '',
    rate: '',
    gst_rate: gst ?? '',
    hsn_code: null,
    barcode: null,
  };
}

export function newDraft(settings) {
  const discount = readSetting(settings, 'default_discount');
  return {
    phone: '',
    name: '',
    customer_uuid: null,
    lines: [newLine(settings)],
    discount_type: readSetting(settings, 'default_discount_type'),
    discount_value: discount !== null && compareDecimals(discount, '0') !== 0 ? discount : '',
    gst_enabled: readSetting(settings, 'gst_enabled'),
    tax_mode: readSetting(settings, 'tax_mode'),
    paid: '',
    payment_method: 'cash',
    notes: '',
  };
}

export function rekeyLines(lines) {
  return lines.map((line) => ({ ...line, key: ++lineCounter }));
}

const blank = (value) => value == null || value === '';

export function isEmptyLine(line) {
  return String(line.name ?? '').trim() === '' && blank(line.quantity) && blank(line.rate);
}

const DECIMAL_TEXT = /^\d*\.?\d*$/;

// Digits with at most one point: no sign, space or exponent.
export function isDecimalText(text) {
  if (text == null) return false;
  const s = String(text);
  return DECIMAL_TEXT.test(s) && /\d/.test(s);
}

export function totalsOptions(draft, settings) {
  return {
    gst_enabled: draft.gst_enabled === true && readSetting(settings, 'gst_enabled'),
    tax_inclusive: readSetting(settings, 'tax_inclusive'),
    tax_mode: draft.tax_mode,
    discount_type: draft.discount_type,
    discount_value: isDecimalText(draft.discount_value) ? draft.discount_value : '0',
    round_off: readSetting(settings, 'round_off'),
    paid_amount: isDecimalText(draft.paid) ? draft.paid : null,
  };
}

// The running totals of a draft being edited; never fails.
export function draftTotals(draft, settings) {
  const lines = draft.lines.map((line) =>
    isDecimalText(line.quantity) && isDecimalText(line.rate)
      ? { quantity: line.quantity, rate: line.rate, gst_rate: isDecimalText(line.gst_rate) ? line.gst_rate : '0' }
      : { quantity: '0', rate: '0', gst_rate: '0' },
  );
  return billTotals(lines, totalsOptions(draft, settings));
}

const INDIAN_MOBILE = /^(?:0|91|0091)(\d{10})$/;

export function phoneKey(phone) {
  const digits = String(phone ?? '').replace(/\D/g, '');
  if (digits === '') return null;
  const m = INDIAN_MOBILE.exec(digits);
  return m ? m[1] : digits;
}

function cut190(text) {
  if (text.length <= 190) return text;
  return Array.from(text).slice(0, 190).join('');
}

function cleanName(name) {
  return cut190(String(name ?? '').trim().replace(/\s+/g, ' '));
}

export function nameKey(name) {
  return cleanName(name).toLowerCase();
}

const PHONE = /^[0-9+\-\s()]{4,20}$/;

// A phone of punctuation alone would make a junk customer: ask for a digit.
export function isValidPhone(phone) {
  const s = String(phone ?? '').trim();
  return PHONE.test(s) && /\d/.test(s);
}

function check(draft, settings, phone, name, itemRows, gstOn) {
  const requirement = readSetting(settings, 'customer_requirement');
  if (phone !== '' && !isValidPhone(phone)) throw new DraftError('This phone number is not valid.', 'phone');
  if (requirement !== 'optional' && phone === '') throw new DraftError('Enter the customer phone number.', 'phone');
  if (requirement === 'phone_name' && name === '') throw new DraftError('Enter the customer name.', 'name');
  if (itemRows.length === 0) throw new DraftError('Add at least one item to the bill.', 'items', 0, 'name');

  for (const { line, index } of itemRows) {
    const fail = (template, column) => {
      throw new DraftError(uiText(template, { n: index + 1, name: line.name }), 'items', index, column);
    };
    if (String(line.name ?? '').trim() === '') fail('Item {n} needs a name.', 'name');
    if (!isDecimalText(line.quantity) || compareDecimals(line.quantity, '0') <= 0) {
      fail('Enter the quantity for {name}.', 'quantity');
    }
    if (parseDecimal(line.quantity, 3) === 0n || compareDecimals(line.quantity, '9999999') > 0) {
      fail('Check the quantity for {name}.', 'quantity');
    }
    if (!isDecimalText(line.rate)) fail('Enter the rate for {name}.', 'rate');
    // A signed or exponent GST text would give negative tax, a division by
    // zero on inclusive prices, or a rate nobody typed.
    if (gstOn && !blank(line.gst_rate) && !isDecimalText(line.gst_rate)) fail('Check the GST rate for {name}.', 'gst_rate');
  }

  const discount = draft.discount_value;
  if (!blank(discount) && !isDecimalText(discount)) throw new DraftError('Check the discount.', 'discount');
  if (draft.discount_type === 'percent' && compareDecimals(blank(discount) ? '0' : discount, '100') > 0) {
    throw new DraftError('The discount cannot be more than 100%.', 'discount');
  }
  if (!blank(draft.paid) && !isDecimalText(draft.paid)) throw new DraftError('Check the amount paid.', 'paid');
}

export function buildSale(draft, context) {
  const { settings, format, findProduct, findCustomer, uuid } = context;
  const phone = String(draft.phone ?? '').trim();
  const name = String(draft.name ?? '').trim();
  const gstOn = draft.gst_enabled === true && readSetting(settings, 'gst_enabled');
  const taxInclusive = gstOn && readSetting(settings, 'tax_inclusive');
  const itemRows = [];
  draft.lines.forEach((line, index) => {
    if (!isEmptyLine(line)) itemRows.push({ line, index });
  });

  check(draft, settings, phone, name, itemRows, gstOn);

  const totals = billTotals(
    itemRows.map(({ line }) => ({
      quantity: line.quantity,
      rate: line.rate,
      gst_rate: blank(line.gst_rate) ? '0' : line.gst_rate,
    })),
    totalsOptions(draft, settings),
  );

  const newProducts = [];
  const newByKey = new Map(); // name key → the first new product of that name
  const need = new Map(); // product uuid → { product, quantity (scale 3) }
  const sentItems = [];
  const saleItems = [];
  itemRows.forEach(({ line }, k) => {
    const clean = cleanName(line.name);
    const key = nameKey(clean);
    let product = findProduct(line.product_uuid ?? null, clean) ?? newByKey.get(key);
    if (!product) {
      product = {
        uuid: line.product_uuid || uuid(),
        name: clean,
        code: null,
        barcode: line.barcode ?? null,
        category: null,
        unit: line.unit,
        purchase_price: null,
        selling_price: sumDecimals([line.rate], 2),
        stock: '0.000',
        track_stock: false,
        min_stock: null,
        gst_rate: gstOn && !blank(line.gst_rate) ? sumDecimals([line.gst_rate], 2) : null,
        hsn_code: line.hsn_code ?? null,
        image_url: null,
        version: 0,
        deleted: false,
      };
      newProducts.push(product);
      newByKey.set(key, product);
    }
    const stockQuantity = convertQuantity(line.quantity, line.unit, product.unit);
    if (product.track_stock === true) {
      const entry = need.get(product.uuid) ?? { product, quantity: 0n };
      entry.quantity += parseDecimal(stockQuantity, 3);
      need.set(product.uuid, entry);
    }

    const t = totals.lines[k];
    const hsn = line.hsn_code || product.hsn_code || null;
    sentItems.push({
      product_uuid: product.uuid,
      product_name: clean,
      unit: line.unit,
      quantity: t.quantity,
      rate: t.rate,
      gst_rate: gstOn ? t.gst_rate : blank(line.gst_rate) ? null : line.gst_rate,
      hsn_code: hsn,
      barcode: line.barcode ?? null,
    });
    saleItems.push({
      product_uuid: product.uuid,
      product_name: clean,
      hsn_code: hsn,
      unit: line.unit,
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
      stock_quantity: stockQuantity,
    });
  });

  if (!readSetting(settings, 'allow_negative_stock')) {
    for (const { product, quantity } of need.values()) {
      if (compareDecimals(formatDecimal(quantity, 3), product.stock) <= 0) continue;
      const first = itemRows.find(({ line }) => findProduct(line.product_uuid ?? null, line.name)?.uuid === product.uuid);
      throw new DraftError(
        uiText('Not enough stock for {name}. Available: {qty}.', { name: product.name, qty: format.qty(product.stock, product.unit) }),
        'items',
        first ? first.index : 0,
        'quantity',
      );
    }
  }

  let found = null;
  let customer = null;
  if (phone !== '') {
    found = findCustomer(phone) ?? null;
    customer = found ?? {
      uuid: uuid(),
      name: name || null,
      phone,
      email: null,
      address: null,
      gstin: null,
      version: 0,
      deleted: false,
    };
  }

  const soldAt = context.now ?? new Date();
  // The finishing may have chosen the sale's uuid beforehand.
  const saleUuid = context.saleUuid ?? uuid();
  const soldAtText = timestamp(soldAt);
  const notes = String(draft.notes ?? '').trim() || null;
  const { lines, ...billFields } = totals;

  const local = {
    uuid: saleUuid,
    invoice_number: null,
    offline_number: null,
    customer_uuid: customer ? customer.uuid : null,
    customer_name: name || found?.name || null,
    customer_phone: phone || null,
    status: 'completed',
    gst_enabled: gstOn,
    tax_inclusive: taxInclusive,
    tax_mode: draft.tax_mode,
    discount_type: draft.discount_type,
    discount_value: formatDecimal(parseDecimal(isDecimalText(draft.discount_value) ? draft.discount_value : '0', 2), 2),
    payment_method: draft.payment_method,
    notes,
    source: 'web',
    void_reason: null,
    sold_at: soldAtText,
    sale_date: format.day(soldAt),
    voided_at: null,
    items: saleItems,
    ...billFields,
  };

  const data = {
    uuid: saleUuid,
    offline_number: null,
    sold_at: soldAtText,
    customer: { uuid: customer ? customer.uuid : null, name: name || null, phone: phone || null },
    gst_enabled: gstOn,
    tax_inclusive: taxInclusive,
    tax_mode: draft.tax_mode,
    round_off: readSetting(settings, 'round_off'),
    discount_type: draft.discount_type,
    discount_value: isDecimalText(draft.discount_value) ? draft.discount_value : '0',
    paid_amount: isDecimalText(draft.paid) ? draft.paid : null,
    payment_method: draft.payment_method,
    notes,
    client_total: totals.grand_total,
    items: sentItems,
  };

  let customerOut = null;
  if (found) {
    const hasName = String(found.name ?? '').trim() !== '';
    customerOut = hasName || name === '' ? null : { ...found, name };
  } else if (customer) {
    customerOut = customer;
  }

  const deltas = {};
  for (const [productUuid, { quantity }] of need) deltas[productUuid] = negateDecimal(formatDecimal(quantity, 3));

  return { data, local, newProducts, customer: customerOut, deltas };
}
