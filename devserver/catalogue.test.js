import crypto from 'node:crypto';
import ExcelJS from 'exceljs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { cellText, numberText, readCsv } from './spreadsheet.js';
import { inProcess, newShop, productData } from './testing.js';

let server;
beforeAll(async () => {
  server = await inProcess();
});
afterAll(async () => {
  await server.close();
});

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

// A multipart upload of one file, as the interface sends it.
async function upload(shop, path, field, bytes, name, type = 'application/octet-stream') {
  const form = new FormData();
  form.append(field, new Blob([bytes], { type }), name);
  const response = await fetch(`${server.url}/api/v1/${path}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${shop.token}`, Accept: 'application/json' },
    body: form,
  });
  return { status: response.status, body: await response.json() };
}

async function download(shop, path) {
  const response = await fetch(`${server.url}/api/v1/${path}`, { headers: { Authorization: `Bearer ${shop.token}` } });
  return { status: response.status, headers: response.headers, bytes: Buffer.from(await response.arrayBuffer()) };
}

async function workbook(rows) {
  const book = new ExcelJS.Workbook();
  const sheet = book.addWorksheet('Products');
  for (const row of rows) sheet.addRow(row);
  return Buffer.from(await book.xlsx.writeBuffer());
}

async function sheetRows(bytes) {
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(bytes);
  const out = [];
  book.worksheets[0].eachRow((row) => out.push(Array.from(row.values.slice(1), cellText)));
  return out;
}

async function addProducts(shop, list) {
  const records = list.map((fields) => ({ id: shop.entryId(), type: 'product', data: productData(fields) }));
  const { results } = await shop.push(records);
  return results.map((r) => r.record);
}

describe('spreadsheet cells', () => {
  test('numbers read as the shortest decimal, dates as days, formulas by their result', () => {
    const cases = [
      [12.300000000000001, '12.3'],
      [0.1 + 0.2, '0.3'],
      [100, '100'],
      [-4.5, '-4.5'],
      [1e-7, '0.0000001'],
      [123456789012, '123456789012'],
      [new Date(Date.UTC(2026, 0, 5)), '2026-01-05'],
      [{ formula: 'A1*2', result: 24.600000000000001 }, '24.6'],
      [{ sharedFormula: 'B2', result: 'Rice' }, 'Rice'],
      [{ richText: [{ text: 'Toor ' }, { text: 'Dal' }] }, 'Toor Dal'],
      [{ text: 'link', hyperlink: 'http://x' }, 'link'],
      [null, ''],
    ];
    for (const [value, text] of cases) expect(cellText(value), JSON.stringify(value)).toBe(text);
    expect(numberText(2.675)).toBe('2.675');
  });

  test('CSV records keep quoted commas, quotes and line breaks, and the row they start on', () => {
    const records = readCsv('Name,Note\r\n"Dal, toor","He said ""hi"""\n"two\nlines",x\n\nlast,');
    expect(records).toEqual([
      { row: 1, cells: ['Name', 'Note'] },
      { row: 2, cells: ['Dal, toor', 'He said "hi"'] },
      { row: 3, cells: ['two\nlines', 'x'] },
      { row: 5, cells: [''] },
      { row: 6, cells: ['last', ''] },
    ]);
    expect(() => readCsv('Name\nok\n"open\nstill open')).toThrow('Row 3 has a quote that is not closed.');
  });
});

