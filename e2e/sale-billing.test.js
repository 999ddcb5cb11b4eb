// The New sale screen in Chromium on a desktop device signed in to the demo
// shop: a bill by keyboard alone, units and quantities, linking by name and
// by code, scanner and camera scans, the stored draft and its lock, the
// screen keys, and the camera's failures.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startDevserver } from '../devserver/start.js';
import { newEntryId } from '../devserver/endpoints.js';
import { isDeepStrictEqual } from 'node:util';
import { buildInterface, desktopDevice, screenshot, serveFolder, signInThroughScreen, tempDir, wedgeScan } from './frame-support.js';
import { pageRecorder, writeBarcodeVideo } from './sale-support.js';
import { chromium } from 'playwright-core';

const TEA = '8901234567005'; // Tea 250 g, a valid EAN-13
const DAL = '8901234567002'; // Toor Dal

describe('the New sale screen', () => {
  let ui;
  let site;
  let server;
  let browser;
  let shop;
  let page;
  let folder;
  let business;

  before(async () => {
    ui = buildInterface();
    site = await serveFolder(ui);
    server = await startDevserver();
    folder = tempDir('sale');
    const video = writeBarcodeVideo(path.join(folder, 'tea.y4m'), TEA);
    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${video}`];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });

    // A product named after another product's barcode, and a scanner that
    // sends nothing after its codes (Enter and Tab still end a burst).
    const signed = await server.signIn();
    business = signed.business.uuid;
    await server.settings(business, { scanner_suffix: 'none' });
    const { status } = await server.api('sync/push', {
      token: signed.token,
      body: {
        live: false,
        records: [{
          id: newEntryId(),
          type: 'product',
          data: {
            uuid: crypto.randomUUID(), name: DAL, code: null, barcode: null, category: null, unit: 'pcs', purchase_price: null,
            selling_price: '1', min_stock: null, gst_rate: '0', hsn_code: null, opening_stock: null, base_version: 0,
          },
        }],
      },
    });
    assert.equal(status, 200);

    shop = await desktopDevice(browser, site.url, { viewport: { width: 1280, height: 800 }, remembered: server.url });
    await shop.context.grantPermissions(['camera'], { origin: site.url });
    await shop.context.addInitScript(pageRecorder);
    page = shop.page;
    await page.reload();
    await signInThroughScreen(page, server);
    // Every test scans and types the demo catalogue: the first download has
    // brought it here.
    await page.evaluate(() => { location.hash = '#/products'; });
    await page.locator('[data-product-row]', { hasText: 'Tea 250 g' }).waitFor();
  });

  after(async () => {
    await shop?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
    for (const f of [ui, folder]) if (f) fs.rmSync(f, { recursive: true, force: true });
  });

  const cell = (row, column) => page.locator(`[data-cell="${row}:${column}"]`);
  const focused = () => page.evaluate(() => document.activeElement?.dataset?.cell ?? document.activeElement?.id ?? '');
  const grand = () => page.locator('[data-total="grand"]').textContent().then((t) => t.trim());
  const rows = () => page.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [tr.querySelector('[data-cell$=":name"]').value, tr.querySelector('select').value, tr.querySelector('[data-cell$=":quantity"]').value, tr.querySelector('[data-cell$=":rate"]').value]));
  const stored = () => page.evaluate((b) => localStorage.getItem(`draft-${b}`), business);
  // A person types about 6 keys a second; the scanner's keys come together.
  const typeByHand = (text) => page.keyboard.type(text, { delay: 60 });
  const scan = (code, end = 'Enter') => wedgeScan(page, code, end);
  const until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000 });
  // Polls a value read from the page until `done` holds for it; the last one
  // read is answered (and shown when it never came).
  async function eventually(read, done, what) {
    const end = Date.now() + 10000;
    for (;;) {
      const value = await read();
      if (done(value)) return value;
      if (Date.now() > end) assert.fail(`${what}: still ${JSON.stringify(value)}`);
      await new Promise((resolve) => { setTimeout(resolve, 50); });
    }
  }
  const rowsBecome = (expected) => eventually(rows, (now) => isDeepStrictEqual(now, expected), 'the rows');
  const storedDraft = (done, what) => eventually(async () => JSON.parse(await stored()), done, what);

  // A fresh screen with an empty draft.
  async function freshSale() {
    // Leave the screen first: it saves its draft as it closes.
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.waitForFunction(() => location.hash === '#/home' && !document.querySelector('[data-cell]'));
    await page.evaluate((b) => {
      localStorage.removeItem(`draft-${b}`);
      window.__beeps.length = 0;
      location.hash = '#/sale';
    }, business);
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await until(() => document.activeElement?.id === 'sale-phone');
  }

  test('a bill by keyboard alone: customer pick, product by name, quantities, totals at every key, Enter walking the boxes', async () => {
    await freshSale();
    assert.equal(await focused(), 'sale-phone');
    assert.equal(await page.locator('#sale-name').getAttribute('placeholder'), 'Walk-in');
    await page.locator('#sale-phone').fill('90000');
    await page.getByText('New customer').waitFor();
    // Enter in the phone box with no suggestion highlighted goes to the first
    // item when the name is filled or the phone is empty, else to the name.
    const enterCases = [
      // phone, name, suggestions shown, where Enter goes
      ['90000', '', false, 'sale-name'],
      ['90000', 'Asha', false, '0:name'],
      ['98123', 'Asha', true, '0:name'],
      ['', '', false, '0:name'],
    ];
    for (const [phone, name, listed, to] of enterCases) {
      await page.locator('#sale-name').fill(name);
      await page.locator('#sale-phone').fill(phone);
      assert.equal(await page.locator('#sale-phone-list').count(), listed ? 1 : 0, `suggestions for ${phone}`);
      await page.keyboard.press('Enter');
      await until((id) => (document.activeElement?.dataset?.cell ?? document.activeElement?.id) === id, to)
        .catch(async () => assert.fail(`phone ${phone}, name ${name}: Enter went to ${await focused()}, not ${to}`));
      assert.equal(await page.locator('#sale-phone-list').count(), 0, 'the suggestions are hidden');
    }
    await page.locator('#sale-phone').fill('');
    await typeByHand('98123');
    await page.getByRole('option', { name: /Ravi Kumar/ }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#sale-name').inputValue(), 'Ravi Kumar');
    assert.equal(await page.locator('#sale-phone').inputValue(), '9812345678');
    assert.equal(await page.getByText('New customer').count(), 0);
    await until(() => document.activeElement?.dataset.cell === '0:name');

    await typeByHand('bath');
    await page.getByRole('option', { name: /Bath Soap/ }).waitFor();
    await page.keyboard.press('Enter');
    await until(() => document.activeElement?.dataset.cell === '0:quantity');
    await page.keyboard.type('2');
    assert.equal(await grand(), '₹90.00');
    await page.keyboard.press('Enter');
    await until(() => document.activeElement?.dataset.cell === '1:name');

    await typeByHand('suga');
    await page.keyboard.press('Enter');
    await until(() => document.activeElement?.dataset.cell === '1:quantity');
    await typeByHand('500 g');
    await page.keyboard.press('Enter');
    assert.deepEqual((await rows()).slice(0, 2), [['Bath Soap', 'pcs', '2', '45'], ['Sugar', 'kg', '0.5', '48']]);
    assert.equal(await grand(), '₹114.00');
    // Prices include GST: 18 % of soap and 5 % of sugar, split in halves.
    assert.equal(await page.locator('[data-total="cgst"]').textContent(), '7.43');
    assert.equal(await page.getByText('Subtotal (incl. GST)').count(), 1);
    await until(() => document.activeElement?.dataset.cell === '2:name');
    // Enter on the blank last row goes to the paid box.
    await page.keyboard.press('Enter');
    assert.equal(await focused(), 'sale-paid');
    await page.keyboard.type('100');
    assert.equal((await page.locator('[data-total="due"]').textContent()).trim(), '14.00');

    // Arrows move between rows in one column; Ctrl+Delete removes a row.
    await cell(1, 'rate').focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), '0:rate');
    await page.keyboard.press('Control+Delete');
    assert.deepEqual((await rows()).map((r) => r[0]), ['Sugar', '']);
    assert.equal(await focused(), '0:name');
    await screenshot(page, 'sale-1280x800');
  });

  test('units and quantities: the rate follows a unit change, a typed 1.5kg in a g row is 1500, over stock in red', async () => {
    await freshSale();
    await cell(0, 'name').focus();
    await typeByHand('basm');
    await page.keyboard.press('Enter');
    await page.keyboard.type('3');
    assert.equal(await grand(), '₹360.00');
    await page.getByLabel('Unit 1').selectOption('g');
    assert.deepEqual((await rows())[0], ['Basmati Rice', 'g', '3', '0.12']);
    await cell(0, 'quantity').fill('1.5kg');
    await cell(0, 'rate').focus();
    assert.equal(await cell(0, 'quantity').inputValue(), '1500');
    assert.equal(await grand(), '₹180.00');
    // 60 kg in grams is more than the 50 kg in stock.
    await cell(0, 'quantity').fill('60000');
    const stock = page.getByText('In stock: 50 kg');
    await stock.waitFor();
    assert.equal(await stock.evaluate((p) => getComputedStyle(p).fontWeight), '700');
    // A rate that is no number: the unit changes and the text stays.
    await cell(0, 'rate').fill('abc');
    await page.getByLabel('Unit 1').selectOption('kg');
    assert.deepEqual((await rows())[0], ['Basmati Rice', 'kg', '60000', 'abc']);
  });

  test('leaving a name links a product that differs only in case, not one with a double space; a barcode beats the highlight', async () => {
    await freshSale();
    await cell(0, 'name').fill('basmati RICE');
    await cell(0, 'quantity').focus();
    await until(() => document.querySelector('[data-cell="0:rate"]').value === '120');
    assert.deepEqual((await rows())[0], ['Basmati Rice', 'kg', '', '120']);
    await cell(1, 'name').fill('Basmati  Rice');
    await cell(1, 'quantity').focus();
    await page.getByText('New product, saved with this bill').waitFor();
    assert.deepEqual((await rows())[1], ['Basmati  Rice', 'pcs', '', '']);

    // A product is named after Toor Dal's barcode: highlight it, press Enter,
    // and the barcode still wins.
    await cell(2, 'name').fill(DAL);
    const list = page.locator('[data-row="2"] [role="option"]');
    await list.first().waitFor();
    const names = await list.allTextContents();
    const trapAt = names.findIndex((t) => t.startsWith(DAL));
    assert.ok(trapAt >= 0, names.join('|'));
    for (let i = 0; i < trapAt; i++) await page.keyboard.press('ArrowDown');
    assert.match(await page.locator('[data-row="2"] [aria-selected="true"]').textContent(), new RegExp(DAL));
    await page.keyboard.press('Enter');
    assert.equal((await rows())[2][0], 'Toor Dal');
  });

  test('scans: twice is one row of 2 and one empty row; into a linked row it keeps that row; an unknown code waits on a free row', async () => {
    await freshSale();
    await cell(0, 'name').focus();
    await scan(DAL);
    await until(() => document.querySelector('[data-cell="0:quantity"]').value === '1');
    assert.equal(await focused(), '1:name');
    await scan(DAL, 'Tab');
    await until(() => document.querySelector('[data-cell="0:quantity"]').value === '2');
    assert.deepEqual(await rows(), [['Toor Dal', 'kg', '2', '160'], ['', 'pcs', '', '']]);

    // A hand-set rate and unit on a linked row; a scan with the cursor in its
    // name neither unlinks nor reprices it.
    await page.getByLabel('Unit 1').selectOption('g');
    await cell(0, 'rate').fill('0.15');
    await cell(0, 'name').focus();
    await scan(TEA, null); // ended by silence
    await rowsBecome([['Toor Dal', 'g', '2', '0.15'], ['Tea 250 g', 'pack', '1', '140'], ['', 'pcs', '', '']]);
    assert.equal(await page.getByText('New product, saved with this bill').count(), 0);
    assert.deepEqual(await page.evaluate(() => window.__beeps), [1200, 1200, 1200]);

    await scan('4006381333931');
    await page.getByText('Barcode 4006381333931 is new. Type the product name once and it will be remembered.').waitFor();
    assert.equal(await focused(), '2:name');
    assert.equal((await page.evaluate(() => window.__beeps)).at(-1), 320);
    await typeByHand('Pen');
    const line = (await storedDraft((d) => d?.lines[2]?.name === 'Pen', 'the typed name in the stored draft')).lines[2];
    assert.deepEqual([line.name, line.barcode], ['Pen', '4006381333931']);

    // Typed by hand, 150 ms a key, a code is typing.
    await cell(3, 'name').focus();
    await page.keyboard.type(DAL, { delay: 150 });
    assert.equal(await cell(3, 'name').inputValue(), DAL);
  });

  test('the stored draft: a reload once it is stored keeps it, a note alone is not kept, a second page never touches it', async () => {
    await freshSale();
    await cell(0, 'name').focus();
    await scan(TEA);
    await page.locator('#sale-phone').fill('98222');
    await storedDraft((d) => d?.phone === '98222' && d.lines[0]?.name === 'Tea 250 g', 'the draft to be stored');
    const text = await stored();
    const keysBefore = JSON.parse(text).lines.map((l) => l.key);

    // The second page's clock is in the test's hands, so that every timer it
    // sets for its changes has run before the stored draft is read again.
    const other = await shop.context.newPage();
    await other.clock.install();
    await other.goto(`${site.url}/#/sale`);
    await other.getByRole('heading', { name: 'New sale' }).waitFor();
    assert.deepEqual(await other.locator('[data-cell$=":name"]').evaluateAll((els) => els.map((e) => e.value)), ['']);
    await other.locator('[data-cell="0:name"]').fill('Soap from the other window');
    await other.locator('#sale-phone').fill('9999');
    await other.clock.runFor(5000);
    assert.equal(await other.locator('#sale-phone').inputValue(), '9999');
    assert.equal(await stored(), text);
    await other.close();
    assert.equal(await stored(), text);

    await page.reload();
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await until(() => document.querySelector('[data-cell="0:name"]')?.value === 'Tea 250 g');
    assert.deepEqual(await rows(), [['Tea 250 g', 'pack', '1', '140'], ['', 'pcs', '', '']]);
    assert.equal(await page.locator('#sale-phone').inputValue(), '98222');
    // The restored lines get fresh keys, and the draft is stored with them.
    await storedDraft((d) => d?.lines[0]?.key !== keysBefore[0], 'the draft to be stored with fresh line keys');

    // Emptied down to a note: the key goes, and a reload shows a new draft.
    await page.locator('#sale-phone').fill('');
    await cell(0, 'name').focus();
    await page.keyboard.press('Control+Delete');
    await page.getByRole('button', { name: 'Add a note' }).click();
    await page.locator('#sale-note').fill('call back');
    await eventually(stored, (text) => text === null, 'the stored draft to go');
    await page.reload();
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Add a note' }).count(), 1);
  });

  test('the camera reads a barcode, hands it out at most twice in 3 s, and every close ends its tracks; the screen keys wait under it', async () => {
    await freshSale();
    // Every change of the first row's quantity, timed on the page.
    await page.evaluate(() => {
      window.__changes = [];
      let last = '';
      const poll = setInterval(() => {
        const value = document.querySelector('[data-cell="0:quantity"]')?.value ?? '';
        if (value !== last) window.__changes.push([performance.now(), (last = value)]);
        if (window.__changes.length > 0 && performance.now() - window.__changes[0][0] > 3200) {
          clearInterval(poll);
          window.__changesDone = true;
        }
      }, 10);
    });
    await page.getByRole('button', { name: 'Scan with camera' }).click();
    const dialog = page.locator('dialog[open]');
    await dialog.waitFor();
    await dialog.getByText('Added Tea 250 g').waitFor({ timeout: 20000 });
    // F2 and F9 do nothing while the dialog is open, and never reach the page.
    const prevented = await page.evaluate(() => {
      const e = new KeyboardEvent('keydown', { key: 'F9', bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, true);
    await page.keyboard.press('F2');
    assert.notEqual(await focused(), 'sale-phone');
    // The changes of the 3.2 s after the first one are all recorded.
    await until(() => window.__changesDone === true);
    const changes = await page.evaluate(() => window.__changes);
    const [first] = changes;
    const within = changes.filter(([t]) => t - first[0] < 2950);
    // Once, then again 1.5 s after that hand-out, and no more within 3 s.
    assert.deepEqual(within.map(([, v]) => v), ['1', '2'], JSON.stringify(changes));
    assert.ok(within[1][0] - first[0] >= 1450, JSON.stringify(changes));
    assert.deepEqual(await page.evaluate(() => window.__asked), { video: { facingMode: 'environment', width: { ideal: 1280 } } });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await until(() => window.__tracks.length > 0 && window.__tracks.every((t) => t.readyState === 'ended'));
    await page.keyboard.press('F2');
    assert.equal(await focused(), 'sale-phone');

    // An unknown code from the camera closes it: here a scanner code while it is open.
    await page.getByRole('button', { name: 'Scan with camera' }).click();
    await dialog.getByText('Added Tea 250 g').waitFor({ timeout: 20000 });
    await scan('4006381333931');
    await dialog.waitFor({ state: 'detached' });
    await until(() => window.__tracks.every((t) => t.readyState === 'ended'));
  });

  test('each camera failure shows its text, and a close during a slow start leaves no live track', async () => {
    const cases = [
      ['denied', 'The camera is blocked. Allow it in the browser settings for this site, then try again.'],
      ['missing', 'No camera was found on this device.'],
      ['insecure', 'The camera only works when the site is opened with https.'],
    ];
    for (const [fault, text] of cases) {
      await page.evaluate((f) => sessionStorage.setItem('cameraFault', f), fault);
      await page.reload();
      await page.getByRole('heading', { name: 'New sale' }).waitFor();
      await page.getByRole('button', { name: 'Scan with camera' }).click();
      await page.locator('dialog[open]').getByRole('alert').filter({ hasText: text }).waitFor();
      await page.locator('dialog[open]').getByRole('button', { name: 'Close' }).click();
    }
    await page.evaluate(() => sessionStorage.setItem('cameraFault', 'slow'));
    await page.reload();
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await page.getByRole('button', { name: 'Scan with camera' }).click();
    // Closed while the camera is being started.
    await until(() => window.__asked !== undefined && window.__tracks.length === 0);
    await page.locator('dialog[open]').getByRole('button', { name: 'Close' }).click();
    await until(() => window.__tracks.length === 1);
    await until(() => window.__tracks[0].readyState === 'ended');
    await page.evaluate(() => sessionStorage.removeItem('cameraFault'));
  });

  test('small and short windows', async () => {
    await freshSale();
    await cell(0, 'name').focus();
    await scan(TEA);
    for (const [width, height] of [[390, 844], [800, 400]]) {
      await page.setViewportSize({ width, height });
      await page.getByRole('button', { name: /Finish sale/ }).waitFor();
      await screenshot(page, `sale-${width}x${height}`);
    }
    // Narrow: the finish bar stays in reach at the bottom and shows the total.
    await page.setViewportSize({ width: 390, height: 844 });
    const bar = await page.getByRole('button', { name: /Finish sale/ }).boundingBox();
    assert.ok(bar.y + bar.height <= 844 - 60, JSON.stringify(bar));
    assert.match(await page.getByRole('button', { name: /Finish sale/ }).textContent(), /₹140\.00/);
    await page.setViewportSize({ width: 1280, height: 800 });
  });
});
