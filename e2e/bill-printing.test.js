// Printing a bill in Chromium: the print window's frame and its timing on the
// page's clock, the A4 invoice and report pages and the HTML receipts as
// Chromium prints them (PDFs and pictures in test-output/print/), and, inside
// the "host" (the page bridged to the command driver), direct printing to
// the private CUPS queues, the printer list, the test print and sharing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchChromium, tempDir, useDriverBridge } from './frame-support.js';
import { capturedJobs, openPrintPage, printShots, servePrintPage } from './print-support.js';

let site;
let browser;
let driver;
let host; // the page inside the "desktop host"
let linkLog;

before(async () => {
  site = await servePrintPage();
  browser = await launchChromium();
  const { startDriver } = await import('../ui/core/testing/driver.js');
  linkLog = path.join(tempDir('links'), 'links.txt');
  driver = startDriver({ env: { TILLVANE_LINK_LOG: linkLog } });
  const context = await browser.newContext();
  await useDriverBridge(context, driver.invoke);
  host = await openPrintPage(context, site.url);
  fs.mkdirSync(printShots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await driver?.stop();
  await site?.close();
});

// What printHtml writes into its frame, with the frame's print window
// replaced by one that reports "afterprint" at once.
async function printedDocument(page, kind, options = {}) {
  return page.evaluate(
    async ({ kind, options }) => {
      const { print, invoice, reportpage, receipt, fixtures, format, useShop } = window.printing;
      const shop = useShop({ ...fixtures.settings, ...options.settings });
      let written = null;
      const watch = new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node.tagName !== 'IFRAME') continue;
            node.contentWindow.print = () => {
              written = `<!doctype html>${node.contentDocument.documentElement.outerHTML}`;
              node.contentWindow.dispatchEvent(new Event('afterprint'));
            };
          }
        }
      });
      watch.observe(document.body, { childList: true });
      const bill = options.items ? fixtures.longBill(options.items) : fixtures.gstBill(options.bill);
      let html;
      if (kind === 'invoice') html = invoice.invoiceHtml(bill, shop.business, shop.settings, shop.format, null);
      else if (kind === 'report') {
        const columns = Array.from({ length: options.columns }, (_, i) => ({ key: `k${i}`, label: `Column ${i + 1}`, type: i ? 'money' : 'text' }));
        const rows = Array.from({ length: 30 }, (_, r) => Object.fromEntries(columns.map((c, i) => [c.key, i ? String(r * 1000 + i) : `Row ${r + 1}`])));
        const report = { title: 'Sales by product', dated: true, from: '2026-12-01', to: '2026-12-26', columns, rows, totals: { k1: '99999' } };
        html = reportpage.reportHtml(report, shop.business, format.makeFormat(shop.business, shop.settings));
      } else {
        const lines = receipt.receiptLines(bill, shop.business, shop.settings, shop.format, false);
        html = print.receiptHtml(lines, options.paper, null);
      }
      await print.printHtml(html, options.copies ?? 1);
      watch.disconnect();
      return written;
    },
    { kind, options },
  );
}

// Chromium's own PDF of a printed document: its pages and page size.
async function pdfOf(html, name) {
  const page = await browser.newPage();
  try {
    await page.setContent(html);
    await page.evaluate(() => document.fonts.ready);
    const file = path.join(printShots, `${name}.pdf`);
    await page.pdf({ path: file, preferCSSPageSize: true });
    const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
    const size = /Page size:\s+([\d.]+) x ([\d.]+) pts/.exec(info);
    return { pages: Number(/Pages:\s+(\d+)/.exec(info)[1]), width: Math.round(Number(size[1])), height: Math.round(Number(size[2])) };
  } finally {
    await page.close();
  }
}

const A4 = { width: 595, height: 842 };

