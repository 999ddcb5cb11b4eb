// The Stock screen in Chromium on a desktop device (the page bridge to the
// real command driver) signed in to the account server: stock in by rows,
// count corrections (also after a sale kept offline on the same device),
// scanned codes, and the history with its period and its reloads.
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { connection } from '../ui/core/api.js';
import '../ui/core/finish.js';
import { addDays } from '../ui/core/format.js';
import { newDraft, newLine } from '../ui/core/sale.js';
import { Shop } from '../ui/core/shop.js';
import { openNativeStore } from '../ui/core/store.js';
import { buildInterface, desktopDevice, launchChromium, screenshot, serveFolder, signInOnWebPage, signInThroughScreen, until, wedgeScan } from './frame-support.js';

const SHOP_ZONE = 'Asia/Kolkata';
const shopDay = (instant = new Date()) => new Intl.DateTimeFormat('en-CA', { timeZone: SHOP_ZONE }).format(instant);
// A browser zone whose day differs from the shop's right now, so that a
// latest date taken from the browser's clock would show.
function otherZone() {
  const day = shopDay();
  return ['Pacific/Kiritimati', 'Etc/GMT+12'].find((z) => new Intl.DateTimeFormat('en-CA', { timeZone: z }).format(new Date()) !== day);
}

let built;
const interfaceBuild = () => {
  built ??= buildInterface();
  return built;
};
after(() => {
  if (built) fs.rmSync(built, { recursive: true, force: true });
});

