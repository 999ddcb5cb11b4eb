// The Bills screen's endpoints: the filtered, paged bill list with its
// summary, and a bill's PDF. (One bill with its payments and history is
// GET bills/{uuid} among the core endpoints.)

import { sumDecimals } from '../../ui/core/decimal.js';
import { phoneKey } from '../../ui/core/sale.js';
import { view } from '../records.js';

export const DEFAULT_BILLS_PAGE = 20;

const DAY = /^\d{4}-\d{2}-\d{2}$/;
const PHONE_LIKE = /^[\d+\-\s()]+$/;
const refused = (field, message) => ({ status: 422, body: { message, errors: { [field]: [message] } } });
const lower = (value) => (value == null ? '' : String(value).toLowerCase());

// The same reading of a search as the device's: plain text in the numbers
// and the name, and phone digits (3 or more) for a text that looks like a
// phone number.
function searchTest(q) {
  const text = q.trim().toLowerCase();
  if (text === '') return () => true;
  const digits = PHONE_LIKE.test(text) ? phoneKey(text) : null;
  return (sale) => [sale.invoice_number, sale.offline_number, sale.customer_name].some((v) => lower(v).includes(text))
    || (digits != null && digits.length >= 3 && (phoneKey(sale.customer_phone) ?? '').includes(digits));
}

function statusTest(status, paymentStatus) {
  if (status === 'void') return (sale) => sale.status === 'void';
  if (paymentStatus === 'paid') return (sale) => sale.status === 'completed' && sale.payment_status === 'paid';
  if (paymentStatus === 'due') return (sale) => sale.status === 'completed' && sale.payment_status !== 'paid';
  return () => true;
}

const newestFirst = (a, b) => (a.sold_at < b.sold_at ? 1 : a.sold_at > b.sold_at ? -1 : a.uuid < b.uuid ? -1 : 1);

function listBills(ctx) {
  const q = ctx.query.get('q') ?? '';
  const from = ctx.query.get('from') ?? '';
  const to = ctx.query.get('to') ?? '';
  const customer = ctx.query.get('customer') ?? '';
  const status = ctx.query.get('status') ?? '';
  const paymentStatus = ctx.query.get('payment_status') ?? '';
  const pageText = ctx.query.get('page') ?? '1';
  if (from && !DAY.test(from)) return refused('from', 'Check the dates.');
  if (to && !DAY.test(to)) return refused('to', 'Check the dates.');
  if (status && status !== 'void') return refused('status', 'Choose which bills to show.');
  if (paymentStatus && !['paid', 'due'].includes(paymentStatus)) return refused('payment_status', 'Choose which bills to show.');
  if (!/^\d{1,6}$/.test(pageText) || Number(pageText) < 1) return refused('page', 'The page is not valid.');

  const size = ctx.options.billsPageSize ?? DEFAULT_BILLS_PAGE;
  const page = Number(pageText);
  const search = searchTest(q);
  const byStatus = statusTest(status, paymentStatus);
  const found = Object.values(ctx.shop.sales)
    .filter((sale) => search(sale)
      && (!from || sale.sale_date >= from)
      && (!to || sale.sale_date <= to)
      && (!customer || sale.customer_uuid === customer)
      && byStatus(sale))
    .sort(newestFirst);
  const completed = found.filter((sale) => sale.status === 'completed');
  return {
    status: 200,
    body: {
      rows: found.slice((page - 1) * size, page * size).map(view),
      page,
      pages: Math.max(1, Math.ceil(found.length / size)),
      count: found.length,
      summary: {
        bills: completed.length,
        total: sumDecimals(completed.map((s) => s.grand_total), 2),
        due: sumDecimals(completed.map((s) => s.due_amount), 2),
      },
    },
  };
}

// ---- the PDF: one A4 page of plain text, built by hand ----

// PDF strings hold bytes; anything outside printable ASCII becomes "?".
const pdfText = (value) => String(value ?? '')
  .replace(/[^\x20-\x7e]/g, '?')
  .replace(/[\\()]/g, (c) => `\\${c}`);

export function billPdf(shop, sale) {
  const money = (value) => shop.format.money(value ?? '0', false);
  const lines = [
    [20, shop.business?.name ?? ''],
    [14, `Bill ${sale.invoice_number ?? sale.offline_number ?? ''}`],
    [11, `Date: ${shop.format.date(sale.sold_at, true)}`],
    [11, `Customer: ${sale.customer_name || sale.customer_phone || 'Walk-in'}`],
    [11, ''],
    ...(sale.items ?? []).map((item) => [11, `${item.product_name}  ${item.quantity} x ${money(item.rate)} = ${money(item.gross_amount)}`]),
    [11, ''],
    [12, `Total: ${shop.business?.currency ?? ''} ${money(sale.grand_total)}`],
    [11, `Paid: ${money(sale.paid_amount)}  Balance due: ${money(sale.due_amount)}`],
    ...(sale.status === 'void' ? [[12, 'CANCELLED']] : []),
  ];
  let y = 800;
  const ops = ['BT'];
  for (const [size, text] of lines) {
    ops.push(`/F1 ${size} Tf 1 0 0 1 56 ${y} Tm (${pdfText(text)}) Tj`);
    y -= size + 8;
  }
  ops.push('ET');
  const stream = ops.join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// A bill number as a file name: letters, digits, ".", "_" and "-" only, so
// that no number can reach outside the header's quotes or name a folder.
export function pdfName(sale) {
  const number = String(sale.invoice_number || sale.offline_number || sale.uuid);
  return `${number.replace(/[^A-Za-z0-9._-]/g, '-')}.pdf`;
}

export const routes = [
  {
    method: 'GET',
    path: 'bills',
    auth: true,
    handle: listBills,
  },
  {
    method: 'GET',
    path: 'bills/:uuid/pdf',
    auth: true,
    handle(ctx) {
      const sale = Object.hasOwn(ctx.shop.sales, ctx.params.uuid) ? ctx.shop.sales[ctx.params.uuid] : null;
      if (!sale) return { status: 404, body: { message: 'This bill was not found.' } };
      return {
        status: 200,
        body: billPdf(ctx.shop, sale),
        headers: { 'Content-Type': 'application/pdf', 'Content-Disposition': `attachment; filename="${pdfName(sale)}"` },
      };
    },
  },
];
