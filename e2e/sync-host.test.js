// The Sync and backup screen on a desktop device (the page bridge to the
// real command driver): a copy made with "Back up now", a listed copy
// restored with the page reloaded after it, and a restore asked for while a
// sync pass waits on its download, which must finish its writes first and
// write nothing after the restore.
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, desktopDevice, launchChromium, screenshot, serveFolder, signInThroughScreen, until } from './frame-support.js';
import { spaced } from './text-support.js';

describe('the Sync and backup screen inside the host', () => {
  let ui;
  let site;
  let server;
  let browser;
  let device;

  before(async () => {
    ui = buildInterface();
    site = await serveFolder(ui);
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
    device = await desktopDevice(browser, site.url, { viewport: { width: 1280, height: 900 }, remembered: server.url });
    await signInThroughScreen(device.page, server);
  });

  after(async () => {
    await device?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  test('Back up now lists a copy; restoring it waits for a running pass and reloads the page', async () => {
    const { page, calls } = device;
    await page.evaluate(() => { location.hash = '#/sync'; });
    await page.getByText('A copy is made every day and before each upload of offline bills. Up to 30 copies are kept on this computer.').waitFor();
    await until(async () => (await page.locator('[data-figure="last-sync"]').textContent()) !== 'Never', 'the first sync');

    await page.getByRole('button', { name: 'Back up now' }).click();
    await page.getByText('Backup saved.').waitFor();
    const mine = page.locator('[data-copy]', { hasText: 'Made by you' });
    await mine.first().waitFor();
    assert.match(spaced(await mine.first().innerText()), /Made by you, \d+\.\d MB/);
    assert.ok(calls.some((c) => c.name === 'db_backup' && c.args.kind === 'manual'));
    await screenshot(page, 'sync-host-copies');

    await mine.first().getByRole('button', { name: 'Restore' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('The data on this computer is replaced by this copy. A copy of the present data is saved first, and records that are waiting to upload now are kept.').waitFor();
    assert.match(spaced(await dialog.innerText()), /Made on .*\. It holds \d+ bills, \d+ products, \d+ customers and 0 records that were waiting to upload\./);
    const check = calls.findLast((c) => c.name === 'db_backup_check');
    assert.ok(check.args.path, 'a listed copy is checked by its path');

    // A pass that waits on its download holds the sync lock when the
    // restore is confirmed.
    await server.fault({ path: 'sync/pull', delay_ms: 2500 });
    await page.evaluate(() => { window.beforeRestore = true; });
    const pulls = async () => (await server.requests()).filter((r) => r.path === '/api/v1/sync/pull').length;
    const pulled = await pulls();
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await page.evaluate(() => document.querySelector('[data-status] button').click());
    await until(async () => (await pulls()) > pulled, 'the held download');
    const from = calls.length;
    await dialog.getByRole('button', { name: 'Restore' }).click();

    await page.waitForFunction(() => window.beforeRestore === undefined && document.title.endsWith('Demo Kirana Store'));
    const after = calls.slice(from);
    const restoreAt = after.findIndex((c) => c.name === 'db_restore');
    assert.ok(restoreAt >= 0, 'db_restore was called');
    assert.equal(after[restoreAt].args.path, check.args.path);
    assert.ok(after.slice(0, restoreAt).some((c) => c.name === 'db_batch'), "the pass's writes come before the restore");
    const reopened = after.findIndex((c, i) => i > restoreAt && c.name === 'db_open');
    assert.ok(reopened > restoreAt, 'the page opened the shop again');
    assert.deepEqual(after.slice(restoreAt + 1, reopened).filter((c) => c.name === 'db_batch'), [], 'nothing written after the restore');
    await server.clearFaults();
  });
});
