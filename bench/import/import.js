// Import benchmark: a 10,000-row product file, as .xlsx and as CSV, sent to
// the account server for its preview and then committed, beside exceljs's
// plain read of the same workbook and a plain split of the same CSV; then,
// in Chromium, the import dialog from choosing that file to its 10,000-row
// table shown, and the Products list over 50,000 products from a keystroke
// in the search box to the list drawn (median and p95).
//
//   node bench/import/import.js

import fs from 'node:fs';
import path from 'node:path';
import ExcelJS from 'exceljs';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';

import { inProcess, newShop } from '../../devserver/testing.js';
import { launchChromium, root, serveFolder } from '../../e2e/frame-support.js';
import { median, percentile } from '../goal.js';

const ROWS = 10000;
const LIST = 50000;
const RUNS = 3;

const titles = ['Name', 'Unit', 'Selling price', 'Stock', 'Barcode'];
const rows = Array.from({ length: ROWS }, (_, i) => [`Product ${i}`, 'pcs', (i % 500) + 0.5, i % 40, `89${String(i).padStart(11, '0')}`]);

async function xlsxBytes() {
  const book = new ExcelJS.Workbook();
  const sheet = book.addWorksheet('Products');
  sheet.addRow(titles);
  for (const row of rows) sheet.addRow(row);
  return Buffer.from(await book.xlsx.writeBuffer());
}
const csvBytes = () => Buffer.from(`${[titles, ...rows].map((r) => r.join(',')).join('\r\n')}\r\n`);

const ms = (x) => `${x.toFixed(1)} ms`;

async function timed(fn) {
  const t = performance.now();
  const value = await fn();
  return { ms: performance.now() - t, value };
}

async function upload(server, shop, bytes, name) {
  const form = new FormData();
  form.append('file', new Blob([bytes]), name);
  const response = await fetch(`${server.url}/api/v1/imports/products`, {
    method: 'POST', headers: { Authorization: `Bearer ${shop.token}`, Accept: 'application/json' }, body: form,
  });
  const body = await response.json();
  if (response.status !== 200 || body.summary.ready !== ROWS) throw new Error(`upload answered ${response.status}: ${JSON.stringify(body).slice(0, 200)}`);
  return body;
}

const server = await inProcess();
const files = { xlsx: await xlsxBytes(), csv: csvBytes() };
console.log(`import benchmark: ${ROWS} rows (xlsx ${(files.xlsx.length / 1024).toFixed(0)} KiB, CSV ${(files.csv.length / 1024).toFixed(0)} KiB), median of ${RUNS}`);
for (const format of ['xlsx', 'csv']) {
  const previews = [];
  const commits = [];
  const plains = [];
  for (let run = 0; run < RUNS; run += 1) {
    const shop = await newShop(server);
    const preview = await timed(() => upload(server, shop, files[format], `products.${format}`));
    previews.push(preview.ms);
    const commit = await timed(() => shop.api(`imports/${preview.value.uuid}/commit`, { method: 'POST' }));
    if (commit.value.body.summary.saved !== ROWS) throw new Error('the commit did not save every row');
    commits.push(commit.ms);
    plains.push((await timed(async () => {
      if (format === 'xlsx') {
        const book = new ExcelJS.Workbook();
        await book.xlsx.load(files.xlsx);
        return book.worksheets[0].rowCount;
      }
      return files.csv.toString('utf8').split('\r\n').map((line) => line.split(',')).length;
    })).ms);
  }
  console.log(`${format.padEnd(4)} upload to preview ${ms(median(previews))}, commit ${ms(median(commits))}; plain read ${ms(median(plains))} (${(median(previews) / median(plains)).toFixed(1)}×)`);
}

// ---- in Chromium ----

const harness = `
import { createApp, h } from 'vue';
import '${root}/ui/style.css';
import { connection } from '${root}/ui/core/api.js';
import { Shop } from '${root}/ui/core/shop.js';
import '${root}/ui/core/finish.js';
import { currentShop } from '${root}/ui/core/session.js';
import Products from '${root}/ui/screens/catalogue/Products.vue';

const words = ['Basmati Rice', 'Toor Dal', 'Milk', 'Sugar', 'Atta', 'Ghee', 'Tea', 'Soap', 'Salt', 'Poha'];
const brands = ['Amul', 'Tata', 'Fortune', 'Dabur', 'Parle', 'Everest'];
const list = Array.from({ length: ${LIST} }, (_, i) => ({
  uuid: 'p' + i, name: brands[i % 6] + ' ' + words[(i * 7) % 10] + ' ' + i, code: 'P' + i, barcode: null, category: 'C' + (i % 12),
  unit: 'pcs', stock: String(i % 30), track_stock: true, min_stock: '5', selling_price: '10.00', image_url: null,
}));
const shop = new Shop(null, 'web');
shop.useProfile({ business: { uuid: 'b', currency: 'INR', timezone: 'Asia/Kolkata' }, settings: {} });
shop.rebuild(list, []);
shop.state.online = true;
currentShop.value = shop;
window.connect = (server, token) => { connection.server = server; connection.token = token; };
createApp({ render: () => h(Products) }).mount('#app');

// One keystroke: the box's new text, Vue's update, then the layout.
window.keystroke = async (text) => {
  const box = document.querySelector('input[type=search]');
  const t = performance.now();
  box.value = text;
  box.dispatchEvent(new Event('input'));
  await Promise.resolve();
  await new Promise((resolve) => { setTimeout(resolve, 0); });
  void document.body.offsetHeight;
  return performance.now() - t;
};
`;

const folder = path.join(root, 'test-output', 'bench-import');
fs.rmSync(folder, { recursive: true, force: true });
fs.mkdirSync(folder, { recursive: true });
fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html><html lang="en"><body><div id="app"></div><script type="module" src="./main.js"></script></body></html>');
fs.writeFileSync(path.join(folder, 'main.js'), harness);
await build({
  root: folder, configFile: false, base: './', logLevel: 'warn', plugins: [vue(), tailwindcss()],
  build: { outDir: path.join(folder, 'dist'), emptyOutDir: true, assetsInlineLimit: 0 },
});
const site = await serveFolder(path.join(folder, 'dist'));
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${site.url}/`);
  await page.locator('[data-product-row]').first().waitFor();
  const shop = await newShop(server);
  await page.evaluate(([url, token]) => window.connect(url, token), [server.url, shop.token]);

  const samples = [];
  for (const typed of ['basmati rice', 'amul milk', 'p4242', 'xqz']) {
    for (let i = 1; i <= typed.length; i += 1) samples.push(await page.evaluate((q) => window.keystroke(q), typed.slice(0, i)));
    await page.evaluate(() => window.keystroke(''));
  }
  console.log(`list over ${LIST} products, keystroke to list drawn: median ${ms(median(samples))}, p95 ${ms(percentile(samples, 95))} (${samples.length} keystrokes)`);

  const shown = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.getByRole('button', { name: 'Upload Excel or CSV' }).click();
    const t = performance.now();
    await page.locator('[data-import-file]').setInputFiles({ name: 'products.csv', mimeType: 'text/csv', buffer: files.csv });
    await page.waitForFunction((n) => document.querySelectorAll('[data-preview] tbody tr').length === n, ROWS, { timeout: 120000 });
    shown.push(performance.now() - t);
    await page.getByRole('dialog').getByRole('button', { name: 'Close' }).first().click();
  }
  console.log(`import dialog, CSV chosen to its ${ROWS}-row table shown: median ${ms(median(shown))}`);
} finally {
  await browser.close();
  await site.close();
  await server.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
