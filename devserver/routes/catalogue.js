// The catalogue's endpoints: product pictures (and the files that serve
// them), the product and customer lists as workbooks, and spreadsheet imports of products
// and stock arrivals in two steps (a preview, then a commit that saves the
// ready rows through the same rules as an upload from a device).

import crypto from 'node:crypto';

import { unitLabels } from '../../ui/core/decimal.js';
import { nameKey } from '../../ui/core/sale.js';
import { applyOne, view } from '../records.js';
import {
  MAX_ROWS, SHEET_TYPES, SheetRefusal, guardCell, readSheet, writeCsv, writeXlsx,
} from '../spreadsheet.js';

const MAX_IMAGE = 2 * 1024 * 1024;
const UNSIGNED = /^(\d+\.?\d*|\.\d+)$/;
const SIGNED = /^-?(\d+\.?\d*|\.\d+)$/;

export const TITLES = {
  products: ['Name', 'Code', 'Barcode', 'Category', 'Unit', 'Selling price', 'Purchase price', 'Stock', 'Alert level', 'GST %', 'HSN code'],
  stock: ['Product', 'Quantity', 'Purchase price', 'Supplier', 'Date', 'Note'],
};
const CUSTOMER_TITLES = ['Name', 'Phone', 'Email', 'Address', 'GSTIN'];
// Without these a row can never be saved: the file is not a template's.
const NEEDED = { products: ['Name'], stock: ['Product', 'Quantity'] };

const refused = (message, field) => ({
  status: 422,
  body: field ? { message, errors: { [field]: [message] } } : { message },
});
const notFound = (message) => ({ status: 404, body: { message } });

function fileAnswer(bytes, name, type) {
  return {
    status: 200,
    body: bytes,
    headers: { 'Content-Type': type, 'Content-Disposition': `attachment; filename="${name}"` },
  };
}

async function sheetFile(format, rows, name) {
  const bytes = format === 'csv' ? writeCsv(rows) : await writeXlsx(rows);
  return fileAnswer(bytes, `${name}.${format}`, SHEET_TYPES[format]);
}

// ---- pictures ----

