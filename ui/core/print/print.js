// Printing a bill the way this computer and the shop are set up: raw
// receipt bytes straight to a thermal printer inside the desktop host, or the
// HTML receipt or the A4 invoice through the print window. Also this
// computer's printer choice, the printer list, the test print, and the print
// window that the other print pages use.

import { invoke, isNative, toBase64 } from '../bridge.js';
import { currentShop } from '../session.js';
import { readSetting } from '../settings.js';
import { receiptBytes } from './escpos.js';
import { escapeHtml, printFontFamily } from './html.js';
import { invoiceHtml } from './invoice.js';
import { receiptLines } from './receipt.js';

export { escapeHtml, escapeLines, printFontFamily } from './html.js';

const CHOICE_KEY = 'printer';
const defaultChoice = () => ({ mode: 'window', printer: '' });

function storage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

// This computer's choice: the stored members over the defaults. A mode other
// than "direct" or a printer that is not text counts as not chosen.
export function loadPrinterChoice() {
  const choice = defaultChoice();
  let stored = null;
  try {
    stored = JSON.parse(storage()?.getItem(CHOICE_KEY) ?? '{}');
  } catch {
    return choice;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return choice;
  Object.assign(choice, stored);
  if (choice.mode !== 'direct') choice.mode = 'window';
  if (typeof choice.printer !== 'string') choice.printer = '';
  return choice;
}

export function savePrinterChoice(choice) {
  storage()?.setItem(CHOICE_KEY, JSON.stringify(choice));
}

// The host's printers, in its order; none outside the desktop host.
export function listPrinters() {
  return isNative ? invoke('printers') : Promise.resolve([]);
}

export async function printBill(sale) {
  const shop = currentShop.value;
  const { settings, business, format } = shop;
  const logo = shop.state?.logo ?? null;
  const choice = loadPrinterChoice();
  const copies = readSetting(settings, 'print_copies');
  const paper = readSetting(settings, 'printer_format');

  if (paper === 'a4') return printHtml(invoiceHtml(sale, business, settings, format, logo), copies);

  const lines = receiptLines(sale, business, settings, format, Boolean(logo));
  if (isNative && choice.mode === 'direct' && choice.printer !== '') {
    // Made once, sent once per copy, each after the host took the last.
    const bytes = await receiptBytes(lines, paper, readSetting(settings, 'show_logo') ? logo : null);
    const args = { printer: choice.printer, title: `Bill ${sale.invoice_number || sale.offline_number}`, base64: toBase64(bytes) };
    for (let copy = 0; copy < copies; copy += 1) await invoke('print_raw', args);
    return undefined;
  }
  return printHtml(receiptHtml(lines, paper, logo), copies);
}

// A sample bill of one line, on the same paths, paper and copies as a real one.
export function printTestBill() {
  const zero = '0.00';
  const sale = {
    uuid: '',
    invoice_number: 'TEST PRINT',
    offline_number: null,
    customer_name: null,
    customer_phone: null,
    notes: null,
    void_reason: null,
    voided_at: null,
    status: 'completed',
    items_count: 1,
    total_quantity: '2.000',
    gst_enabled: false,
    tax_inclusive: false,
    tax_mode: 'intra',
    subtotal: '20.00',
    taxable_amount: '20.00',
    grand_total: '20.00',
    paid_amount: '20.00',
    discount_type: 'fixed',
    discount_value: zero,
    discount_amount: zero,
    cgst_amount: zero,
    sgst_amount: zero,
    igst_amount: zero,
    tax_amount: zero,
    round_off: zero,
    due_amount: zero,
    payment_status: 'paid',
    payment_method: 'cash',
    source: 'web',
    sold_at: new Date().toISOString(),
    sale_date: currentShop.value.format.day(),
    items: [
      {
        product_uuid: null,
        hsn_code: null,
        unit: 'pcs',
        quantity: '2.000',
        rate: '10.00000',
        gst_rate: zero,
        gross_amount: '20.00',
        discount_amount: zero,
        taxable_amount: '20.00',
        cgst_amount: zero,
        sgst_amount: zero,
        igst_amount: zero,
        tax_amount: zero,
        total_amount: '20.00',
        stock_quantity: '2.000',
        product_name: 'Test item',
      },
    ],
  };
  return printBill(sale);
}

// The receipt as HTML for the print window: one style block, then the lines.
export function receiptHtml(lines, paper, logo) {
  const wide = paper === '80mm';
  const width = wide ? '80mm' : '58mm';
  // "auto" height: browsers drop the rule and use the printer's paper, which
  // is what a roll needs; a fixed height would cut a long receipt into pages.
  const style =
    '<style>' +
    `@page{size:${width} auto;margin:0}` +
    '*{box-sizing:border-box}' +
    `body{margin:0;padding:2mm ${wide ? '4mm' : '3mm'} 6mm;width:${width};${printFontFamily}font-size:${wide ? '12.5px' : '11px'};line-height:1.35;color:#000}` +
    '.c{text-align:center}' +
    '.b{font-weight:600}' +
    '.big{font-size:1.35em}' +
    '.p{display:flex;justify-content:space-between;gap:6px}' +
    '.p span:last-child{white-space:nowrap}' +
    'hr{border:0;border-top:1px dashed #000;margin:5px 0}' +
    'img{max-width:60%;max-height:22mm}' +
    '</style>';
  const flags = (line) => `${line.bold ? ' b' : ''}${line.big ? ' big' : ''}`;
  const body = lines
    .map((line) => {
      switch (line.t) {
        case 'rule':
          return '<hr>';
        case 'logo':
          // The logo's address comes from a server answer: escaped like any text.
          return logo ? `<div class="c"><img src="${escapeHtml(logo)}" alt=""></div>` : '';
        case 'text':
          return `<div class="${line.align === 'center' ? 'c' : ''}${flags(line)}">${escapeHtml(line.text)}</div>`;
        case 'pair':
          return `<div class="p${flags(line)}"><span>${escapeHtml(line.left)}</span><span>${escapeHtml(line.right)}</span></div>`;
        default:
          return '';
      }
    })
    .join('');
  return style + body;
}

export const PRINT_WAIT = 60000;
export const REMOVE_AFTER = 500;

// Prints HTML that begins with one style block in a hidden frame, the body
// once per copy with a page break between copies. Resolves once the frame is
// gone: 500 ms after the print window reports "afterprint", or after 60 s
// when it never does.
export async function printHtml(html, copies = 1) {
  const text = String(html ?? '');
  const open = text.indexOf('<style>');
  const close = open >= 0 ? text.indexOf('</style>', open) : -1;
  const style = close >= 0 ? text.slice(open, close + '</style>'.length) : '';
  const body = close >= 0 ? text.slice(close + '</style>'.length) : text;
  const count = Math.max(1, Math.trunc(Number(copies)) || 1);

  const frame = document.createElement('iframe');
  frame.setAttribute('style', 'position:fixed;right:0;bottom:0;width:0;height:0;border:0');
  frame.setAttribute('aria-hidden', 'true');
  document.body.appendChild(frame);
  const doc = frame.contentWindow.document;
  doc.open();
  doc.write(
    '<!doctype html><html><head><meta charset="utf-8">' +
      `<title>${escapeHtml(document.title)}</title>${style}</head>` +
      `<body>${Array.from({ length: count }, () => body).join('<div style="break-before:page"></div>')}</body></html>`,
  );
  doc.close();

  const pending = [...doc.images].filter((img) => !img.complete);
  await Promise.all(
    pending.map(
      (img) =>
        new Promise((done) => {
          img.addEventListener('load', done, { once: true });
          img.addEventListener('error', done, { once: true });
        }),
    ),
  );

  return new Promise((resolve, reject) => {
    const win = frame.contentWindow;
    let ended = false;
    let timer = null;
    const end = () => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      setTimeout(() => {
        frame.remove();
        resolve();
      }, REMOVE_AFTER);
    };
    win.addEventListener('afterprint', end, { once: true });
    try {
      win.focus();
      win.print();
    } catch (error) {
      ended = true;
      frame.remove();
      reject(error);
      return;
    }
    if (!ended) timer = setTimeout(end, PRINT_WAIT);
  });
}
