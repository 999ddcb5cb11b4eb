// Finishing, holding and continuing bills on the New sale screen in Chromium,
// on a desktop device (host commands through the command driver, so that
// receipts go to the private CUPS) signed in to the demo shop with automatic
// printing on: one bill however often F9 is pressed, refusals that keep the
// rows and point at the cell, offline bills, printing failures, the held
// sales, and what happens to keys, scans and leaving while a finish runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, desktopDevice, screenshot, serveFolder, signInThroughScreen, wedgeScan } from './frame-support.js';
import { pageRecorder } from './sale-support.js';
import { chromium } from 'playwright-core';

const TEA = '8901234567005'; // Tea 250 g, 140 a pack
const DAL = '8901234567002'; // Toor Dal, 160 a kg
const SOAP = '8901234567007'; // Bath Soap, 45 a piece
const RECEIPTS = 'Tillvane_Receipts';

describe('finishing and holding a sale', () => {
  let ui;
  let site;
  let server;
  let browser;
  let shop;
  let page;
  let business;
  // When set, the shop file refuses the batches it answers true for.
  let refuseBatch = null;
  // When set, the next batch it matches is held up until the page has gone:
  // written first with its answer kept back ("landed"), or never written
  // ("cut"). See stallNext.
  let stall = null;

  before(async () => {
    ui = buildInterface();
    site = await serveFolder(ui);
    server = await startDevserver();
    const signed = await server.signIn();
    business = signed.business.uuid;
    await server.settings(business, { auto_print: true, customer_requirement: 'optional' });

    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
    const wrap = (invoke) => async (name, args) => {
      if (name === 'db_batch' && refuseBatch?.(args.ops)) throw 'The shop file could not be written.';
      if (name === 'db_batch' && stall?.match(args.ops)) {
        const held = stall;
        stall = null;
        if (held.mode === 'landed') await invoke(name, args);
        held.reached();
        await held.gone;
        throw 'The page went away.';
      }
      return invoke(name, args);
    };
    shop = await desktopDevice(browser, site.url, { viewport: { width: 1280, height: 800 }, remembered: server.url, wrap });
    await shop.context.addInitScript(pageRecorder);
    page = shop.page;
    await page.evaluate((printer) => localStorage.setItem('printer', JSON.stringify({ mode: 'direct', printer })), RECEIPTS);
    await page.reload();
    await signInThroughScreen(page, server);
  });

  after(async () => {
    await shop?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const until = (fn, arg, timeout = 15000) => page.waitForFunction(fn, arg, { timeout });
  const focused = () => page.evaluate(() => document.activeElement?.dataset?.cell ?? document.activeElement?.id ?? '');
  const rows = () => page.locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [tr.querySelector('[data-cell$=":name"]').value, tr.querySelector('[data-cell$=":quantity"]').value]));
  const stored = () => page.evaluate((b) => localStorage.getItem(`draft-${b}`), business);
  const serverSales = async () => Object.values((await server.shop(business)).sales);
  const prints = () => shop.calls.filter((c) => c.name === 'print_raw').length;
  const banner = () => page.locator('[data-saved]');
  const finishButton = () => page.locator('.bar .btn-blue');
  const heldButton = () => page.getByRole('button', { name: /^Held sales/ });
  const heldCount = async () =>
    (await heldButton().count()) === 0 ? 0 : Number((await heldButton().textContent()).match(/\((\d+)\)/)[1]);
  const scan = (code) => wedgeScan(page, code);
  // Polls a Node-side condition (the server's data, the host calls made).
  const eventually = async (fn, what, ms = 15000) => {
    for (const end = Date.now() + ms; Date.now() < end;) {
      if (await fn()) return;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.fail(`never: ${what}`);
  };
  // Holds up the next batch that `match` answers true for (its ops carry
  // their values as JSON text); `seen` resolves once it is held (and, when
  // "landed", written), `leave` lets it end unanswered.
  function stallNext(match, mode) {
    let reached;
    let leave;
    const seen = new Promise((resolve) => { reached = resolve; });
    const gone = new Promise((resolve) => { leave = resolve; });
    stall = { match, mode, reached, gone };
    return { seen, leave };
  }
  const puts = (coll, test = () => true) => (ops) =>
    ops.some((op) => op.coll === coll && op.value !== null && test(JSON.parse(op.value)));
  const deletes = (coll) => (ops) => ops.some((op) => op.coll === coll && op.value === null);
  const sendingSale = puts('outbox', (entry) => entry.type === 'sale' && entry.state === 'sending');
  const heldLabels = async () => {
    if ((await heldCount()) === 0) return [];
    await heldButton().click();
    const labels = await page.locator('dialog[open] [data-held] .truncate').allTextContents();
    await page.locator('dialog[open]').getByRole('button', { name: 'Close' }).click();
    return labels.sort();
  };
  async function reloadSale() {
    await page.reload();
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await until(() => document.activeElement?.id === 'sale-phone');
  }
  // The stored draft has been dealt with: kept (the rows show it) or dropped.
  const settledDraft = (expected) => until(([b, rows]) => {
    const shown = [...document.querySelectorAll('tbody tr')].map((tr) =>
      [tr.querySelector('[data-cell$=":name"]').value, tr.querySelector('[data-cell$=":quantity"]').value]);
    const text = localStorage.getItem(`draft-${b}`);
    const kept = text !== null && !JSON.parse(text).recording;
    return JSON.stringify(shown) === JSON.stringify(rows) && kept === rows.length > 1;
  }, [business, expected]);
  const usePrinter = (printer) =>
    page.evaluate((p) => localStorage.setItem('printer', JSON.stringify({ mode: 'direct', printer: p })), printer);

  async function freshSale() {
    await page.evaluate(() => { location.hash = '#/home'; });
    await until(() => !document.querySelector('[data-cell]'));
    await page.evaluate((b) => {
      localStorage.removeItem(`draft-${b}`);
      location.hash = '#/sale';
    }, business);
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await until(() => document.activeElement?.id === 'sale-phone');
  }

  async function expectEmptyDraft() {
    assert.deepEqual(await rows(), [['', '']]);
    assert.equal(await page.locator('#sale-phone').inputValue(), '');
    assert.equal(await page.locator('#sale-name').inputValue(), '');
  }

  test('F9 twice gives one bill; the banner, automatic printing and F7 while the next bill is typed; a reload shows an empty draft', async () => {
    await freshSale();
    await usePrinter(RECEIPTS);
    const known = new Set((await serverSales()).map((s) => s.uuid));
    const printed = prints();
    assert.equal(await banner().count(), 0);
    await page.keyboard.press('F7'); // no banner: nothing to print

    await scan(TEA);
    await scan(DAL);
    // A discount, so that the bill's total is not its subtotal.
    await page.locator('#sale-discount').fill('10');
    await page.locator('#sale-phone').focus();
    await page.keyboard.press('F9');
    await page.keyboard.press('F9');
    await banner().getByText(/^Bill \S+ saved$/).waitFor();

    const added = (await serverSales()).filter((s) => !known.has(s.uuid));
    assert.equal(added.length, 1);
    const [sale] = added;
    assert.deepEqual([sale.subtotal, sale.discount_amount, sale.grand_total], ['300.00', '10.00', '290.00']);
    const text = (await banner().textContent()).replace(/\s+/g, ' ');
    assert.match(text, new RegExp(`Bill ${sale.invoice_number} saved, ₹\\s?${sale.grand_total.replace('.', '\\.')}`));
    await expectEmptyDraft();
    assert.equal(await focused(), 'sale-phone');
    assert.equal(await stored(), null);
    await eventually(() => prints() >= printed + 1, 'the automatic print');
    assert.equal(prints(), printed + 1, 'printed once');

    // The next bill is being typed: F7 still prints the saved one.
    await page.keyboard.type('98', { delay: 30 });
    await page.keyboard.press('F7');
    await eventually(() => prints() >= printed + 2, 'the print by F7');
    assert.equal(prints(), printed + 2);
    assert.equal(shop.calls.filter((c) => c.name === 'print_raw').at(-1).args.title, `Bill ${sale.invoice_number}`);
    await banner().waitFor();
    assert.equal(await focused(), 'sale-phone');

    await page.locator('#sale-phone').fill('');
    await banner().getByRole('button', { name: 'View' }).click();
    await until((uuid) => location.hash === `#/bills/${uuid}`, sale.uuid);
    await page.evaluate(() => { location.hash = '#/sale'; });
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await page.reload();
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await expectEmptyDraft();
    assert.equal(await banner().count(), 0);
    // F7 without a banner prints nothing; the hold after it shows that the
    // key was taken.
    await page.keyboard.press('F7');
    await page.keyboard.press('F8');
    await page.getByText('Add an item before holding the sale.').waitFor();
    assert.equal(prints(), printed + 2);
    assert.equal(await heldButton().count(), 0);
  });

  test('a refused cell keeps every row, is marked and focused, and one typed character clears both', async () => {
    const cases = [
      { row: 2, column: 'quantity', typed: 'abc', message: 'Enter the quantity for Bath Soap.' },
      { row: 2, column: 'quantity', typed: '-2', message: 'Enter the quantity for Bath Soap.' },
      { row: 2, column: 'gst_rate', typed: '1e2', message: 'Check the GST rate for Bath Soap.' },
      { row: 0, column: 'quantity', typed: 'abc', message: 'Enter the quantity for Tea 250 g.' },
    ];
    for (const { row, column, typed, message } of cases) {
      await freshSale();
      const before = (await serverSales()).length;
      await scan(TEA);
      await scan(DAL);
      await scan(SOAP);
      await page.locator(`[data-cell="${row}:${column}"]`).fill(typed);
      await page.locator('#sale-phone').focus();
      await page.keyboard.press('F9');
      await page.getByRole('alert').getByText(message).waitFor();
      assert.equal(await focused(), `${row}:${column}`, typed);
      const cell = page.locator(`[data-cell="${row}:${column}"]`);
      assert.match(await cell.getAttribute('class'), /border-bad/);
      assert.deepEqual((await rows()).map((r) => r[0]), ['Tea 250 g', 'Toor Dal', 'Bath Soap', '']);
      assert.equal(await cell.inputValue(), typed, 'kept as typed');
      assert.equal(await banner().count(), 0);

      await page.keyboard.press('End');
      await page.keyboard.type('5');
      await until(() => !document.querySelector('[role="alert"]'));
      assert.doesNotMatch(await cell.getAttribute('class'), /border-bad/);
      assert.equal((await serverSales()).length, before);
    }
  });

  test('offline the banner shows the offline number; a failing printer leaves the bill saved with a toast', async () => {
    await freshSale();
    await server.fault({ path: 'sync/push', drop_before_apply: true, count: -1 });
    await usePrinter('No_Such_Queue');
    try {
      await scan(TEA);
      await page.locator('#sale-phone').focus();
      await page.keyboard.press('F9');
      await banner().getByText(/^Bill OFF-\S+ saved$/).waitFor();
      await page.getByText(/^The bill is saved, but it could not be printed: .+/).waitFor();
      await expectEmptyDraft();
      assert.equal(await focused(), 'sale-phone');
      await screenshot(page, 'sale-finish-offline');
    } finally {
      await server.clearFaults();
      await usePrinter(RECEIPTS);
    }
    // Back online, the sync sends the bill and it gets its number.
    const offline = (await banner().textContent()).match(/OFF-\S+/)[0];
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await eventually(async () => (await serverSales()).some((s) => s.offline_number === offline && s.invoice_number), 'uploaded');
  });

  test('hold, Continue and Delete keep each held sale exactly once', async () => {
    await freshSale();
    await page.keyboard.press('F8');
    await page.getByText('Add an item before holding the sale.').waitFor();

    await page.locator('#sale-name').fill('Asha');
    await page.locator('[data-cell="0:name"]').focus();
    await scan(SOAP);
    // Held with a discount: the held total is the bill's total, 45 - 5.
    await page.locator('#sale-discount').fill('5');
    await page.keyboard.press('F8');
    await page.getByText('Sale held. Open it again from Held sales.').waitFor();
    await expectEmptyDraft();
    assert.equal(await focused(), 'sale-phone');
    await heldButton().getByText('(1)').waitFor();
    const dialog = page.locator('dialog[open]');
    const asha = dialog.locator('[data-held]', { hasText: 'Asha' });

    // A bill finished meanwhile puts up the saved banner; Continue takes it down.
    await scan(TEA);
    await page.locator('#sale-phone').focus();
    await page.keyboard.press('F9');
    await banner().waitFor();

    // A draft with only a phone is let go by Continue, not held.
    await page.locator('#sale-phone').fill('90000');
    await heldButton().click();
    await asha.getByRole('button', { name: 'Continue' }).click();
    await until(() => !document.querySelector('dialog[open]'));
    assert.equal(await banner().count(), 0, 'Continue hides the saved banner');
    assert.equal(await page.locator('#sale-phone').inputValue(), '');
    assert.equal(await page.locator('#sale-name').inputValue(), 'Asha');
    assert.equal(await heldButton().count(), 0);
    await page.keyboard.press('F8');
    await heldButton().getByText('(1)').waitFor();

    // Two items on screen with a discount, then Continue on Asha's sale.
    await scan(TEA);
    await scan(DAL);
    await page.locator('#sale-discount').fill('20');
    await heldButton().click();
    assert.match((await asha.textContent()).replace(/\s+/g, ' '), /^Asha\s*\d.+, ₹\s?40\.00\s*Continue$/);
    await asha.getByRole('button', { name: 'Continue' }).click();
    await until(() => !document.querySelector('dialog[open]'));
    assert.equal(await page.locator('#sale-name').inputValue(), 'Asha');
    assert.deepEqual(await rows(), [['Bath Soap', '1'], ['', '']]);
    assert.equal(await focused(), '1:name');

    await heldButton().getByText('(1)').waitFor();
    await heldButton().click();
    const labels = await dialog.locator('[data-held] .truncate').allTextContents();
    assert.deepEqual(labels, ['Tea 250 g'], 'the two-item draft, held once');
    assert.match((await dialog.locator('[data-held]').textContent()).replace(/\s+/g, ' '), /, ₹\s?280\.00\s*Continue$/);
    await dialog.getByRole('button', { name: 'Delete held sale Tea 250 g' }).click();
    await dialog.getByText('No held sales.').waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await heldButton().waitFor({ state: 'detached' });
    // Continue kept the screen's draft: it is still the one being typed.
    assert.equal(await page.locator('#sale-name').inputValue(), 'Asha');
  });

  test('a shop file that refuses the hold or the Continue keeps the draft on screen, and in the held list only once', async () => {
    await freshSale();
    const heldBefore = await heldCount();
    const refuse = 'The shop file could not be written.';
    await scan(TEA);
    refuseBatch = (ops) => ops.some((op) => op.coll === 'held');
    try {
      await page.keyboard.press('F8');
      await page.getByRole('alert').getByText(refuse).waitFor();
    } finally {
      refuseBatch = null;
    }
    assert.deepEqual(await rows(), [['Tea 250 g', '1'], ['', '']]);
    assert.equal(await heldCount(), heldBefore);

    await page.keyboard.press('F8');
    await heldButton().getByText(`(${heldBefore + 1})`).waitFor();
    await scan(SOAP);
    await scan(DAL);
    // Taking the held sale out fails once; the bill on screen was parked
    // first and must not stay parked.
    let refusals = 0;
    refuseBatch = (ops) => refusals === 0 && ops.some((op) => op.coll === 'held' && op.value === null) && ++refusals > 0;
    try {
      await heldButton().click();
      await page.locator('dialog[open] [data-held]', { hasText: 'Tea 250 g' }).getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('alert').getByText(refuse).waitFor();
    } finally {
      refuseBatch = null;
    }
    assert.deepEqual(await rows(), [['Bath Soap', '1'], ['Toor Dal', '1'], ['', '']]);
    assert.equal(await heldCount(), heldBefore + 1);
    await heldButton().click();
    assert.deepEqual(await page.locator('dialog[open] [data-held] .truncate').allTextContents(), ['Tea 250 g']);
    await page.getByRole('button', { name: 'Delete held sale Tea 250 g' }).click();
    await page.getByText('No held sales.').waitFor();
    await page.getByRole('button', { name: 'Close' }).click();
  });

  test('while a finish runs: F8, the held list and the boxes do nothing, a scan lands on the next bill', async () => {
    await freshSale();
    const heldBefore = await heldCount();
    await scan(SOAP);
    await page.keyboard.press('F8');
    await heldButton().getByText(`(${heldBefore + 1})`).waitFor();
    const before = (await serverSales()).length;

    await scan(TEA);
    await server.fault({ path: 'sync/push', delay_ms: 4000, count: 1 });
    await page.locator('#sale-phone').focus();
    await page.keyboard.press('F9');
    await finishButton().getByText('Saving…').waitFor();
    assert.equal(await finishButton().isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Hold', exact: true }).isDisabled(), true);
    assert.equal(await heldButton().isDisabled(), true);
    await page.keyboard.press('F8');
    await page.keyboard.type('77', { delay: 60 });
    await scan(DAL);
    assert.equal(await page.locator('#sale-phone').inputValue(), '', 'read-only while saving');
    assert.deepEqual(await rows(), [['Tea 250 g', '1'], ['', '']]);

    // The scan heard during the finish is taken on the next bill (and, being
    // a known product, hides the banner).
    await until(() => document.querySelector('[data-cell="0:name"]')?.value === 'Toor Dal', undefined, 20000);
    assert.deepEqual(await rows(), [['Toor Dal', '1'], ['', '']]);
    assert.equal((await serverSales()).length, before + 1);
    assert.equal(await heldCount(), heldBefore + 1, 'F8 held nothing');
    assert.equal(await page.getByText('Sale held. Open it again from Held sales.').count(), 0);

    await heldButton().click();
    await page.getByRole('button', { name: 'Delete held sale Bath Soap' }).click();
    await page.locator('dialog[open] [data-held]').nth(heldBefore - 1).or(page.getByText('No held sales.')).waitFor();
    await page.getByRole('button', { name: 'Close' }).click();
  });

  test('a reload while a hold is being written: back empty and held where the write landed, whole where it did not', async () => {
    const cases = [
      { mode: 'landed', rows: [['', '']], held: 1 },
      { mode: 'cut', rows: [['Tea 250 g', '1'], ['', '']], held: 0 },
    ];
    for (const { mode: what, rows: expected, held } of cases) {
      await freshSale();
      const heldBefore = await heldCount();
      await scan(TEA);
      await until((b) => localStorage.getItem(`draft-${b}`) !== null, business);
      await page.locator('#sale-phone').focus();
      const stalled = stallNext(puts('held'), what);
      await page.keyboard.press('F8');
      await stalled.seen;
      await reloadSale();
      stalled.leave();
      await settledDraft(expected);
      assert.deepEqual(await rows(), expected, what);
      assert.equal(await heldCount(), heldBefore + held, what);
      if (held) await heldLabels(); // the list opens with the held sale in it
    }
    // Clean up the held sale of the case that stored one.
    await heldButton().click();
    await page.getByRole('button', { name: 'Delete held sale Tea 250 g' }).first().click();
    await page.locator('dialog[open]').getByRole('button', { name: 'Close' }).click();
  });

  test('a bill whose finish was cut short after it was stored is recorded once; one cut before it is finished once again', async () => {
    await freshSale();
    const known = new Set((await serverSales()).map((s) => s.uuid));
    const before = known.size;
    await scan(TEA);
    await until((b) => localStorage.getItem(`draft-${b}`) !== null, business);
    await page.locator('#sale-phone').focus();
    let stalled = stallNext(sendingSale, 'landed');
    await page.keyboard.press('F9');
    await stalled.seen;
    const { sale: uuid } = JSON.parse(await stored()).recording;
    await reloadSale();
    stalled.leave();
    await settledDraft([['', '']]);
    // The cut-short bill is kept offline and uploaded by the device itself.
    // (A push cut short is left to its own time-out first: some 16 s.)
    await eventually(async () => (await serverSales()).length > before, 'the stored bill uploaded', 45000);
    assert.deepEqual((await serverSales()).filter((s) => !known.has(s.uuid)).map((s) => s.uuid), [uuid]);

    await scan(SOAP);
    await until((b) => localStorage.getItem(`draft-${b}`) !== null, business);
    await page.locator('#sale-phone').focus();
    stalled = stallNext(sendingSale, 'cut');
    await page.keyboard.press('F9');
    await stalled.seen;
    await reloadSale();
    stalled.leave();
    await settledDraft([['Bath Soap', '1'], ['', '']]);
    await page.keyboard.press('F9');
    await banner().getByText(/^Bill \S+ saved$/).waitFor();
    assert.equal((await serverSales()).length, before + 2);
    await expectEmptyDraft();
  });

  test('a reload while Continue takes a held sale up: the bill on screen stays held, the one taken up is never lost', async () => {
    for (const { mode, rows: expected, labels } of [
      { mode: 'landed', rows: [['Bath Soap', '1'], ['', '']], labels: ['Tea 250 g'] },
      { mode: 'cut', rows: [['', '']], labels: ['Bath Soap', 'Tea 250 g'] },
    ]) {
      await freshSale();
      assert.deepEqual(await heldLabels(), [], 'no held sale to begin with');
      await scan(SOAP);
      await page.keyboard.press('F8');
      await heldButton().getByText('(1)').waitFor();
      await scan(TEA);
      await until((b) => localStorage.getItem(`draft-${b}`) !== null, business);
      const stalled = stallNext(deletes('held'), mode);
      await heldButton().click();
      await page.locator('dialog[open] [data-held]', { hasText: 'Bath Soap' }).getByRole('button', { name: 'Continue' }).click();
      await stalled.seen;
      await reloadSale();
      stalled.leave();
      await settledDraft(expected);
      assert.deepEqual(await heldLabels(), labels, mode);
      for (const label of labels) {
        await heldButton().click();
        await page.getByRole('button', { name: `Delete held sale ${label}` }).click();
        await page.locator('dialog[open]').getByRole('button', { name: 'Close' }).click();
      }
    }
  });

  test('leaving for Bills during a finish: New sale is empty on return and the bill is recorded once', async () => {
    await freshSale();
    const before = (await serverSales()).length;
    await scan(TEA);
    await until((b) => localStorage.getItem(`draft-${b}`) !== null, business);
    await server.fault({ path: 'sync/push', delay_ms: 4000, count: 1 });
    await page.locator('#sale-phone').focus();
    await page.keyboard.press('F9');
    await finishButton().getByText('Saving…').waitFor();
    await page.evaluate(() => { location.hash = '#/bills'; });
    await until(() => !document.querySelector('[data-cell]'));
    await page.evaluate(() => { location.hash = '#/sale'; });
    await page.getByRole('heading', { name: 'New sale' }).waitFor();
    await expectEmptyDraft();

    await eventually(async () => (await serverSales()).length > before, 'the bill recorded');
    assert.equal((await serverSales()).length, before + 1);
    await until((b) => localStorage.getItem(`draft-${b}`) === null, business);
    await expectEmptyDraft();
  });
});