function imageType(bytes) {
  const starts = (list, at = 0) => list.every((b, i) => bytes[at + i] === b);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return { type: 'image/png', ext: 'png' };
  if (starts([0xff, 0xd8, 0xff])) return { type: 'image/jpeg', ext: 'jpg' };
  if (starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return { type: 'image/webp', ext: 'webp' };
  return null;
}

function liveProduct(shop, uuid) {
  const product = shop.products[uuid];
  return product && !product.deleted ? product : null;
}

function dropImage(shop, product) {
  const images = shop.images ?? {};
  for (const [name, image] of Object.entries(images)) if (image.product === product.uuid) delete images[name];
}

// A picture is not an edit of the product's fields (like stock): the
// version stays, so a device's next edit is not taken for a stale one.
function setImage(shop, product, url) {
  return shop.put('products', { ...product, image_url: url });
}

// ---- imports ----

// Imports live as long as the server runs, per shop.
const importsOf = new WeakMap();
function imports(shop) {
  if (!importsOf.has(shop)) importsOf.set(shop, new Map());
  return importsOf.get(shop);
}

function unitCode(text, fallback) {
  if (text === '') return fallback;
  const lower = text.toLowerCase();
  for (const [code, label] of Object.entries(unitLabels)) {
    if (code === lower || label.toLowerCase() === lower) return code;
  }
  return null;
}

function productIndex(shop) {
  const byCode = new Map();
  const byName = new Map();
  for (const product of Object.values(shop.products)) {
    if (product.deleted) continue;
    byName.set(nameKey(product.name), product);
    if (product.code) byCode.set(String(product.code).toLowerCase(), product);
  }
  // A barcode wins over another product's equal code.
  for (const product of Object.values(shop.products)) {
    if (!product.deleted && product.barcode) byCode.set(String(product.barcode).toLowerCase(), product);
  }
  return { byCode, byName };
}

const isDay = (text) => {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const date = new Date(`${text}T00:00:00Z`);
  return !Number.isNaN(date.getTime()) && date.toISOString().startsWith(text);
};

// Checks one row; `cell(title)` gives its trimmed text. Answers the problems
// in their fixed order and the record data to save.
function checkProducts(shop) {
  const { byName } = productIndex(shop);
  const seen = new Map();
  const fallback = shop.settings.default_unit ?? 'pcs';
  return (cell, row) => {
    const errors = [];
    const name = cell('Name').replace(/\s+/g, ' ');
    const key = nameKey(name);
    if (name === '') errors.push('Enter the product name.');
    else if (byName.has(key)) errors.push(`A product named "${byName.get(key).name}" already exists.`);
    else if (seen.has(key)) errors.push(`Row ${seen.get(key)} has the same product.`);
    if (name !== '' && !seen.has(key)) seen.set(key, row);
    for (const title of ['Selling price', 'Purchase price', 'Stock', 'Alert level', 'GST %']) {
      const value = cell(title);
      const pattern = title === 'Stock' ? SIGNED : UNSIGNED;
      if (value !== '' && !pattern.test(value)) errors.push(`Enter a number for ${title}.`);
    }
    const unit = unitCode(cell('Unit'), fallback);
    if (unit === null) errors.push(`Unknown unit: ${cell('Unit')}.`);
    const barcode = cell('Barcode');
    const holder = barcode === '' ? null : shop.lookup('barcode', barcode.toLowerCase());
    if (holder) errors.push(`This barcode is already used by ${holder.name}.`);
    const orNull = (title) => (cell(title) === '' ? null : cell(title));
    const data = {
      uuid: crypto.randomUUID(),
      name,
      code: orNull('Code'),
      barcode: orNull('Barcode'),
      category: orNull('Category'),
      unit,
      selling_price: orNull('Selling price'),
      purchase_price: orNull('Purchase price'),
      min_stock: orNull('Alert level'),
      gst_rate: orNull('GST %'),
      hsn_code: orNull('HSN code'),
      base_version: 0,
    };
    if (orNull('Stock') !== null) data.opening_stock = cell('Stock');
    return { errors, type: 'product', data };
  };
}

function checkStock(shop) {
  const { byCode, byName } = productIndex(shop);
  const today = shop.today();
  return (cell) => {
    const errors = [];
    const named = cell('Product');
    const product = named === '' ? null : byCode.get(named.toLowerCase()) ?? byName.get(nameKey(named)) ?? null;
    if (named === '') errors.push('Enter a product.');
    else if (!product) errors.push(`No product has the name, code or barcode ${named}.`);
    const quantity = cell('Quantity');
    if (!UNSIGNED.test(quantity) || !/[1-9]/.test(quantity)) errors.push('Enter a quantity above zero.');
    const price = cell('Purchase price');
    if (price !== '' && !UNSIGNED.test(price)) errors.push('Enter a number for Purchase price.');
    const day = cell('Date') || today;
    if (!isDay(day) || day > today) errors.push('Enter the date as YYYY-MM-DD, not after today.');
    const data = {
      uuid: crypto.randomUUID(),
      product_uuid: product?.uuid ?? null,
      type: 'stock_in',
      quantity,
      purchase_price: price === '' ? null : price,
      supplier: cell('Supplier') || null,
      notes: cell('Note') || null,
      moved_on: day,
    };
    return { errors, type: 'stock', data };
  };
}

// Whether a first row that lacks the template's titles holds them once split
// at semicolons: a spreadsheet program set to a comma as decimal point saves
// its "CSV" that way.
function bySemicolons(type, cells) {
  const titles = new Set(
    cells.flatMap((cell) => String(cell).split(';')).map((title) => title.trim().replace(/^"(.*)"$/, '$1').trim().toLowerCase()),
  );
  return cells.some((cell) => String(cell).includes(';')) && NEEDED[type].every((title) => titles.has(title.toLowerCase()));
}

// The preview of an upload: titles matched in row 1 (trimmed, any case, any
// order), `columns` in the template's order, one row per non-blank sheet row.
function preview(shop, type, sheet) {
  const [head, ...body] = sheet.rows;
  const at = new Map();
  (head?.cells ?? []).forEach((title, index) => {
    const key = String(title).trim().toLowerCase();
    if (key !== '' && !at.has(key)) at.set(key, index);
  });
  const columns = TITLES[type].filter((title) => at.has(title.toLowerCase()));
  if (!head || NEEDED[type].some((title) => !columns.includes(title))) {
    if (head && sheet.format === 'csv' && bySemicolons(type, head.cells)) {
      throw new SheetRefusal('The columns must be separated by commas, not semicolons.');
    }
    throw new SheetRefusal('The first row must hold the column titles of the template.');
  }
  const filled = body.filter((r) => r.cells.some((c) => String(c).trim() !== ''));
  if (filled.length > MAX_ROWS) throw new SheetRefusal('A file can hold at most 10,000 rows.');
  const check = type === 'products' ? checkProducts(shop) : checkStock(shop);
  const rows = filled.map(({ row, cells }) => {
    const cell = (title) => {
      const index = at.get(title.toLowerCase());
      return index === undefined ? '' : String(cells[index] ?? '').trim();
    };
    const { errors, type: recordType, data } = check(cell, row);
    return { row, errors, data: columns.map(cell), record: { type: recordType, data } };
  });
  return { uuid: crypto.randomUUID(), type, format: sheet.format, columns, rows, committed: null };
}

function answer(item, saved) {
  const rows = item.rows.map(({ row, errors, data }) => ({ row, errors, data }));
  const problems = rows.filter((r) => r.errors.length > 0).length;
  const summary = { ready: rows.length - problems, problems };
  if (saved !== undefined) summary.saved = saved;
  return { uuid: item.uuid, columns: item.columns, rows, summary };
}

function commit(shop, item, ctx) {
  let saved = 0;
  for (const row of item.rows) {
    if (row.errors.length > 0) continue;
    const result = applyOne(shop, { id: `import-${item.uuid}-${row.row}`, ...row.record }, { ...ctx, aliases: {} }, false);
    // A row that clashes by now (another device, an earlier row of this
    // file) is a problem like the others.
    if (result.status === 'failed') row.errors = [result.message];
    else saved += 1;
  }
  return answer(item, saved);
}

function findImport(ctx) {
  return imports(ctx.shop).get(ctx.params.uuid) ?? null;
}

export const routes = [
  {
    method: 'POST',
    path: 'products/:uuid/image',
    auth: true,
    async handle(ctx) {
      const product = liveProduct(ctx.shop, ctx.params.uuid);
      if (!product) return notFound('This product was not found.');
      const file = ctx.form?.get('image');
      if (!file || typeof file === 'string') return refused('Choose a picture.', 'image');
      if (file.size > MAX_IMAGE) return refused('The picture must be at most 2 MB.', 'image');
      const bytes = Buffer.from(await file.arrayBuffer());
      const kind = imageType(bytes);
      if (!kind) return refused('The picture must be a PNG, JPEG or WebP file.', 'image');
      const shop = ctx.shop;
      shop.images ??= {};
      dropImage(shop, product);
      const name = `${product.uuid}-${crypto.randomUUID().slice(0, 8)}.${kind.ext}`;
      shop.images[name] = { product: product.uuid, type: kind.type, data: bytes.toString('base64') };
      const url = `${ctx.origin}/api/v1/files/${encodeURIComponent(shop.business.uuid)}/${name}`;
      return { status: 200, body: { product: view(setImage(shop, product, url)) } };
    },
  },
  {
    method: 'DELETE',
    path: 'products/:uuid/image',
    auth: true,
    handle(ctx) {
      const product = liveProduct(ctx.shop, ctx.params.uuid);
      if (!product) return notFound('This product was not found.');
      dropImage(ctx.shop, product);
      const record = product.image_url == null ? product : setImage(ctx.shop, product, null);
      return { status: 200, body: { product: view(record) } };
    },
  },
  {
    // The served pictures: plain files, as an image element fetches them.
    method: 'GET',
    path: 'files/:business/:name',
    handle(ctx) {
      const image = ctx.data.shop(ctx.params.business)?.images?.[ctx.params.name];
      if (!image) return notFound('Not found.');
      return {
        status: 200,
        body: Buffer.from(image.data, 'base64'),
        headers: { 'Content-Type': image.type, 'Cache-Control': 'public, max-age=86400' },
      };
    },
  },
  {
    method: 'GET',
    path: 'export/products',
    auth: true,
    async handle(ctx) {
      const products = Object.values(ctx.shop.products)
        .filter((p) => !p.deleted)
        .sort((a, b) => nameKey(a.name).localeCompare(nameKey(b.name)));
      const number = (value) => (value == null ? null : Number(value));
      // Numbers as number cells, so that the sheet can sum them; text cells
      // stay text in a workbook, so they need no guard.
      const rows = products.map((p) => [
        p.name, p.code, p.barcode, p.category, p.unit,
        number(p.selling_price), number(p.purchase_price), p.track_stock ? number(p.stock) : null,
        number(p.min_stock), number(p.gst_rate), p.hsn_code,
      ]);
      return sheetFile('xlsx', [TITLES.products, ...rows], 'products');
    },
  },
  {
    method: 'GET',
    path: 'export/customers',
    auth: true,
    async handle(ctx) {
      // By name, customers without a name last (then by phone).
      const key = (c) => [c.name ? 0 : 1, nameKey(c.name ?? ''), String(c.phone ?? '')];
      const order = (a, b) => {
        const [x, y] = [key(a), key(b)];
        return x[0] - y[0] || x[1].localeCompare(y[1]) || x[2].localeCompare(y[2]);
      };
      const customers = Object.values(ctx.shop.customers).filter((c) => !c.deleted).sort(order);
      // Phones stay text cells: a number cell would lose a leading zero.
      const rows = customers.map((c) => [c.name, c.phone, c.email, c.address, c.gstin]);
      return sheetFile('xlsx', [CUSTOMER_TITLES, ...rows], 'customers');
    },
  },
  {
    method: 'GET',
    path: 'imports/:type/template',
    auth: true,
    handle(ctx) {
      const { type } = ctx.params;
      if (!Object.hasOwn(TITLES, type)) return notFound('Not found.');
      const format = ctx.query.get('format') === 'csv' ? 'csv' : 'xlsx';
      return sheetFile(format, [TITLES[type]], `${type}-template`);
    },
  },
  {
    method: 'POST',
    path: 'imports/:type',
    auth: true,
    async handle(ctx) {
      const { type } = ctx.params;
      if (!Object.hasOwn(TITLES, type)) return notFound('Not found.');
      const file = ctx.form?.get('file');
      if (!file || typeof file === 'string') return refused('Choose a file.', 'file');
      let item;
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        item = preview(ctx.shop, type, await readSheet(bytes, file.name));
      } catch (error) {
        if (error instanceof SheetRefusal) return refused(error.message);
        throw error;
      }
      imports(ctx.shop).set(item.uuid, item);
      return { status: 200, body: answer(item) };
    },
  },
  {
    method: 'POST',
    path: 'imports/:uuid/commit',
    auth: true,
    handle(ctx) {
      const item = findImport(ctx);
      if (!item) return notFound('This upload was not found. Choose the file again.');
      // Once only: a commit sent again after its answer was lost gets that
      // answer, and no row is saved twice.
      item.committed ??= commit(ctx.shop, item, ctx);
      return { status: 200, body: item.committed };
    },
  },
  {
    method: 'GET',
    path: 'imports/:uuid/failures',
    auth: true,
    handle(ctx) {
      const item = findImport(ctx);
      if (!item) return notFound('This upload was not found. Choose the file again.');
      const rows = item.rows
        .filter((r) => r.errors.length > 0)
        .map((r) => [r.errors.join(' '), ...r.data].map(guardCell));
      return sheetFile(item.format, [['Problem', ...item.columns], ...rows], `${item.type}-problems`);
    },
  },
];
