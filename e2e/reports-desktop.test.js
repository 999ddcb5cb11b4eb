// Home and the Reports screen on a desktop device (the page bridge to the
// real command driver and its shop file): the server's figures while online,
// the shop file's when the server is out of reach, and a local report's CSV
// saved through the host's save dialog.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { saleData } from '../devserver/testing.js';
import { buildInterface, desktopDevice, launchChromium, screenshot, serveFolder, signInThroughScreen, tempDir } from './frame-support.js';

let ui;
let site;
let server;
let browser;
let device;
let page;
let folder;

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
  site = await serveFolder(ui);
  browser = await launchChromium();
  const { token } = await server.signIn();
  const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  for (const quantity of ['1', '3']) {
    const records = [{ id: `${String(Date.now() * 100).padStart(16, '0')}-${crypto.randomUUID().slice(0, 4)}`, type: 'sale', data: saleData([{ product_name: 'Pen', quantity, rate: '20' }], { sold_at: now }) }];
    const { body } = await server.api('sync/push', { token, body: { live: true, pending: 1, records } });
    assert.equal(body.results[0].status, 'accepted');
  }
  folder = tempDir('reports-desktop');
  fs.writeFileSync(path.join(folder, 'dialog-script'), `${path.join(folder, 'saved.csv')}\n`);
  device = await desktopDevice(browser, site.url, {
    viewport: { width: 1280, height: 800 },
    remembered: server.url,
    driverEnv: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tillvane-no-bus', TILLVANE_DIALOG_SCRIPT: path.join(folder, 'dialog-script') },
  });
  page = device.page;
  await signInThroughScreen(page, server);
});

after(async () => {
  await device?.close();
  await browser?.close();
  await site?.close();
  await server?.stop();
  for (const dir of [ui, folder]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('figures and reports from the server, then from the shop file with the note, and a CSV saved through the host', async () => {
  await page.locator('[data-figure="all"]').waitFor();
  assert.equal(await page.locator('[data-figure="today"] [data-total]').textContent(), '₹80.00');

  await page.evaluate(() => { location.hash = '#/reports'; });
  await waitFor(async () => (await page.locator('[data-report] [data-row]').count()) === 2, 'the server\'s two bills');
  assert.deepEqual(await page.locator('[data-export]').allTextContents(), ['Excel', 'CSV', 'PDF']);

  await device.context.setOffline(true);
  await page.getByLabel('Period').selectOption({ label: 'Yesterday' });
  await page.getByLabel('Period').selectOption({ label: 'Today' });
  await page.locator('[data-offline-note]').waitFor();
  await waitFor(async () => (await page.locator('[data-report] [data-row]').count()) === 2, 'the shop file\'s two bills');
  assert.deepEqual(await page.locator('[data-export]').allTextContents(), ['CSV']);
  assert.ok(device.calls.some((c) => c.name === 'db_range' && c.args.coll === 'sales'), 'read from the shop file');
  await screenshot(page, 'reports-desktop-offline');

  await page.locator('[data-export="csv"]').click();
  const saved = path.join(folder, 'saved.csv');
  await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size > 0, 'the saved file');
  const call = device.calls.find((c) => c.name === 'save_file');
  const today = await page.getByLabel('From', { exact: true }).inputValue();
  assert.equal(call.args.name, `sales-${today}.csv`);
  const lines = fs.readFileSync(saved, 'utf8').split('\r\n');
  assert.equal(lines.length, 4);
  assert.equal(lines[3], 'Total,,,,2,80.00,0.00,0.00,80.00,0.00,');

  await page.evaluate(() => { location.hash = '#/home'; });
  await page.locator('[data-figure="today"]').waitFor();
  assert.equal(await page.locator('[data-sales] [data-figure]').count(), 3);
  assert.equal(await page.locator('[data-figure="today"] [data-total]').textContent(), '₹80.00');
  await device.context.setOffline(false);
});
