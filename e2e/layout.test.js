// The screens at the window sizes shops have, in Chromium on the browser
// build signed in to the account server: the Settings tab row scrolls with a
// cue at either end, a dialog's close button shows its whole focus ring, a
// toast leaves the end of a list and of a bill clear, form labels keep the
// same gap to their boxes on every screen; and Bills, Reports, Stock and
// Settings are photographed at each size.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { saleData } from '../devserver/testing.js';
import { buildInterface, launchChromium, root, signInOnWebPage } from './frame-support.js';

const shots = path.join(root, 'test-output', 'layout');
const sizes = [
  { width: 1366, height: 768 },
  { width: 1280, height: 800 },
  { width: 1024, height: 768 },
  { width: 400, height: 800 },
];
const entryId = () => `${String(Date.now() * 100 + Math.floor(Math.random() * 100)).padStart(16, '0')}-${crypto.randomUUID().slice(0, 4)}`;

describe('the screens at shop window sizes', () => {
  let ui;
  let server;
  let browser;
  let context;
  let page;
  let token;
  let dueBill;

  before(async () => {
    ui = buildInterface();
    server = await startDevserver({ args: ['--dist', ui] });
    ({ token } = await server.signIn());
    // Customers enough to fill more than a window, the last by name one
    // that the tests change; a bill with a balance to pay.
    const records = [];
    for (let i = 0; i < 30; i += 1) {
      records.push({ id: entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: `Customer ${String(i).padStart(2, '0')}`, phone: `98${String(76543210 + i)}`, base_version: 0 } });
    }
    records.push({ id: entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: 'Zeenat Last', phone: '9812312399', base_version: 0 } });
    dueBill = saleData([{ product_name: 'Rice 5 kg', quantity: '1', rate: '450' }], { sold_at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), paid_amount: '100' });
    records.push({ id: entryId(), type: 'sale', data: dueBill });
    const { body } = await server.api('sync/push', { token, body: { live: true, pending: records.length, records } });
    assert.deepEqual(body.results.map((r) => r.status), records.map(() => 'accepted'), JSON.stringify(body.results));

    browser = await launchChromium();
    context = await browser.newContext({ viewport: sizes[0] });
    page = await context.newPage();
    await signInOnWebPage(page, server);
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await server?.stop();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const go = async (hash, heading) => {
    await page.evaluate((h) => { location.hash = h; }, hash);
    await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
  };

  const screens = [['#/bills', 'Bills'], ['#/reports', 'Reports'], ['#/stock', 'Stock'], ['#/settings', 'Settings']];

  // Rectangles of the page, measured in it.
  const rect = (locator) => locator.evaluate((e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height }; });
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const scrollPageToEnd = () => page.evaluate(() => { const main = document.getElementById('page'); main.scrollTop = main.scrollHeight; return main.scrollTop; });

  test('Bills, Reports, Stock and Settings fit each window, labels 0.25rem above their boxes', async () => {
    for (const size of sizes) {
      await page.setViewportSize(size);
      for (const [hash, heading] of screens) {
        await go(hash, heading);
        if (heading === 'Bills') await page.locator('[data-bill-rows]').waitFor();
        if (heading === 'Reports') await page.locator('[data-report] [data-row]').first().waitFor();
        const found = await page.evaluate(() => {
          const main = document.getElementById('page');
          const wide = [...main.querySelectorAll('label, input, select, textarea, button, h1, [role=tab]')]
            .filter((e) => e.getClientRects().length > 0 && !e.closest('.overflow-x-auto'))
            .filter((e) => e.getBoundingClientRect().right > main.clientWidth + main.getBoundingClientRect().left + 0.5)
            .map((e) => e.textContent.trim() || e.id || e.tagName);
          const gaps = [...main.querySelectorAll('label.label')]
            .filter((l) => l.getClientRects().length > 0 && document.getElementById(l.htmlFor))
            .map((l) => [l.textContent.trim(), Math.round(document.getElementById(l.htmlFor).getBoundingClientRect().top - l.getBoundingClientRect().bottom)]);
          // Texts that must stay on one line: a bill's number and time in the
          // list, a bill number in a report.
          const lines = (e) => {
            const range = document.createRange();
            range.selectNodeContents(e);
            return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
          };
          const broken = [...main.querySelectorAll('[data-sale-row] [data-number], [data-sale-row] [data-date], [data-report] tbody td:first-child')]
            .filter((e) => e.getClientRects().length > 0 && lines(e) > 1)
            .map((e) => e.textContent.trim());
          return { sideways: main.scrollWidth - main.clientWidth, wide, gaps, broken };
        });
        const where = `${heading} at ${size.width} × ${size.height}`;
        assert.equal(found.sideways, 0, `${where} scrolls sideways`);
        assert.deepEqual(found.wide, [], `${where}: past the right edge`);
        assert.deepEqual(found.broken, [], `${where}: broken over lines`);
        assert.ok(found.gaps.length > 0, where);
        for (const [label, gap] of found.gaps) assert.equal(gap, 4, `${where}: the gap under "${label}"`);
        fs.mkdirSync(shots, { recursive: true });
        await page.screenshot({ path: path.join(shots, `${heading.toLowerCase()}-${size.width}x${size.height}.png`) });
      }
    }
  });

  test('the Settings tab row scrolls sideways with a cue at the end that more tabs lie', async () => {
    const cases = [
      { size: { width: 400, height: 800 }, scrolls: true },
      { size: { width: 1280, height: 800 }, scrolls: false },
    ];
    for (const { size, scrolls } of cases) {
      await page.setViewportSize(size);
      await go('#/settings', 'Settings');
      const row = page.getByRole('tablist');
      const after = page.locator('[data-tabs-after]');
      const before = page.locator('[data-tabs-before]');
      const account = page.getByRole('tab', { name: 'Account' });
      if (!scrolls) {
        // The cue follows the row's size once the page has taken in the new width.
        await after.waitFor({ state: 'detached' });
        await before.waitFor({ state: 'detached' });
        const shown = await rect(row);
        const last = await rect(account);
        assert.ok(last.right <= shown.right, JSON.stringify({ shown, last }));
        continue;
      }
      await after.waitFor();
      assert.equal(await before.count(), 0);
      const shown = await rect(row);
      const cue = await rect(after);
      assert.ok(cue.right <= size.width && Math.abs(cue.right - shown.right) < 1 && cue.width > 0, JSON.stringify({ shown, cue }));
      assert.ok((await rect(account)).left >= shown.right, 'Account is out of sight before the row scrolls');
      await page.screenshot({ path: path.join(shots, 'settings-tabs-400-start.png') });

      // At the row's end the cue turns round, and Account shows whole.
      await row.evaluate((r) => { r.scrollLeft = r.scrollWidth; });
      await before.waitFor();
      await after.waitFor({ state: 'detached' });
      const last = await rect(account);
      assert.ok(last.left >= shown.left && last.right <= shown.right + 0.5, JSON.stringify({ shown, last }));
      await page.screenshot({ path: path.join(shots, 'settings-tabs-400-end.png') });

      // Choosing a tab out of sight brings it into view.
      await row.evaluate((r) => { r.scrollLeft = 0; });
      await after.waitFor();
      await account.focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('[role=tab][aria-selected=true]')?.textContent.trim() === 'Account');
      await before.waitFor();
      const chosen = await rect(account);
      assert.ok(chosen.right <= shown.right + 0.5, JSON.stringify({ shown, chosen }));
      await page.getByRole('tab', { name: 'Business' }).click();
    }
  });

  test('a dialog\'s close button shows its whole focus ring', async () => {
    for (const size of [{ width: 1280, height: 800 }, { width: 400, height: 800 }]) {
      await page.setViewportSize(size);
      await go('#/customers', 'Customers');
      await page.getByRole('button', { name: 'Add customer' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel('Phone').waitFor();
      // From the first box back to the close button, as the keyboard goes.
      await dialog.getByLabel('Phone').focus();
      await page.keyboard.press('Shift+Tab');
      const close = dialog.getByRole('button', { name: 'Close' });
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Close');
      const ring = await close.evaluate((b) => {
        const style = getComputedStyle(b);
        const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset);
        const r = b.getBoundingClientRect();
        return { style: style.outlineStyle, reach, left: r.left - reach, right: r.right + reach, top: r.top - reach, bottom: r.bottom + reach };
      });
      // The dialog clips what reaches past its edges.
      const clip = await dialog.evaluate((d) => { const r = d.getBoundingClientRect(); return { left: r.left + d.clientLeft, top: r.top + d.clientTop, right: r.left + d.clientLeft + d.clientWidth, bottom: r.top + d.clientTop + d.clientHeight }; });
      assert.equal(ring.style, 'solid');
      assert.ok(ring.reach >= 5, JSON.stringify(ring));
      assert.ok(ring.left >= clip.left && ring.right <= clip.right && ring.top >= clip.top && ring.bottom <= clip.bottom, JSON.stringify({ ring, clip }));
      await page.screenshot({ path: path.join(shots, `close-ring-${size.width}.png`) });
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    }
  });

  test('a toast leaves the end of a list and of a bill in sight', async () => {
    for (const size of [{ width: 1280, height: 800 }, { width: 400, height: 800 }]) {
      await page.setViewportSize(size);
      // The last customer changed: its row, the list's last, stays clear.
      await go('#/customers', 'Customers');
      const last = page.locator('[data-customer-row]').last();
      await last.getByText('Zeenat Last').click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel('Address').fill(`Market Road ${size.width}`);
      await dialog.getByRole('button', { name: 'Save customer' }).click();
      const toast = page.getByRole('status').filter({ hasText: 'Zeenat Last saved' });
      await toast.waitFor();
      // Taken at once: a toast stays put while the page scrolls, and goes
      // after a few seconds.
      const note = await rect(toast);
      await page.waitForFunction((w) => [...document.querySelectorAll('[data-customer-row]')].at(-1)?.textContent.includes(`Market Road ${w}`), size.width);
      await scrollPageToEnd();
      const row = await rect(last);
      assert.ok(!overlap(row, note), `${size.width}: ${JSON.stringify({ row, note })}`);
      await page.screenshot({ path: path.join(shots, `toast-customers-${size.width}.png`) });

      // A payment on a bill: its History line and the buttons below it.
      await page.evaluate((h) => { location.hash = h; }, `#/bills/${dueBill.uuid}`);
      await page.locator('[data-bill-view] [data-totals]').waitFor();
      const lines = await page.locator('[data-history] li').count();
      await page.getByRole('button', { name: 'Receive payment' }).click();
      await page.getByRole('dialog').getByLabel('Amount received').fill('50');
      await page.getByRole('dialog').getByRole('button', { name: 'Save payment' }).click();
      const saved = page.getByRole('status').filter({ hasText: 'Payment saved.' });
      await saved.waitFor();
      const shown = await rect(saved);
      await page.waitForFunction((n) => document.querySelectorAll('[data-history] li').length > n, lines);
      await scrollPageToEnd();
      const line = await rect(page.locator('[data-history] li').last());
      const buttons = await rect(page.getByRole('button', { name: 'Cancel this bill' }));
      assert.ok(!overlap(line, shown) && !overlap(buttons, shown), `${size.width}: ${JSON.stringify({ line, buttons, shown })}`);
      await page.screenshot({ path: path.join(shots, `toast-bill-${size.width}.png`) });
    }
  });
});
