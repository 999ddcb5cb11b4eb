// The Bills screen in the browser build (IndexedDB, cookie session) against
// the account server: the list's texts and filters, when it asks the server,
// its fall-back to the bills on the device, and the bill view with its PDF,
// history, payments, cancelling and refusals.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { saleData } from '../devserver/testing.js';
import { buildInterface, goTo, launchChromium, requestsSettled, screenshot, signInOnWebPage, typeAtOnce, watchRequests } from './frame-support.js';
import { spaced } from './text-support.js';

let ui;
let server;
let browser;
let token;
let business;
let context;
let page;
let counter = 0;
const bills = {};

const entryId = () => `${String(Date.now() * 100 + (counter++ % 100)).padStart(16, '0')}-${crypto.randomUUID().slice(0, 4)}`;

async function push(type, data) {
  const { status, body } = await server.api('sync/push', { token, body: { live: true, pending: 1, records: [{ id: entryId(), type, data }] } });
  const result = body?.results?.[0];
  if (status !== 200 || result?.status !== 'accepted') throw new Error(`push ${type}: ${status} ${JSON.stringify(body)}`);
  return result.record;
}

const serverBill = (fields, items = [{ product_name: 'Pen', quantity: '2', rate: '50' }]) => push('sale', saleData(items, fields));
const pay = (sale, amount, paidAt) => push('payment', { uuid: crypto.randomUUID(), sale_uuid: sale.uuid, amount, method: 'upi', paid_at: paidAt });
const cancel = (sale, reason, voidedAt) => push('void', { uuid: crypto.randomUUID(), sale_uuid: sale.uuid, reason, voided_at: voidedAt });

const dialogOf = (title) => page.locator('dialog[open]', { has: page.getByRole('heading', { name: title, exact: true }) });
const go = (hash) => goTo(page, hash);
const summary = () => page.locator('[data-summary]');
const rowNumbers = () => page.locator('[data-sale-row] [data-number]').allTextContents();

// The bills kept in the device's IndexedDB store.
function deviceSales() {
  return page.evaluate((business) => new Promise((resolve, reject) => {
    const open = indexedDB.open(`shop-${business}`);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const read = open.result.transaction('sales').objectStore('sales').getAll();
      read.onsuccess = () => { resolve(read.result.map((r) => r.value)); open.result.close(); };
      read.onerror = () => reject(read.error);
    };
  }), business);
}

