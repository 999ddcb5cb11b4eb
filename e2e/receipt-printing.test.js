// Receipt printer bytes in Chromium: which receipts go to raster mode, the
// raster picture's sizes, positions and dashes, a logo, a very long bill,
// and both kinds of job sent through the command driver's print_raw to the
// private CUPS queue, arriving byte for byte. Each raster picture is also
// written to test-output/print/ as a P4 bitmap.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchChromium, useDriverBridge } from './frame-support.js';
import { capturedJob, dot, openPrintPage, rasterOf, savePbm, servePrintPage } from './print-support.js';

let site;
let browser;
let context;
let page;
let driver;

before(async () => {
  site = await servePrintPage();
  browser = await launchChromium();
  const { startDriver } = await import('../ui/core/testing/driver.js');
  driver = startDriver();
  context = await browser.newContext();
  await useDriverBridge(context, driver.invoke);
  page = await openPrintPage(context, site.url);
});

after(async () => {
  await context?.close();
  await browser?.close();
  await driver?.stop();
  await site?.close();
});

// receiptBytes of `lines` (or of the fixture bill's lines when given a bill
// description) in the page, as a Buffer.
async function bytesOf(lines, paper, logo = null) {
  const b64 = await page.evaluate(
    async ({ lines, paper, logo }) => {
      const { escpos, bridge } = window.printing;
      return bridge.toBase64(await escpos.receiptBytes(lines, paper, logo));
    },
    { lines, paper, logo },
  );
  return Buffer.from(b64, 'base64');
}

async function fixtureLines(bill = {}, shop = {}, set = {}) {
  return page.evaluate(
    ({ bill, shop, set }) => {
      const { fixtures, receipt, format } = window.printing;
      const business = { ...fixtures.business, ...shop };
      const settings = { ...fixtures.settings, ...set };
      return receipt.receiptLines(fixtures.gstBill(bill), business, settings, format.makeFormat(business, settings), false);
    },
    { bill, shop, set },
  );
}

const white = (row) => row.every((b) => b === 0);
const dashRow = (row, width) => Array.from({ length: width }, (_, x) => dot(row, x)).every((black, x) => black === x % 10 < 6);

describe('choosing the mode', () => {
  test('only printable ASCII without a logo goes to text mode; the rupee sign of the total is spelt', async () => {
    const table = [
      ['plain, ₹ total', [{ t: 'pair', left: 'TOTAL', right: '₹5.00' }], null, 'text'],
      ['two rupee signs in one amount', [{ t: 'pair', left: 'TOTAL', right: '₹5.00 ₹' }], null, 'raster'],
      ['a rupee sign in a left text', [{ t: 'pair', left: '₹ off', right: '5.00' }], null, 'raster'],
      ['euro', [{ t: 'pair', left: 'TOTAL', right: '€5.00' }], null, 'raster'],
      ['pound in a text line', [{ t: 'text', text: '£ prices' }], null, 'raster'],
      ['taka', [{ t: 'pair', left: 'TOTAL', right: '৳5.00' }], null, 'raster'],
      ['Devanagari name', [{ t: 'text', text: 'चाय' }, { t: 'pair', left: 'TOTAL', right: '₹5.00' }], null, 'raster'],
      ['Malayalam name', [{ t: 'text', text: 'ചായ' }], null, 'raster'],
      ['a tab', [{ t: 'text', text: 'Tea\tx2' }], null, 'raster'],
      ['a lone carriage return', [{ t: 'text', text: 'a\rb' }], null, 'raster'],
      ['a logo line without a picture', [{ t: 'logo' }, { t: 'text', text: 'Tea' }], null, 'text'],
      ['a logo line with a picture that fails to load', [{ t: 'logo' }, { t: 'text', text: 'Tea' }], 'data:image/png;base64,AAAA', 'raster'],
      ['rules and empty texts', [{ t: 'rule' }, { t: 'text', text: '' }], null, 'text'],
    ];
    for (const [name, lines, logo, mode] of table) {
      const bytes = await bytesOf(lines, '58mm', logo);
      assert.deepEqual([...bytes.subarray(0, 2)], [27, 64], name);
      assert.equal(bytes[2] === 29 && bytes[3] === 118 ? 'raster' : 'text', mode, name);
    }
    const spelt = await bytesOf([{ t: 'pair', left: 'TOTAL', right: '₹5.00' }], '58mm');
    assert.match(spelt.toString('latin1'), /TOTAL {20}Rs 5\.00\n/);
  });
});