describe('product pictures', () => {
  test('a PNG sets image_url to a served file, carried by the next pull; DELETE clears it', async () => {
    const shop = await newShop(server);
    const [product] = await addProducts(shop, [{ name: 'Soap' }]);
    const { last } = await shop.all();
    const sent = await upload(shop, `products/${product.uuid}/image`, 'image', PNG, 'soap.png', 'image/png');
    expect(sent.status).toBe(200);
    const url = sent.body.product.image_url;
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/api\/v1\/files\//);
    expect(sent.body.product.version).toBe(product.version);
    const served = await fetch(url);
    expect(served.headers.get('content-type')).toBe('image/png');
    expect(Buffer.from(await served.arrayBuffer()).equals(PNG)).toBe(true);
    const pulled = await shop.pull(last.cursors);
    expect(pulled.products.map((p) => [p.uuid, p.image_url])).toEqual([[product.uuid, url]]);

    const removed = await shop.api(`products/${product.uuid}/image`, { method: 'DELETE' });
    expect(removed.body.product.image_url).toBeNull();
    expect((await fetch(url)).status).toBe(404);
  });

  test('refused: not a picture by its bytes, over 2 MB, no file, unknown product', async () => {
    const shop = await newShop(server);
    const [product] = await addProducts(shop, [{ name: 'Oil' }]);
    const path = `products/${product.uuid}/image`;
    const big = Buffer.concat([PNG, Buffer.alloc(2 * 1024 * 1024)]);
    const cases = [
      [Buffer.from('GIF89a....'), 'picture.png', 'The picture must be a PNG, JPEG or WebP file.'],
      [big, 'big.png', 'The picture must be at most 2 MB.'],
    ];
    for (const [bytes, name, message] of cases) {
      const answer = await upload(shop, path, 'image', bytes, name, 'image/png');
      expect(answer.status).toBe(422);
      expect(answer.body.errors.image).toEqual([message]);
    }
    expect((await upload(shop, path, 'other', PNG, 'a.png')).body.errors.image).toEqual(['Choose a picture.']);
    expect((await upload(shop, 'products/no-such-product/image', 'image', PNG, 'a.png')).status).toBe(404);
    const webp = Buffer.concat([Buffer.from('RIFF\0\0\0\0WEBPVP8 '), Buffer.alloc(16)]);
    expect((await upload(shop, path, 'image', webp, 'a.webp')).status).toBe(200);
  });
});