function putDeviceSales(sales) {
  return page.evaluate(([business, list]) => new Promise((resolve, reject) => {
    const open = indexedDB.open(`shop-${business}`);
    open.onsuccess = () => {
      const tx = open.result.transaction('sales', 'readwrite');
      for (const s of list) tx.objectStore('sales').put({ value: s, date: s.sale_date }, s.uuid);
      tx.oncomplete = () => { open.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }), [business, sales]);
}

async function billGets(since) {
  return (await server.requests()).filter((r) => r.method === 'GET' && r.path === '/api/v1/bills' && r.at >= since);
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

before(async () => {
  ui = buildInterface();
  server = await startDevserver({ args: ['--dist', ui] });
  browser = await launchChromium();
  const signedIn = await server.signIn();
  token = signedIn.token;
  business = signedIn.business.uuid;
  const shopData = await server.shop(business);
  const ravi = Object.values(shopData.customers).find((c) => c.name === 'Ravi Kumar');

  // Oldest first: the list shows them the other way round.
  bills.walkIn = await serverBill({ sold_at: '2026-02-01T04:30:00Z', paid_amount: '0' });
  bills.ravi = await serverBill(
    {
      sold_at: '2026-02-02T05:00:00Z',
      customer: { uuid: ravi.uuid, name: 'Ravi Kumar', phone: ravi.phone },
      gst_enabled: true,
      tax_inclusive: true,
      discount_value: '10',
      paid_amount: '100',
      notes: 'Deliver by evening',
      offline_number: 'OFF-AB-0007',
    },
    [{ product_name: 'Basmati Rice', unit: 'kg', quantity: '1.5', rate: '120', gst_rate: '5' }],
  );
  bills.history = await serverBill({ sold_at: '2026-02-03T06:00:00Z', paid_amount: '0', customer: { uuid: null, name: null, phone: '9800011122' } });
  await pay(bills.history, '30', '2026-02-03T07:00:00Z');
  await pay(bills.history, '20', '2026-02-03T08:00:00Z');
  await cancel(bills.history, 'Customer returned it', '2026-02-03T09:00:00Z');
  bills.partial = await serverBill({ sold_at: '2026-02-04T06:00:00Z', paid_amount: '49.50', customer: { uuid: null, name: 'Meena Shah', phone: '9822223333' } });
  bills.paid = await serverBill({ sold_at: '2026-02-05T06:00:00Z', paid_amount: '100' });

  context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  page = await context.newPage();
  if (process.env.FRAME_DEBUG) page.on('console', (m) => console.error('page:', m.text()));
  await signInOnWebPage(page, server);
  // The device downloads the bills with its first sync.
  await waitFor(async () => (await deviceSales()).length >= 5, 'the first download');
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (ui) fs.rmSync(ui, { recursive: true, force: true });
});

describe('the bill list', () => {
  test('shows the server\'s bills newest first with their summary, rows and tags', async () => {
    await go('#/bills');
    await page.getByRole('heading', { name: 'Bills', level: 1 }).waitFor();
    const search = page.getByRole('search');
    assert.equal(await search.getByLabel('Search').getAttribute('placeholder'), 'Bill number, name or phone');
    assert.deepEqual(await search.getByLabel('Show').locator('option').allTextContents(), ['All bills', 'Paid', 'With a balance', 'Cancelled']);
    // Five bills of 100.00 less the cancelled one; unpaid 100 + 50.50 + Ravi's balance.
    const raviDue = bills.ravi.due_amount;
    const due = (100 + 50.5 + Number(raviDue)).toFixed(2);
    const total = (300 + Number(bills.ravi.grand_total)).toFixed(2);
    await summary().getByText(`4 bills, ₹${total}. Balance ₹${due}`).waitFor();
    assert.deepEqual(await rowNumbers(), ['paid', 'partial', 'history', 'ravi', 'walkIn'].map((k) => bills[k].invoice_number));

    const row = (key) => page.locator('[data-sale-row]', { has: page.locator('[data-number]', { hasText: new RegExp(`^${bills[key].invoice_number}$`) }) });
    assert.equal(await row('walkIn').locator('[data-customer]').textContent(), 'Walk-in');
    assert.equal(await row('history').locator('[data-customer]').textContent(), '9800011122');
    assert.equal(await row('partial').locator('[data-tag]').textContent(), 'Balance ₹50.50');
    assert.equal(await row('paid').locator('[data-tag]').count(), 0);
    // Cancelled with a balance still left: struck through, tagged "Cancelled" only.
    assert.equal(await row('history').locator('[data-tag]').textContent(), 'Cancelled');
    assert.match(await row('history').locator('[data-total]').evaluate((el) => getComputedStyle(el).textDecorationLine), /line-through/);
    assert.equal(await row('ravi').locator('[data-date]').textContent(), '02/02/2026 10:30 AM');
    assert.equal(await row('ravi').getAttribute('href'), `#/bills/${bills.ravi.uuid}`);
    await screenshot(page, 'bills-list-wide');

    await page.setViewportSize({ width: 390, height: 844 });
    assert.equal(await row('ravi').locator('[data-date]').isVisible(), false);
    // Two columns: number over customer and date, total over the balance.
    const box = async (sel) => row('ravi').locator(sel).boundingBox();
    const [number, customer, amount, tag] = [await box('[data-number]'), await box('[data-customer]'), await box('[data-total]'), await box('[data-tag]')];
    assert.ok(Math.abs(number.y - amount.y) < 4 && amount.x > number.x + number.width, 'number and total share the first line');
    assert.ok(customer.y > number.y + number.height - 2 && Math.abs(customer.x - number.x) < 2, 'the customer is under the number');
    assert.ok(tag.y > amount.y + amount.height - 2, 'the balance is under the total');
    assert.equal(await row('ravi').locator('[data-customer]').locator('xpath=..').textContent(), 'Ravi Kumar, 02/02/2026 10:30 AM');
    await screenshot(page, 'bills-list-narrow');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test('filters by search, dates and status; empty lists say why', async () => {
    await go('#/bills');
    const search = page.getByRole('search');
    const cases = [
      [{ status: 'due' }, ['partial', 'ravi', 'walkIn']],
      [{ status: 'void' }, ['history']],
      [{ status: 'paid', from: '2026-02-05' }, ['paid']],
      [{ q: '98000-111' }, ['history']],
      [{ q: 'meena' }, ['partial']],
      [{ from: '2026-02-02', to: '2026-02-03' }, ['history', 'ravi']],
    ];
    for (const [fields, keys] of cases) {
      await search.getByLabel('Show').selectOption(fields.status ?? '');
      await search.getByLabel('From').fill(fields.from ?? '');
      await search.getByLabel('To').fill(fields.to ?? '');
      await search.getByLabel('Search').fill(fields.q ?? '');
      await search.getByLabel('Search').press('Enter');
      const expected = keys.map((k) => bills[k].invoice_number);
      await waitFor(async () => JSON.stringify(await rowNumbers()) === JSON.stringify(expected), `rows for ${JSON.stringify(fields)}`);
    }
    // Each date bounds the other.
    assert.equal(await search.getByLabel('From').getAttribute('max'), '2026-02-03');
    assert.equal(await search.getByLabel('To').getAttribute('min'), '2026-02-02');

    await search.getByLabel('Search').fill('no such bill');
    await page.getByText('No bills match this search.').waitFor();
    await page.getByRole('button', { name: 'Clear search' }).click();
    await waitFor(async () => (await rowNumbers()).length === 5, 'all bills again');
    for (const label of ['Search', 'From', 'To', 'Show']) assert.equal(await search.getByLabel(label).inputValue(), '');
  });

  test('opens with the query\'s filter: a balance, a customer, or an unknown customer', async () => {
    await go('#/home');
    await go(`#/bills?payment=due`);
    // The route keeps one page component per name, so the query is read on
    // the first opening only: come from another page.
    await page.getByRole('heading', { name: 'Bills', level: 1 }).waitFor();
    assert.equal(await page.getByRole('search').getByLabel('Show').inputValue(), 'due');
    await waitFor(async () => (await rowNumbers()).length === 3, 'the bills with a balance');

    await go('#/home');
    await go(`#/bills?customer=${bills.ravi.customer_uuid}`);
    const of = page.locator('[data-customer-filter]');
    await of.waitFor();
    assert.equal(await of.locator('strong').textContent(), 'Ravi Kumar');
    await waitFor(async () => JSON.stringify(await rowNumbers()) === JSON.stringify([bills.ravi.invoice_number]), 'Ravi\'s bill');
    await of.getByRole('button', { name: 'Show everyone' }).click();
    await waitFor(async () => (await rowNumbers()).length === 5, 'everyone\'s bills');
    assert.equal(await of.count(), 0);

    await go('#/home');
    await go(`#/bills?customer=${crypto.randomUUID()}`);
    await of.waitFor();
    assert.equal(await of.locator('strong').textContent(), '');
    // Only a customer filter: no search to clear.
    await page.getByText('No bills yet.').waitFor();
    assert.equal(await page.getByRole('link', { name: 'Make the first sale' }).getAttribute('href'), '#/sale');
    assert.equal(await page.getByRole('button', { name: 'Clear search' }).count(), 0);
    await go('#/home');
  });

  test('typing asks the server once, 250 ms after the last key', async () => {
    await go('#/bills');
    await waitFor(async () => (await rowNumbers()).length === 5, 'the list');
    const box = page.getByRole('search').getByLabel('Search');
    await box.focus();
    const started = Date.now();
    const lastKey = await typeAtOnce(page, 'meena');
    await waitFor(async () => JSON.stringify(await rowNumbers()) === JSON.stringify([bills.partial.invoice_number]), 'the search');
    const asked = await billGets(started);
    const full = asked.filter((r) => r.query === '?q=meena&page=1');
    assert.equal(full.length, 1, JSON.stringify(asked));
    assert.ok(full[0].at >= lastKey + 250, `asked ${full[0].at - lastKey} ms after the last key`);
    // A background sync reloads the list with whatever is typed by then;
    // without one, nothing was asked while typing.
    const synced = (await server.requests()).some((r) => r.path === '/api/v1/sync/pull' && r.at >= started);
    if (!synced) assert.equal(asked.length, 1, JSON.stringify(asked));
    await box.fill('');
    await box.press('Enter');
  });

  test('falls back to the device when the server is out of reach; another failure keeps the rows', async () => {
    await go('#/bills');
    await waitFor(async () => (await rowNumbers()).length === 5, 'the list');
    // A payment made while the server is out of reach waits on the device:
    // that bill is pending there, and a device-only bill is too.
    const deviceOnly = {
      ...bills.paid,
      uuid: crypto.randomUUID(),
      invoice_number: null,
      offline_number: 'OFF-AB-0099',
      sold_at: '2026-01-20T05:00:00Z',
      sale_date: '2026-01-20',
      pending: true,
    };
    const partialHere = { ...bills.partial, paid_amount: '100.00', due_amount: '0.00', payment_status: 'paid', pending: true };
    await putDeviceSales([deviceOnly, partialHere]);

    await page.getByRole('search').getByLabel('Search').press('Enter');
    // Online: the pending bills head the first page, the server's copy of
    // the paid one left out.
    const online = [partialHere, deviceOnly, bills.paid, bills.history, bills.ravi, bills.walkIn].map((b) => b.invoice_number || b.offline_number);
    await waitFor(async () => JSON.stringify(await rowNumbers()) === JSON.stringify(online), 'pending bills first');
    assert.equal(await page.locator('[data-offline-note]').count(), 0);

    await server.fault({ path: 'bills', method: 'GET', status: 500, count: -1, body: { message: 'The bill list is resting.' } });
    await page.getByRole('search').getByLabel('Search').press('Enter');
    await page.getByRole('alert').getByText('The bill list is resting.').waitFor();
    assert.deepEqual(await rowNumbers(), online, 'the rows shown before stay');
    await server.clearFaults();

    await server.fault({ path: 'bills', method: 'GET', status: 503, count: -1 });
    await page.getByRole('search').getByLabel('Search').press('Enter');
    await page.getByText('Offline. From the bills saved on this device.').waitFor();
    // The device's bills, newest sale first, summary over its completed ones.
    const offline = [bills.paid, partialHere, bills.history, bills.ravi, bills.walkIn, deviceOnly].map((b) => b.invoice_number || b.offline_number);
    assert.deepEqual(await rowNumbers(), offline);
    const total = (400 + Number(bills.ravi.grand_total)).toFixed(2);
    const due = (100 + Number(bills.ravi.due_amount)).toFixed(2);
    assert.equal(await summary().textContent(), `5 bills, ₹${total}. Balance ₹${due}`);
    await screenshot(page, 'bills-list-offline');
    await server.clearFaults();
    // Back online with the next request that reaches the server.
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await waitFor(async () => JSON.stringify(await rowNumbers()) === JSON.stringify(online), 'the server\'s list again');
    assert.equal(await page.locator('[data-offline-note]').count(), 0);

    // Put the device back as the server has it.
    await putDeviceSales([{ ...bills.partial }]);
    await page.evaluate(([business, uuid]) => new Promise((resolve) => {
      const open = indexedDB.open(`shop-${business}`);
      open.onsuccess = () => {
        const tx = open.result.transaction('sales', 'readwrite');
        tx.objectStore('sales').delete(uuid);
        tx.oncomplete = () => { open.result.close(); resolve(); };
      };
    }), [business, deviceOnly.uuid]);
  });

  test('"Show more" appends the next server page without the bills already listed, until the last page', async () => {
    await server.config({ bills_page_size: 2 });
    try {
      await go('#/bills');
      const box = page.getByRole('search').getByLabel('Search');
      await box.press('Enter');
      const shown = ['paid', 'partial', 'history', 'ravi', 'walkIn'].map((k) => bills[k].invoice_number);
      await waitFor(async () => JSON.stringify(await rowNumbers()) === JSON.stringify(shown.slice(0, 2)), 'the first page');
      const more = page.getByRole('button', { name: 'Show more' });
      // A bill made elsewhere now moves the server's pages on by one.
      const since = Date.now();
      await serverBill({ sold_at: new Date().toISOString(), paid_amount: '100' });
      await more.click();
      await waitFor(async () => (await rowNumbers()).length === 3, 'the second page');
      await more.click();
      await waitFor(async () => (await rowNumbers()).length === 5, 'the third page');
      // A sync in between would have loaded the first page afresh.
      const reloaded = (await billGets(since)).some((r) => r.query.endsWith('page=1'));
      if (!reloaded) assert.deepEqual(await rowNumbers(), shown);
      const numbers = await rowNumbers();
      assert.equal(new Set(numbers).size, numbers.length, `no bill twice: ${numbers}`);
      assert.equal(await more.count(), 0, 'no "Show more" on the last page');
    } finally {
      await server.config({ bills_page_size: 20 });
    }
  });
});

describe('the bill view', () => {
  const view = () => page.locator('[data-bill-view]');

  test('shows details, items, totals and notes; the PDF is the server\'s file', async () => {
    await go(`#/bills/${bills.ravi.uuid}`);
    await view().getByRole('heading', { name: bills.ravi.invoice_number }).waitFor();
    assert.equal(await view().getByRole('link', { name: 'Bills' }).getAttribute('href'), '#/bills');
    const details = spaced(await view().locator('[data-details]').innerText());
    assert.match(details, /Date\s+02\/02\/2026 10:30 AM/);
    assert.match(details, /Customer\s+Ravi Kumar 9812345678/);
    assert.match(details, /Offline number\s+OFF-AB-0007/);
    const headers = await view().locator('[data-items] th').allTextContents();
    assert.deepEqual(headers, ['Product', 'Qty', 'Rate', 'GST', 'Total']);
    assert.deepEqual(await view().locator('[data-items] tbody td').allTextContents(), ['Basmati Rice', '1.5 Kg', '120.00', '5%', '180.00']);
    const totals = (await view().locator('[data-totals]').innerText()).split('\n').map((l) => l.trim()).filter(Boolean);
    assert.equal(totals[0], 'Subtotal (incl. GST)');
    assert.ok(totals.includes('Discount') && totals.includes('-10.00'), totals.join('|'));
    assert.ok(totals.includes('CGST') && totals.includes('SGST') && !totals.includes('IGST'));
    assert.ok(totals.includes('Paid (CASH)'));
    assert.ok(totals.includes('Balance due'));
    assert.notEqual(await view().locator('[data-due]').evaluate((el) => getComputedStyle(el).color),
      await view().locator('[data-grand-total]').evaluate((el) => getComputedStyle(el).color));
    assert.equal(await view().locator('[data-notes]').textContent(), 'Note: Deliver by evening');
    assert.equal(await view().locator('[data-history]').count(), 0);
    await screenshot(page, 'bill-view-wide');

    const downloading = page.waitForEvent('download');
    await view().getByRole('button', { name: 'PDF' }).click();
    const download = await downloading;
    assert.equal(download.suggestedFilename(), `${bills.ravi.invoice_number}.pdf`);
    const got = fs.readFileSync(await download.path());
    const response = await fetch(`${server.url}/api/v1/bills/${bills.ravi.uuid}/pdf`, { headers: { Authorization: `Bearer ${token}` } });
    assert.ok(got.equals(Buffer.from(await response.arrayBuffer())), 'the saved file is the server\'s PDF');

    // A PDF the server cannot make shows its message under the heading.
    await server.fault({ path: `bills/${bills.ravi.uuid}/pdf`, status: 500, body: { message: 'The PDF could not be made.' } });
    await view().getByRole('button', { name: 'PDF' }).click();
    assert.equal((await view().locator('[data-action-error]').textContent()).trim(), 'The PDF could not be made.');
    await server.clearFaults();

    await page.setViewportSize({ width: 390, height: 844 });
    await screenshot(page, 'bill-view-narrow');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  test('Print opens the print window with the receipt; Share opens the chat link with the bill', async () => {
    await context.route('https://wa.me/**', (route) => route.fulfill({ contentType: 'text/html', body: '<title>chat</title>' }));
    await go(`#/bills/${bills.ravi.uuid}`);
    await view().getByRole('heading', { name: bills.ravi.invoice_number }).waitFor();
    await view().getByRole('button', { name: 'Print' }).click();
    const frame = page.locator('iframe[aria-hidden="true"]');
    await frame.waitFor({ state: 'attached' });
    assert.ok((await frame.evaluate((f) => f.contentDocument.body.textContent)).includes(bills.ravi.invoice_number), 'the receipt of this bill');

    const opening = page.waitForEvent('popup');
    await view().getByRole('button', { name: 'Share' }).click();
    const popup = await opening;
    const chat = new URL(popup.url());
    await popup.close();
    await page.bringToFront();
    assert.equal(`${chat.origin}${chat.pathname}`, 'https://wa.me/919812345678');
    assert.match(chat.searchParams.get('text'), new RegExp(`Bill ${bills.ravi.invoice_number}`));
    await context.unroute('https://wa.me/**');
  });

  test('a cancelled bill: its line, payments before entries, no actions; a missing actor leaves no gap', async () => {
    await go(`#/bills/${bills.history.uuid}`);
    await view().getByRole('heading', { name: bills.history.invoice_number }).waitFor();
    assert.equal(await view().locator('[data-cancelled]').textContent(), 'Cancelled 03/02/2026 02:30 PM. Reason: Customer returned it');
    const lines = () => view().locator('[data-history] li').allTextContents();
    assert.deepEqual((await lines()).map((l) => l.trim()), [
      '03/02/2026 12:30 PM: Received ₹30.00 (UPI)',
      '03/02/2026 01:30 PM: Received ₹20.00 (UPI)',
      '03/02/2026 02:30 PM: Cancelled, Demo Owner. Customer returned it',
    ]);
    assert.equal(await view().getByRole('button', { name: 'Receive payment' }).count(), 0);
    assert.equal(await view().getByRole('button', { name: 'Cancel this bill' }).count(), 0);
    assert.match(spaced(await view().locator('[data-details]').innerText()), /Customer\s+9800011122/);
    // No offline number: no such detail.
    assert.doesNotMatch(spaced(await view().locator('[data-details]').innerText()), /Offline number/);

    // The server may leave the actor out.
    await page.route(`**/api/v1/bills/${bills.history.uuid}`, async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      body.history = body.history.map((h) => ({ ...h, actor: null }));
      await route.fulfill({ response, json: body });
    });
    await go('#/bills');
    await go(`#/bills/${bills.history.uuid}`);
    await view().locator('[data-history] li').nth(2).getByText('Cancelled. Customer returned it').waitFor();
    assert.equal((await lines())[2].trim(), '03/02/2026 02:30 PM: Cancelled. Customer returned it');
    await page.unroute(`**/api/v1/bills/${bills.history.uuid}`);
  });

  test('a bill not on the device while offline; a bill without invoice number has no PDF', async () => {
    const missing = crypto.randomUUID();
    await context.setOffline(true);
    await go(`#/bills/${missing}`);
    await view().getByText('This bill is not on this device. Connect to the internet to see it.').waitFor();

    const local = { ...bills.paid, uuid: crypto.randomUUID(), invoice_number: null, offline_number: 'OFF-AB-0100', pending: true };
    await putDeviceSales([local]);
    await go(`#/bills/${local.uuid}`);
    await view().getByRole('heading', { name: 'OFF-AB-0100' }).waitFor();
    assert.equal(await view().getByRole('button', { name: 'PDF' }).count(), 0);
    assert.doesNotMatch(spaced(await view().locator('[data-details]').innerText()), /Offline number/);
    await context.setOffline(false);
    await page.evaluate(([business, uuid]) => new Promise((resolve) => {
      const open = indexedDB.open(`shop-${business}`);
      open.onsuccess = () => {
        const tx = open.result.transaction('sales', 'readwrite');
        tx.objectStore('sales').delete(uuid);
        tx.oncomplete = () => { open.result.close(); resolve(); };
      };
    }), [business, local.uuid]);
  });

  test('payment and cancelling: prefilled balance, refusals under the field, success over the bill', async () => {
    await go(`#/bills/${bills.partial.uuid}`);
    await view().getByRole('heading', { name: bills.partial.invoice_number }).waitFor();
    await view().getByRole('button', { name: 'Receive payment' }).click();
    const dialog = dialogOf('Receive payment');
    await dialog.getByText('Balance due: ₹50.50').waitFor();
    const amount = dialog.getByLabel('Amount received');
    assert.equal(await amount.inputValue(), '50.5');
    assert.equal(await amount.getAttribute('inputmode'), 'decimal');
    assert.ok(await amount.evaluate((el) => el === document.activeElement), 'the amount has the focus');
    assert.equal(await dialog.getByLabel('Payment method').inputValue(), 'cash');
    assert.deepEqual(await dialog.getByLabel('Payment method').locator('option').allTextContents(), ['Cash', 'UPI', 'Card', 'Bank', 'Other']);

    const refusals = [
      ['', 'Enter the amount received.'],
      ['60', 'The balance on this bill is ₹50.50.'],
    ];
    for (const [typed, message] of refusals) {
      await amount.fill(typed);
      await dialog.getByRole('button', { name: 'Save payment' }).click();
      await dialog.getByRole('alert').getByText(message).waitFor();
    }
    await amount.fill(' 20.5 ');
    await dialog.getByLabel('Payment method').selectOption('card');
    await dialog.getByRole('button', { name: 'Save payment' }).click();
    await page.getByRole('status').getByText('Payment saved.').waitFor();
    assert.equal(await dialog.count(), 0);
    await view().locator('[data-due]').getByText('30.00').waitFor();
    await view().locator('[data-history] li').getByText('Received ₹20.50 (CARD)').waitFor();

    await view().getByRole('button', { name: 'Cancel this bill' }).click();
    const cancelDialog = dialogOf(`Cancel bill ${bills.partial.invoice_number}`);
    await cancelDialog.getByText('The bill stays in your records, marked as cancelled, and its stock is put back. This cannot be undone.').waitFor();
    const reason = cancelDialog.getByLabel('Reason');
    assert.equal(await reason.getAttribute('maxlength'), '250');
    assert.ok(await reason.evaluate((el) => el === document.activeElement), 'the reason has the focus');
    await reason.fill('ab');
    await cancelDialog.getByRole('button', { name: 'Cancel bill' }).click();
    await cancelDialog.getByRole('alert').getByText('Write why this bill is being cancelled.').waitFor();
    await cancelDialog.getByRole('button', { name: 'Keep the bill' }).click();
    await cancelDialog.waitFor({ state: 'detached' });
    assert.equal(await view().locator('[data-cancelled]').count(), 0);

    await view().getByRole('button', { name: 'Cancel this bill' }).click();
    assert.equal(await reason.inputValue(), '', 'the reason starts empty again');
    await reason.fill('Entered twice');
    await cancelDialog.getByRole('button', { name: 'Cancel bill' }).click();
    await page.getByRole('status').getByText('Bill cancelled. Stock has been put back.').waitFor();
    await view().locator('[data-cancelled]').getByText('Reason: Entered twice').waitFor();
    assert.equal(await view().getByRole('button', { name: 'Cancel this bill' }).count(), 0);
  });

  test('an older load that ends last does not bring back the old balance', async () => {
    const sale = await serverBill({ sold_at: '2026-02-06T06:00:00Z', paid_amount: '0' });
    await go(`#/bills/${sale.uuid}`);
    await view().locator('[data-due]').getByText('100.00').waitFor();

    // The next read of the bill is answered by the server at once but held
    // back on its way, so that it ends after the payment.
    await watchRequests(page);
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let arrived;
    const asked = new Promise((resolve) => { arrived = resolve; });
    let first = true;
    await page.route(`**/api/v1/bills/${sale.uuid}`, async (route) => {
      if (!first) return route.continue();
      first = false;
      const response = await route.fetch();
      arrived();
      await held;
      return route.fulfill({ response });
    });
    // A sync run whose time differs from the last one reloads the bill.
    let waiting = true;
    asked.then(() => { waiting = false; });
    while (waiting) {
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      await Promise.race([asked, new Promise((r) => setTimeout(r, 500))]);
    }

    await view().getByRole('button', { name: 'Receive payment' }).click();
    await dialogOf('Receive payment').getByRole('button', { name: 'Save payment' }).click();
    await page.getByRole('status').getByText('Payment saved.').waitFor();
    await waitFor(async () => (await view().getByRole('button', { name: 'Receive payment' }).count()) === 0, 'the paid bill');

    release();
    // The held answer has reached the page and the page is done with it.
    await requestsSettled(page);
    assert.equal(await view().locator('[data-due]').count(), 0, 'no balance is shown again');
    assert.equal(await view().getByRole('button', { name: 'Receive payment' }).count(), 0);
    await page.unroute(`**/api/v1/bills/${sale.uuid}`);
  });
});
