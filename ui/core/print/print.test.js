import { Window } from 'happy-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeFormat } from '../format.js';
import { currentShop } from '../session.js';
import { business, gstBill, settings } from './receipt.fixture.js';

// The host as the page sees it: whether it is there, and what print_raw does.
const host = vi.hoisted(() => ({ native: false, calls: [], answer: null }));
vi.mock('../bridge.js', async (real) => ({
  ...(await real()),
  get isNative() {
    return host.native;
  },
  invoke(name, args) {
    host.calls.push({ name, args });
    return host.answer(name, args, host.calls.length);
  },
}));

const { escapeHtml, escapeLines, listPrinters, loadPrinterChoice, printBill, printTestBill, receiptHtml, savePrinterChoice } = await import('./print.js');
const { receiptBytes } = await import('./escpos.js');
const { receiptLines } = await import('./receipt.js');
const { toBase64 } = await import('../bridge.js');

// Web storage and a print window that records what it was given and
// reports "afterprint" at once.
const stored = new Map();
const printed = [];
function fakePage() {
  globalThis.localStorage = {
    getItem: (k) => (stored.has(k) ? stored.get(k) : null),
    setItem: (k, v) => stored.set(k, String(v)),
    removeItem: (k) => stored.delete(k),
  };
  globalThis.document = {
    title: 'Bills | Shop',
    body: { appendChild() {} },
    createElement() {
      const listeners = {};
      const doc = { images: [], open() {}, close() {}, write: (html) => printed.push(html) };
      return {
        setAttribute() {},
        remove() {},
        contentWindow: {
          document: doc,
          addEventListener: (type, fn) => (listeners[type] = fn),
          focus() {},
          print: () => listeners.afterprint?.(),
        },
      };
    },
  };
}

const parse = (html) => {
  const window = new Window();
  window.document.write(html);
  return window.document;
};

function useShop(extra = {}, logo = null) {
  const set = { ...settings, ...extra };
  currentShop.value = { settings: set, business, format: makeFormat(business, set), state: { logo } };
  return set;
}

const LOGO = 'data:image/png;base64,iVBORw0KGgo=';

beforeEach(() => {
  vi.useFakeTimers();
  stored.clear();
  printed.length = 0;
  host.calls.length = 0;
  host.native = false;
  host.answer = () => Promise.resolve(null);
  fakePage();
});

afterEach(() => {
  vi.useRealTimers();
  delete globalThis.document;
  delete globalThis.localStorage;
});

// Runs a print to its end, letting the print window's timers pass.
async function settle(promise) {
  let done = false;
  let failure = null;
  promise.then(() => (done = true), (e) => ((failure = e), (done = true)));
  for (let i = 0; i < 50 && !done; i += 1) await vi.advanceTimersByTimeAsync(500);
  if (failure !== null) throw failure;
  return done;
}

describe('the printer choice', () => {
  it.each([
    [null, { mode: 'window', printer: '' }],
    ['{}', { mode: 'window', printer: '' }],
    ['not json', { mode: 'window', printer: '' }],
    ['null', { mode: 'window', printer: '' }],
    ['[1,2]', { mode: 'window', printer: '' }],
    ['"direct"', { mode: 'window', printer: '' }],
    ['{"mode":"direct"}', { mode: 'direct', printer: '' }],
    ['{"printer":"Counter"}', { mode: 'window', printer: 'Counter' }],
    ['{"mode":"direct","printer":"Counter"}', { mode: 'direct', printer: 'Counter' }],
    ['{"mode":"fast","printer":"Counter"}', { mode: 'window', printer: 'Counter' }],
    ['{"mode":"direct","printer":7}', { mode: 'direct', printer: '' }],
  ])('%s loads as %j', (text, choice) => {
    if (text !== null) stored.set('printer', text);
    expect(loadPrinterChoice()).toEqual(choice);
  });

  it('saves the whole choice and lists no printers outside the host', async () => {
    savePrinterChoice({ mode: 'direct', printer: 'Kitchen प्रिंटर' });
    expect(JSON.parse(stored.get('printer'))).toEqual({ mode: 'direct', printer: 'Kitchen प्रिंटर' });
    expect(loadPrinterChoice()).toEqual({ mode: 'direct', printer: 'Kitchen प्रिंटर' });
    await expect(listPrinters()).resolves.toEqual([]);
    expect(host.calls).toEqual([]);
    host.native = true;
    host.answer = (name) => (name === 'printers' ? Promise.resolve(['A', 'B']) : Promise.reject('no'));
    await expect(listPrinters()).resolves.toEqual(['A', 'B']);
    host.answer = () => Promise.reject('The print system could not list the printers (error 1).');
    await expect(listPrinters()).rejects.toBe('The print system could not list the printers (error 1).');
  });
});

