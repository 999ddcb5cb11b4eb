// The scanner test screen in Chromium on a desktop device signed in to the
// account server: the facts of the last wedge scan (made on any screen), the
// result card for scanned, typed and new codes, and the suffix setting sent
// to the server, refused, and offline.
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, desktopDevice, goTo, screenshot, serveFolder, signInThroughScreen, tempDir, wedgeScan } from './frame-support.js';
import { pageRecorder, writeBarcodeVideo } from './sale-support.js';

// The one demo barcode with a valid EAN-13 check digit, shown to the camera.
const FILMED = '8901234567005';

describe('the scanner test screen', () => {
  let ui;
  let site;
  let server;
  let browser;
  let device;
  let business;
  let known;
  let folder;

  before(async () => {
    ui = buildInterface();
    site = await serveFolder(ui);
    server = await startDevserver();
    folder = tempDir('scanner');
    const video = writeBarcodeVideo(path.join(folder, 'code.y4m'), FILMED);
    const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${video}`];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
    device = await desktopDevice(browser, site.url, { viewport: { width: 1280, height: 800 }, remembered: server.url });
    await device.context.grantPermissions(['camera'], { origin: site.url });
    await device.context.addInitScript(pageRecorder);
    await device.page.reload();
    await signInThroughScreen(device.page, server);
    ({ business } = await server.signIn());
    known = Object.values((await server.shop(business.uuid)).products).find((p) => p.barcode && p.selling_price && !p.deleted);
    assert.ok(known, 'the demo shop has a product with a barcode and a price');
  });

  after(async () => {
    await device?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  const go = (fragment) => goTo(device.page, fragment);
  const fact = (name) => device.page.locator(`[data-fact="${name}"]`).textContent().then((t) => t.trim());
  const card = () => device.page.locator('[data-scan-card]');
  const scan = (code, end = 'Enter') => wedgeScan(device.page, code, end);

  test('the facts start unknown; a wedge scan on another screen shows here as detected, with its time and key', async () => {
    const { page } = device;
    await go('#/scanner');
    await page.getByRole('heading', { name: 'Barcode scanner' }).waitFor();
    assert.equal(await fact('scanner'), 'Not detected yet');
    assert.equal(await fact('last'), 'None yet');
    assert.equal(await fact('ends'), 'Not known yet');
    assert.match(await card().textContent(), /Waiting for a scan…\s*Scan a barcode now\./);

    await go('#/products');
    await page.getByRole('heading', { name: 'Products' }).click();
    await scan(known.barcode);
    await page.getByRole('dialog').getByRole('heading', { name: 'Edit product' }).waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Close', exact: true }).last().click();
    await go('#/scanner');
    await page.getByRole('heading', { name: 'Barcode scanner' }).waitFor();
    assert.equal(await fact('scanner'), 'Detected');
    assert.match(await fact('last'), /^\d{2}:\d{2} (AM|PM)$/);
    assert.equal(await fact('ends'), 'Enter');
    // That scan belonged to the Products screen: the card still waits.
    assert.equal(await card().getByText('Waiting for a scan…').count(), 1);
  });

  test('scanned and typed codes fill the card; typed and camera codes leave the facts alone', async () => {
    const { page } = device;
    await page.getByRole('heading', { name: 'Barcode scanner' }).click();
    await scan(known.barcode, 'Tab');
    await card().getByText('Scan worked. Product found.').waitFor();
    assert.equal((await card().locator('[data-scan-code]').textContent()).trim(), known.barcode);
    assert.equal((await card().locator('[data-scan-text]').textContent()).trim(), `${known.name}, ₹${Number(known.selling_price).toFixed(2)}`);
    assert.equal(await fact('ends'), 'Tab');
    const last = await fact('last');

    const box = page.getByLabel('Input test');
    await box.fill('  no-such-code ');
    await box.press('Enter');
    await card().getByText('Scan worked, but no product has this barcode.').waitFor();
    assert.equal((await card().locator('[data-scan-code]').textContent()).trim(), 'no-such-code');
    assert.equal(await fact('ends'), 'Tab');
    assert.equal(await fact('last'), last);
    await screenshot(page, 'scanner-missing');
  });

  test('adding a product for a new barcode; a scan while the form is open is not tested', async () => {
    const { page } = device;
    await card().getByRole('button', { name: 'Add a product with this barcode' }).click();
    const form = page.getByRole('dialog');
    await form.getByRole('heading', { name: 'Add product' }).waitFor();
    assert.equal(await form.getByLabel('Barcode').inputValue(), 'no-such-code');
    await scan(known.barcode);
    assert.equal((await card().locator('[data-scan-code]').textContent()).trim(), 'no-such-code');
    await form.getByLabel('Product name').fill('Scanner Test Jam');
    await form.getByLabel('Selling price').fill('0');
    await form.getByRole('button', { name: 'Save product' }).click();
    await card().getByText('Scan worked. Product found.').waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal((await card().locator('[data-scan-text]').textContent()).trim(), 'Scanner Test Jam, ₹0.00');
    assert.equal((await card().locator('[data-scan-code]').textContent()).trim(), 'no-such-code');
  });

  test('a code read by the camera is tested, the dialog closes, and the facts stay', async () => {
    const { page } = device;
    const filmed = Object.values((await server.shop(business.uuid)).products).find((p) => p.barcode === FILMED);
    const facts = async () => [await fact('scanner'), await fact('last'), await fact('ends')];
    const before = await facts();
    await page.evaluate(() => { window.__beeps = []; });
    await page.getByRole('button', { name: 'Test the camera' }).click();
    await page.getByRole('dialog').getByRole('heading', { name: 'Scan with camera' }).waitFor();
    await page.waitForFunction((code) => document.querySelector('[data-scan-code]')?.textContent.trim() === code, FILMED, { timeout: 20000 });
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.equal((await card().locator('[data-scan-text]').textContent()).trim().split(',')[0], filmed.name);
    assert.deepEqual(await facts(), before);
    assert.deepEqual(await page.evaluate(() => window.__beeps), [1200]);
    assert.ok(await page.evaluate(() => window.__tracks.length > 0 && window.__tracks.every((t) => t.readyState === 'ended')));
  });

  test('the suffix setting: saved on the server, refused with its message and put back, off while offline', async () => {
    const { page, context } = device;
    const select = page.getByLabel('Key the scanner sends after each code');
    assert.equal(await select.inputValue(), 'enter');
    await select.selectOption('none');
    await page.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
    assert.equal((await server.shop(business.uuid)).settings.scanner_suffix, 'none');
    // With "Nothing" a scanner that sends only the digits ends by silence.
    await page.getByRole('heading', { name: 'Barcode scanner' }).click();
    await scan(known.barcode, null);
    await page.waitForFunction(() => document.querySelector('[data-fact="ends"]').textContent.trim() === 'Nothing');

    await server.fault({ path: 'settings', method: 'PUT', status: 422, body: { message: 'Settings are locked now.' } });
    await select.selectOption('tab');
    await page.getByRole('alert').filter({ hasText: 'Settings are locked now.' }).waitFor();
    assert.equal(await select.inputValue(), 'none');
    assert.equal((await server.shop(business.uuid)).settings.scanner_suffix, 'none');

    await context.setOffline(true);
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.waitForFunction(() => document.querySelector('#scanner-suffix').disabled);
    await context.setOffline(false);
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.waitForFunction(() => !document.querySelector('#scanner-suffix').disabled);
    await screenshot(page, 'scanner-screen');
  });
});
