// The Settings screen in Chromium on the browser build (IndexedDB) signed in
// to the account server: each tab saved and applied at once, a refusal under
// its field or, without a box for it on the open tab, at the top, offline,
// and the sign-out question with and without records waiting or sales held.
import fs from 'node:fs';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, launchChromium, screenshot, signInOnWebPage, until } from './frame-support.js';

describe('the Settings screen', () => {
  let ui;
  let server;
  let browser;
  let context;
  let page;
  let business;

  before(async () => {
    ui = buildInterface();
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    await signInOnWebPage(page, server);
    ({ business } = await server.signIn());
    await page.evaluate(() => { location.hash = '#/settings'; });
    await page.getByRole('heading', { name: 'Settings' }).waitFor();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await server?.stop();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const tab = async (name) => {
    await page.getByRole('tab', { name }).click();
    await page.waitForFunction((n) => document.querySelector('[role=tab][aria-selected=true]')?.textContent.trim() === n, name);
  };
  const save = async (name = 'Save') => {
    await page.getByRole('button', { name, exact: true }).last().click();
  };
  const saved = () => page.getByText('Saved', { exact: true }).waitFor();
  const online = async () => (await server.shop(business.uuid));
  // The message under a labelled box.
  const fieldError = (label) => page.getByLabel(label, { exact: true }).locator('xpath=ancestor::div[1]').locator('.err');

  test('each tab saves its keys and the app follows at once', async () => {
    await screenshot(page, 'settings-business');
    await page.getByLabel('Shop name').fill('Demo Kirana Mart');
    await save();
    await saved();
    await page.waitForFunction(() => document.title.endsWith('| Demo Kirana Mart'));
    assert.equal((await online()).business.name, 'Demo Kirana Mart');

    await tab('GST');
    await page.getByRole('switch', { name: /Charge GST on bills/ }).check();
    await page.getByLabel('GST number', { exact: true }).fill('27abcde1234f1z5');
    await page.getByLabel('Usual GST rate %').fill('18');
    await screenshot(page, 'settings-gst');
    await save();
    await saved();
    let shop = await online();
    assert.equal(shop.settings.gst_enabled, true);
    assert.equal(shop.settings.default_gst_rate, '18');
    assert.equal(shop.business.gstin, '27ABCDE1234F1Z5');

    await tab('Billing');
    await page.getByLabel('Bill number prefix').fill('KM');
    const next = page.getByLabel('Next number');
    const number = await next.inputValue();
    await next.fill(`0${number}`);
    await page.getByLabel('Usual discount').fill('  ');
    await screenshot(page, 'settings-billing');
    await save();
    await saved();
    await page.locator('[data-next-bill] b').getByText(`KM-${number.padStart(5, '0')}`).waitFor();
    shop = await online();
    assert.equal(shop.settings.invoice_prefix, 'KM');
    assert.equal(shop.settings.default_discount, null);
    assert.equal(await next.inputValue(), number);

    await tab('Printing');
    await page.getByLabel('Paper').selectOption('a4');
    await page.getByLabel('Copies').fill('3');
    await page.getByRole('switch', { name: 'Print after every sale' }).check();
    await screenshot(page, 'settings-printing');
    await save();
    await saved();
    shop = await online();
    assert.equal(shop.settings.print_copies, 3);
    assert.equal(shop.settings.printer_format, 'a4');
    assert.equal(shop.settings.auto_print, true);

    await tab('App');
    await page.getByLabel('Date format').selectOption('YYYY-MM-DD');
    await screenshot(page, 'settings-app');
    await save();
    await saved();
    assert.equal((await online()).settings.date_format, 'YYYY-MM-DD');
    await until(async () => /^\d{4}-\d\d-\d\d /.test(await page.locator('dt', { hasText: 'Last sync' }).locator('xpath=following-sibling::dd').textContent()), 'the new date format');

    await tab('Account');
    await page.getByLabel('Name', { exact: true }).fill('Ramesh K');
    await save();
    await saved();
    await screenshot(page, 'settings-account');
  });

  test('refusals: under their field, or at the top when the open tab has no box for them; a tab switch drops both', async () => {
    await tab('Billing');
    await page.getByLabel('Next number').fill('12x');
    await save();
    await fieldError('Next number').getByText('Enter a whole number from 1.').waitFor();
    assert.equal(await page.locator('[data-form-error]').count(), 0);

    // GST turned off while its number, which the save still sends, is wrong.
    await tab('GST');
    assert.equal(await page.getByLabel('Next number').count(), 0);
    await page.getByLabel('GST number', { exact: true }).fill('12345');
    await page.getByRole('switch', { name: /Charge GST on bills/ }).uncheck();
    await save();
    await page.locator('[data-form-error]').getByText('Enter a valid 15-character GST number.').waitFor();
    await screenshot(page, 'settings-gst-refused');
    await tab('App');
    assert.equal(await page.locator('[data-form-error]').count(), 0);
    await tab('GST');
    assert.ok(await page.getByRole('switch', { name: /Charge GST on bills/ }).isChecked(), 'the typed change is dropped');

    await tab('Account');
    await page.getByLabel('Current password').fill('not the password');
    await page.getByLabel('New password').fill('a-new-password');
    await page.getByRole('button', { name: 'Change password' }).click();
    await fieldError('Current password').getByText('The current password is not right.').waitFor();
    assert.equal(await page.getByLabel('New password').inputValue(), 'a-new-password');
    await page.getByLabel('Current password').fill(server.demo.password);
    await page.getByRole('button', { name: 'Change password' }).click();
    await until(async () => (await page.getByLabel('Current password').inputValue()) === '', 'the emptied boxes');
    assert.equal(await page.getByLabel('New password').inputValue(), '');
  });

  test('offline: the notice and no saves; the sign-out question counts waiting and failed records, and held sales', async () => {
    // Out of reach: every request is cut unanswered, and the page is told.
    await server.fault({ drop_before_apply: true, count: -1 });
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await tab('App');
    await page.getByText('Settings can be changed when you are online.').waitFor();
    await screenshot(page, 'settings-offline');
    assert.ok(await page.getByRole('button', { name: 'Save', exact: true }).isDisabled());

    // Replaces a collection of the page's store, as another window would.
    const put = (entries, coll = 'outbox') => page.evaluate(([uuid, list, name]) => new Promise((resolve, reject) => {
      const open = indexedDB.open(`shop-${uuid}`);
      open.onsuccess = () => {
        const tx = open.result.transaction(name, 'readwrite');
        const store = tx.objectStore(name);
        store.clear();
        for (const e of list) store.put({ value: e, date: null }, e.id);
        tx.oncomplete = () => {
          open.result.close();
          const channel = new BroadcastChannel(`shop-${uuid}`);
          channel.postMessage(1);
          channel.close();
          resolve();
        };
        tx.onerror = () => reject(tx.error);
      };
    }), [business.uuid, entries, coll]);
    const entry = (i, state) => ({
      id: `${String(Date.now() * 100 + i).padStart(16, '0')}-beef`,
      type: 'customer',
      data: { uuid: crypto.randomUUID(), name: `Waiting ${i}`, phone: null, email: null, address: null, gstin: null, base_version: 0 },
      label: `Waiting ${i}`,
      deltas: {},
      state,
      rev: 0,
      created_at: new Date().toISOString(),
      ...(state === 'failed' ? { message: 'Refused.' } : {}),
    });

    await tab('Account');
    const dialog = page.getByRole('dialog');
    for (const [list, text] of [
      [[entry(1, 'failed')], '1 record on this device are not uploaded yet. They stay here and are uploaded when you sign in again on this device.'],
      [[entry(1, 'pending'), entry(2, 'failed'), entry(3, 'pending')], '3 records on this device are not uploaded yet. They stay here and are uploaded when you sign in again on this device.'],
    ]) {
      await put(list);
      await page.getByRole('button', { name: 'Sign out' }).click();
      await dialog.getByText(text).waitFor();
      assert.equal(await dialog.getByRole('switch').count(), 0);
      await screenshot(page, `settings-sign-out-${list.length}`);
      await dialog.getByRole('button', { name: 'Stay signed in' }).click();
      await until(async () => (await dialog.count()) === 0, 'the dialog closed');
    }

    // Held sales are on this device only: they keep the data as well.
    const held = (i) => ({
      id: crypto.randomUUID(),
      held_at: new Date(Date.now() - i * 60000).toISOString(),
      total: '10.00',
      label: `Held ${i}`,
      draft: { lines: [] },
    });
    const notices = () => dialog.locator('[data-sign-out-notice], [data-sign-out-held]').allTextContents()
      .then((list) => list.map((text) => text.replace(/\s+/g, ' ').trim()));
    for (const [outbox, sales, texts] of [
      [[], [held(1)], ['Only this device keeps 1 held sale, so this shop\'s data stays here.']],
      [[entry(4, 'failed')], [held(1), held(2)], [
        '1 record on this device are not uploaded yet. They stay here and are uploaded when you sign in again on this device.',
        'Only this device keeps 2 held sales, so this shop\'s data stays here.',
      ]],
    ]) {
      await put(outbox);
      await put(sales, 'held');
      await page.getByRole('button', { name: 'Sign out' }).click();
      await until(async () => JSON.stringify(await notices()) === JSON.stringify(texts), `the notices ${texts.join(' ')}`);
      assert.equal(await dialog.getByRole('switch').count(), 0);
      await screenshot(page, `settings-sign-out-held-${sales.length}`);
      await dialog.getByRole('button', { name: 'Stay signed in' }).click();
      await until(async () => (await dialog.count()) === 0, 'the dialog closed');
    }
    await put([], 'held');

    await put([]);
    await server.clearFaults();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await dialog.getByRole('switch', { name: /Also remove this shop's data from this device/ }).waitFor();
    assert.equal(await dialog.getByText(/not uploaded yet/).count(), 0);
    await screenshot(page, 'settings-sign-out-0');
    await page.keyboard.press('Escape');
    await until(async () => (await dialog.count()) === 0, 'the dialog closed by Escape');
  });
});