describe('printBill', () => {
  // native, mode, printer, paper, copies setting → the path and copies taken.
  it.each([
    [true, 'direct', 'Counter', '80mm', 3, 'raw', 3],
    [true, 'direct', 'Counter', '58mm', '2', 'raw', 2],
    [true, 'direct', 'Counter', '58mm', 9, 'raw', 5],
    [true, 'direct', 'Counter', '58mm', 0, 'raw', 1],
    [true, 'direct', 'Counter', '58mm', '', 'raw', 1],
    [true, 'direct', 'Counter', '58mm', 'two', 'raw', 1],
    [true, 'direct', 'Counter', 'a4', 2, 'invoice', 2],
    [true, 'direct', '', '80mm', 1, 'receipt', 1],
    [true, 'window', 'Counter', '80mm', 3, 'receipt', 3],
    [false, 'direct', 'Counter', '58mm', 1, 'receipt', 1],
    [false, 'direct', 'Counter', 'a4', 1, 'invoice', 1],
  ])('native %s, %s to %j on %s with copies %j: %s × %i', async (native, mode, printer, paper, copies, path, count) => {
    host.native = native;
    savePrinterChoice({ mode, printer });
    useShop({ printer_format: paper, print_copies: copies });
    await settle(printBill(gstBill()));
    if (path === 'raw') {
      expect(printed).toEqual([]);
      expect(host.calls.map((c) => c.name)).toEqual(Array(count).fill('print_raw'));
      expect(new Set(host.calls.map((c) => JSON.stringify(c.args))).size).toBe(1);
      expect(host.calls[0].args).toMatchObject({ printer, title: 'Bill SGS-00042' });
      return;
    }
    expect(host.calls).toEqual([]);
    expect(printed).toHaveLength(1);
    const doc = parse(printed[0]);
    expect(doc.querySelectorAll('div[style="break-before:page"]')).toHaveLength(count - 1);
    const table = doc.querySelectorAll('table.items');
    expect(table.length > 0).toBe(path === 'invoice');
    expect(doc.querySelectorAll('div.p').length > 0).toBe(path === 'receipt');
    expect(doc.title).toBe('Bills | Shop');
  });

  it('sends the exact receipt bytes once made, one copy after the other, and stops at the first refusal', async () => {
    host.native = true;
    savePrinterChoice({ mode: 'direct', printer: 'Counter' });
    const set = useShop({ printer_format: '80mm', print_copies: 3 });
    const order = [];
    host.answer = (name, args, n) =>
      new Promise((resolve, reject) => {
        order.push(`start ${n}`);
        setTimeout(() => {
          order.push(`end ${n}`);
          if (n === 2) reject('The printer did not accept the bill (error 5).');
          else resolve(null);
        }, 100);
      });
    const result = printBill(gstBill({ invoice_number: null, offline_number: 'OFF-B1-0003' }));
    await expect(settle(result)).rejects.toBe('The printer did not accept the bill (error 5).');
    expect(order).toEqual(['start 1', 'end 1', 'start 2', 'end 2']);
    const lines = receiptLines(gstBill(), business, set, makeFormat(business, set), false);
    const expected = toBase64(await receiptBytes(lines, '80mm', null));
    expect(host.calls[0].args).toEqual({ printer: 'Counter', title: 'Bill OFF-B1-0003', base64: expect.any(String) });
    // The bills differ only in their number: the bytes are those of the receipt.
    expect(atob(host.calls[0].args.base64)).toBe(atob(expected).replace('Bill: SGS-00042', 'Bill: OFF-B1-0003'));
  });

  it('with show_logo off keeps the logo out of the bytes and the HTML receipt', async () => {
    host.native = true;
    savePrinterChoice({ mode: 'direct', printer: 'Counter' });
    useShop({ show_logo: false }, LOGO);
    await settle(printBill(gstBill()));
    // Text mode: a logo would have forced a raster picture.
    expect([...atob(host.calls[0].args.base64).slice(0, 4)].map((c) => c.charCodeAt(0))).toEqual([27, 64, 27, 69]);

    savePrinterChoice({ mode: 'window', printer: '' });
    await settle(printBill(gstBill()));
    expect(parse(printed[0]).querySelectorAll('img')).toHaveLength(0);
    useShop({ show_logo: true }, LOGO);
    await settle(printBill(gstBill()));
    expect(parse(printed[1]).querySelector('div.c > img').getAttribute('src')).toBe(LOGO);
  });

  it('prints the sample bill through the same path, once per copy', async () => {
    host.native = true;
    savePrinterChoice({ mode: 'direct', printer: 'Counter' });
    useShop({ print_copies: 2 });
    vi.setSystemTime(new Date('2026-12-26T20:00:00.123Z'));
    await settle(printTestBill());
    expect(host.calls).toHaveLength(2);
    expect(host.calls[0].args.title).toBe('Bill TEST PRINT');
    const text = atob(host.calls[0].args.base64);
    expect(text).toContain('Bill: TEST PRINT');
    expect(text).toContain('Test item');
    expect(text).toContain('  2 Piece x 10.00');
    expect(text).toContain('27/12/2026 01:30 AM');
  });
});