describe('export and templates', () => {
  test('the export is a workbook in the template columns, and importing it flags every row as existing', async () => {
    const shop = await newShop(server);
    await addProducts(shop, [
      { name: 'Basmati Rice', code: 'R1', barcode: '8901', category: 'Grain', unit: 'kg', selling_price: '120.50', purchase_price: '100', min_stock: '5', gst_rate: '5', hsn_code: '1006', opening_stock: '12.5' },
      { name: '=Odd name', selling_price: null },
    ]);
    const file = await download(shop, 'export/products?format=xlsx');
    expect(file.status).toBe(200);
    expect(file.headers.get('content-disposition')).toBe('attachment; filename="products.xlsx"');
    const rows = await sheetRows(file.bytes);
    expect(rows).toEqual([
      ['Name', 'Code', 'Barcode', 'Category', 'Unit', 'Selling price', 'Purchase price', 'Stock', 'Alert level', 'GST %', 'HSN code'],
      ['=Odd name', '', '', '', 'pcs'],
      ['Basmati Rice', 'R1', '8901', 'Grain', 'kg', '120.5', '100', '12.5', '5', '5', '1006'],
    ]);
    const again = await upload(shop, 'imports/products', 'file', file.bytes, 'products.xlsx');
    expect(again.status).toBe(200);
    expect(again.body.summary).toEqual({ ready: 0, problems: 2 });
    expect(again.body.rows.map((r) => r.errors[0])).toEqual([
      'A product named "=Odd name" already exists.',
      'A product named "Basmati Rice" already exists.',
    ]);
  });

  test('the customer workbook: text cells in name order, nameless last, deleted ones left out', async () => {
    const shop = await newShop(server);
    const customer = (fields) => ({ id: shop.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), base_version: 0, ...fields } });
    const gone = customer({ name: 'Gone Away', phone: '9000000001' });
    const { results } = await shop.push([
      customer({ name: 'zara', phone: '09876500001', gstin: '29abcde1234f1z5' }),
      customer({ phone: '9000000009', address: 'Shop 4, MG Road' }),
      customer({ name: 'Anil Kumar', email: 'anil@example.com' }),
      customer({ name: '=Odd', phone: '9000000002' }),
      gone,
    ]);
    expect(results.map((r) => r.status)).toEqual(Array(5).fill('accepted'));
    await shop.push([{ id: shop.entryId(), type: 'customer_delete', data: { uuid: gone.data.uuid } }]);

    const file = await download(shop, 'export/customers?format=xlsx');
    expect(file.status).toBe(200);
    expect(file.headers.get('content-disposition')).toBe('attachment; filename="customers.xlsx"');
    const book = new ExcelJS.Workbook();
    await book.xlsx.load(file.bytes);
    const cells = [];
    book.worksheets[0].eachRow((row) => cells.push(row.values.slice(1)));
    expect(cells).toEqual([
      ['Name', 'Phone', 'Email', 'Address', 'GSTIN'],
      ['=Odd', '9000000002'],
      ['Anil Kumar', undefined, 'anil@example.com'],
      ['zara', '09876500001', undefined, undefined, '29ABCDE1234F1Z5'],
      [undefined, '9000000009', undefined, 'Shop 4, MG Road'],
    ]);
    expect((await fetch(`${server.url}/api/v1/export/customers?format=xlsx`)).status).toBe(401);
  });

  test('templates hold the titles in both formats', async () => {
    const shop = await newShop(server);
    const csv = await download(shop, 'imports/stock/template?format=csv');
    expect(csv.headers.get('content-disposition')).toBe('attachment; filename="stock-template.csv"');
    expect(csv.bytes.toString('utf8')).toBe('\ufeffProduct,Quantity,Purchase price,Supplier,Date,Note\r\n');
    const xlsx = await download(shop, 'imports/products/template?format=xlsx');
    expect((await sheetRows(xlsx.bytes))[0][0]).toBe('Name');
    expect((await download(shop, 'imports/other/template?format=csv')).status).toBe(404);
  });
});