describe('the print window', () => {
  test('writes one document: character set, escaped title, the style, the body once per copy', async () => {
    await host.evaluate(() => { document.title = 'Bills & <more> | Shop'; });
    const html = await printedDocument(host, 'receipt', { paper: '58mm', copies: 3 });
    const page = await browser.newPage();
    try {
      await page.setContent(html);
      const doc = await page.evaluate(() => ({
        charset: document.querySelector('head > meta[charset]')?.getAttribute('charset'),
        title: document.title,
        style: document.head.querySelector('style')?.textContent.startsWith('@page{size:58mm auto'),
        breaks: document.querySelectorAll('body > div[style="break-before:page"]').length,
        totals: [...document.querySelectorAll('div.p')].filter((d) => d.textContent.startsWith('TOTAL')).length,
      }));
      assert.deepEqual(doc, { charset: 'utf-8', title: 'Bills & <more> | Shop', style: true, breaks: 2, totals: 3 });
    } finally {
      await page.close();
    }
  });

  test('the frame is hidden and goes 500 ms after "afterprint", or 60.5 s after the print without one', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      const t0 = new Date('2026-12-26T10:00:00Z');
      await page.clock.install({ time: t0 });
      await page.goto(`${site.url}/index.html`);
      await page.waitForFunction(() => Boolean(window.printing));
      // From here time moves only when the test moves it.
      await page.clock.pauseAt(new Date(t0.getTime() + 60000));
      const start = () =>
        page.evaluate(() => {
          window.done = false;
          window.printCalls = 0;
          const watch = new MutationObserver((records) => {
            for (const r of records) for (const n of r.addedNodes) if (n.tagName === 'IFRAME') n.contentWindow.print = () => (window.printCalls += 1);
          });
          watch.observe(document.body, { childList: true });
          window.printing.print.printHtml('<style>p{}</style><p>x</p>').then(() => (window.done = true));
        });
      const frame = () =>
        page.evaluate(() => {
          const f = document.querySelector('iframe');
          return f && { style: f.getAttribute('style'), hidden: f.getAttribute('aria-hidden'), done: window.done, prints: window.printCalls };
        });

      await start();
      await page.waitForFunction(() => window.printCalls === 1, null, { polling: 50 });
      assert.deepEqual(await frame(), { style: 'position:fixed;right:0;bottom:0;width:0;height:0;border:0', hidden: 'true', done: false, prints: 1 });
      await page.evaluate(() => document.querySelector('iframe').contentWindow.dispatchEvent(new Event('afterprint')));
      await page.clock.runFor(499);
      assert.equal((await frame())?.done, false);
      await page.clock.runFor(1);
      assert.equal(await frame(), null);
      assert.equal(await page.evaluate(() => window.done), true);
      // A second "afterprint" or the old timer does nothing more.
      await page.clock.runFor(61000);

      await start();
      await page.waitForFunction(() => window.printCalls === 1, null, { polling: 50 });
      await page.clock.runFor(60499);
      assert.equal((await frame())?.done, false);
      await page.clock.runFor(1);
      assert.equal(await frame(), null);
      assert.equal(await page.evaluate(() => window.done), true);
    } finally {
      await context.close();
    }
  });
});

describe('the printed pages', () => {
  test('the A4 invoice: portrait A4, a long bill on several pages, three copies on three', async () => {
    const long = await pdfOf(await printedDocument(host, 'invoice', { items: 60 }), 'invoice-60-items');
    assert.deepEqual({ width: long.width, height: long.height }, A4);
    assert.ok(long.pages >= 2, `60 items on ${long.pages} pages`);
    const copies = await pdfOf(await printedDocument(host, 'invoice', { copies: 3 }), 'invoice-3-copies');
    assert.equal(copies.pages, 3);
  });

  test('the report page: 8 columns on landscape A4, 7 on portrait', async () => {
    const wide = await pdfOf(await printedDocument(host, 'report', { columns: 8 }), 'report-8-columns');
    assert.deepEqual({ width: wide.width, height: wide.height }, { width: A4.height, height: A4.width });
    const narrow = await pdfOf(await printedDocument(host, 'report', { columns: 7 }), 'report-7-columns');
    assert.deepEqual({ width: narrow.width, height: narrow.height }, A4);
  });

  test('HTML receipts on 58 and 80 mm: amounts on one line, nothing wider than the paper', async () => {
    const longName = 'Extra long product name that has to wrap over several lines of the narrow roll';
    for (const paper of ['58mm', '80mm']) {
      const html = await printedDocument(host, 'receipt', {
        paper,
        bill: { grand_total: '1234567.89', items: [{ product_name: longName, quantity: '1234.500', unit: 'dozen', rate: '99999.99000', gst_rate: '28.00', gross_amount: '123456789.99' }] },
      });
      const page = await browser.newPage({ viewport: { width: 400, height: 800 } });
      try {
        await page.setContent(html);
        await page.evaluate(() => document.fonts.ready);
        const check = await page.evaluate(() => {
          const body = document.body.getBoundingClientRect();
          const amounts = [...document.querySelectorAll('.p span:last-child')];
          return {
            width: body.width,
            // The lines of each amount's text (the span itself is stretched to its row).
            wrapped: amounts.filter((s) => {
              const range = document.createRange();
              range.selectNodeContents(s);
              return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size !== 1;
            }).map((s) => s.textContent),
            over: [...document.body.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > body.right + 0.5).map((e) => e.textContent.slice(0, 30)),
            scroll: document.body.scrollWidth <= document.body.clientWidth,
          };
        });
        assert.equal(Math.round(check.width), Math.round((Number.parseInt(paper, 10) * 96) / 25.4));
        assert.deepEqual(check.wrapped, [], paper);
        assert.deepEqual(check.over, [], paper);
        assert.equal(check.scroll, true);
        await page.screenshot({ path: path.join(printShots, `receipt-html-${paper}.png`), fullPage: true });
      } finally {
        await page.close();
      }
    }
  });
});

