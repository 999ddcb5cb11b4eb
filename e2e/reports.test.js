// The Reports screen and Home in the browser build (IndexedDB, cookie
// session) against the account server: where the figures come from (the
// server, or the device while writes wait or the server is gone), loads that
// overlap, the date checks, long reports and their CSV, printing to PDF, and
// Home's cells and errors.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { saleData } from '../devserver/testing.js';
import { buildInterface, goTo, launchChromium, requestsSettled, screenshot, shots, signInOnWebPage, tempDir, watchRequests } from './frame-support.js';

let ui;
let server;
let browser;
let token;
let business;
let context;
let page;
let today;
let counter = 0;

const entryId = () => `${String(Date.now() * 100 + (counter++ % 100)).padStart(16, '0')}-${crypto.randomUUID().slice(0, 4)}`;
const go = (hash) => goTo(page, hash);
const section = () => page.locator('[data-report]');
const shownRows = () => page.locator('[data-report] [data-row]').count();
const exportButtons = () => page.locator('[data-export]').allTextContents();

async function push(type, data) {
  const { status, body } = await server.api('sync/push', { token, body: { live: true, pending: 1, records: [{ id: entryId(), type, data }] } });
  if (status !== 200 || body.results[0].status !== 'accepted') throw new Error(`push ${type}: ${status} ${JSON.stringify(body)}`);
  return body.results[0].record;
}

