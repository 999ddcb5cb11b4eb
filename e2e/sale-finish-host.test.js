// A bill from end to end in the real window under Xvfb: two products scanned
// by key bursts, a new customer, finished while the account cannot be
// reached (the banner shows the offline number) and printed by itself
// straight to the private CUPS receipt queue; once the account is back the
// sync uploads it and the bill list shows its invoice number. And a window
// closed while a bill is being finished: started again, the draft is empty
// and the bill is recorded once.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { Session, outputDir, startDriver } from './webdriver.js';
import { capturedJob } from './print-support.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS || !process.env.TILLVANE_CAPTURE_DIR
  ? 'needs DISPLAY, a session bus and the private CUPS (scripts/with-services.sh starts them)' : false;

const PRODUCTS = [['8901234567002', 'Toor Dal'], ['8901234567005', 'Tea 250 g']];
const keys = (text) => [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
const ENTER = '\uE007';
const F9 = '\uE039';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('a bill finished offline in the real window', { skip: needs }, () => {
  let server;
  let driver;
  let session;
  let business;
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-finish-host-'));

  before(async () => {
    server = await startDevserver();
    business = (await server.signIn()).business.uuid;
    await server.settings(business, { auto_print: true, printer_format: '58mm', print_copies: 1 });
    await openWindow();
    await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 20000 });
    await session.evaluate(`
      for (const [text, value] of a[0]) {
        const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === text);
        const box = document.getElementById(label.htmlFor);
        box.focus();
        box.value = value;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }
      document.querySelector('form button[type=submit]').click();`,
    [[['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]]);
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 30000 });
  });

  async function openWindow() {
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 30000 });
  }

  after(async () => {
    await session?.delete();
    await driver?.stop();
    await server?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  const names = async () => (await session.evaluate(
    "return [...document.querySelectorAll('[data-cell$=\":name\"]')].map((b) => b.value)")).resolved;

  // A key burst into row `row`'s name cell. A busy machine may space the keys
  // out beyond a scanner's pace; such a try is typing, cleared and sent again.
  async function scan(row, code, name) {
    for (let attempt = 0; attempt < 5; attempt++) {
      await session.evaluate(`document.querySelector('[data-cell="${row}:name"]').focus();`);
      await session.actions([{ type: 'key', id: 'scanner', actions: [...keys(code), { type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }] }]);
      // Taken as a scan, the row gets the product's name; else it was typing.
      const scanned = await session.waitFor(`return document.querySelector('[data-cell="${row}:name"]')?.value === ${JSON.stringify(name)}`, { timeout: 5000 })
        .catch(() => false);
      if (scanned) return;
      await session.evaluate(`
        const box = document.querySelector('[data-cell="${row}:name"]');
        box.value = '';
        box.dispatchEvent(new Event('input', { bubbles: true }));`);
    }
    assert.fail(`${code} was never taken as a scan`);
  }

  test('scanned, finished offline with the offline number, printed to the receipt queue, then synced', async () => {
    await session.execute("localStorage.setItem('printer', arguments[0]); location.hash = '#/sale'; return null;",
      [JSON.stringify({ mode: 'direct', printer: 'Tillvane_Receipts' })]);
    await session.waitFor("return document.activeElement?.id === 'sale-phone'", { timeout: 15000 });
    for (const [i, [code, name]] of PRODUCTS.entries()) await scan(i, code, name);
    assert.deepEqual(await names(), ['Toor Dal', 'Tea 250 g', '']);
    await session.evaluate(`
      for (const [id, value] of [['sale-discount', '10'], ['sale-phone', '9000012345'], ['sale-name', 'Lata Iyer']]) {
        const box = document.getElementById(id);
        box.focus();
        box.value = value;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }
      document.getElementById('sale-phone').focus();`);

    // The account cannot be reached: every request is dropped unanswered.
    await server.fault({ drop_before_apply: true, count: -1 });
    let offline;
    try {
      await session.actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: F9 }, { type: 'keyUp', value: F9 }] }]);
      const banner = await session.waitFor(
        "return document.querySelector('[data-saved]')?.textContent.replace(/\\s+/g, ' ').trim()", { timeout: 30000 });
      // The bill's total, after its discount of 10.
      offline = banner.match(/^Bill (OFF-\S+) saved, ₹\s?290\.00/)?.[1];
      assert.ok(offline, banner);
      await session.screenshot(path.join(outputDir, 'frame', 'host-sale-finished-offline.png'));
      assert.deepEqual(await names(), ['']);

      // Printed by itself, straight to the receipt queue, with the bill on it.
      const job = await capturedJob(`Bill ${offline}`);
      assert.equal(job.queue, 'Tillvane_Receipts');
      assert.deepEqual([...job.data.subarray(0, 2)], [0x1b, 0x40], 'starts as a receipt printer job');
      const text = job.data.toString('latin1');
      for (const part of [offline, 'Toor Dal', 'Tea 250 g', '300.00', '290.00']) assert.ok(text.includes(part), `${part} on the receipt`);
    } finally {
      await server.clearFaults();
    }

    // Back: the sync uploads the bill and its invoice number comes down.
    await session.evaluate("window.dispatchEvent(new Event('online'));");
    let sale;
    const end = Date.now() + 60000;
    while (!(sale = Object.values((await server.shop(business)).sales).find((s) => s.offline_number === offline))) {
      assert.ok(Date.now() < end, 'the bill reached the account');
      await sleep(200);
    }
    assert.ok(sale.invoice_number);
    assert.equal(sale.customer_name, 'Lata Iyer');
    assert.deepEqual([sale.subtotal, sale.grand_total], ['300.00', '290.00']);
    await session.evaluate("location.hash = '#/bills';");
    await session.waitFor(`return document.body.innerText.includes(${JSON.stringify(sale.invoice_number)})`, { timeout: 30000 });
  });

  test('closed while a finish is being pushed: started again, the draft is empty and the bill is recorded once', async () => {
    await session.evaluate("location.hash = '#/home';");
    await session.waitFor("return !document.querySelector('[data-cell]')");
    await session.evaluate("location.hash = '#/sale';");
    await session.waitFor("return document.activeElement?.id === 'sale-phone'", { timeout: 15000 });
    await scan(0, PRODUCTS[1][0], PRODUCTS[1][1]);
    const key = `draft-${business}`;
    await session.waitFor(`return JSON.parse(localStorage.getItem(${JSON.stringify(key)}) ?? 'null')?.lines?.[0]?.name === 'Tea 250 g'`);
    const known = new Set(Object.keys((await server.shop(business)).sales));

    await server.fault({ path: 'sync/push', delay_ms: 5000, count: 1 });
    await session.evaluate("document.getElementById('sale-phone').focus();");
    await session.actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: F9 }, { type: 'keyUp', value: F9 }] }]);
    await session.waitFor("return document.querySelector('.bar .btn-blue')?.textContent.includes('Saving…')");
    await session.closeWindow();
    await driver.stop();

    await openWindow();
    await session.waitFor("return document.title.endsWith('| Demo Kirana Store')", { timeout: 20000 });
    await session.evaluate("location.hash = '#/sale';");
    await session.waitFor("return document.activeElement?.id === 'sale-phone'", { timeout: 15000 });
    // The bill left on the way is kept offline after its push's time-out
    // (some 16 s) and uploaded under the same entry.
    const end = Date.now() + 60000;
    let added;
    for (;;) {
      added = Object.keys((await server.shop(business)).sales).filter((uuid) => !known.has(uuid));
      const outbox = (await session.evaluate("return await window.__TILLVANE__.invoke('db_all', { coll: 'outbox' })")).resolved;
      if (added.length > 0 && outbox.length === 0) break;
      assert.ok(Date.now() < end, 'the bill reached the account');
      await sleep(250);
    }
    assert.equal(added.length, 1);
    assert.deepEqual(await names(), ['']);
    assert.equal((await session.evaluate(`return localStorage.getItem(${JSON.stringify(key)})`)).resolved, null);
  });
});