describe('the Stock screen', () => {
  let ui;
  let site;
  let server;
  let browser;
  let device;
  let business;
  let products;
  // The next history read waits for this gate, when one is set.
  let holdNextRead = null;
  let holdDone = false;

  before(async () => {
    ui = interfaceBuild();
    site = await serveFolder(ui);
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
    const wrap = (invoke) => async (name, args) => {
      if (name === 'db_range' && args?.coll === 'movements' && holdNextRead) {
        const gate = holdNextRead;
        holdNextRead = null;
        await gate;
        const answer = await invoke(name, args);
        holdDone = true;
        return answer;
      }
      return invoke(name, args);
    };
    device = await desktopDevice(browser, site.url, {
      viewport: { width: 1280, height: 800 },
      remembered: server.url,
      wrap,
      contextOptions: { timezoneId: otherZone() },
      // The desktop keyring holds one sign-in for every test file that runs
      // at the same time; this device keeps its own in its data folder, so
      // that its reloads read its own token.
      driverEnv: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/tillvane-no-bus' },
    });
    await signInThroughScreen(device.page, server);
    ({ business } = await server.signIn());
    products = Object.fromEntries(Object.values((await server.shop(business.uuid)).products).map((p) => [p.name, p]));
    // The first download has brought the catalogue here.
    await device.page.evaluate(() => { location.hash = '#/products'; });
    await device.page.locator('[data-product-row]', { hasText: 'Toor Dal' }).waitFor();
  });

  after(async () => {
    await device?.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
  });

  const page = () => device.page;
  const go = async (fragment) => {
    // Through Home, so that the screen opens afresh and reads its query.
    await page().evaluate(() => { location.hash = '#/home'; });
    await page().waitForFunction(() => location.hash === '#/home');
    await page().evaluate((f) => { location.hash = f; }, fragment);
    await page().getByRole('heading', { name: 'Stock', exact: true }).waitFor();
  };
  const tab = (name) => page().getByRole('tab', { name });
  const rows = () => page().locator('[data-stock-row]');
  const rowShape = () => rows().evaluateAll((list) => list.map((r) => [r.querySelector('[role=combobox]').value, r.querySelector('[id^=q]').value]));
  const toastSays = (text) => page().getByRole('status').filter({ hasText: text }).waitFor();
  const badToast = () => page().getByRole('alert').filter({ hasText: 'No product has the barcode' });
  const deviceProduct = async (uuid) => JSON.parse(await device.driver.invoke('db_get', { coll: 'products', key: uuid }));
  const serverProduct = async (uuid) => (await server.shop(business.uuid)).products[uuid];
  // A wedge scanner: the characters and Enter at once, where the focus is.
  const scan = (code) => wedgeScan(page(), code);

  async function pick(box, name) {
    await box.fill(name);
    await page().getByRole('option', { name: new RegExp(`^${name}`) }).first().click();
  }

  test('stock?add= fills the first row with that product, "1" leaves it empty; a full row adds a free one', async () => {
    await go(`#/stock?add=${products['Toor Dal'].uuid}`);
    assert.equal(await tab('Add stock').getAttribute('aria-selected'), 'true');
    assert.deepEqual(await rowShape(), [['Toor Dal', '']]);
    assert.match(await rows().first().textContent(), /In stock: 30 Kg/);

    await go('#/stock?add=1');
    assert.deepEqual(await rowShape(), [['', '']]);
    await pick(page().locator('#p1'), 'Sugar');
    assert.equal(await rows().count(), 1);
    await page().locator('#q1').fill('2');
    assert.deepEqual(await rowShape(), [['Sugar', '2'], ['', '']]);
    // No remove button on the free row; removing the used one leaves a free row.
    assert.equal(await rows().nth(1).getByRole('button', { name: 'Remove' }).count(), 0);
    await rows().first().getByRole('button', { name: 'Remove' }).click();
    assert.deepEqual(await rowShape(), [['', '']]);
    assert.equal(await page().locator('#stock-date').inputValue(), shopDay());
    assert.equal(await page().locator('#stock-date').getAttribute('max'), shopDay());
  });

  test('saving: nothing to save, marked rows, then three rows of which the second fails', async () => {
    await go('#/stock?add=1');
    const save = page().getByRole('button', { name: 'Save stock' });
    const alert = page().locator('form .note-bad');
    await save.click();
    assert.equal((await alert.textContent()).trim(), 'Choose a product and enter a quantity.');

    await pick(page().locator('#p1'), 'Glucose Biscuits');
    await page().locator('#q1').fill('1');
    await pick(page().locator('#p2'), 'Sugar');
    await page().locator('#q2').fill('-1');
    await page().locator('#q1').fill('');
    await page().locator('#q3').fill('4');
    await save.click();
    assert.equal((await alert.textContent()).trim(), 'Check the marked rows.');
    const errors = () => rows().evaluateAll((list) => list.map((r) => r.querySelector('[data-row-error]')?.textContent ?? ''));
    assert.deepEqual(await errors(), ['Enter a quantity.', '', 'Choose a product from the list.']);
    assert.equal(await page().locator('#p3').getAttribute('aria-invalid'), 'true');
    assert.equal(await page().locator('#p1').getAttribute('aria-invalid'), null);

    const before = await deviceProduct(products.Sugar.uuid);
    await page().locator('#q1').fill('1');
    await pick(page().locator('#p3'), 'Bath Soap');
    assert.deepEqual(await errors(), ['Enter a quantity.', '', '', '']);
    await page().locator('#c3').fill('12.5');
    await page().locator('#stock-supplier').fill('Ravi Traders');
    await page().locator('#stock-note').fill('Bill 77');
    await screenshot(page(), 'stock-add');
    // Enter in a box saves the form.
    await page().locator('#stock-note').press('Enter');
    await toastSays('2 stock entries saved.');
    assert.deepEqual(await rowShape(), [['Sugar', '-1'], ['', '']]);
    assert.deepEqual(await errors(), ['Stock in must be more than zero. Use Correct stock to reduce it.', '']);
    assert.equal((await alert.textContent()).trim(), 'Check the marked rows.');
    assert.equal(await page().locator('#stock-supplier').inputValue(), 'Ravi Traders');
    assert.equal(await page().locator('#stock-note').inputValue(), 'Bill 77');
    assert.equal((await deviceProduct(products.Sugar.uuid)).stock, before.stock);
    assert.equal((await deviceProduct(products['Glucose Biscuits'].uuid)).stock, '101.000');
    const soap = await deviceProduct(products['Bath Soap'].uuid);
    assert.deepEqual([soap.stock, soap.purchase_price], ['64.000', '12.50']);
    await until(async () => (await serverProduct(products['Bath Soap'].uuid))?.purchase_price === '12.50', 'the price on the server');

    // One row: the same plural wording; supplier and note are emptied, the date stays.
    await page().locator('#q2').fill('1');
    await page().locator('#stock-date').fill(addDays(shopDay(), -2));
    await save.click();
    await toastSays('1 stock entries saved.');
    assert.deepEqual(await rowShape(), [['', '']]);
    assert.equal(await alert.count(), 0);
    assert.equal(await page().locator('#stock-supplier').inputValue(), '');
    assert.equal(await page().locator('#stock-note').inputValue(), '');
    assert.equal(await page().locator('#stock-date').inputValue(), addDays(shopDay(), -2));
  });

  test('scans: the same code three times gives one row of 3; History switches to Add; unknown codes say so', async () => {
    await go('#/stock?add=1');
    const oil = products['Sunflower Oil 1 l'];
    for (let i = 0; i < 3; i += 1) await scan(oil.barcode);
    assert.deepEqual(await rowShape(), [['Sunflower Oil 1 l', '3'], ['', '']]);
    // A quantity that is no number is left for the user to mend, and the
    // scan breaks nothing on the page.
    const errors = [];
    const onError = (e) => errors.push(e.message);
    page().on('pageerror', onError);
    await page().locator('#q1').fill('3 l');
    await scan(oil.barcode);
    await scan(products['Milk 500 ml'].barcode);
    assert.deepEqual(await rowShape(), [['Sunflower Oil 1 l', '3 l'], ['Milk 500 ml', '1'], ['', '']]);
    page().off('pageerror', onError);
    assert.deepEqual(errors, []);
    await rows().nth(1).getByRole('button', { name: 'Remove' }).click();
    await page().locator('#q1').fill('3');

    await tab('History').click();
    await scan(products['Milk 500 ml'].barcode);
    assert.equal(await tab('Add stock').getAttribute('aria-selected'), 'true');
    assert.deepEqual(await rowShape(), [['Sunflower Oil 1 l', '3'], ['Milk 500 ml', '1'], ['', '']]);

    // Keys of a real scanner typed into a product box that holds a choice:
    // the choice stays, the list stays shut, the scan lands in the rows.
    await page().locator('#p1').focus();
    await scan(products['Bath Soap'].barcode);
    assert.deepEqual(await rowShape(), [['Sunflower Oil 1 l', '3'], ['Milk 500 ml', '1'], ['Bath Soap', '1'], ['', '']]);
    assert.match(await rows().first().textContent(), /In stock: 20 Litre/);
    assert.equal(await page().locator('#p1').getAttribute('aria-expanded'), 'false');
    await rows().nth(2).getByRole('button', { name: 'Remove' }).click();

    await scan('4006381333931');
    await badToast().filter({ hasText: 'No product has the barcode 4006381333931.' }).waitFor();
    assert.equal(await rows().count(), 3);

    await tab('Correct stock').click();
    await scan(oil.barcode);
    assert.equal(await page().locator('#fix').inputValue(), 'Sunflower Oil 1 l');
    assert.match(await page().locator('[data-stock-here]').textContent(), /Stock here: 20 Litre/);
    assert.equal(await tab('Correct stock').getAttribute('aria-selected'), 'true');
  });

  test('a count after a sale kept offline on this device records the difference from the device\'s stock', async () => {
    const sugar = products.Sugar;
    const onServer = (await serverProduct(sugar.uuid)).stock;
    // The account server is out of reach: every request dropped.
    await server.fault({ count: -1, drop_before_apply: true });
    connection.server = server.url;
    const counter = new Shop(await openNativeStore(business.uuid, device.driver.invoke), 'linux');
    assert.equal(await counter.open(), true);
    counter.state.online = false;
    const draft = newDraft(counter.settings);
    draft.lines = [{ ...newLine(counter.settings), product_uuid: sugar.uuid, name: sugar.name, unit: 'kg', quantity: '3', rate: '48' }];
    await counter.finishSale(draft);
    assert.equal((await deviceProduct(sugar.uuid)).stock, '38.000');

    await page().reload();
    await page().waitForFunction(() => document.title.endsWith(' | Demo Kirana Store'));
    await go('#/stock');
    await tab('Correct stock').click();
    const correct = page().getByRole('button', { name: 'Correct stock' });
    await pick(page().locator('#fix'), 'Sugar');
    assert.match(await page().locator('[data-stock-here]').textContent(), /Stock here: 38 Kg/);
    await page().locator('#fix-counted').fill('38');
    assert.equal((await page().locator('[data-change]').textContent()).trim(), 'Change: 0 Kg');
    await correct.click();
    assert.equal((await page().locator('form .note-bad').textContent()).trim(), 'The stock is already right.');
    await page().locator('#fix-counted').fill('36.5');
    assert.equal((await page().locator('[data-change]').textContent()).trim(), 'Change: -1.5 Kg');
    await page().locator('#fix-counted').fill('40');
    assert.equal((await page().locator('[data-change]').textContent()).trim(), 'Change: +2 Kg');
    await screenshot(page(), 'stock-correct');
    await correct.click();
    await toastSays('Stock of Sugar corrected.');
    assert.equal(await page().locator('#fix').inputValue(), '');
    assert.equal(await page().locator('#fix-counted').inputValue(), '');
    const adjustment = (await device.driver.invoke('db_all', { coll: 'movements' }))
      .map((t) => JSON.parse(t))
      .find((m) => m.type === 'adjustment' && m.product_uuid === sugar.uuid);
    assert.deepEqual([adjustment.quantity, adjustment.notes, adjustment.moved_on], ['2.000', 'Counted', shopDay()]);

    // Back in reach: the sale and the count go up, and the server agrees.
    await server.clearFaults();
    await page().evaluate(() => window.dispatchEvent(new Event('online')));
    await until(async () => (await serverProduct(sugar.uuid)).stock === '40.000', `the server's stock (was ${onServer}) to be the count`);
    await until(async () => (await deviceProduct(sugar.uuid)).pending !== true, 'the device to settle');
    assert.equal((await deviceProduct(sugar.uuid)).stock, '40.000');
  });

  test('a count below zero is refused unless negative stock is allowed', async () => {
    const tea = products['Tea 250 g'];
    await go('#/stock');
    await tab('Correct stock').click();
    await pick(page().locator('#fix'), 'Tea 250 g');
    await page().locator('#fix-counted').fill('-2');
    await page().locator('#fix-reason').fill('broken packs');
    await page().locator('#fix-reason').press('Enter');
    assert.equal((await page().locator('form .note-bad').textContent()).trim(), 'Not enough stock for Tea 250 g. Available: 25 Pack.');

    await server.settings(business.uuid, { allow_negative_stock: true });
    await page().reload();
    await page().waitForFunction(() => document.title.endsWith(' | Demo Kirana Store'));
    // The profile comes with the connection; a count once it is here passes.
    await until(async () => {
      await go('#/stock');
      await tab('Correct stock').click();
      await pick(page().locator('#fix'), 'Tea 250 g');
      await page().locator('#fix-counted').fill('-2');
      await page().locator('#fix-reason').fill('broken packs');
      await page().getByRole('button', { name: 'Correct stock' }).click();
      return page().getByRole('status').filter({ hasText: 'Stock of Tea 250 g corrected.' }).isVisible();
    }, 'the count to pass');
    await until(async () => (await serverProduct(tea.uuid)).stock === '-2.000', 'the server to take it');
  });

  test('history: the last 31 days, older ones once From is cleared, and a slow reload never wins over a newer one', async () => {
    const today = shopDay();
    await go('#/stock?add=1');
    for (const [days, note] of [[-30, 'thirty days'], [-31, 'thirty-one days']]) {
      await pick(page().locator('[data-stock-row] [role=combobox]').first(), 'Notebook');
      await page().locator('[data-stock-row] [id^=q]').first().fill('1');
      await page().locator('#stock-date').fill(addDays(today, days));
      await page().locator('#stock-note').fill(note);
      await page().getByRole('button', { name: 'Save stock' }).click();
      await toastSays('1 stock entries saved.');
    }
    await tab('History').click();
    const table = page().locator('[data-movements] tbody tr');
    await table.first().waitFor();
    assert.equal(await page().locator('#history-from').inputValue(), addDays(today, -30));
    assert.equal(await page().locator('#history-to').inputValue(), today);
    const details = () => page().locator('[data-movements] tbody td:last-child').allTextContents();
    assert.ok((await details()).includes('thirty days'));
    assert.ok(!(await details()).includes('thirty-one days'));
    await screenshot(page(), 'stock-history');

    // Newest first by when they happened; the colours follow the sign.
    const cells = await table.evaluateAll((list) => list.map((r) => [r.cells[1].textContent, r.cells[3].textContent.trim(), r.cells[3].className]));
    const sale = cells.find((c) => c[0] === 'Sugar' && c[1] === '-3');
    assert.match(sale[2], /text-bad/);
    assert.ok(cells.filter((c) => c[1].startsWith('+')).every((c) => /text-good/.test(c[2])));
    await page().locator('#history-type').selectOption('adjustment');
    assert.deepEqual(await table.evaluateAll((list) => list.map((r) => r.cells[2].textContent)), ['Adjustment', 'Adjustment']);
    await page().locator('#history-type').selectOption('');

    // The page counts the movement reads it asks for and those whose answers
    // it has taken in (a task after each answer, so that whatever the screen
    // does with it is done by then).
    await page().evaluate(() => {
      const bridge = window.__TILLVANE__;
      const invoke = bridge.invoke.bind(bridge);
      window.movementReads = { asked: 0, answered: 0 };
      bridge.invoke = (name, args) => {
        const answer = invoke(name, args);
        if (name === 'db_range' && args?.coll === 'movements') {
          window.movementReads.asked += 1;
          answer.finally(() => setTimeout(() => { window.movementReads.answered += 1; }, 0));
        }
        return answer;
      };
    });
    // From cleared: everything up to To. This load is held back ...
    let release;
    holdDone = false;
    holdNextRead = new Promise((resolve) => { release = resolve; });
    await page().locator('#history-from').fill('');
    // ... while a newer one (up to yesterday) ends first.
    await page().locator('#history-to').fill(addDays(today, -1));
    const upToYesterday = ['Ravi Traders, Bill 77', 'thirty days', 'thirty-one days'];
    await until(async () => JSON.stringify((await details()).sort()) === JSON.stringify(upToYesterday), 'the movements up to yesterday');
    release();
    // The held load has ended and the page has its answer; what it read must
    // not replace the newer list.
    await until(() => holdDone, 'the held read to end');
    await page().waitForFunction(() => window.movementReads.answered === window.movementReads.asked);
    assert.deepEqual((await details()).sort(), upToYesterday);

    await page().locator('#history-to').fill('');
    await until(async () => (await details()).length > 2, 'every movement');
    await page().locator('#history-from').fill(addDays(today, 1));
    await page().getByText('No stock changes in this period.').waitFor();
  });
});