async function waitFor(check, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function reportGets(since, type = null) {
  return (await server.requests()).filter((r) => r.method === 'GET' && r.at >= since
    && (type ? r.path === `/api/v1/reports/${type}` : r.path.startsWith('/api/v1/reports/')));
}

// Records written straight into the device's IndexedDB store.
function putDevice(coll, records) {
  return page.evaluate(([business, coll, list]) => new Promise((resolve, reject) => {
    const open = indexedDB.open(`shop-${business}`);
    open.onsuccess = () => {
      const tx = open.result.transaction(coll, 'readwrite');
      for (const r of list) tx.objectStore(coll).put({ value: r, date: r.sale_date ?? null }, r.key ?? r.uuid ?? r.id);
      tx.oncomplete = () => { open.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), [business, coll, records]);
}

// A waiting customer write, as the outbox keeps one.
const waitingEntry = () => {
  const uuid = crypto.randomUUID();
  return {
    id: `${String(Date.now() * 1000).padStart(16, '0')}-wait`, type: 'customer', state: 'pending', rev: 1, attempts: 0,
    label: 'Customer Waiting One', created_at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), deltas: {},
    data: { uuid, name: 'Waiting One', phone: '9811100000', email: null, address: null, gstin: null, base_version: 0 },
  };
};

before(async () => {
  ui = buildInterface();
  server = await startDevserver({ args: ['--dist', ui] });
  browser = await launchChromium();
  const signedIn = await server.signIn();
  token = signedIn.token;
  business = signedIn.business.uuid;
  const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  for (const n of [1, 2, 3]) {
    await push('sale', saleData([{ product_name: 'Pen', quantity: String(n), rate: '25' }], { sold_at: now, paid_amount: n === 2 ? '0' : null }));
  }
  // Older bills: not in today's report.
  await push('sale', saleData([{ product_name: 'Pen', quantity: '4', rate: '25' }], { sold_at: '2025-03-10T06:00:00Z' }));

  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  page = await context.newPage();
  if (process.env.FRAME_DEBUG) page.on('console', (m) => console.error('page:', m.text()));
  await signInOnWebPage(page, server);
  today = await page.evaluate(() => new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Kolkata' }).format(new Date()));
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (ui) fs.rmSync(ui, { recursive: true, force: true });
});

describe('Home', () => {
  test('shows the server\'s figures with all sales, and the device\'s while a write waits until it is uploaded', async () => {
    await page.reload();
    await page.locator('[data-figure="all"]').waitFor();
    assert.equal(await page.locator('[data-sales] [data-figure]').count(), 4);
    assert.equal(await page.locator('[data-figure="today"] [data-total]').textContent(), '₹150.00');
    assert.equal(await page.locator('[data-figure="today"] [data-bills]').textContent(), '3 bills');
    assert.equal(await page.locator('[data-figure="all"] [data-bills]').textContent(), '4 bills');
    const actions = page.getByRole('navigation', { name: 'Quick actions' }).getByRole('link');
    assert.deepEqual(await actions.allTextContents(), ['New sale', 'Add product', 'Add stock', 'Bill history', 'Reports']);
    assert.deepEqual(await actions.evaluateAll((links) => links.map((a) => a.getAttribute('href'))), ['#/sale', '#/products?new=1', '#/stock?add=1', '#/bills', '#/reports']);
    await screenshot(page, 'home-server');

    // Uploads fail for now: the waiting entry keeps Home on the device.
    await server.fault({ path: 'sync/push', status: 500, count: -1 });
    await putDevice('outbox', [waitingEntry()]);
    await page.reload();
    await page.locator('[data-figure="today"]').waitFor();
    assert.equal(await page.locator('[data-figure="all"]').count(), 0);
    assert.equal(await page.locator('[data-sales] [data-figure]').count(), 3);
    assert.equal(await page.locator('[data-figure="today"] [data-total]').textContent(), '₹150.00');
    assert.equal(await page.locator('[data-error]').count(), 0);

    // Once the upload goes through, the server's figures come back.
    await server.clearFaults();
    await context.setOffline(true);
    await context.setOffline(false);
    await page.locator('[data-figure="all"]').waitFor({ timeout: 30000 });
    assert.equal(await page.locator('[data-sales] [data-figure]').count(), 4);
  });

  test('shows a server answer as given: no "All sales" without all, the low count beyond the rows given, no bills yet', async () => {
    const figure = (total, bills) => ({ total, bills });
    const answer = {
      today: figure('5.00', 1), yesterday: figure('0.00', 0), month: figure('5.00', 1), due: '0.00', products: 1, customers: 0,
      low_stock_count: 9, low_stock: [{ uuid: 'p-rice', name: 'Rice', stock: '1.500', unit: 'kg' }], recent: [],
      chart: [{ date: today, total: '5.00', bills: 1 }],
    };
    // Every load answers the same, since Home loads again after the sync
    // that follows the reload.
    await server.fault({ path: 'dashboard', status: 200, body: answer, count: -1 });
    await page.reload();
    await waitFor(async () => (await page.locator('[data-low-count]').textContent().catch(() => null)) === '9', 'the answer given');
    assert.equal(await page.locator('[data-sales] [data-figure]').count(), 3);
    assert.equal(await page.locator('[data-figure="today"] [data-bills]').textContent(), '1 bill');
    assert.equal(await page.locator('[data-low-count]').textContent(), '9');
    assert.deepEqual(await page.locator('[data-low] a').evaluateAll((links) => links.map((a) => [a.textContent, a.getAttribute('href')])), [['1.5 Kg', '#/stock?add=p-rice']]);
    await page.getByText('Your bills will appear here after the first sale.').waitFor();
    await server.clearFaults();
  });

  test('offline shows the device\'s three cells; a refusal keeps the figures on show, and on the first load shows only heading, actions and the error', async () => {
    await page.reload();
    await page.locator('[data-figure="all"]').waitFor();
    // Going offline reloads the figures from the device.
    await context.setOffline(true);
    await waitFor(async () => (await page.locator('[data-figure="all"]').count()) === 0, 'the device\'s figures');
    assert.equal(await page.locator('[data-sales] [data-figure]').count(), 3);
    assert.equal(await page.locator('[data-error]').count(), 0);
    await screenshot(page, 'home-offline');
    await context.setOffline(false);

    // Back online the server's figures show; a later load that the server
    // refuses leaves them on show beside its message.
    await page.locator('[data-figure="all"]').waitFor();
    const shown = await page.locator('[data-sales]').innerText();
    await server.fault({ path: 'dashboard', status: 422, body: { message: 'The figures are not ready.' }, count: -1 });
    // A sync loads the figures again when it changes the time of the last
    // sync, which counts whole seconds: sync until one does.
    const refusal = page.getByRole('alert').filter({ hasText: 'The figures are not ready.' });
    await waitFor(async () => {
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      return (await refusal.count()) > 0;
    }, 'the refused load');
    assert.equal(await page.locator('[data-figure="all"]').count(), 1, 'the figures stay');
    assert.equal(await page.locator('[data-sales]').innerText(), shown);

    await page.reload();
    await page.getByRole('alert').filter({ hasText: 'The figures are not ready.' }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Home', level: 1 }).count(), 1);
    assert.equal(await page.getByRole('navigation', { name: 'Quick actions' }).count(), 1);
    assert.equal(await page.locator('[data-sales]').count(), 0);
    assert.equal(await page.locator('[data-recent]').count(), 0);
    await server.clearFaults();
  });
});

describe('Reports', () => {
  test('opens on today\'s sales from the server, for today only', async () => {
    const since = Date.now();
    await go('#/reports');
    await section().getByRole('heading', { name: 'Sales' }).waitFor();
    await waitFor(async () => (await shownRows()) === 3, 'three of today\'s bills');
    const [asked] = await reportGets(since, 'sales');
    assert.deepEqual(asked.query, `?from=${today}&to=${today}`);
    assert.deepEqual(await exportButtons(), ['Excel', 'CSV', 'PDF']);
    assert.equal(await page.locator('[data-offline-note]').count(), 0);
    assert.equal(await page.locator('[data-total-row] td').first().textContent(), 'Total');
    await screenshot(page, 'reports-sales');
  });

  test('From after To shows the message and asks nothing; Current stock asks without a query', async () => {
    // A slow load is running when the dates go wrong: the stopped load is
    // the latest, so the report must not stay dimmed after the slow one ends.
    await server.fault({ path: 'reports/sales', delay_ms: 1500 });
    await watchRequests(page);
    const slow = Date.now();
    await page.getByLabel('Period').selectOption({ label: 'Yesterday' });
    await waitFor(async () => (await section().getAttribute('aria-busy')) === 'true', 'the slow load');
    const since = Date.now();
    // Today is after both: the first date typed already makes a reversed pair.
    await page.getByLabel('To', { exact: true }).fill('2026-02-01');
    await page.getByLabel('From', { exact: true }).fill('2026-02-10');
    await page.getByRole('alert').filter({ hasText: 'The first date must be before the last date.' }).waitFor();
    assert.equal(await page.getByLabel('Period').inputValue(), 'custom');
    assert.equal(await section().getAttribute('aria-busy'), 'false');
    // Past the slow answer (held 1.5 s on the server), once the page has it.
    await requestsSettled(page);
    assert.equal((await reportGets(slow, 'sales')).length, 1);
    assert.equal(await section().getAttribute('aria-busy'), 'false');
    assert.equal(await shownRows(), 3, 'the slow answer was dropped');
    assert.equal((await reportGets(since)).length, 0);

    await page.getByLabel('Report').selectOption({ label: 'Current stock' });
    await section().getByRole('heading', { name: 'Current stock' }).waitFor();
    const asked = await reportGets(since, 'stock');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].query, '');
    assert.equal(await page.getByLabel('Period').count(), 0);
    assert.equal(await page.locator('[data-error]').count(), 0);
    await screenshot(page, 'reports-stock');
  });

  test('of two overlapping loads only the later shows, and a refusal keeps the report', async () => {
    await page.getByLabel('Report').selectOption({ label: 'Sales' });
    await page.getByLabel('Period').selectOption({ label: 'Today' });
    await waitFor(async () => (await shownRows()) === 3, 'today\'s bills');
    // The first load is held back; the second answers at once.
    await server.fault({ path: 'reports/sales', delay_ms: 2500 });
    await watchRequests(page);
    const since = Date.now();
    await page.getByLabel('Period').selectOption({ label: 'Last month' });
    await page.getByLabel('Period').selectOption({ label: 'This year' });
    await waitFor(async () => (await reportGets(since, 'sales')).length === 2, 'both loads answered', 10000);
    await requestsSettled(page);
    const yearRows = await shownRows();
    assert.equal(await section().getAttribute('aria-busy'), 'false');
    assert.equal(await page.getByLabel('From', { exact: true }).inputValue(), `${today.slice(0, 4)}-01-01`);
    // Last month has no bills: had its late answer landed, the table would be gone.
    assert.equal(yearRows, 3);
    assert.equal(await page.locator('[data-empty]').count(), 0);

    await server.fault({ path: 'reports/sales', status: 422, body: { message: 'Reports are resting.' } });
    await page.getByLabel('Payment').selectOption({ label: 'Not paid' });
    await page.getByRole('alert').filter({ hasText: 'Reports are resting.' }).waitFor();
    assert.equal(await shownRows(), yearRows);
    await page.getByLabel('Payment').selectOption({ label: 'Any' });
    await waitFor(async () => (await page.locator('[data-error]').count()) === 0, 'the error gone');
  });

  test('while a write waits the report is the device\'s, without the note: 700 rows show 200, then all, and a CSV of 702 lines', async () => {
    await server.fault({ path: 'sync/push', status: 500, count: -1 });
    await putDevice('outbox', [waitingEntry()]);
    const day = '2025-06-01';
    const many = Array.from({ length: 700 }, (_, n) => ({
      uuid: crypto.randomUUID(), invoice_number: `L-${String(n).padStart(4, '0')}`, offline_number: null,
      sold_at: `${day}T0${Math.floor(n / 100)}:${String(n % 60).padStart(2, '0')}:00Z`, sale_date: day, status: 'completed',
      customer_name: n % 3 ? null : 'Ravi, "R"', customer_phone: null, items: [], items_count: 1, subtotal: '10.00',
      discount_amount: '0.00', tax_amount: '0.00', grand_total: '10.00', due_amount: '0.00', payment_status: 'paid', paid_amount: '10.00',
    }));
    await putDevice('sales', many);
    await page.reload();
    await page.getByRole('heading', { name: 'Reports', level: 1 }).waitFor();
    const since = Date.now();
    await page.getByLabel('From', { exact: true }).fill(day);
    await page.getByLabel('To', { exact: true }).fill(day);
    await waitFor(async () => (await shownRows()) === 200, 'the first 200 rows');
    assert.equal((await reportGets(since)).length, 0);
    assert.equal(await page.locator('[data-offline-note]').count(), 0);
    assert.deepEqual(await exportButtons(), ['CSV']);
    const more = page.getByRole('button', { name: 'Show more (500)' });
    await more.click();
    await waitFor(async () => (await shownRows()) === 700, 'all 700 rows');
    assert.equal(await page.locator('[data-more]').count(), 0);

    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('[data-export="csv"]').click()]);
    assert.equal(download.suggestedFilename(), `sales-${day}.csv`);
    const text = fs.readFileSync(await download.path(), 'utf8');
    const lines = text.split('\r\n');
    assert.equal(lines.length, 702);
    assert.equal(lines[0], '\ufeffBill no.,Date,Customer,Phone,Items,Subtotal,Discount,GST,Total,Due,Payment');
    assert.equal(lines[701], 'Total,,,,700,7000.00,0.00,0.00,7000.00,0.00,');
    assert.ok(lines.includes('L-0000,01/06/2025 05:30 AM,"Ravi, ""R""",,1,10.00,0.00,0.00,10.00,0.00,Paid'));
    await server.clearFaults();
  });

  test('prints the shown report through the print window on A4, landscape for more than 7 columns', async () => {
    const pdfDir = tempDir('report-pdf-');
    for (const [label, landscape] of [['Sales', true], ['Item-wise sales', false]]) {
      await page.getByLabel('Report').selectOption({ label });
      await page.getByLabel('Period').selectOption({ label: 'Today' });
      await section().getByRole('heading', { name: label }).waitFor();
      await waitFor(async () => (await section().getAttribute('aria-busy')) === 'false', 'the load');
      await page.locator('[data-print]:not([disabled])').waitFor();
      const printed = await page.evaluate(() => new Promise((resolve) => {
        const watch = new MutationObserver((records) => {
          for (const record of records) {
            for (const node of record.addedNodes) {
              if (node.tagName !== 'IFRAME') continue;
              node.contentWindow.print = () => {
                resolve(`<!doctype html>${node.contentDocument.documentElement.outerHTML}`);
                node.contentWindow.dispatchEvent(new Event('afterprint'));
              };
            }
          }
        });
        watch.observe(document.body, { childList: true });
        document.querySelector('[data-print]').click();
        setTimeout(() => resolve(null), 10000);
      }));
      assert.ok(printed, `${label} reached the print window`);
      assert.match(printed, new RegExp(`<h1>${label}</h1><div>Demo Kirana Store, `));
      const sheet = await context.newPage();
      await sheet.setContent(printed);
      const file = path.join(pdfDir, `${label}.pdf`);
      await sheet.pdf({ path: file, preferCSSPageSize: true });
      await sheet.close();
      const [, w, h] = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }));
      // A4 is 595 x 842 points.
      assert.deepEqual([Math.round(Number(w)), Math.round(Number(h))], landscape ? [842, 595] : [595, 842]);
      fs.mkdirSync(shots, { recursive: true });
      execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', file, path.join(shots, `report-${label.replaceAll(' ', '-').toLowerCase()}-pdf`)]);
    }
    fs.rmSync(pdfDir, { recursive: true, force: true });
  });

  test('shows every report type with its heading and columns', async () => {
    const labels = await page.getByLabel('Report').locator('option').allTextContents();
    assert.deepEqual(labels, ['Sales', 'Daily sales', 'Monthly sales', 'Yearly sales', 'Item-wise sales', 'Customer-wise sales', 'GST summary',
      'Current stock', 'Low stock', 'Stock in', 'Stock out', 'Stock movement history']);
    for (const label of labels) {
      await page.getByLabel('Report').selectOption({ label });
      if (await page.getByLabel('Period').count()) await page.getByLabel('Period').selectOption({ label: 'This year' });
      await waitFor(async () => (await section().getAttribute('aria-busy')) === 'false'
        && (await section().getByRole('heading').first().textContent()) !== '', `${label} shown`);
      const heads = await section().locator('th').count();
      const empty = await page.locator('[data-empty]').count();
      assert.ok(heads > 0 || empty === 1, `${label} has a table or says it is empty`);
      await screenshot(page, `reports-type-${label.replaceAll(' ', '-').toLowerCase()}`);
    }
  });

  test('with the server gone the report is the device\'s and says so', async () => {
    await server.stop();
    server = null;
    await page.getByLabel('Report').selectOption({ label: 'Sales' });
    await page.getByLabel('Period').selectOption({ label: 'Yesterday' });
    await page.getByLabel('Period').selectOption({ label: 'Today' });
    await page.locator('[data-offline-note]').waitFor({ timeout: 30000 });
    assert.equal(await page.locator('[data-offline-note]').textContent().then((t) => t.trim()), 'Offline. From the bills saved on this device.');
    await waitFor(async () => (await shownRows()) === 3, 'today\'s bills from the device');
    await screenshot(page, 'reports-offline');
  });
});