// Jobs of the private CUPS with this title, once `count` of them are there.
async function jobsTitled(title, count) {
  const until = Date.now() + 30000;
  for (;;) {
    const jobs = capturedJobs().filter((job) => job.title === title);
    if (jobs.length >= count) return jobs;
    if (Date.now() > until) throw new Error(`${jobs.length} of ${count} jobs titled ${title} arrived`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('inside the host, on the private CUPS', () => {
  const run = Date.now().toString(36).toUpperCase();

  test('direct on 80 mm with three copies: three jobs of the exact receipt bytes, titled by the bill', async () => {
    const expected = await host.evaluate(async (number) => {
      const { print, receipt, escpos, bridge, fixtures, useShop } = window.printing;
      const shop = useShop({ ...fixtures.settings, printer_format: '80mm', print_copies: 3 });
      print.savePrinterChoice({ mode: 'direct', printer: 'Tillvane_Receipts' });
      const bill = fixtures.gstBill({ invoice_number: number });
      await print.printBill(bill);
      const lines = receipt.receiptLines(bill, shop.business, shop.settings, shop.format, false);
      return bridge.toBase64(await escpos.receiptBytes(lines, '80mm', null));
    }, `SGS-${run}`);
    const jobs = await jobsTitled(`Bill SGS-${run}`, 3);
    assert.equal(jobs.length, 3);
    for (const job of jobs) {
      assert.equal(job.queue, 'Tillvane_Receipts');
      assert.ok(job.data.equals(Buffer.from(expected, 'base64')));
    }
    assert.equal(jobs[0].data.subarray(2, 4).toString('latin1'), '\x1bE');
  });

  test('the printer list, a queue that is missing, and two test prints', async () => {
    const answer = await host.evaluate(async () => {
      const { print, fixtures, useShop } = window.printing;
      const listed = await print.listPrinters();
      useShop({ ...fixtures.settings, print_copies: 2 });
      print.savePrinterChoice({ mode: 'direct', printer: 'No_Such_Queue' });
      const missing = await print.printBill(fixtures.gstBill()).then(() => 'printed', (e) => e);
      print.savePrinterChoice({ mode: 'direct', printer: 'Tillvane_Receipts' });
      await print.printTestBill();
      return { listed, missing };
    });
    assert.deepEqual(answer.listed, (process.env.TILLVANE_CUPS_QUEUES ?? '').split(' '));
    assert.equal(answer.missing, 'The printer "No_Such_Queue" was not found.');
    const jobs = await jobsTitled('Bill TEST PRINT', 2);
    assert.equal(jobs.length, 2);
    for (const job of jobs) {
      const text = job.data.toString('latin1');
      assert.match(text, /Bill: TEST PRINT\n/);
      assert.match(text, / {2}2 Piece x 10\.00 {10}20\.00\n/);
    }
  });

  test('sharing opens the exact chat link through the host', async () => {
    await host.evaluate(async () => {
      const { share, fixtures, useShop } = window.printing;
      const shop = useShop();
      await share.shareBill(shop, fixtures.gstBill());
    });
    const message =
      'Sharma General Store\nBill SGS-00042, 26/12/2026\n' +
      'Basmati Rice 5kg: 1 Piece x 450.00 = 450.00\nSunflower Oil 1L: 2 Litre x 115.00 = 230.00\nToor Dal: 0.75 Kg x 160.00 = 120.00\n' +
      'Total: ₹806.00';
    const until = Date.now() + 10000;
    while (!fs.existsSync(linkLog) && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
    assert.equal(fs.readFileSync(linkLog, 'utf8'), `https://wa.me/919812345678?text=${encodeURIComponent(message)}\n`);
  });
});
