// The receipt model: one bill as an ordered list of receipt lines, shared by
// the printer bytes and the HTML receipt, and its layout in fixed-width
// character rows for 58 mm and 80 mm paper.
//
// A receipt line is { t: 'logo' } | { t: 'rule' }
//   | { t: 'text', text, align?: 'center', bold?, big? }
//   | { t: 'pair', left, right, bold?, big? }
// and a laid-out row is { text, bold, big }.

import { compareDecimals, trimDecimal, unitLabels } from '../decimal.js';
import { readSetting } from '../settings.js';

// Characters per row by paper; a big row has half as many cells.
export const paperColumns = Object.freeze({ '58mm': 32, '80mm': 48 });

export function columnsFor(paper) {
  return paper === '80mm' ? paperColumns['80mm'] : paperColumns['58mm'];
}

const textOf = (value) => (value == null ? '' : String(value));
const positive = (value) => compareDecimals(value ?? '0', '0') === 1;

function unitLabel(unit) {
  return Object.hasOwn(unitLabels, unit ?? '') ? unitLabels[unit] : textOf(unit);
}

export function receiptLines(sale, business, settings, format, hasLogo) {
  const lines = [];
  const on = (key) => readSetting(settings, key, business) === true;
  const read = (key) => textOf(readSetting(settings, key, business));
  const money = (value) => format.money(value ?? '0');

  // The whole text trimmed, then one centred line per piece; the pieces keep
  // their own inner spaces.
  const centred = (text, flags = {}) => {
    const whole = textOf(text).trim();
    if (whole === '') return;
    for (const piece of whole.split(/\r?\n/)) lines.push({ t: 'text', text: piece, align: 'center', ...flags });
  };
  const plain = (text, flags = {}) => lines.push({ t: 'text', text, ...flags });
  const pair = (left, right, flags = {}) => lines.push({ t: 'pair', left, right, ...flags });
  const rule = () => lines.push({ t: 'rule' });

  if (on('show_logo') && hasLogo) lines.push({ t: 'logo' });
  centred(business?.name, { bold: true, big: true });
  centred(read('print_address'));
  const phone = read('print_phone').trim();
  if (phone !== '') centred(`Ph: ${phone}`);
  centred(read('print_email'));
  const gstin = textOf(business?.gstin).trim();
  if (on('show_gst') && gstin !== '') centred(`GSTIN: ${gstin}`);
  centred(read('invoice_header'));
  rule();

  if (sale.status === 'void') {
    centred('*** CANCELLED ***', { bold: true });
    centred(sale.void_reason);
  }
  const invoice = textOf(sale.invoice_number);
  const offline = textOf(sale.offline_number);
  plain(`Bill: ${invoice || offline}`, { bold: true });
  if (invoice && offline) plain(`Offline no: ${offline}`);
  plain(format.date(sale.sold_at, true));
  const customer = [textOf(sale.customer_name), textOf(sale.customer_phone)].filter((s) => s !== '');
  if (on('show_customer') && customer.length > 0) plain(['Customer:', ...customer].join(' '));
  rule();

  const taxDetails = sale.gst_enabled === true && on('show_tax_details');
  for (const item of sale.items ?? []) {
    plain(textOf(item.product_name));
    let left = `  ${trimDecimal(item.quantity)} ${unitLabel(item.unit)} x ${format.rate(item.rate)}`;
    if (taxDetails) left += ` GST ${trimDecimal(item.gst_rate)}%`;
    pair(left, money(item.gross_amount));
  }
  rule();

  pair(sale.tax_inclusive === true ? 'Subtotal (incl. GST)' : 'Subtotal', money(sale.subtotal));
  if (on('show_discount') && positive(sale.discount_amount)) {
    const percent = sale.discount_type === 'percent' ? ` (${trimDecimal(sale.discount_value)}%)` : '';
    pair(`Discount${percent}`, `-${money(sale.discount_amount)}`);
  }
  if (sale.gst_enabled === true) {
    if (sale.tax_mode === 'inter') pair('IGST', money(sale.igst_amount));
    else {
      pair('CGST', money(sale.cgst_amount));
      pair('SGST', money(sale.sgst_amount));
    }
  }
  if (compareDecimals(sale.round_off ?? '0', '0') !== 0) pair('Round off', money(sale.round_off));
  pair('TOTAL', format.money(sale.grand_total ?? '0', true), { bold: true, big: true });
  pair(`Paid (${textOf(sale.payment_method).toUpperCase()})`, money(sale.paid_amount));
  if (positive(sale.due_amount)) pair('Balance due', money(sale.due_amount), { bold: true });

  if (on('show_footer')) {
    rule();
    centred(read('thank_you_message'));
    centred(read('invoice_footer'));
    centred(read('invoice_terms'));
  }
  return lines;
}

// Word wrap into rows of at most `width` UTF-16 units. The text's leading
// white space indents only a row that a word begins while the row is empty
// and fits with it; pieces of a cut word start at the left edge.
export function wrapText(text, width) {
  if (!Number.isInteger(width) || width < 1) throw new RangeError(`A row must be at least 1 character wide, not ${width}.`);
  const whole = textOf(text);
  const indent = /^\s*/.exec(whole)[0];
  const trimmed = whole.trim();
  const words = trimmed === '' ? [''] : trimmed.split(/\s+/);
  const rows = [];
  let row = '';
  for (let word of words) {
    while (word.length > width) {
      if (row !== '') {
        rows.push(row);
        row = '';
      }
      rows.push(word.slice(0, width));
      word = word.slice(width);
    }
    const candidate = row !== '' ? `${row} ${word}` : indent + word;
    if (candidate.length <= width) row = candidate;
    else {
      if (row !== '') rows.push(row);
      row = word;
    }
  }
  if (row !== '') rows.push(row);
  return rows;
}

export function layoutReceipt(lines, width) {
  const rows = [];
  for (const line of lines) {
    if (line.t === 'rule') {
      rows.push({ text: '-'.repeat(width), bold: false, big: false });
      continue;
    }
    if (line.t !== 'text' && line.t !== 'pair') continue;
    const bold = line.bold === true;
    const big = line.big === true;
    const w = big ? Math.floor(width / 2) : width;
    const add = (text) => rows.push({ text, bold, big });
    if (line.t === 'text') {
      for (const row of wrapText(line.text, w)) {
        add(line.align === 'center' ? ' '.repeat(Math.floor((w - row.length) / 2)) + row : row);
      }
      continue;
    }
    const left = textOf(line.left);
    const right = textOf(line.right);
    if (left.length + right.length + 1 <= w) add(left + ' '.repeat(w - left.length - right.length) + right);
    else {
      for (const row of wrapText(left, w)) add(row);
      add(right.padStart(w));
    }
  }
  return rows;
}
