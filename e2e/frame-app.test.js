// The frame around the pages, in Chromium, on a desktop device signed in to
// the account server: navigation on wide, narrow and short windows, titles,
// the skip link, pages fetched on first use, the status texts and banners.
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, desktopDevice, goTo, launchChromium, screenshot, serveFolder, signInThroughScreen, titleIs } from './frame-support.js';

const SHOP = 'Demo Kirana Store';

describe('the frame', () => {
  let ui;
  let site;
  let server;
  let browser;
  let shop;

  before(async () => {
    ui = buildInterface();
    site = await serveFolder(ui);
    server = await startDevserver();
    browser = await launchChromium();
    shop = await desktopDevice(browser, site.url, { viewport: { width: 1280, height: 800 }, remembered: server.url });
    await signInThroughScreen(shop.page, server);
  });

  after(async () => {
    await shop?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const go = (fragment) => goTo(shop.page, fragment);
  const title = (expected) => titleIs(shop.page, expected);
  const texts = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent.trim()));

  test('wide: the side bar with its list, the current page marked, no top or bottom bar', async () => {
    const { page } = shop;
    await page.setViewportSize({ width: 1280, height: 800 });
    await go('#/home');
    const side = page.locator('[data-side-bar]');
    assert.equal(await side.isVisible(), true);
    assert.equal(Math.round((await side.boundingBox()).width), 208);
    assert.equal(await page.locator('[data-bottom-bar]').isVisible(), false);
    assert.equal(await page.locator('[data-top-bar]').isVisible(), false);
    assert.equal(await side.locator('p').first().textContent(), SHOP);
    assert.equal(await side.locator('p').first().getAttribute('title'), SHOP);
    assert.deepEqual(await texts(side.getByRole('navigation', { name: 'Main' }).getByRole('link')), [
      'Home', 'Bills', 'Products', 'Stock', 'Customers', 'Reports', 'Scanner', 'Sync and backup', 'Settings',
    ]);
    await side.getByRole('link', { name: 'Customers' }).click();
    await title(`Customers | ${SHOP}`);
    assert.deepEqual(await texts(side.locator('[aria-current="page"]')), ['Customers']);
    assert.equal(await side.getByRole('link', { name: 'Customers' }).evaluate((a) => getComputedStyle(a).backgroundColor), 'rgb(232, 237, 251)');
    await side.getByRole('link', { name: 'New sale' }).click();
    await title(`New sale | ${SHOP}`);
    assert.deepEqual(await texts(side.locator('[aria-current="page"]')), ['New sale']);
    const box = side.locator('[data-status-box]');
    assert.equal(await box.getAttribute('href'), '#/sync');
    assert.equal(await box.locator('strong').textContent(), 'Online');
    // The first sync has run: nothing waits.
    await box.getByText(/^All saved, \d{1,2}:\d{2} (AM|PM)$/).waitFor();
    await go('#/home');
    await screenshot(page, 'frame-wide');
  });

  test('narrow: top bar with the status tag, bottom bar in five columns, and the More page', async () => {
    const { page } = shop;
    await page.setViewportSize({ width: 390, height: 844 });
    await go('#/home');
    assert.equal(await page.locator('[data-side-bar]').isVisible(), false);
    const top = page.locator('[data-top-bar]');
    assert.equal(await top.locator('p').textContent(), SHOP);
    const tag = top.locator('[data-status-tag]');
    assert.equal(await tag.textContent(), 'Online');
    assert.equal(await tag.getAttribute('href'), '#/sync');
    const bar = page.locator('[data-bottom-bar]');
    const links = bar.getByRole('link');
    assert.deepEqual(await texts(links), ['Home', 'Bills', 'New sale', 'Products', 'More']);
    const widths = await links.evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().width)));
    assert.deepEqual(widths, [78, 78, 78, 78, 78]);
    // Below the page, room for the toast that stands above the bottom bar
    // (9rem), except on the sale page.
    const pad = () => page.locator('#page').evaluate((m) => getComputedStyle(m).paddingBottom);
    assert.equal(await pad(), '144px');

    await bar.getByRole('link', { name: 'More' }).click();
    await page.getByRole('heading', { name: 'More' }).waitFor();
    await title(`More | ${SHOP}`);
    assert.deepEqual(await texts(bar.locator('[aria-current="page"]')), ['More']);
    assert.deepEqual(await texts(page.locator('#page').getByRole('link')), [
      'Stock', 'Customers', 'Reports', 'Barcode scanner', 'Sync and backup', 'Settings',
    ]);
    await screenshot(page, 'frame-narrow-more');
    await page.locator('#page').getByRole('link', { name: 'Barcode scanner' }).click();
    // The side list's label wins for the title.
    await title(`Scanner | ${SHOP}`);

    await bar.getByRole('link', { name: 'New sale' }).click();
    await title(`New sale | ${SHOP}`);
    assert.equal(await pad(), '0px');
    await screenshot(page, 'frame-narrow-sale');
  });

  test('short: no top bar, and each bottom link shows icon and label side by side', async () => {
    const { page } = shop;
    await page.setViewportSize({ width: 844, height: 390 });
    await go('#/bills');
    assert.equal(await page.locator('[data-top-bar]').isVisible(), false);
    const link = page.locator('[data-bottom-bar]').getByRole('link', { name: 'Bills' });
    const [icon, label] = await link.evaluate((a) => [...a.children].map((c) => c.getBoundingClientRect()).map((r) => ({ x: r.x, mid: r.y + r.height / 2 })));
    assert.ok(label.x > icon.x && Math.abs(label.mid - icon.mid) < 2, JSON.stringify({ icon, label }));
    await screenshot(page, 'frame-short');
  });

  test('titles follow the page label and the shop name; unknown routes show Home', async () => {
    const { page } = shop;
    await page.setViewportSize({ width: 1280, height: 800 });
    for (const [fragment, label] of [
      ['#/bills/0a4b', 'Bills'],
      ['#/sale', 'New sale'],
      ['#/more', 'More'],
      ['#/sync', 'Sync and backup'],
      ['#/sign-in', 'Home'],
      ['#/no-such-page?x=1', 'Home'],
      ['#', 'Home'],
    ]) {
      await go(fragment);
      await title(`${label} | ${SHOP}`);
    }
    await go('#/no-such-page');
    assert.equal(await page.locator('#page h1').textContent(), 'Home');
  });

  test('a page keeps its instance while only the id or query changes, and is made anew for another route', async () => {
    const { page } = shop;
    const mark = () => page.locator('#page > *').first().evaluate((el) => { el.dataset.mark = 'kept'; });
    const marked = () => page.locator('#page > *').first().evaluate((el) => el.dataset.mark ?? null);
    await go('#/bills');
    await mark();
    await go('#/bills/7f6c');
    assert.equal(await marked(), 'kept');
    await go('#/bills?payment=due');
    assert.equal(await marked(), 'kept');
    await go('#/stock');
    assert.equal(await marked(), null);
    await go('#/bills');
    assert.equal(await marked(), null);
  });

  test('the skip link moves the focus to the page without changing the fragment', async () => {
    const { page } = shop;
    await go('#/home');
    await page.locator('body').click({ position: { x: 600, y: 700 } });
    await page.evaluate(() => document.activeElement?.blur());
    const skip = page.getByRole('link', { name: 'Skip to content' });
    assert.ok(((await skip.boundingBox())?.width ?? 0) <= 1, 'hidden until focused');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Skip to content');
    assert.ok((await skip.boundingBox()).width > 40);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'page');
    assert.equal(await page.evaluate(() => location.hash), '#/home');
  });

  test('a page module is fetched on first use only, and one that cannot be fetched leaves the frame working', async () => {
    const { page, context } = shop;
    const fetched = [];
    const seen = (req) => fetched.push(path.basename(new URL(req.url()).pathname));
    const more = fs.readdirSync(path.join(ui, 'assets')).find((f) => /^More-.*\.js$/.test(f));
    assert.ok(more, 'the More page is a module of its own');

    await context.route(`**/assets/${more}`, (r) => r.abort());
    page.on('request', seen);
    await page.reload();
    await page.waitForFunction(() => document.title.endsWith(' | Demo Kirana Store'));
    assert.equal(fetched.includes(more), false);
    await go('#/more');
    await page.waitForFunction((name) => performance.getEntriesByType('resource').some((e) => e.name.endsWith(name)), more);
    assert.equal(await page.locator('#page').evaluate((m) => m.textContent.trim()), '');
    await page.locator('[data-side-bar]').getByRole('link', { name: 'Home' }).click();
    await page.locator('#page h1', { hasText: 'Home' }).waitFor();

    await context.unroute(`**/assets/${more}`);
    await go('#/more');
    await page.getByRole('heading', { name: 'More' }).waitFor();
    page.off('request', seen);
  });

  test('offline shows in the status box and the top bar, and online again after', async () => {
    const { page, context } = shop;
    await page.setViewportSize({ width: 1280, height: 800 });
    await context.setOffline(true);
    const box = page.locator('[data-status-box]');
    await box.locator('strong', { hasText: 'Offline' }).waitFor();
    assert.deepEqual(await texts(box.locator('span')), []);
    await page.setViewportSize({ width: 390, height: 844 });
    const tag = page.locator('[data-status-tag]');
    assert.equal(await tag.textContent(), 'Offline');
    assert.deepEqual(await tag.evaluate((t) => [getComputedStyle(t).color, getComputedStyle(t).backgroundColor]),
      ['rgb(86, 96, 120)', 'rgb(245, 247, 252)']);
    await screenshot(page, 'frame-narrow-offline');
    await context.setOffline(false);
    await page.locator('[data-status-tag]', { hasText: 'Online' }).waitFor();
  });

  test('failed entries put the status in the bad colours, in the singular for one', async () => {
    const { page, driver } = shop;
    const failed = {
      id: '0000174000000000-ab12', type: 'customer', state: 'failed', rev: 1, attempts: 1,
      data: { uuid: 'c1', name: 'Ravi', base_version: 0 }, label: 'Ravi', created_at: '2025-04-01T05:00:00.000Z',
      message: 'The phone number is taken.',
    };
    await driver.invoke('db_batch', { ops: [{ coll: 'outbox', key: failed.id, value: JSON.stringify(failed), date: null }] });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.reload();
    const box = page.locator('[data-status-box]');
    await box.getByText('Please check 1 record', { exact: true }).waitFor();
    assert.equal(await box.evaluate((b) => getComputedStyle(b).color), 'rgb(179, 38, 30)');
    await screenshot(page, 'frame-wide-failed-entry');
    await page.setViewportSize({ width: 390, height: 844 });
    assert.equal(await page.locator('[data-status-tag]').textContent(), 'Please check 1 record');
    await driver.invoke('db_batch', { ops: [{ coll: 'outbox', key: failed.id, value: null, date: null }] });
    await page.reload();
    await page.locator('[data-status-tag]', { hasText: 'Online' }).waitFor();
  });

  test('a damaged shop file: the storage banner shows the notice of the repaired file', async () => {
    const { page, driver, context } = shop;
    await page.setViewportSize({ width: 390, height: 844 });
    const { business } = JSON.parse(await page.evaluate(() => localStorage.getItem('session')));
    const file = path.join(driver.dataHome, 'com.tillvane.desktop', 'shops', `${business}.db`);
    assert.ok(fs.existsSync(file), file);
    // Opening another shop closes this one's file (and folds its journal in);
    // then the file is overwritten as a failing disk might leave it.
    await driver.invoke('db_open', { business: '0a0a0a0a-0000-4000-8000-00000000beef' });
    fs.writeFileSync(file, 'this is not a database '.repeat(400));
    // Every banner text that shows, however briefly: the next successful save
    // of the shop clears the banner again.
    await context.addInitScript(() => {
      window.bannerTexts = [];
      new MutationObserver(() => {
        const banner = document.querySelector('[data-storage-banner]');
        if (banner && !window.bannerTexts.includes(banner.textContent.trim())) {
          window.bannerTexts.push(banner.textContent.trim());
          window.bannerLook = [banner.getAttribute('role'), getComputedStyle(banner).backgroundColor, getComputedStyle(banner).color];
        }
      }).observe(document, { childList: true, subtree: true, characterData: true });
    });
    await page.reload();
    await page.waitForFunction(() => window.bannerTexts.length > 0);
    const [texts, look] = await page.evaluate(() => [window.bannerTexts, window.bannerLook]);
    assert.equal(texts.length, 1);
    assert.match(texts[0], /damaged/);
    assert.deepEqual(look, ['alert', 'rgb(179, 38, 30)', 'rgb(255, 255, 255)']);
    await page.waitForFunction(() => document.title.endsWith(' | Demo Kirana Store'));
  });
});
