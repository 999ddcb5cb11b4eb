// The bill view in the real window under Xvfb, against the account server
// and the private CUPS: "Print" straight to the receipt queue (text bytes,
// and a raster picture drawn by WebKitGTK's canvas for a Devanagari item),
// "PDF" through the save dialog, and "Share" reaching the desktop's browser.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { saleData } from '../devserver/testing.js';
import { feedAndCut, receiptBytes } from '../ui/core/print/escpos.js';
import { receiptLines } from '../ui/core/print/receipt.js';
import { makeFormat } from '../ui/core/format.js';
import { readSetting } from '../ui/core/settings.js';
import { capturedJobs, rasterOf } from './print-support.js';
import { assertText } from './text-support.js';
import { Session, hostBinary, startDriver } from './webdriver.js';
import { focusWindow, hasXdotool, keysUntilGone, visibleWindows, waitForNewWindow, waitGone, windowName, xdotool } from './xdotool.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS || !process.env.TILLVANE_CAPTURE_DIR
  ? 'needs DISPLAY, a session bus and the private CUPS (scripts/with-services.sh starts them)'
  : !hasXdotool ? 'needs xdotool (scripts/deps.sh installs it)' : false;

// The captured jobs titled `title` once `count` of them are there.
async function jobsTitled(title, count, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const jobs = capturedJobs().filter((j) => j.title === title);
    if (jobs.length >= count) return jobs;
    if (Date.now() > end) throw new Error(`${jobs.length} of ${count} jobs titled ${title} reached the queue`);
    await sleep(100);
  }
}

const COPIES = 2;


