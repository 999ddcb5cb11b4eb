// The A4 invoice of one bill: one style block followed by the page, the
// shape the print window takes. Every outside text is escaped.

import { compareDecimals, formatDecimal, parseDecimal, sumDecimals, trimDecimal, unitLabels } from '../decimal.js';
import { readSetting } from '../settings.js';
import { escapeHtml, escapeLines, printFontFamily } from './html.js';

const STYLE =
  '<style>' +
  '@page{size:A4;margin:14mm}' +
  `body{margin:0;${printFontFamily}font-size:12px;color:#131a33}` +
  'table{width:100%;border-collapse:collapse}' +
  '.r{text-align:right}' +
  '.m{color:#566078}' +
  'h1{font-size:21px;margin:0 0 3px}' +
  '.top{display:flex;justify-content:space-between;gap:24px}' +
  '.items th{text-align:left;border-bottom:1.5px solid #131a33;padding:7px 6px;font-size:11px}' +
  '.items td{border-bottom:1px solid #dde2ee;padding:7px 6px;vertical-align:top}' +
  '.items th.r{text-align:right}' +
  '.sum td{padding:3px 6px}' +
  '.g td{border-top:1.5px solid #131a33;font-size:16px;font-weight:600;padding-top:8px}' +
  '.v{border:2px solid #b3261e;color:#b3261e;padding:7px 12px;font-weight:600;margin:12px 0}' +
  'tr{break-inside:avoid}' +
  '.cols{display:flex;gap:40px;margin-top:14px}' +
  '.cols>*{flex:1 1 0}' +
  '.c{text-align:center}' +
  '</style>';

const text = (value) => (value == null ? '' : String(value));
const positive = (value) => compareDecimals(value ?? '0', '0') === 1;
const unitLabel = (unit) => (Object.hasOwn(unitLabels, unit ?? '') ? unitLabels[unit] : text(unit));

