// A reload of the browser build (IndexedDB, cookie session) while the New
// sale screen finishes a bill: whenever it comes, the bill is recorded once
// and never lost. The draft comes back empty when the bill had reached the
// device's store, and whole when it had not.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, launchChromium, signInOnWebPage, until } from './frame-support.js';

const TEA = '8901234567005'; // Tea 250 g, 140 a pack

describe('reloading the browser build during a finish', () => {
  let ui;
  let server;
  let browser;
  let page;
  let business;

  before(async () => {
    ui = buildInterface();
    server = await startDevserver({ args: ['--dist', ui] });
    business = (await server.signIn()).business.uuid;
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    await signInOnWebPage(page, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const serverSales = async () => Object.values((await server.shop(business)).sales);
  const stored = () => page.evaluate((b) => localStorage.getItem(`draft-${b}`), business);
  const rows = () => page.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [tr.querySelector('[data-cell$=":name"]').value, tr.querySelector('[data-cell$=":quantity"]').value]));
  // One collection of the device's IndexedDB store.
  const device = (coll) => page.evaluate(([uuid, name]) => new Promise((resolve, reject) => {
    const open = indexedDB.open(`shop-${uuid}`);
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const read = open.result.transaction(name).objectStore(name).getAll();
      read.onsuccess = () => { open.result.close(); resolve(read.result.map((r) => r.value)); };
      read.onerror = () => reject(read.error);
    };
  }), [business, coll]);

  async function openSale() {
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.waitForFunction(() => !document.querySelector('[data-cell]'));
    await page.evaluate(() => { location.hash = '#/sale'; });
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'sale-phone');
  }

  // Tea scanned in by a key burst, and the draft stored.
  async function teaOnTheBill() {
    await page.keyboard.type(TEA, { delay: 5 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('[data-cell="0:name"]')?.value === 'Tea 250 g');
    await page.waitForFunction((b) => JSON.parse(localStorage.getItem(`draft-${b}`) ?? 'null')?.lines?.[0]?.name === 'Tea 250 g', business);
    await page.locator('#sale-phone').focus();
  }

  async function reloadSale() {
    await page.reload();
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.id === 'sale-phone');
  }

  test('a reload while the push is out: the draft comes back empty, and the bill is recorded once after the device settles it', async () => {
    await openSale();
    const before = (await serverSales()).length;
    const kept = (await device('sales')).length;
    await teaOnTheBill();
    await server.fault({ path: 'sync/push', delay_ms: 5000, count: 1 });
    await page.keyboard.press('F9');
    await page.locator('.bar .btn-blue').getByText('Saving…').waitFor();
    await reloadSale();

    // The device keeps the cut-short push offline and uploads it under the
    // same entry: the server holds the bill once, the device too.
    await until(async () => (await device('outbox')).length === 0 && (await device('sales')).length > kept,
      'the bill settled on the device');
    const sales = await device('sales');
    assert.equal(sales.length, kept + 1);
    assert.ok(sales.every((s) => s.invoice_number), 'uploaded');
    assert.equal((await serverSales()).length, before + 1);
    assert.deepEqual(await rows(), [['', '']]);
    assert.equal(await stored(), null);

    // F9 on the empty draft records nothing.
    await page.keyboard.press('F9');
    await page.getByRole('alert').waitFor();
    assert.equal((await serverSales()).length, before + 1);
  });

  test('a draft stored by a finish that never reached the store comes back whole, and F9 records it once', async () => {
    await openSale();
    const before = (await serverSales()).length;
    await teaOnTheBill();
    // What the page leaves when it goes before the bill is written: the draft
    // saying which sale it was being recorded as.
    await page.evaluate((b) => {
      const key = `draft-${b}`;
      const draft = JSON.parse(localStorage.getItem(key));
      localStorage.setItem(key, JSON.stringify({ ...draft, recording: { sale: crypto.randomUUID() } }));
    }, business);
    await reloadSale();
    await page.waitForFunction(() => document.querySelector('[data-cell="0:name"]')?.value === 'Tea 250 g');
    assert.deepEqual(await rows(), [['Tea 250 g', '1'], ['', '']]);

    await page.keyboard.press('F9');
    await page.locator('[data-saved]').getByText(/^Bill \S+ saved$/).waitFor();
    assert.equal((await serverSales()).length, before + 1);
    assert.deepEqual(await rows(), [['', '']]);
    assert.equal(await stored(), null);
  });
});