describe('bills in the real window', { skip: needs }, () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-bills-host-'));
  const dataHome = path.join(tmp, 'data');
  const configHome = path.join(tmp, 'config');
  const linkLog = path.join(tmp, 'links.log');
  let server;
  let driver;
  let session;
  let token;
  let profile;
  let plain;
  const bills = {};

  const push = async (data) => {
    const id = `${String(Date.now() * 100).padStart(16, '0')}-${crypto.randomUUID().slice(0, 4)}`;
    const { body } = await server.api('sync/push', { token, body: { live: true, pending: 1, records: [{ id, type: 'sale', data }] } });
    assert.equal(body.results[0].status, 'accepted', JSON.stringify(body));
    return body.results[0].record;
  };

  // Runs in the page without waiting for it: a print dialog holds the page's script.
  const click = (label) => session.execute(
    `const b = [...document.querySelectorAll('[data-bill-view] button')].find((x) => x.textContent.trim() === arguments[0]);
     if (!b) return false;
     setTimeout(() => b.click(), 0);
     return true;`,
    [label],
  );

  async function openBill(sale) {
    await session.execute('location.hash = arguments[0]; return null;', [`#/bills/${sale.uuid}`]);
    await session.waitFor(`return document.querySelector('[data-bill-view] h1')?.textContent === ${JSON.stringify(sale.invoice_number)}`, { timeout: 15000 });
  }

  const choose = (choice) => session.execute("localStorage.setItem('printer', arguments[0]); return null;", [JSON.stringify(choice)]);

  before(async () => {
    // A stand-in browser, the default for web links in this session's folders.
    fs.mkdirSync(path.join(dataHome, 'applications'), { recursive: true });
    fs.mkdirSync(configHome, { recursive: true });
    const handler = path.join(tmp, 'browser.sh');
    fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${linkLog}'\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(dataHome, 'applications', 'tillvane-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${handler} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
    fs.writeFileSync(path.join(configHome, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=tillvane-test-browser.desktop\n' +
      'x-scheme-handler/https=tillvane-test-browser.desktop\n');

    server = await startDevserver();
    const signedIn = await server.signIn();
    token = signedIn.token;
    await server.settings(signedIn.business.uuid, { print_copies: COPIES, printer_format: '58mm' });
    profile = (await server.api('me', { token })).body;
    bills.plain = await push(saleData([{ product_name: 'Sugar', unit: 'kg', quantity: '2', rate: '48' }], {
      sold_at: '2026-02-10T05:00:00Z', customer: { uuid: null, name: 'Ravi Kumar', phone: '9812345678' }, paid_amount: '96',
    }));
    bills.hindi = await push(saleData([{ product_name: 'चाय पत्ती', quantity: '1', rate: '140' }], {
      sold_at: '2026-02-11T05:00:00Z', paid_amount: '140',
    }));

    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 30000 });
    await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 20000 });
    const fill = `
      for (const [text, value] of a[0]) {
        const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === text);
        const box = document.getElementById(label.htmlFor);
        box.focus();
        box.value = value;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }
      document.querySelector('form button[type=submit]').click();`;
    await session.evaluate(fill, [[['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]]);
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 30000 });
  });

  after(async () => {
    plain?.kill('SIGTERM');
    await session?.delete();
    await driver?.stop();
    await server?.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('direct Print sends the receipt bytes to the receipt queue, once per copy', async () => {
    await choose({ mode: 'direct', printer: 'Tillvane_Receipts' });
    await openBill(bills.plain);
    assert.equal(await click('Print'), true);
    const jobs = await jobsTitled(`Bill ${bills.plain.invoice_number}`, COPIES);
    // The bytes the page should have made, from the bill and profile the server gives.
    const bill = (await server.api(`bills/${bills.plain.uuid}`, { token })).body;
    const format = makeFormat(profile.business, profile.settings);
    const expected = Buffer.from(await receiptBytes(receiptLines(bill, profile.business, profile.settings, format, false), '58mm', null));
    for (const job of jobs) {
      assert.equal(job.queue, 'Tillvane_Receipts');
      assert.ok(job.data.equals(expected), 'the job holds the receipt bytes');
    }
    assert.equal(readSetting(profile.settings, 'print_copies'), COPIES);
  });

  test('a Devanagari item goes out as a raster picture drawn by the window', async () => {
    await choose({ mode: 'direct', printer: 'Tillvane_Receipts' });
    await openBill(bills.hindi);
    assert.equal(await click('Print'), true);
    const [job] = await jobsTitled(`Bill ${bills.hindi.invoice_number}`, 1);
    assert.deepEqual([...job.data.subarray(0, 6)], [27, 64, 29, 118, 48, 0]);
    const picture = rasterOf(job.data);
    assert.equal(picture.perRow, 384 / 8);
    assert.deepEqual(picture.tail, [...feedAndCut]);
    let bands = 0;
    for (let at = 2; job.data[at] === 29; bands += 1) at += 8 + picture.perRow * (job.data[at + 6] + 256 * job.data[at + 7]);
    assert.equal(job.data.length, 2 + 8 * bands + picture.perRow * picture.height + 7);
    const black = picture.rows.reduce((n, row) => n + row.reduce((m, b) => m + (b !== 0 ? 1 : 0), 0), 0);
    assert.ok(black > 100, 'the picture holds the receipt\'s text');
  });

  test('PDF goes through the save dialog and the file is the server\'s; a closed dialog says nothing', async () => {
    await openBill(bills.plain);
    let shown = new Set(visibleWindows());
    assert.equal(await click('PDF'), true);
    const closed = await waitForNewWindow(shown);
    await keysUntilGone(closed, ['Escape']);
    await session.waitFor("return [...document.querySelectorAll('[data-bill-view] button')].some((b) => b.textContent.trim() === 'PDF')");
    assert.deepEqual((await session.evaluate("return document.querySelectorAll('[data-action-error]').length")).resolved, 0);

    const folder = path.join(tmp, 'saved');
    fs.mkdirSync(folder);
    shown = new Set(visibleWindows());
    assert.equal(await click('PDF'), true);
    const dialog = await waitForNewWindow(shown);
    await focusWindow(dialog);
    xdotool('key', '--clearmodifiers', 'Home');
    xdotool('type', '--delay', '15', `${folder}/`);
    xdotool('key', '--clearmodifiers', 'Return');
    await waitGone(dialog);
    const name = `${bills.plain.invoice_number}.pdf`;
    const file = path.join(folder, name);
    const end = Date.now() + 10000;
    while (!fs.existsSync(file) && Date.now() < end) await sleep(100);
    const response = await fetch(`${server.url}/api/v1/bills/${bills.plain.uuid}/pdf`, { headers: { Authorization: `Bearer ${token}` } });
    assert.ok(fs.readFileSync(file).equals(Buffer.from(await response.arrayBuffer())), 'the saved file is the server\'s PDF');
    await session.waitFor("return [...document.querySelectorAll('[data-bill-view] button')].some((b) => b.textContent.trim() === 'PDF')");
    assert.deepEqual((await session.evaluate("return document.querySelectorAll('[data-action-error]').length")).resolved, 0);
  });

  test('Share opens the chat link in the desktop\'s browser', async () => {
    await openBill(bills.plain);
    assert.equal(await click('Share'), true);
    const end = Date.now() + 15000;
    while (!fs.existsSync(linkLog) && Date.now() < end) await sleep(100);
    const link = new URL(fs.readFileSync(linkLog, 'utf8').trim());
    assert.equal(`${link.origin}${link.pathname}`, 'https://wa.me/919812345678');
    assert.match(link.searchParams.get('text'), new RegExp(`Bill ${bills.plain.invoice_number}`));
  });


  test('window mode: the GTK print dialog sends a page per copy to CUPS, and the print ends with "afterprint"', async () => {
    // A view under automation never answers window.print(), so this part
    // runs in the window started plainly, found and pressed by its pixels.
    await choose({ mode: 'window', printer: '' });
    const rectOf = (selector, text) => session.execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => !arguments[1] || e.textContent.trim() === arguments[1]);
       const r = el.getBoundingClientRect();
       return { x: r.x, y: r.y, width: r.width, height: r.height };`,
      [selector, text ?? null],
    );
    await session.execute("location.hash = '#/bills'; return null;");
    await session.waitFor(`return [...document.querySelectorAll('[data-sale-row] [data-number]')].some((e) => e.textContent === ${JSON.stringify(bills.plain.invoice_number)})`, { timeout: 15000 });
    const side = await rectOf('[data-side-bar] a[href="#/bills"]');
    const row = await session.execute(
      `const r = [...document.querySelectorAll('[data-sale-row]')].find((e) => e.querySelector('[data-number]').textContent === arguments[0]).getBoundingClientRect();
       return { x: r.x, y: r.y, width: r.width, height: r.height };`,
      [bills.plain.invoice_number],
    );
    await openBill(bills.plain);
    const button = await rectOf('[data-bill-view] button', 'Print');
    const win = await session.windowRect();
    await session.delete();
    await driver.stop();
    session = null;
    driver = null;

    execFileSync(fs.existsSync('/usr/sbin/lpadmin') ? '/usr/sbin/lpadmin' : 'lpadmin', ['-d', 'Tillvane_Receipts']);
    const asked = async (test) => (await server.requests()).some(test);
    const since = Date.now();
    plain = spawn(hostBinary, [], { env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome }, stdio: 'ignore' });
    const until = async (what, check, ms = 30000) => {
      const end = Date.now() + ms;
      while (!(await check())) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(200);
      }
    };
    await until('the shop to open', () => asked((r) => r.path === '/api/v1/sync/pull' && r.at >= since));
    const id = visibleWindows().find((w) => windowName(w) === 'Tillvane');
    // Pressed, then the pointer is moved away to an empty spot, so that no
    // hover colour is left on what was pressed.
    const press = (r) => {
      xdotool('mousemove', '--window', id, String(Math.round(r.x + r.width / 2)), String(Math.round(r.y + r.height / 2)));
      xdotool('click', '1');
      xdotool('mousemove', '--window', id, String(Math.round(win.width - 20)), String(Math.round(win.height - 20)));
    };
    // Pressed again until what it leads to is seen: the page may still be
    // drawing what is to be pressed when the first press comes.
    const pressUntil = async (r, what, check) => {
      for (let tries = 0; tries < 15; tries += 1) {
        press(r);
        const end = Date.now() + 2000;
        while (Date.now() < end) {
          const seen = await check();
          if (seen) return seen;
          await sleep(100);
        }
      }
      throw new Error(`pressing did not bring ${what}`);
    };
    await pressUntil(side, 'the bill list', () => asked((r) => r.path === '/api/v1/bills' && r.at >= since));
    await pressUntil(row, 'the bill', () => asked((r) => r.path === `/api/v1/bills/${bills.plain.uuid}` && r.at >= since));

    const before = new Set(capturedJobs().map((j) => j.id));
    const known = new Set(visibleWindows());
    const dialog = await pressUntil(button, 'the print dialog', () => visibleWindows().find((w) => !known.has(w) && windowName(w)));
    assert.equal(windowName(dialog), 'Print');
    // Return prints once the dialog has found the queues and chosen one.
    await keysUntilGone(dialog, ['Return'], { tries: 10 });

    let job;
    await until('the job from the print dialog', () => (job = capturedJobs().find((j) => !before.has(j.id))), 60000);
    assert.equal(job.queue, 'Tillvane_Receipts');
    const pdfFile = path.join(tmp, 'window-job.pdf');
    fs.writeFileSync(pdfFile, job.data);
    assert.match(execFileSync('pdfinfo', [pdfFile], { encoding: 'utf8' }), new RegExp(`^Pages:\\s+${COPIES}$`, 'm'));
    for (let page = 1; page <= COPIES; page += 1) {
      const text = execFileSync('pdftotext', ['-f', String(page), '-l', String(page), pdfFile, '-'], { encoding: 'utf8' });
      assertText(text, 'Customer: Ravi Kumar 9812345678', `page ${page} is the receipt of the bill`);
    }

    // "afterprint" came: the print ended and "Print" answers again, long
    // before the 60 s that a print without it waits (a press while it runs
    // is ignored).
    const started = Date.now();
    let again = null;
    while (!again && Date.now() - started < 30000) {
      const shown = new Set(visibleWindows());
      press(button);
      again = await waitForNewWindow(shown, 2000).catch(() => null);
    }
    assert.ok(again, 'the print was still running 30 s after its job');
    await keysUntilGone(again, ['Escape']);
  });
});
