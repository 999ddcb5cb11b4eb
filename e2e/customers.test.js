// The Customers screen in Chromium signed in to the account server, on the
// browser build (IndexedDB) and on a desktop device (the page bridge to the
// real command driver): the dialog's refusals, saving, deleting only after
// the question, the links to a customer's bills, "Show more", and (in the
// browser build) the workbook download read back with exceljs.
import fs from 'node:fs';
import crypto from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, desktopDevice, goTo, launchChromium, screenshot, serveFolder, signInOnWebPage, signInThroughScreen, until } from './frame-support.js';

// On the browser build the page itself is served by the account server; a
// desktop device loads it from a plain folder and reaches the command driver.
const modes = [
  ['on the browser build', false],
  ['on a desktop device', true],
];

let built;
const interfaceBuild = () => {
  built ??= buildInterface();
  return built;
};
after(() => {
  if (built) fs.rmSync(built, { recursive: true, force: true });
});

for (const [mode, desktop] of modes) describe(`the Customers screen ${mode}`, () => {
  let ui;
  let site;
  let server;
  let browser;
  let device;
  let context;
  let page;
  let token;
  let business;

  before(async () => {
    ui = interfaceBuild();
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
    if (desktop) {
      site = await serveFolder(ui);
      device = await desktopDevice(browser, site.url, {
        viewport: { width: 1280, height: 800 },
        remembered: server.url,
        // Its own sign-in, not the desktop keyring's one shared by every test file.
        driverEnv: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tillvane-no-bus' },
      });
      ({ page, context } = device);
      await signInThroughScreen(page, server);
    } else {
      context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
      page = await context.newPage();
      await signInOnWebPage(page, server);
    }
    ({ token, business } = await server.signIn());
  });

  after(async () => {
    if (device) await device.close();
    else await context?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
  });

  const go = (fragment) => goTo(page, fragment);
  const dialog = () => page.getByRole('dialog');
  const row = (text) => page.locator('[data-customer-row]', { hasText: text });
  // The message shown under a labelled box.
  const errorUnder = (label) => dialog().locator(`label.label:text-is("${label}") ~ p.err`);
  const serverCustomers = async () => Object.values((await server.shop(business.uuid)).customers).filter((c) => !c.deleted);
  const toastSays = (text) => page.getByRole('status').filter({ hasText: text }).waitFor();

  async function fillDialog(values) {
    for (const [label, value] of Object.entries(values)) await dialog().getByLabel(label, { exact: true }).fill(value);
  }

  test('a new customer: refused without name or phone, then saved with the GSTIN in capitals', async () => {
    await go('#/customers');
    await page.getByRole('button', { name: 'Add customer' }).click();
    await dialog().getByRole('heading', { name: 'Add customer' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.type), 'tel');
    assert.equal(await dialog().getByLabel('Email').getAttribute('type'), 'email');
    await fillDialog({ Email: 'zara@example.com' });
    await dialog().getByRole('button', { name: 'Save customer' }).click();
    assert.equal((await errorUnder('Name').textContent()).trim(), 'Enter a name or a phone number.');
    assert.equal(await errorUnder('Phone').count(), 0);

    await fillDialog({ Phone: '9876500001', Name: 'Zara Khan', GSTIN: '29abcde1234f1z5', Address: 'Lane 2\nPune' });
    assert.equal(await dialog().getByLabel('GSTIN').evaluate((box) => getComputedStyle(box).textTransform), 'uppercase');
    if (!desktop) await screenshot(page, 'customers-dialog');
    // Enter in a one-line box saves.
    await dialog().getByLabel('GSTIN').press('Enter');
    await toastSays('Zara Khan saved');
    assert.equal(await dialog().count(), 0);
    assert.equal((await row('Zara Khan').locator('[data-customer-line]').textContent()).trim(), '9876500001, Lane 2\nPune');
    const saved = await until(async () => (await serverCustomers()).find((c) => c.name === 'Zara Khan'), 'the customer on the server');
    assert.equal(saved.gstin, '29ABCDE1234F1Z5');
    assert.equal(saved.email, 'zara@example.com');
  });

  test('a phone saved for another customer, written differently, is refused under "Phone" with that name', async () => {
    await page.getByRole('button', { name: 'Add customer' }).click();
    await dialog().getByLabel('Phone').fill('9123400002');
    await dialog().getByRole('button', { name: 'Save customer' }).click();
    // Saved by its phone alone, the toast names the phone.
    await toastSays('9123400002 saved');
    const nameless = row('9123400002');
    assert.equal((await nameless.locator('[data-customer-name]').textContent()).trim(), 'No name');

    const cases = [
      ['09876500001', 'This phone number is already saved for Zara Khan.'],
      ['+91 91234 00002', 'This phone number is already saved for another customer.'],
    ];
    for (const [phone, message] of cases) {
      await page.getByRole('button', { name: 'Add customer' }).click();
      await fillDialog({ Phone: phone, Name: 'Someone Else' });
      await dialog().getByRole('button', { name: 'Save customer' }).click();
      await errorUnder('Phone').filter({ hasText: message }).waitFor();
      assert.equal(await errorUnder('Name').count(), 0, phone);
      await dialog().getByRole('button', { name: 'Close' }).click();
    }
    assert.equal(await row('Someone Else').count(), 0);
  });

  test('editing opens with the customer\'s values; "Delete" alone deletes nothing and reopening withdraws it', async () => {
    await row('Zara Khan').getByRole('button').click();
    await dialog().getByRole('heading', { name: 'Edit customer' }).waitFor();
    assert.equal(await dialog().getByLabel('Phone').inputValue(), '9876500001');
    assert.equal(await dialog().getByLabel('GSTIN').inputValue(), '29ABCDE1234F1Z5');
    await dialog().getByRole('button', { name: 'Delete' }).click();
    const yes = dialog().getByRole('button', { name: 'Yes, delete' });
    assert.match(await yes.getAttribute('class'), /\bbtn-bad\b/);
    if (!desktop) await screenshot(page, 'customers-delete-question');
    assert.equal(await dialog().getByRole('button', { name: 'Delete', exact: true }).count(), 0);
    await dialog().getByRole('button', { name: 'Close' }).click();
    assert.equal(await row('Zara Khan').count(), 1);

    // Opening another customer, then this one, shows no question and none of
    // the other's values.
    await row('9123400002').getByRole('button').click();
    assert.equal(await dialog().getByLabel('Name').inputValue(), '');
    await dialog().getByRole('button', { name: 'Close' }).click();
    await row('Zara Khan').getByRole('button').click();
    await dialog().getByRole('button', { name: 'Delete', exact: true }).waitFor();
    assert.equal(await dialog().getByRole('button', { name: 'Yes, delete' }).count(), 0);
    await dialog().getByRole('button', { name: 'Delete' }).click();
    await dialog().getByRole('button', { name: 'Yes, delete' }).click();
    await toastSays('Customer deleted');
    assert.equal(await row('Zara Khan').count(), 0);
    await until(async () => !(await serverCustomers()).some((c) => c.name === 'Zara Khan'), 'the deletion on the server');

    // A new customer has no delete button at all.
    await page.getByRole('button', { name: 'Add customer' }).click();
    await dialog().getByRole('heading', { name: 'Add customer' }).waitFor();
    assert.equal(await dialog().getByRole('button', { name: /delete/i }).count(), 0);
    await dialog().getByRole('button', { name: 'Close' }).click();
  });

  test('each row links to the customer\'s bills', async () => {
    const meena = (await serverCustomers()).find((c) => c.name === 'Meena Shah');
    const link = row('Meena Shah').getByRole('link', { name: 'Bills' });
    assert.equal(await link.getAttribute('href'), `#/bills?customer=${meena.uuid}`);
    await link.click();
    await page.waitForFunction((u) => location.hash === `#/bills?customer=${u}`, meena.uuid);
    await go('#/customers');
  });

  test('70 customers: 60 rows, then "Show more" without a count shows the rest; a search finds by phone digits', async () => {
    const records = Array.from({ length: 70 }, (_, i) => ({
      id: `${String(Date.now() * 100 + i).padStart(16, '0')}-abcd`,
      type: 'customer',
      data: { uuid: crypto.randomUUID(), name: `Buyer ${String(i).padStart(2, '0')}`, phone: `70000000${String(i).padStart(2, '0')}`, base_version: 0 },
    }));
    const answer = await server.api('sync/push', { body: { live: false, records }, token });
    assert.ok(answer.body.results.every((r) => r.status === 'accepted'));
    await page.reload();
    await page.waitForFunction(() => document.title.endsWith(' | Demo Kirana Store'));
    await page.waitForFunction(() => document.querySelectorAll('[data-customer-row]').length === 60);
    const more = page.getByRole('button', { name: 'Show more' });
    assert.equal((await more.textContent()).trim(), 'Show more');
    if (!desktop) await screenshot(page, 'customers-list');
    await more.click();
    // 70 buyers, the demo's two and the nameless one.
    await page.waitForFunction(() => document.querySelectorAll('[data-customer-row]').length === 73);
    assert.equal(await more.count(), 0);
    const names = await page.locator('[data-customer-name]').allTextContents();
    assert.equal(names.at(-1).trim(), 'No name');

    await page.getByLabel('Search').fill('7000000042');
    await page.waitForFunction(() => document.querySelectorAll('[data-customer-row]').length === 1);
    assert.equal((await row('Buyer').locator('[data-customer-name]').textContent()).trim(), 'Buyer 42');
    await page.getByLabel('Search').fill('nobody at all');
    assert.equal((await page.locator('[data-empty]').textContent()).trim(), 'No customers match this search.');
    await page.getByLabel('Search').fill('');
  });

  // On the desktop the file goes through the host's save dialog instead.
  if (!desktop) test('"Download" saves the workbook the account server makes; offline it is off', async () => {
    const download = page.getByRole('button', { name: 'Download' });
    const [file] = await Promise.all([page.waitForEvent('download'), download.click()]);
    assert.equal(file.suggestedFilename(), 'customers.xlsx');
    const book = new ExcelJS.Workbook();
    await book.xlsx.readFile(await file.path());
    const rows = [];
    book.worksheets[0].eachRow((r) => rows.push(Array.from(r.values.slice(1), (v) => (v == null ? '' : String(v)))));
    assert.deepEqual(rows[0], ['Name', 'Phone', 'Email', 'Address', 'GSTIN']);
    assert.equal(rows.length - 1, (await serverCustomers()).length);
    assert.deepEqual(rows.at(-1), ['', '9123400002']);

    await context.setOffline(true);
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await until(() => download.isDisabled(), 'Download to be off');
    assert.equal((await download.textContent()).trim(), 'Download');
    // Adding still works, queued for later.
    assert.equal(await page.getByRole('button', { name: 'Add customer' }).isDisabled(), false);
    await context.setOffline(false);
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
  });
});