describe('escaping', () => {
  it.each([
    [`<a href="x">Tom & Jerry's</a>`, '&#60;a href=&#34;x&#34;&#62;Tom &#38; Jerry&#39;s&#60;/a&#62;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    ['plain', 'plain'],
  ])('escapeHtml(%j)', (value, text) => {
    expect(escapeHtml(value)).toBe(text);
  });

  it.each([
    ['  a & b\r\nc\nd  ', 'a &#38; b<br>c<br>d'],
    [null, ''],
    ['   ', ''],
  ])('escapeLines(%j)', (value, text) => {
    expect(escapeLines(value)).toBe(text);
  });
});

describe('receiptHtml', () => {
  const lines = [
    { t: 'logo' },
    { t: 'text', text: 'Shop <One>', align: 'center', bold: true, big: true },
    { t: 'text', text: 'left' },
    { t: 'text', text: 'bold', bold: true },
    { t: 'rule' },
    { t: 'pair', left: 'TOTAL', right: '₹5.00', bold: true, big: true },
    { t: 'pair', left: 'Paid', right: '5.00' },
  ];

  it('marks up every line kind and keeps the rupee sign', () => {
    const html = receiptHtml(lines, '58mm', LOGO);
    const body = html.slice(html.indexOf('</style>') + 8);
    expect(body).toBe(
      `<div class="c"><img src="${LOGO}" alt=""></div><div class="c b big">Shop &#60;One&#62;</div><div class="">left</div>` +
        '<div class=" b">bold</div><hr><div class="p b big"><span>TOTAL</span><span>₹5.00</span></div><div class="p"><span>Paid</span><span>5.00</span></div>',
    );
    expect(receiptHtml(lines, '58mm', null)).not.toContain('<img');
  });

  it.each([
    ['58mm', '3mm', '11px'],
    ['80mm', '4mm', '12.5px'],
  ])('styles %s paper', (paper, side, size) => {
    const style = receiptHtml(lines, paper, null).match(/^<style>(.*)<\/style>/)[1];
    expect(style).toContain(`@page{size:${paper} auto;margin:0}`);
    expect(style).toContain(`body{margin:0;padding:2mm ${side} 6mm;width:${paper};font-family: 'IBM Plex Sans'`);
    expect(style).toContain(`font-size:${size};line-height:1.35;color:#000}`);
    expect(style).toContain('.p span:last-child{white-space:nowrap}');
    expect(style).toContain('img{max-width:60%;max-height:22mm}');
  });

  it('cannot be given markup through the logo address', () => {
    const evil = 'data:image/png" onerror="alert(1);base64,AAAA';
    const doc = parse(receiptHtml([{ t: 'logo' }], '58mm', evil));
    const img = doc.querySelector('img');
    expect(img.getAttribute('src')).toBe(evil);
    expect(img.hasAttribute('onerror')).toBe(false);
  });
});