export function invoiceHtml(bill, business, settings, format, logo) {
  const on = (key) => readSetting(settings, key, business) === true;
  const read = (key) => text(readSetting(settings, key, business));
  const money = (value) => escapeHtml(format.money(value ?? '0'));
  const details = bill.gst_enabled === true && on('show_tax_details');
  const inter = bill.tax_mode === 'inter';
  const items = bill.items ?? [];
  const out = [];

  // The top: the shop on the left, the bill's title and number on the right.
  let left = '';
  if (on('show_logo') && logo) left += `<img src="${escapeHtml(logo)}" alt="" style="max-height:64px;max-width:190px;margin-bottom:6px"><br>`;
  left += `<h1>${escapeHtml(business?.name)}</h1>`;
  const address = escapeLines(read('print_address'));
  const contact = [read('print_phone'), read('print_email')].filter((s) => s.trim() !== '').map(escapeHtml).join('  ');
  let muted = address;
  if (address !== '') muted += '<br>';
  muted += contact;
  if (on('show_gst') && text(business?.gstin).trim() !== '') muted += `<br>GSTIN: ${escapeHtml(business.gstin)}`;
  left += `<div class="m">${muted}</div>`;

  const invoice = text(bill.invoice_number);
  const offline = text(bill.offline_number);
  let right = `<div style="font-size:17px;font-weight:600">${bill.gst_enabled === true ? 'Tax Invoice' : 'Bill'}</div>`;
  right += `<b>No. ${escapeHtml(invoice || offline)}</b><br>${escapeHtml(format.date(bill.sold_at, true))}`;
  if (invoice && offline) right += `<br><span class="m">Offline no. ${escapeHtml(offline)}</span>`;
  out.push(`<div class="top"><div>${left}</div><div class="r">${right}</div></div>`);

  const header = read('invoice_header');
  if (header.trim() !== '') out.push(`<p class="c">${escapeLines(header)}</p>`);
  if (bill.status === 'void') out.push(`<div class="v">CANCELLED: ${escapeHtml(bill.void_reason)}</div>`);

  const name = text(bill.customer_name);
  const phone = text(bill.customer_phone);
  if (on('show_customer') && (name || phone)) {
    out.push(`<p><span class="m">Bill to</span><br><b>${escapeHtml(name || 'Customer')}</b> ${escapeHtml(phone)}</p>`);
  }

  // The items.
  const head = ['<th>#</th>', '<th>Item</th>'];
  if (details) head.push('<th>HSN</th>');
  head.push('<th class="r">Qty</th>', '<th class="r">Rate</th>');
  if (details) head.push('<th class="r">GST</th>');
  head.push('<th class="r">Amount</th>');
  const rows = items.map((item, i) => {
    const cells = [`<td>${i + 1}</td>`, `<td>${escapeHtml(item.product_name)}</td>`];
    if (details) cells.push(`<td>${escapeHtml(item.hsn_code)}</td>`);
    cells.push(`<td class="r">${escapeHtml(`${trimDecimal(item.quantity)} ${unitLabel(item.unit)}`)}</td>`);
    cells.push(`<td class="r">${escapeHtml(rateText(item.rate, format))}</td>`);
    if (details) cells.push(`<td class="r">${escapeHtml(trimDecimal(item.gst_rate))}%</td>`);
    cells.push(`<td class="r">${money(item.gross_amount)}</td>`);
    return `<tr>${cells.join('')}</tr>`;
  });
  out.push(`<table class="items" style="margin-top:14px"><thead><tr>${head.join('')}</tr></thead><tbody>${rows.join('')}</tbody></table>`);

  // The GST summary beside the totals.
  let summary = '';
  if (details) {
    const rates = [];
    const byRate = new Map();
    for (const item of items) {
      const rate = text(item.gst_rate);
      if (!byRate.has(rate)) {
        byRate.set(rate, []);
        rates.push(rate);
      }
      byRate.get(rate).push(item);
    }
    const sum = (list, key) => money(sumDecimals(list.map((item) => item[key] ?? '0')));
    const taxHeads = inter ? '<th class="r">IGST</th>' : '<th class="r">CGST</th><th class="r">SGST</th>';
    const summaryRows = rates.map((rate) => {
      const list = byRate.get(rate);
      const taxes = inter
        ? `<td class="r">${sum(list, 'igst_amount')}</td>`
        : `<td class="r">${sum(list, 'cgst_amount')}</td><td class="r">${sum(list, 'sgst_amount')}</td>`;
      return `<tr><td>${escapeHtml(trimDecimal(rate))}%</td><td class="r">${sum(list, 'taxable_amount')}</td>${taxes}</tr>`;
    });
    summary = `<table class="items"><thead><tr><th>GST</th><th class="r">Taxable</th>${taxHeads}</tr></thead><tbody>${summaryRows.join('')}</tbody></table>`;
  }

  const totals = [];
  const row = (label, amount, cls = '') => totals.push(`<tr${cls ? ` class="${cls}"` : ''}><td>${label}</td><td class="r">${amount}</td></tr>`);
  row(bill.tax_inclusive === true ? 'Subtotal (GST included)' : 'Subtotal', money(bill.subtotal));
  if (on('show_discount') && positive(bill.discount_amount)) {
    const percent = bill.discount_type === 'percent' ? ` (${escapeHtml(trimDecimal(bill.discount_value))}%)` : '';
    row(`Discount${percent}`, `-${money(bill.discount_amount)}`);
  }
  if (bill.gst_enabled === true) {
    if (inter) row('IGST', money(bill.igst_amount));
    else {
      row('CGST', money(bill.cgst_amount));
      row('SGST', money(bill.sgst_amount));
    }
  }
  if (compareDecimals(bill.round_off ?? '0', '0') !== 0) row('Round off', money(bill.round_off));
  row('Total', escapeHtml(format.money(bill.grand_total ?? '0', true)), 'g');
  row(`Paid (${escapeHtml(text(bill.payment_method).toUpperCase())})`, money(bill.paid_amount));
  if (positive(bill.due_amount)) row('Balance due', money(bill.due_amount));
  out.push(`<div class="cols"><div>${summary}</div><div><table class="sum">${totals.join('')}</table></div></div>`);

  if (on('show_footer')) {
    const terms = read('invoice_terms');
    if (terms.trim() !== '') out.push(`<p class="m" style="margin-top:26px"><b>Terms and conditions</b><br>${escapeLines(terms)}</p>`);
    const footer = read('invoice_footer');
    let thanks = escapeLines(read('thank_you_message'));
    if (footer.trim() !== '') thanks += `<br><span class="m">${escapeLines(footer)}</span>`;
    out.push(`<p class="c" style="margin-top:26px">${thanks}</p>`);
  }
  return STYLE + out.join('');
}

// A rate of whole hundredths reads as money (12.50000 as 12.50); any finer
// rate keeps its digits (12.34567).
function rateText(rate, format) {
  const exact = formatDecimal(parseDecimal(rate ?? '0', 5), 5);
  const cents = formatDecimal(parseDecimal(rate ?? '0', 2), 2);
  return compareDecimals(exact, cents) === 0 ? format.money(rate ?? '0') : trimDecimal(rate);
}
