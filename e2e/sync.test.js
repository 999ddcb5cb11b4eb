// The Sync and backup screen in Chromium on the browser build (IndexedDB)
// signed in to the account server: a local backup file saved and restored
// into a device that lost records, conflicts of two devices resolved and
// reaching the device, a long waiting list, and the screen offline.
import fs from 'node:fs';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, goTo, launchChromium, screenshot, signInOnWebPage, until } from './frame-support.js';
import { spaced } from './text-support.js';

describe('the Sync and backup screen', () => {
  let ui;
  let server;
  let browser;
  let context;
  let page;
  let token;
  let business;

  before(async () => {
    ui = buildInterface();
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
    page = await context.newPage();
    await signInOnWebPage(page, server);
    ({ token, business } = await server.signIn());
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await server?.stop();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const go = (fragment) => goTo(page, fragment);
  const figure = (name) => page.locator(`[data-figure="${name}"]`);

  // The device's store, read and written as the page's own IndexedDB; a
  // write tells the shop's windows, as another window's commit would.
  const readDevice = (coll) => page.evaluate(([uuid, name]) => new Promise((resolve) => {
    const open = indexedDB.open(`shop-${uuid}`);
    open.onsuccess = () => {
      const request = open.result.transaction(name).objectStore(name).getAll();
      request.onsuccess = () => { open.result.close(); resolve(request.result.map((r) => r.value)); };
    };
  }), [business.uuid, coll]);
  const writeDevice = (coll, ops) => page.evaluate(([uuid, name, list]) => new Promise((resolve, reject) => {
    const open = indexedDB.open(`shop-${uuid}`);
    open.onsuccess = () => {
      const tx = open.result.transaction(name, 'readwrite');
      for (const [key, value] of list) {
        if (value === null) tx.objectStore(name).delete(key);
        else tx.objectStore(name).put({ value, date: null }, key);
      }
      tx.oncomplete = () => {
        open.result.close();
        const channel = new BroadcastChannel(`shop-${uuid}`);
        channel.postMessage(1);
        channel.close();
        resolve();
      };
      tx.onerror = () => reject(tx.error);
    };
  }), [business.uuid, coll, ops]);

  test('a local backup saved to a file gives back what the device lost, never replacing what it has', async () => {
    await go('#/sync');
    await page.getByRole('heading', { name: 'Sync and backup' }).waitFor();
    await until(async () => (await figure('last-sync').textContent()) !== 'Never', 'the first sync');
    assert.equal(await figure('uploaded').textContent(), '0');
    assert.doesNotMatch(await figure('failed').getAttribute('class'), /text-bad/);
    await screenshot(page, 'sync-browser');

    const held = { id: crypto.randomUUID(), held_at: '2026-12-01T10:00:00Z', total: '50.00', label: 'Walk-in, ₹50.00', draft: { lines: [] } };
    await writeDevice('held', [[held.id, held]]);
    const [saving] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Save a copy to a file' }).click()]);
    assert.match(saving.suggestedFilename(), new RegExp(`^${business.code}-device-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ\\.json$`));
    const file = JSON.parse(fs.readFileSync(await saving.path(), 'utf8'));
    assert.equal(file.format, 'tillvane-local-backup');
    assert.deepEqual(file.held.map((h) => h.id), [held.id]);
    const products = await readDevice('products');
    assert.equal(file.products.length, products.length);

    // The device loses its held sale and a customer; its own copy of a
    // product differs from the file's.
    const [lost] = await readDevice('customers');
    await writeDevice('held', [[held.id, null]]);
    await writeDevice('customers', [[lost.uuid, null]]);
    const kept = products[0];
    await writeDevice('products', [[kept.uuid, { ...kept, name: `${kept.name} (this device)` }]]);
    const path = `${ui}/backup-test.json`;
    fs.writeFileSync(path, JSON.stringify(file));

    await page.locator('[data-backup-file]').setInputFiles(path);
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Only records missing on this device are added. Nothing is replaced or removed.').waitFor();
    assert.match(spaced(await dialog.innerText()), new RegExp(`It holds ${file.sales.length} bills, ${file.products.length} products, ${file.customers.length} customers and 0 records`));
    await screenshot(page, 'sync-restore-dialog');
    await dialog.getByRole('button', { name: 'Restore' }).click();
    await page.getByText('2 missing records were added.').waitFor();
    assert.equal(await dialog.count(), 0);
    assert.deepEqual((await readDevice('held')).map((h) => h.id), [held.id]);
    assert.ok((await readDevice('customers')).some((c) => c.uuid === lost.uuid));

    await page.locator('[data-backup-file]').setInputFiles(path);
    await dialog.getByRole('button', { name: 'Restore' }).click();
    await page.getByText('Nothing was missing on this device.').waitFor();

    for (const [content, message] of [
      ['not json at all', 'This file is not a local backup from this app.'],
      [JSON.stringify({ ...file, version: 2 }), 'This file is not a local backup from this app.'],
      [JSON.stringify({ ...file, business: { uuid: crypto.randomUUID(), name: 'Other Store' } }), 'This backup belongs to Other Store.'],
      [JSON.stringify({ ...file, held: undefined }), 'This backup file is damaged. Nothing was changed.'],
    ]) {
      fs.writeFileSync(path, content);
      await page.locator('[data-backup-file]').setInputFiles(path);
      await page.locator('[data-copy-error]').getByText(message).waitFor();
      assert.equal(await dialog.count(), 0);
    }
  });

  test('conflicts of two devices editing one product: a price of 10 and 10.00 is no row, and each resolution reaches the device', async () => {
    const api = (path, body, device) => server.api(path, { token, body, headers: device ? { 'X-Device': device } : {} });
    const devices = [];
    for (const name of ['Till', 'Laptop']) {
      const uuid = crypto.randomUUID();
      await api('devices', { uuid, name, platform: 'linux' });
      devices.push(uuid);
    }
    const made = [];
    for (const name of ['Green Tea', 'Black Tea']) {
      const data = { uuid: crypto.randomUUID(), name, code: null, barcode: null, category: null, unit: 'pcs', purchase_price: null, selling_price: '10', min_stock: null, gst_rate: null, hsn_code: null, base_version: 0 };
      const answer = await api('sync/push', { live: false, pending: 1, records: [{ id: `${Date.now() * 100}-${crypto.randomUUID().slice(0, 4)}`, type: 'product', data }] });
      made.push(answer.body.results[0].record);
    }
    const edit = (product, fields, device) => api('sync/push', {
      live: false,
      pending: 1,
      records: [{ id: `${Date.now() * 100}-${crypto.randomUUID().slice(0, 4)}`, type: 'product', data: { ...product, ...fields, base_version: 1 } }],
    }, device);
    for (const product of made) {
      await edit(product, { category: 'Tea' }, devices[0]);
      await edit(product, { name: `${product.name} Leaf`, selling_price: '10.00', category: 'Drinks' }, devices[1]);
    }

    await go('#/home');
    await go('#/sync');
    const conflicts = page.locator('[data-conflict]');
    await until(async () => (await conflicts.count()) === 2, 'two conflicts');
    await page.getByRole('heading', { name: 'Please check (2)' }).waitFor();
    const green = conflicts.filter({ hasText: 'Green Tea' });
    assert.deepEqual(await green.locator('[data-comparison] tbody tr').evaluateAll((rows) => rows.map((r) => r.dataset.field)), ['name', 'category']);
    assert.match(spaced(await green.innerText()), /Laptop, /);
    await page.locator('[data-devices] summary').click();
    assert.match(spaced(await page.locator('[data-devices]').innerText()), /\(this one\)/);
    await screenshot(page, 'sync-conflicts');

    await green.getByRole('button', { name: 'Use the device copy' }).click();
    await until(async () => (await conflicts.count()) === 1, 'one conflict left');
    await until(async () => (await readDevice('products')).some((p) => p.name === 'Green Tea Leaf'), 'the device copy on this device');
    const black = conflicts.filter({ hasText: 'Black Tea' });
    await black.getByRole('button', { name: 'Keep the online copy' }).click();
    await until(async () => (await conflicts.count()) === 0, 'no conflict left');
    const stored = await readDevice('products');
    assert.equal(stored.find((p) => p.uuid === made[1].uuid).category, 'Tea');
    assert.equal(await page.getByRole('heading', { name: /Please check/ }).count(), 0);
  });

  test('80 waiting entries show 50 rows and "To upload" 80 beside 2 failed ones; offline, no status is asked and Sync now says so', async () => {
    await go('#/sync');
    // Out of reach: every request to the server is cut unanswered (and still
    // logged, so that a status request would show).
    await server.fault({ drop_before_apply: true, count: -1 });
    await page.getByRole('button', { name: 'Sync now' }).click();
    await page.locator('[data-sync-error]').getByText('There is no internet connection. Your bills are safe on this device.').waitFor();
    await page.locator('[data-connection]').getByText('Offline').waitFor();

    const start = Date.now() * 100;
    const entries = Array.from({ length: 80 }, (_, i) => {
      const uuid = crypto.randomUUID();
      const entry = {
        id: `${String(start + i).padStart(16, '0')}-beef`,
        type: 'customer',
        data: { uuid, name: `Waiting ${i + 1}`, phone: null, email: null, address: null, gstin: null, base_version: 0 },
        label: `Waiting ${i + 1}`,
        deltas: {},
        state: 'pending',
        rev: 0,
        created_at: new Date().toISOString(),
      };
      return [entry.id, entry];
    });
    // Two entries the server refused earlier: failed, not to upload.
    const refused = entries.slice(0, 2).map(([, entry], i) => {
      const id = `${String(start + 80 + i).padStart(16, '0')}-dead`;
      const data = { ...entry.data, uuid: crypto.randomUUID(), name: `Refused ${i + 1}` };
      return [id, { ...entry, id, data, label: `Refused ${i + 1}`, state: 'failed', attempts: 1, message: 'Refused for this test.' }];
    });
    const since = Date.now();
    await writeDevice('outbox', [...entries, ...refused]);
    await until(async () => (await figure('failed').textContent()) === '2', '2 failed');
    assert.equal(await figure('waiting').textContent(), '80');
    assert.equal(await page.locator('[data-failed-row]').count(), 2);
    assert.equal(await page.locator('[data-waiting-row]').count(), 50);
    assert.match(spaced(await page.locator('[data-waiting-row]').first().innerText()), /Customer: Waiting 1\b/);
    await go('#/home');
    await go('#/sync');
    await page.locator('[data-waiting]').waitFor();
    for (const name of ['Full backup (ZIP)', 'Products', 'Customers', 'Bills']) {
      assert.ok(await page.getByRole('button', { name }).isDisabled(), name);
    }
    assert.ok(await page.getByRole('button', { name: 'Download everything again from the online account' }).isDisabled());
    await screenshot(page, 'sync-offline-waiting');
    const asked = (await server.requests()).filter((r) => r.path === '/api/v1/sync/status' && r.at >= since);
    assert.deepEqual(asked, []);

    // Back online: the next sync uploads all that wait, and the failed ones
    // stay until they are tried again.
    await server.clearFaults();
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.getByRole('button', { name: 'Sync now' }).click();
    await until(async () => (await figure('uploaded').textContent()) === '80', '80 uploaded');
    assert.equal(await figure('waiting').textContent(), '0');
    assert.equal(await figure('failed').textContent(), '2');
    await page.getByRole('button', { name: 'Try these again' }).click();
    await until(async () => (await figure('failed').textContent()) === '0', 'the failed ones tried again');
    await until(async () => (await figure('waiting').textContent()) === '0', 'the failed ones uploaded');
    await page.getByRole('button', { name: 'Sync now' }).click();
    await page.getByText('Everything is up to date.').waitFor();
  });
});