describe('raster mode', () => {
  test('a short Devanagari receipt: height, white margin and exact dashes', async () => {
    const lines = [
      { t: 'text', text: 'शर्मा किराना', align: 'center', bold: true, big: true },
      { t: 'text', text: 'Bill: 7' },
      { t: 'rule' },
      { t: 'pair', left: 'TOTAL', right: '₹10.00', bold: true, big: true },
      { t: 'rule' },
    ];
    const bytes = await bytesOf(lines, '58mm');
    savePbm('devanagari-58mm', bytes);
    const picture = rasterOf(bytes);
    const sum = 42 + 30 + 14 + 42 + 14;
    assert.equal(picture.perRow, 48);
    assert.equal(picture.height, sum + 4);
    assert.deepEqual([...bytes.subarray(2, 10)], [29, 118, 48, 0, 48, 0, 128, 0]);
    assert.deepEqual(picture.tail, [27, 100, 4, 29, 86, 66, 0]);
    assert.ok(white(picture.rows[0]) && white(picture.rows[1]));
    for (const top of [2 + 42 + 30, 2 + 42 + 30 + 14 + 42]) {
      for (let y = top; y < top + 14; y += 1) {
        const row = picture.rows[y];
        assert.ok(y === top + 6 || y === top + 7 ? dashRow(row, 384) : white(row), `row ${y} of the rule at ${top}`);
      }
    }
    // Something was drawn in the name's and the total's rows.
    assert.ok(picture.rows.slice(2, 44).some((row) => !white(row)));
    assert.ok(picture.rows.slice(88, 130).some((row) => !white(row)));
  });

  test('the fixture bill with a Devanagari shop name prints in raster mode at both widths', async () => {
    const lines = await fixtureLines({}, { name: 'शर्मा जनरल स्टोर' });
    for (const [paper, perRow] of [['58mm', 48], ['80mm', 72]]) {
      const bytes = await bytesOf(lines, paper);
      savePbm(`fixture-devanagari-${paper}`, bytes);
      const picture = rasterOf(bytes);
      assert.equal(picture.perRow, perRow);
      // Every line on one row: 21 of 30 dots, two big ones of 42, four rules.
      assert.equal(picture.height, 21 * 30 + 2 * 42 + 4 * 14 + 4);
    }
  });

  test('a 600 by 600 logo on 80 mm is scaled to 140 dots and centred; a broken one is left out', async () => {
    const logo = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 600;
      canvas.height = 600;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, 600, 600);
      return canvas.toDataURL('image/png');
    });
    const bytes = await bytesOf([{ t: 'logo' }, { t: 'rule' }], '80mm', logo);
    savePbm('logo-80mm', bytes);
    const picture = rasterOf(bytes);
    assert.equal(picture.height, 150 + 14 + 4);
    const row = picture.rows[70];
    const black = Array.from({ length: 576 }, (_, x) => dot(row, x));
    assert.equal(black.indexOf(true), 218);
    assert.equal(black.lastIndexOf(true), 357);
    assert.ok(white(picture.rows[2 + 140 + 2]), 'the 10 dots under the logo stay white');
    assert.ok(dashRow(picture.rows[2 + 150 + 6], 576));

    const broken = rasterOf(await bytesOf([{ t: 'logo' }, { t: 'text', text: 'Tea' }], '80mm', 'data:image/png;base64,AAAA'));
    assert.equal(broken.height, 30 + 4);
  });

  test('a bill taller than one drawing part keeps every dash in its place', async () => {
    const count = 400; // 5,604 rows: more than one part of 4,096
    const bytes = await bytesOf([{ t: 'text', text: '€' }, ...Array.from({ length: count }, () => ({ t: 'rule' }))], '58mm');
    const picture = rasterOf(bytes);
    assert.equal(picture.height, 30 + count * 14 + 4);
    const bad = [];
    for (let k = 0; k < count; k += 1) {
      const top = 2 + 30 + k * 14;
      for (let y = top; y < top + 14; y += 1) {
        const ok = y === top + 6 || y === top + 7 ? dashRow(picture.rows[y], 384) : white(picture.rows[y]);
        if (!ok) bad.push(y);
      }
    }
    assert.deepEqual(bad, []);
    assert.ok(white(picture.rows.at(-1)) && white(picture.rows.at(-2)));
  });
});

describe('the receipt queue', () => {
  test('a text and a raster job reach Tillvane_Receipts byte for byte', async () => {
    const run = Date.now().toString(36);
    const jobs = [
      ['text', await fixtureLines(), '80mm'],
      ['raster', await fixtureLines({}, { name: 'शर्मा जनरल स्टोर' }), '58mm'],
    ];
    for (const [kind, lines, paper] of jobs) {
      const title = `Bill receipt-${kind}-${run}`;
      const sent = await page.evaluate(
        async ({ lines, paper, title }) => {
          const { escpos, bridge } = window.printing;
          const base64 = bridge.toBase64(await escpos.receiptBytes(lines, paper, null));
          await bridge.invoke('print_raw', { printer: 'Tillvane_Receipts', title, base64 });
          return base64;
        },
        { lines, paper, title },
      );
      const job = await capturedJob(title);
      assert.equal(job.queue, 'Tillvane_Receipts');
      assert.ok(job.data.equals(Buffer.from(sent, 'base64')), `${kind} job arrived whole`);
      assert.equal(job.data[2], kind === 'raster' ? 29 : 27);
    }
  });
});