describe('the Stock screen on the browser build', () => {
  let server;
  let browser;
  let context;
  let page;
  let business;

  before(async () => {
    server = await startDevserver({ args: ['--dist', interfaceBuild()] });
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    page = await context.newPage();
    await signInOnWebPage(page, server);
    ({ business } = await server.signIn());
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await server?.stop();
  });

  test('stock in and a count on IndexedDB: both in the history at once, and on the server', async () => {
    const sugar = Object.values((await server.shop(business.uuid)).products).find((p) => p.name === 'Sugar');
    await page.evaluate(() => { location.hash = '#/products'; });
    await page.locator('[data-product-row]', { hasText: 'Sugar' }).waitFor();
    await page.evaluate((u) => { location.hash = `#/stock?add=${u}`; }, sugar.uuid);
    await page.locator('#q1').fill('5');
    await page.getByRole('button', { name: 'Save stock' }).click();
    await page.getByRole('status').filter({ hasText: '1 stock entries saved.' }).waitFor();

    await page.getByRole('tab', { name: 'Correct stock' }).click();
    await page.locator('#fix').fill('Sugar');
    await page.getByRole('option', { name: /^Sugar/ }).click();
    await page.locator('#fix-counted').fill('50');
    assert.equal((await page.locator('[data-change]').textContent()).trim(), 'Change: +5 Kg');
    await page.getByRole('button', { name: 'Correct stock' }).click();
    await page.getByRole('status').filter({ hasText: 'Stock of Sugar corrected.' }).waitFor();

    await page.getByRole('tab', { name: 'History' }).click();
    await page.locator('[data-movements] tbody tr', { hasText: 'Counted' }).waitFor();
    const top = await page.locator('[data-movements] tbody tr').evaluateAll((list) => list.slice(0, 2).map((r) => [...r.cells].slice(1).map((c) => c.textContent.trim())));
    // Newest first: the count above the arrival it followed, though both
    // were made in the same second (and so, likely, as the demo's opening
    // stock downloaded a moment before).
    assert.deepEqual(top, [['Sugar', 'Adjustment', '+5', '50', 'Counted'], ['Sugar', 'Stock in', '+5', '45', '']]);
    await until(async () => (await server.shop(business.uuid)).products[sugar.uuid].stock === '50.000', 'the server to hold the count');
  });
});
