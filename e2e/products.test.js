// The Products screen in Chromium on a desktop device (the page bridge to
// the real command driver) signed in to the account server: the list and its
// "Show more", the form with a real picture, the import dialog from upload to
// commit and sync; and the browser build's downloads, read back with exceljs.
import fs from 'node:fs';
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, desktopDevice, goTo, launchChromium, screenshot, serveFolder, signInOnWebPage, signInThroughScreen, until, wedgeScan } from './frame-support.js';

// A real PNG, 8 × 8 blue pixels, that the browser decodes.
function png(size) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(size, 0);
  head.writeUInt32BE(size, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const line = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [35, 64, 176]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: size }, () => line)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', head), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}
const PNG = png(8);

async function workbook(rows) {
  const book = new ExcelJS.Workbook();
  const sheet = book.addWorksheet('Sheet1');
  for (const row of rows) sheet.addRow(row);
  return Buffer.from(await book.xlsx.writeBuffer());
}

async function readWorkbook(file) {
  const book = new ExcelJS.Workbook();
  await book.xlsx.readFile(file);
  const rows = [];
  book.worksheets[0].eachRow((row) => rows.push(Array.from(row.values.slice(1), (v) => (v == null ? '' : String(v)))));
  return rows;
}

describe('the Products screen', () => {
  let ui;
  let site;
  let server;
  let browser;
  let device;
  let token;
  let business;

  before(async () => {
    ui = buildInterface();
    site = await serveFolder(ui);
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
    device = await desktopDevice(browser, site.url, { viewport: { width: 1280, height: 800 }, remembered: server.url });
    await signInThroughScreen(device.page, server);
    ({ token, business } = await server.signIn());
  });

  after(async () => {
    await device?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const go = (fragment) => goTo(device.page, fragment);
  const rowNames = () => device.page.locator('[data-product-row] .font-medium.truncate').allTextContents();
  const dialog = () => device.page.getByRole('dialog');
  // Made on the server as another device would, then downloaded by a reload.
  async function serverProducts(list) {
    for (let i = 0; i < list.length; i += 100) {
      const records = list.slice(i, i + 100).map((fields, j) => ({
        id: `${String(Date.now() * 100 + i + j).padStart(16, '0')}-abcd`,
        type: 'product',
        data: { uuid: crypto.randomUUID(), unit: 'pcs', base_version: 0, ...fields },
      }));
      const answer = await server.api('sync/push', { body: { live: false, records }, token });
      assert.ok(answer.body.results.every((r) => r.status === 'accepted'), JSON.stringify(answer.body.results[0]));
    }
    await device.page.reload();
    await device.page.waitForFunction(() => document.title.endsWith(' | Demo Kirana Store'));
  }
  async function deviceRecords(coll) {
    const list = await device.driver.invoke('db_all', { coll });
    return list.map((r) => (typeof r === 'string' ? JSON.parse(r) : r));
  }

  test('products?new=1 opens the new form at once, and closing it leaves the address at products', async () => {
    const { page } = device;
    await go('#/products?new=1');
    await dialog().getByRole('heading', { name: 'Add product' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), await dialog().getByLabel('Product name').getAttribute('id'));
    await dialog().getByRole('button', { name: 'Close', exact: true }).last().click();
    await page.waitForFunction(() => location.hash === '#/products');
    await dialog().waitFor({ state: 'detached' });
    await page.getByLabel('Search').fill('no such thing at all');
    assert.equal((await page.locator('[data-empty]').textContent()).trim(), 'No products match this search.');
    await page.getByLabel('Search').fill('');
  });

  test('the form saves a product with a real picture, which reaches the row after the sync', async () => {
    const { page } = device;
    await go('#/products');
    await page.getByRole('button', { name: 'Add product' }).click();
    const form = dialog();
    await form.getByLabel('Product name').fill('Blue Soap');
    await form.getByLabel('Selling price').fill('35.50');
    await form.getByLabel('Stock now').fill('12');
    // Enter in the barcode box does not save the form.
    await form.getByLabel('Barcode').fill('890100');
    await form.getByLabel('Barcode').press('Enter');
    assert.equal(await form.getByRole('heading', { name: 'Add product' }).count(), 1);
    await form.getByText('More details').click();
    await form.locator('input[type=file]').setInputFiles({ name: 'soap.png', mimeType: 'image/png', buffer: PNG });
    await form.locator('[data-picture-preview]').waitFor();
    assert.equal(await form.getByText('Change', { exact: true }).count(), 1);
    await screenshot(page, 'products-form');
    await form.getByRole('button', { name: 'Save product' }).click();
    await page.getByRole('status').filter({ hasText: 'Blue Soap saved' }).waitFor();

    const picture = page.locator('[data-product-row]', { hasText: 'Blue Soap' }).locator('img[data-picture]');
    await picture.waitFor();
    assert.equal(await picture.evaluate((img) => img.complete && img.naturalWidth), 8);
    const stored = (await server.shop(business.uuid)).products;
    const soap = Object.values(stored).find((p) => p.name === 'Blue Soap');
    assert.equal(await picture.getAttribute('src'), soap.image_url);
    assert.equal(soap.stock, '12.000');
  });

  test('"Remove" on a product whose picture was never saved sends no picture request', async () => {
    const { page } = device;
    await page.getByRole('button', { name: 'Add product' }).click();
    await dialog().getByLabel('Product name').fill('Plain Candle');
    await dialog().getByRole('button', { name: 'Save product' }).click();
    await page.locator('[data-product-row]', { hasText: 'Plain Candle' }).waitFor();
    const before = (await server.requests()).length;

    await page.locator('[data-product-row]', { hasText: 'Plain Candle' }).getByRole('button').first().click();
    const form = dialog();
    await form.getByRole('heading', { name: 'Edit product' }).waitFor();
    await form.locator('input[type=file]').setInputFiles({ name: 'c.png', mimeType: 'image/png', buffer: PNG });
    await form.getByRole('button', { name: 'Remove' }).click();
    await form.locator('[data-picture-preview]').waitFor({ state: 'detached' });
    await form.getByLabel('Category').fill('Home');
    await form.getByRole('button', { name: 'Save product' }).click();
    await page.getByRole('status').filter({ hasText: 'Plain Candle saved' }).waitFor();
    // The picture request would come before the toast; the edit itself goes
    // out live or with the next sync.
    const log = await until(async () => {
      const list = (await server.requests()).slice(before);
      return list.some((r) => r.path === '/api/v1/sync/push') && list;
    }, 'the edit to go out');
    assert.deepEqual(log.filter((r) => r.path.endsWith('/image')), []);
  });

  test('fast-typed scans open the product or a new one with the barcode; with a dialog open they change nothing', async () => {
    const { page } = device;
    await go('#/products');
    await page.evaluate(() => {
      window.tones = [];
      const make = AudioContext.prototype.createOscillator;
      AudioContext.prototype.createOscillator = function record() {
        const tone = make.call(this);
        window.tones.push(tone);
        return tone;
      };
    });
    const tones = () => page.evaluate(() => window.tones.map((t) => t.frequency.value));
    const scan = (code) => wedgeScan(page, code);
    await page.getByRole('heading', { name: 'Products' }).click();
    await scan('890100');
    await dialog().getByRole('heading', { name: 'Edit product' }).waitFor();
    assert.equal(await dialog().getByLabel('Product name').inputValue(), 'Blue Soap');
    await dialog().getByRole('button', { name: 'Close', exact: true }).last().click();

    await page.getByRole('heading', { name: 'Products' }).click();
    await scan('5550001');
    await dialog().getByRole('heading', { name: 'Add product' }).waitFor();
    assert.equal(await dialog().getByLabel('Barcode').inputValue(), '5550001');
    assert.deepEqual(await tones(), [1200, 320]);

    // The form is open, its name box has the focus: the scan is taken back out.
    await dialog().getByLabel('Product name').fill('Typed');
    await scan('890100');
    assert.equal(await dialog().getByRole('heading', { name: 'Add product' }).count(), 1);
    assert.equal(await dialog().getByLabel('Product name').inputValue(), 'Typed');
    assert.equal(await dialog().getByLabel('Barcode').inputValue(), '5550001');
    assert.deepEqual(await tones(), [1200, 320]);
    await dialog().getByRole('button', { name: 'Close', exact: true }).last().click();
    await dialog().waitFor({ state: 'detached' });
  });

  test('the delete question: a scan leaves it alone, "Keep it" keeps, "Delete" removes the row', async () => {
    const { page } = device;
    const row = page.locator('[data-product-row]', { hasText: 'Plain Candle' });
    await row.getByRole('button', { name: 'Delete Plain Candle' }).click();
    await dialog().getByRole('heading', { name: 'Delete Plain Candle?' }).waitFor();
    await wedgeScan(page, '890100');
    assert.deepEqual(await dialog().getByRole('heading').allTextContents().then((t) => t.map((s) => s.trim())), ['Delete Plain Candle?']);
    await dialog().getByRole('button', { name: 'Keep it' }).click();
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await row.count(), 1);
    await row.getByRole('button', { name: 'Delete Plain Candle' }).click();
    await dialog().getByRole('button', { name: 'Delete', exact: true }).click();
    await page.getByRole('status').filter({ hasText: 'Plain Candle deleted' }).waitFor();
    await until(async () => (await row.count()) === 0, 'the row to go');
    assert.equal(await dialog().count(), 0);
  });

  test('an xlsx and a CSV with one row per problem: preview, commit, then products and opening stock on the device', async () => {
    const { page } = device;
    const titles = ['Name', 'Unit', 'Selling price', 'Stock', 'Barcode'];
    const xlsx = await workbook([
      titles,
      ['Green Tea', 'pcs', 40, 6, null],
      [null, null, 1, null, null],
      ['blue soap', null, null, null, null],
      ['Green Tea', null, null, null, null],
      ['Honey', 'jar', null, null, null],
      ['Ginger', null, 'ten', null, null],
      ['Lemon', null, null, null, '890100'],
    ]);
    const csv = Buffer.from(`\ufeff${titles.join(',')}\r\n"Rock Salt",kg,20,"2.5",\r\n,,,,\r\n"Jam ""Red""",,,x,\r\n`);

    await go('#/products');
    await page.getByRole('button', { name: 'Upload Excel or CSV' }).click();
    const box = dialog();
    await box.getByRole('heading', { name: 'Upload products' }).waitFor();
    await box.locator('[data-import-file]').setInputFiles({ name: 'items.xlsx', mimeType: 'application/octet-stream', buffer: xlsx });
    await box.locator('[data-preview]').waitFor();
    assert.equal((await box.locator('[data-ready]').textContent()).trim(), '1 row ready to save.');
    assert.equal((await box.locator('[data-problems]').textContent()).trim(), '6 rows with a problem will be skipped.');
    const head = await box.locator('[data-preview] th').allTextContents();
    assert.deepEqual(head, ['Row', 'Problem', 'Name', 'Barcode', 'Unit', 'Selling price', 'Stock']);
    const problems = await box.locator('[data-preview] tbody tr').evaluateAll((rows) => rows.map((r) => r.cells[1].textContent));
    assert.deepEqual(problems, [
      '',
      'Enter the product name.',
      'A product named "Blue Soap" already exists.',
      'Row 2 has the same product.',
      'Unknown unit: jar.',
      'Enter a number for Selling price.',
      'This barcode is already used by Blue Soap.',
    ]);
    assert.equal(await box.locator('[data-preview] tbody tr.bg-bad-soft').count(), 6);
    await screenshot(page, 'products-import-preview');
    await box.getByRole('button', { name: 'Save 1 row' }).click();
    await box.getByText('1 row saved.').waitFor();
    assert.deepEqual(await box.getByRole('button').allTextContents().then((t) => t.map((s) => s.trim()).filter((s) => s !== '')), ['Download the rows with problems', 'Close']);
    await box.getByRole('button', { name: 'Close', exact: true }).last().click();

    await page.getByRole('button', { name: 'Upload Excel or CSV' }).click();
    await dialog().locator('[data-import-file]').setInputFiles({ name: 'more.csv', mimeType: 'text/csv', buffer: csv });
    await dialog().locator('[data-preview]').waitFor();
    assert.deepEqual(
      await dialog().locator('[data-preview] tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent))),
      [['2', '', 'Rock Salt', '', 'kg', '20', '2.5'], ['4', 'Enter a number for Stock.', 'Jam "Red"', '', '', '', 'x']],
    );
    await dialog().getByRole('button', { name: 'Save 1 row' }).click();
    await dialog().getByText('1 row saved.').waitFor();
    await dialog().getByRole('button', { name: 'Close', exact: true }).last().click();

    // The sync the commit started brings both here.
    await page.locator('[data-product-row]', { hasText: 'Rock Salt' }).waitFor();
    await page.locator('[data-product-row]', { hasText: 'Green Tea' }).waitFor();
    assert.equal((await page.locator('[data-product-row]', { hasText: 'Rock Salt' }).locator('[data-stock]').textContent()).trim(), '2.5 Kg');
    const ours = new Set(['Blue Soap', 'Green Tea', 'Rock Salt']);
    const openings = async () => (await deviceRecords('movements'))
      .filter((m) => m.type === 'opening' && ours.has(m.product_name))
      .map((m) => [m.product_name, m.quantity])
      .sort();
    await until(async () => (await openings()).length === 3, 'three opening movements on the device');
    assert.deepEqual(await openings(), [['Blue Soap', '12.000'], ['Green Tea', '6.000'], ['Rock Salt', '2.500']]);
  });

  test('a commit whose answer was lost, sent again, saves the rows once', async () => {
    const { page } = device;
    await page.getByRole('button', { name: 'Upload Excel or CSV' }).click();
    await dialog().locator('[data-import-file]').setInputFiles({ name: 'twice.csv', mimeType: 'text/csv', buffer: Buffer.from('Name\nWax A\nWax B\n') });
    await dialog().getByRole('button', { name: 'Save 2 rows' }).waitFor();
    // The next write request is the commit: applied, then the connection closed.
    await server.fault({ method: 'POST', drop_after_apply: true });
    await dialog().getByRole('button', { name: 'Save 2 rows' }).click();
    // Chromium itself may send the request again on a fresh connection;
    // else the dialog says so and keeps the preview for another try.
    const saved = dialog().getByText('2 rows saved.');
    await saved.or(dialog().getByRole('alert').filter({ hasText: 'You are offline' })).waitFor();
    if (!(await saved.isVisible())) await dialog().getByRole('button', { name: 'Save 2 rows' }).click();
    await saved.waitFor();
    await dialog().getByRole('button', { name: 'Close', exact: true }).last().click();
    const commits = (await server.requests()).filter((r) => r.path.endsWith('/commit') && r.path.startsWith('/api/v1/imports/'));
    assert.deepEqual(commits.slice(-2).map((r) => r.status), ['dropped', 200]);
    const names = Object.values((await server.shop(business.uuid)).products).map((p) => p.name).filter((n) => n.startsWith('Wax'));
    assert.deepEqual(names.sort(), ['Wax A', 'Wax B']);
  });

  test('refused files show the reason; the same file chosen twice is sent twice', async () => {
    const { page } = device;
    await page.getByRole('button', { name: 'Upload Excel or CSV' }).click();
    const chooser = dialog().locator('[data-import-file]');
    const before = (await server.requests()).length;
    const cases = [
      [{ name: 'big.csv', mimeType: 'text/csv', buffer: Buffer.alloc(6 * 1024 * 1024, 0x41) }, 'The file is larger than 5 MB.'],
      [{ name: 'notes.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.from('Name\nTea\n') }, 'Choose an .xlsx or .csv file.'],
      [{ name: 'notes.xlsx', mimeType: 'application/octet-stream', buffer: Buffer.from('Name\nTea\n') }, 'Choose an .xlsx or .csv file.'],
      [{ name: 'cafe.csv', mimeType: 'text/csv', buffer: Buffer.from('Name,Category\r\nCafé,Drinks\r\n', 'latin1') }, 'Save the file as CSV UTF-8, or upload the .xlsx.'],
      [{ name: 'semi.csv', mimeType: 'text/csv', buffer: Buffer.from('Name;Selling price\r\nTea;10,50\r\n') }, 'The columns must be separated by commas, not semicolons.'],
    ];
    const uploads = async () => (await server.requests()).slice(before).filter((r) => r.method === 'POST' && r.path === '/api/v1/imports/products');
    for (const [i, [file, message]] of cases.entries()) {
      await chooser.setInputFiles(file);
      await until(async () => (await uploads()).length === i + 1, `upload ${i + 1}`);
      await dialog().getByRole('alert').filter({ hasText: message }).waitFor();
      await dialog().getByText('Choose a file').waitFor();
      assert.equal(await chooser.evaluate((input) => input.value), '');
    }
    assert.deepEqual((await uploads()).map((r) => r.status), cases.map(() => 422));
    await dialog().getByRole('button', { name: 'Close' }).first().click();
  });

  test('200 matching products: 60 rows, then 180, then all; a search keeps the count', async () => {
    const { page } = device;
    const list = Array.from({ length: 200 }, (_, i) => ({ name: `Item ${String(i).padStart(3, '0')}`, category: 'Bulk' }));
    await serverProducts(list);
    await go('#/products');
    await page.locator('select').first().selectOption('Bulk');
    await page.waitForFunction(() => document.querySelectorAll('[data-product-row]').length === 60);
    const more = page.getByRole('button', { name: /^Show more/ });
    assert.equal((await more.textContent()).trim(), 'Show more (140)');
    await screenshot(page, 'products-list');
    await more.click();
    assert.equal((await more.textContent()).trim(), 'Show more (20)');
    assert.equal((await rowNames()).length, 180);
    // Item 100 to 199, then the 19 below 100 that hold a 1: fewer than shown.
    await page.getByLabel('Search').fill('item 1');
    await page.waitForFunction(() => document.querySelectorAll('[data-product-row]').length === 119);
    assert.equal(await more.count(), 0);
    await page.getByLabel('Search').fill('');
    await page.waitForFunction(() => document.querySelectorAll('[data-product-row]').length === 180);
    await more.click();
    assert.equal((await rowNames()).length, 200);
    assert.equal(await more.count(), 0);
    const names = await rowNames();
    assert.equal(names[0], 'Item 000');
    assert.equal(names[199], 'Item 199');
  });

  test('offline: first letters instead of pictures, server buttons off', async () => {
    const { page, context } = device;
    await page.locator('select').first().selectOption('');
    await page.getByLabel('Search').fill('blue soap');
    await page.locator('[data-product-row] img[data-picture]').waitFor();
    await context.setOffline(true);
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.locator('[data-product-row] [data-letter]', { hasText: 'B' }).waitFor();
    assert.equal(await page.locator('[data-product-row] img').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Upload Excel or CSV' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Download' }).isDisabled(), true);
    await context.setOffline(false);
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
  });
});

describe('the browser build: downloads', () => {
  let ui;
  let server;
  let browser;
  let context;
  let page;

  before(async () => {
    ui = buildInterface();
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
    page = await context.newPage();
    await signInOnWebPage(page, server);
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await server?.stop();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  async function saved(click) {
    const [download] = await Promise.all([page.waitForEvent('download'), click()]);
    return { name: download.suggestedFilename(), file: await download.path() };
  }

  test('the product workbook, the templates and the rows with problems download and read back', async () => {
    await page.evaluate(() => { location.hash = '#/products'; });
    await page.getByRole('button', { name: 'Add product' }).click();
    await page.getByRole('dialog').getByLabel('Product name').fill('=Sum Oil');
    await page.getByRole('dialog').getByLabel('Selling price').fill('12.3');
    await page.getByRole('dialog').getByRole('button', { name: 'Save product' }).click();
    await page.locator('[data-product-row]', { hasText: '=Sum Oil' }).waitFor();

    const book = await saved(() => page.getByRole('button', { name: 'Download' }).click());
    assert.equal(book.name, 'products.xlsx');
    const rows = await readWorkbook(book.file);
    assert.deepEqual(rows[0], ['Name', 'Code', 'Barcode', 'Category', 'Unit', 'Selling price', 'Purchase price', 'Stock', 'Alert level', 'GST %', 'HSN code']);
    assert.deepEqual(rows.find((r) => r[0] === '=Sum Oil'), ['=Sum Oil', '', '', '', 'pcs', '12.3']);
    assert.equal(rows.length - 1, await page.locator('[data-product-row]').count());

    await page.getByRole('button', { name: 'Upload Excel or CSV' }).click();
    const box = page.getByRole('dialog');
    const template = await saved(() => box.getByRole('button', { name: 'Get the CSV template' }).click());
    assert.equal(template.name, 'products-template.csv');
    assert.equal(fs.readFileSync(template.file, 'utf8'), '\ufeffName,Code,Barcode,Category,Unit,Selling price,Purchase price,Stock,Alert level,GST %,HSN code\r\n');

    // The export, uploaded again: every row already exists.
    await box.locator('[data-import-file]').setInputFiles(book.file);
    await box.locator('[data-preview]').waitFor();
    assert.equal((await box.locator('[data-ready]').textContent()).trim(), '0 rows ready to save.');
    assert.equal((await box.locator('[data-problems]').textContent()).trim(), `${rows.length - 1} rows with a problem will be skipped.`);
    assert.equal(await box.getByRole('button', { name: 'Save 0 rows' }).isDisabled(), true);
    const problems = await saved(() => box.getByRole('button', { name: 'Download the rows with problems' }).click());
    assert.equal(problems.name, 'products-problems.xlsx');
    assert.deepEqual((await readWorkbook(problems.file)).find((r) => r[1] === "'=Sum Oil").slice(0, 2), ['A product named "=Sum Oil" already exists.', "'=Sum Oil"]);
  });
});