describe('imports', () => {
  const csv = (lines) => Buffer.from(lines.join('\r\n'), 'utf8');

  test('product rows: every problem listed in order, titles in any case and order, blank rows skipped', async () => {
    const shop = await newShop(server, { default_unit: 'kg' });
    await addProducts(shop, [{ name: 'Sugar', barcode: 'B-1' }]);
    const file = csv([
      ' unit ,NAME,selling price,Stock,Barcode,Alert level,GST %,Purchase price,Extra',
      'pcs,Tea,10,5,,,,,ignored',
      ',,,,,,,,',
      ',  sugar ,,,,,,,',
      ',Tea,1x,-2,B-1,x,5%,-1,',
      'Litre,,,,,,,,',
      'bags,Salt,,,,,,,',
      'KG,Jaggery,12.300,-3.5,,1,18,.5,',
    ]);
    const answer = await upload(shop, 'imports/products', 'file', file, 'items.csv');
    expect(answer.status).toBe(200);
    expect(answer.body.columns).toEqual(['Name', 'Barcode', 'Unit', 'Selling price', 'Purchase price', 'Stock', 'Alert level', 'GST %']);
    expect(answer.body.rows.map((r) => [r.row, r.errors])).toEqual([
      [2, []],
      [4, ['A product named "Sugar" already exists.']],
      [5, [
        'Row 2 has the same product.',
        'Enter a number for Selling price.',
        'Enter a number for Purchase price.',
        'Enter a number for Alert level.',
        'Enter a number for GST %.',
        'This barcode is already used by Sugar.',
      ]],
      [6, ['Enter the product name.']],
      [7, ['Unknown unit: bags.']],
      [8, []],
    ]);
    expect(answer.body.rows[0].data).toEqual(['Tea', '', 'pcs', '10', '', '5', '', '']);
    expect(answer.body.summary).toEqual({ ready: 2, problems: 4 });

    const saved = await shop.api(`imports/${answer.body.uuid}/commit`, { method: 'POST' });
    expect(saved.body.summary).toEqual({ ready: 2, problems: 4, saved: 2 });
    const { products, movements } = await shop.all();
    const tea = products.find((p) => p.name === 'Tea');
    const jaggery = products.find((p) => p.name === 'Jaggery');
    expect(tea).toMatchObject({ unit: 'pcs', selling_price: '10.00', stock: '5.000', track_stock: true });
    expect(jaggery).toMatchObject({ unit: 'kg', stock: '-3.500', min_stock: '1.000', purchase_price: '0.50', gst_rate: '18.00' });
    expect(movements.map((m) => [m.product_name, m.type, m.quantity]).sort()).toEqual([
      ['Jaggery', 'opening', '-3.500'],
      ['Tea', 'opening', '5.000'],
    ]);
  });

  test('stock rows find products by code or barcode first, then by name, and save stock-in movements', async () => {
    const shop = await newShop(server);
    const [flour, oil] = await addProducts(shop, [
      { name: 'Flour', code: 'F1', purchase_price: '30' },
      { name: 'F1 Oil', barcode: '777', opening_stock: '2' },
    ]);
    const today = shop.shop.today();
    const file = csv([
      'Product,Quantity,Purchase price,Supplier,Date,Note',
      'f1,10,32.5,Mill,2026-01-02,first',
      '777,1.5,,,,',
      'flour,0,abc,,2026-02-30,',
      ',3,,,,',
      'Nothing,2,,,9999-01-01,',
    ]);
    const answer = await upload(shop, 'imports/stock', 'file', file, 'stock.csv');
    expect(answer.body.rows.map((r) => [r.row, r.errors])).toEqual([
      [2, []],
      [3, []],
      [4, ['Enter a quantity above zero.', 'Enter a number for Purchase price.', 'Enter the date as YYYY-MM-DD, not after today.']],
      [5, ['Enter a product.']],
      [6, ['No product has the name, code or barcode Nothing.', 'Enter the date as YYYY-MM-DD, not after today.']],
    ]);
    await shop.api(`imports/${answer.body.uuid}/commit`, { method: 'POST' });
    const { products, movements } = await shop.all();
    const ins = movements.filter((m) => m.type === 'stock_in');
    expect(ins.map((m) => [m.product_uuid, m.quantity, m.moved_on, m.supplier, m.notes]).sort()).toEqual([
      [flour.uuid, '10.000', '2026-01-02', 'Mill', 'first'],
      [oil.uuid, '1.500', today, null, null],
    ].sort());
    expect(products.find((p) => p.uuid === flour.uuid)).toMatchObject({ stock: '10.000', purchase_price: '32.50' });
    expect(products.find((p) => p.uuid === oil.uuid).stock).toBe('3.500');
  });

  test('a second commit answers the first result and saves nothing again', async () => {
    const shop = await newShop(server);
    const answer = await upload(shop, 'imports/products', 'file', csv(['Name,Stock', 'Pen,4']), 'p.csv');
    const first = await shop.api(`imports/${answer.body.uuid}/commit`, { method: 'POST' });
    const second = await shop.api(`imports/${encodeURIComponent(answer.body.uuid)}/commit`, { method: 'POST' });
    expect(second.body).toEqual(first.body);
    const { products, movements } = await shop.all();
    expect(products.map((p) => p.name)).toEqual(['Pen']);
    expect(movements).toHaveLength(1);
    // Another shop cannot reach this import.
    const other = await newShop(server);
    expect((await other.api(`imports/${answer.body.uuid}/commit`, { method: 'POST' })).status).toBe(404);
  });

  test('a row that clashes by the time of the commit becomes a problem', async () => {
    const shop = await newShop(server);
    const answer = await upload(shop, 'imports/products', 'file', csv(['Name,Barcode', 'Ink,55', 'Nib,66']), 'p.csv');
    await addProducts(shop, [{ name: 'Ink' }]);
    const done = await shop.api(`imports/${answer.body.uuid}/commit`, { method: 'POST' });
    expect(done.body.summary).toEqual({ ready: 1, problems: 1, saved: 1 });
    expect(done.body.rows[0].errors).toEqual(['A product named "Ink" already exists.']);
  });

  test('the rows with problems come back in the upload format, formulas defused', async () => {
    const shop = await newShop(server);
    const file = await workbook([['Name', 'Selling price', 'Code'], ['=HYPERLINK("x")', '-', '@x'], ['Good', 5, null], [null, 3, '+1']]);
    const answer = await upload(shop, 'imports/products', 'file', file, 'p.xlsx');
    expect(answer.body.summary).toEqual({ ready: 1, problems: 2 });
    const back = await download(shop, `imports/${answer.body.uuid}/failures`);
    expect(back.headers.get('content-disposition')).toBe('attachment; filename="products-problems.xlsx"');
    expect(await sheetRows(back.bytes)).toEqual([
      ['Problem', 'Name', 'Code', 'Selling price'],
      ['Enter a number for Selling price.', `'=HYPERLINK("x")`, "'@x", "'-"],
      ['Enter the product name.', '', '+1', '3'],
    ]);

    const text = await upload(shop, 'imports/products', 'file', csv(['Name,Selling price', '-x,y']), 'p.csv');
    const csvBack = await download(shop, `imports/${text.body.uuid}/failures`);
    expect(csvBack.headers.get('content-disposition')).toBe('attachment; filename="products-problems.csv"');
    expect(csvBack.bytes.toString('utf8')).toBe("\ufeffProblem,Name,Selling price\r\nEnter a number for Selling price.,'-x,y\r\n");
  });

  // A problem-rows file is meant to be corrected and uploaded again: a
  // stock of -5 or a price of 12.50 must read back as the number it was.
  test.each(['csv', 'xlsx'])('the rows with problems, corrected, upload again as numbers (%s)', async (format) => {
    const shop = await newShop(server);
    await addProducts(shop, [{ name: 'Tea' }]);
    const titles = ['Name', 'Code', 'Category', 'Selling price', 'Stock', 'Alert level'];
    const rows = [titles, ['Tea', '=1+2', '-dry', '12.50', '-5', '2'], ['Salt', '+91', '@home', '-0.5', '-.25', '1,5']];
    const line = (cells) => cells.map((c) => (c.includes(',') ? `"${c}"` : c)).join(',');
    const file = format === 'csv' ? csv(rows.map(line)) : await workbook(rows);
    const first = await upload(shop, 'imports/products', 'file', file, `items.${format}`);
    expect(first.body.rows.map((r) => r.errors)).toEqual([
      ['A product named "Tea" already exists.'],
      ['Enter a number for Selling price.', 'Enter a number for Alert level.'],
    ]);

    const back = await download(shop, `imports/${first.body.uuid}/failures`);
    const sheet = format === 'csv'
      ? readCsv(back.bytes.toString('utf8').replace(/^\ufeff/, '')).map((r) => r.cells)
      : await sheetRows(back.bytes);
    expect(sheet).toEqual([
      ['Problem', ...titles],
      ['A product named "Tea" already exists.', 'Tea', "'=1+2", "'-dry", '12.50', '-5', '2'],
      ['Enter a number for Selling price. Enter a number for Alert level.', 'Salt', '+91', "'@home", '-0.5', '-.25', '1,5'],
    ]);

    // Corrected: the problem column goes, the name and the two numbers mended.
    const fixed = [sheet[0].slice(1), ['Green Tea', ...sheet[1].slice(2)], ['Salt', ...sheet[2].slice(2, 4), '0.5', '-.25', '1.5']];
    const bytes = format === 'csv' ? csv(fixed.map(line)) : await workbook(fixed);
    const again = await upload(shop, 'imports/products', 'file', bytes, `fixed.${format}`);
    expect(again.body.rows.map((r) => r.errors)).toEqual([[], []]);
    await shop.api(`imports/${again.body.uuid}/commit`, { method: 'POST' });
    const { products } = await shop.all();
    expect(products.filter((p) => p.name !== 'Tea').map((p) => [p.name, p.selling_price, p.stock, p.min_stock]).sort()).toEqual([
      ['Green Tea', '12.50', '-5.000', '2.000'],
      ['Salt', '0.50', '-0.250', '1.500'],
    ]);
  });

  test('files refused with their reasons', async () => {
    const shop = await newShop(server);
    const rows = ['Name', ...Array.from({ length: 10001 }, (_, i) => `P${i}`)];
    const cases = [
      [Buffer.alloc(5 * 1024 * 1024 + 1, 0x41), 'big.csv', 'The file is larger than 5 MB.'],
      [Buffer.from('Name\nTea\n'), 'fake.xlsx', 'Choose an .xlsx or .csv file.'],
      [Buffer.from([0x00, 0x01, 0x02, 0xff]), 'data.csv', 'Choose an .xlsx or .csv file.'],
      [Buffer.from('PK\x03\x04 not really a zip'), 'broken.xlsx', 'This file cannot be read as a spreadsheet.'],
      [csv(['Title,Price', 'Tea,1']), 'p.csv', 'The first row must hold the column titles of the template.'],
      [csv(rows), 'many.csv', 'A file can hold at most 10,000 rows.'],
      [csv(['Name', '"Tea', 'more']), 'q.csv', 'Row 2 has a quote that is not closed.'],
      // A spreadsheet program's plain "CSV" is Windows-1252, its "Unicode" UTF-16.
      [Buffer.from('Name,Category\r\nCafé,Drinks\r\n', 'latin1'), 'cafe.csv', 'Save the file as CSV UTF-8, or upload the .xlsx.'],
      [Buffer.from('Name\r\nCafé\r\n', 'latin1'), 'cafe', 'Save the file as CSV UTF-8, or upload the .xlsx.'],
      [Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('Name\r\nTea\r\n', 'utf16le')]), 'tea.csv', 'Save the file as CSV UTF-8, or upload the .xlsx.'],
      [Buffer.from('Name\r\nCafé\r\n', 'latin1'), 'cafe.xlsx', 'Choose an .xlsx or .csv file.'],
      [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0xc3]), 'picture.csv', 'Choose an .xlsx or .csv file.'],
      // A comma as decimal point makes such a program separate by semicolons.
      [csv(['Name;Selling price;Stock', 'Tea;10,50;5']), 'semi.csv', 'The columns must be separated by commas, not semicolons.'],
      [csv(['\ufeff"Name";"Stock"', '"Tea";"5"']), 'semi.csv', 'The columns must be separated by commas, not semicolons.'],
      [csv(['Product;Quantity', 'Tea;5']), 'semi.csv', 'The columns must be separated by commas, not semicolons.', 'stock'],
      [csv(['Title;Price', 'Tea;1']), 'p.csv', 'The first row must hold the column titles of the template.'],
      [csv(['Quantity;Product', 'Tea;5']), 'p.csv', 'The first row must hold the column titles of the template.'],
    ];
    for (const [bytes, name, message, type = 'products'] of cases) {
      const answer = await upload(shop, `imports/${type}`, 'file', bytes, name);
      expect([name, answer.status, answer.body.message]).toEqual([name, 422, message]);
    }
    // A byte order mark is no part of the first title.
    const bom = await upload(shop, 'imports/products', 'file', Buffer.from('\ufeffName\nTea\n'), 'p.csv');
    expect(bom.body.rows).toEqual([{ row: 2, errors: [], data: ['Tea'] }]);
  });
});
