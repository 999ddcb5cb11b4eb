// The reports and the home figures as the account computes them, over every
// bill, product and movement of the shop. Written apart from the device's
// report engine, on the server's own decimal.js arithmetic: it is the
// reference the device's reports are compared against.

import { compare, dec, sum, units } from '../money.js';
import { view } from '../records.js';
import { writeXlsx, SHEET_TYPES } from '../spreadsheet.js';

const DAY = /^\d{4}-\d{2}-\d{2}$/;
// A real calendar day, not only its shape (2026-13-01 is none).
function isDay(text) {
  const t = Date.parse(`${text}T00:00:00Z`);
  return DAY.test(text) && !Number.isNaN(t) && new Date(t).toISOString().startsWith(text);
}
const refused = (field, message) => ({ status: 422, body: { message, errors: { [field]: [message] } } });
const given = (value) => value != null && value !== '';
const live = (records) => Object.values(records ?? {}).filter((r) => !r.deleted);
const textOrder = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
const localeOrder = (a, b) => String(a ?? '').localeCompare(String(b ?? ''));

const MOVEMENT_LABELS = {
  opening: 'Opening stock', stock_in: 'Stock in', adjustment: 'Adjustment', sale: 'Sale', sale_void: 'Bill cancelled',
};

// Whole days on the calendar, without any clock zone.
function shiftDay(day, days) {
  const [y, m, d] = day.split('-').map(Number);
  const t = new Date(Date.UTC(y, m - 1, d + days));
  return `${String(t.getUTCFullYear()).padStart(4, '0')}-${String(t.getUTCMonth() + 1).padStart(2, '0')}-${String(t.getUTCDate()).padStart(2, '0')}`;
}

const trimZeros = (text) => {
  const s = String(text ?? '');
  return s.includes('.') ? s.replace(/0+$/, '').replace(/\.$/, '') : s;
};

function makeReport(type, q, title, columns, rows, totalKeys) {
  const kinds = Object.fromEntries(columns.map(([key, , kind]) => [key, kind]));
  const totals = {};
  for (const key of totalKeys) {
    const values = rows.map((r) => r[key]);
    if (kinds[key] === 'int') totals[key] = values.reduce((n, v) => n + (Number(v) || 0), 0);
    else totals[key] = sum(values, kinds[key] === 'qty' ? 3 : 2);
  }
  return {
    type,
    title,
    from: q.from,
    to: q.to,
    dated: type !== 'stock' && type !== 'low_stock',
    columns: columns.map(([key, label, kind]) => ({ key, label, type: kind })),
    rows,
    totals,
  };
}

function chosenBills(shop, q) {
  return Object.values(shop.sales)
    .filter((s) => s.status === 'completed'
      && (!q.from || s.sale_date >= q.from)
      && (!q.to || s.sale_date <= q.to)
      && (!q.payment_status || s.payment_status === q.payment_status)
      && (!q.customer || s.customer_uuid === q.customer)
      && (!q.product || (s.items ?? []).some((i) => i.product_uuid === q.product)))
    .sort(saleOrder);
}

// Time order; equal times by day, then by key, as on the device.
const saleOrder = (a, b) => textOrder(a.sold_at, b.sold_at) || textOrder(a.sale_date, b.sale_date) || textOrder(a.uuid, b.uuid);
const movementOrder = (a, b) => textOrder(a.occurred_at, b.occurred_at) || textOrder(a.moved_on, b.moved_on) || textOrder(a.uuid, b.uuid);

const SUMS = [['bills', 'Bills', 'int'], ['subtotal', 'Subtotal', 'money'], ['discount', 'Discount', 'money'],
  ['tax', 'GST', 'money'], ['total', 'Total', 'money'], ['due', 'Due', 'money']];

function sums(bills) {
  return {
    bills: bills.length,
    subtotal: sum(bills.map((b) => b.subtotal)),
    discount: sum(bills.map((b) => b.discount_amount)),
    tax: sum(bills.map((b) => b.tax_amount)),
    total: sum(bills.map((b) => b.grand_total)),
    due: sum(bills.map((b) => b.due_amount)),
  };
}

function collect(list, keyOf) {
  const map = new Map();
  for (const x of list) {
    const key = keyOf(x);
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(x);
  }
  return map;
}

const BY_PERIOD = {
  daily: [10, 'Daily sales', ['period', 'Date', 'date']],
  monthly: [7, 'Monthly sales', ['period', 'Month', 'month']],
  yearly: [4, 'Yearly sales', ['period', 'Year', 'text']],
};

const REPORTS = {
  period(shop, type, q) {
    const [n, title, first] = BY_PERIOD[type];
    const groups = collect(chosenBills(shop, q), (b) => String(b.sale_date).slice(0, n));
    const rows = [...groups.keys()].sort(textOrder).map((period) => ({ period, ...sums(groups.get(period)) }));
    return makeReport(type, q, title, [first, ...SUMS], rows, SUMS.map(([k]) => k));
  },

  items(shop, q) {
    const groups = new Map();
    for (const bill of chosenBills(shop, q)) {
      for (const item of bill.items ?? []) {
        if (q.product && item.product_uuid !== q.product) continue;
        const key = JSON.stringify([item.product_uuid ? 'product' : 'name', item.product_uuid || item.product_name || '']);
        if (!groups.has(key)) groups.set(key, { first: item, items: [], bills: new Set() });
        const g = groups.get(key);
        g.items.push(item);
        g.bills.add(bill.uuid);
      }
    }
    const rows = [...groups.values()].map(({ first, items, bills }) => {
      const product = first.product_uuid ? shop.products[first.product_uuid] : null;
      const known = product && !product.deleted ? product : null;
      const unit = known ? known.unit : first.unit;
      return {
        name: known ? known.name : first.product_name,
        unit: Object.hasOwn(units, unit ?? '') ? units[unit] : '',
        quantity: sum(items.map((i) => i.stock_quantity), 3),
        bills: bills.size,
        taxable: sum(items.map((i) => i.taxable_amount)),
        tax: sum(items.map((i) => i.tax_amount)),
        total: sum(items.map((i) => i.total_amount)),
      };
    });
    const order = {
      low: (a, b) => compare(a.quantity, b.quantity),
      best: (a, b) => compare(b.quantity, a.quantity),
    }[q.sort] ?? ((a, b) => compare(b.total, a.total));
    rows.sort((a, b) => order(a, b) || localeOrder(a.name, b.name));
    const title = { best: 'Best-selling products', low: 'Low-selling products' }[q.sort] ?? 'Item-wise sales';
    return makeReport('items', q, title, [['name', 'Product', 'text'], ['unit', 'Unit', 'text'], ['quantity', 'Quantity sold', 'qty'],
      ['bills', 'Bills', 'int'], ['taxable', 'Before tax', 'money'], ['tax', 'GST', 'money'], ['total', 'Revenue', 'money']],
    rows, ['quantity', 'taxable', 'tax', 'total']);
  },

  customers(shop, q) {
    const groups = collect(chosenBills(shop, q), (b) => (b.customer_uuid ? JSON.stringify(b.customer_uuid) : null));
    const rows = [...groups].map(([key, bills]) => {
      const last = bills.reduce((a, b) => (b.sold_at >= a.sold_at ? b : a));
      let name = 'Walk-in customers';
      let phone = null;
      if (key !== null) {
        const found = shop.customers[last.customer_uuid];
        const customer = found && !found.deleted ? found : null;
        phone = customer?.phone ?? last.customer_phone ?? null;
        name = customer?.name || last.customer_name || phone || '';
      }
      return { name, phone, ...sums(bills), last_date: last.sale_date };
    });
    rows.sort((a, b) => compare(b.total, a.total));
    return makeReport('customers', q, 'Customer-wise sales', [['name', 'Customer', 'text'], ['phone', 'Phone', 'text'],
      ['bills', 'Bills', 'int'], ['total', 'Total spent', 'money'], ['due', 'Due', 'money'], ['last_date', 'Last bill', 'date']],
    rows, ['bills', 'total', 'due']);
  },

  gst(shop, q) {
    const groups = collect(chosenBills(shop, q).filter((b) => b.gst_enabled).flatMap((b) => b.items ?? []), (i) => String(i.gst_rate ?? ''));
    const rows = [...groups.keys()].sort(compare).map((rate) => {
      const items = groups.get(rate);
      const of = (field) => sum(items.map((i) => i[field]));
      return {
        rate: `${trimZeros(rate)}%`,
        taxable: of('taxable_amount'),
        cgst: of('cgst_amount'),
        sgst: of('sgst_amount'),
        igst: of('igst_amount'),
        tax: of('tax_amount'),
        total: of('total_amount'),
      };
    });
    return makeReport('gst', q, 'GST summary', [['rate', 'GST rate', 'text'], ['taxable', 'Taxable value', 'money'],
      ['cgst', 'CGST', 'money'], ['sgst', 'SGST', 'money'], ['igst', 'IGST', 'money'], ['tax', 'Total GST', 'money'],
      ['total', 'Total', 'money']], rows, ['taxable', 'cgst', 'sgst', 'igst', 'tax', 'total']);
  },

  sales(shop, q) {
    const rows = chosenBills(shop, q).map((b) => ({
      invoice_number: b.invoice_number || b.offline_number,
      sold_at: b.sold_at,
      customer: b.customer_name || 'Walk-in',
      phone: b.customer_phone,
      items: b.items_count,
      subtotal: b.subtotal,
      discount: b.discount_amount,
      tax: b.tax_amount,
      total: b.grand_total,
      due: b.due_amount,
      status: b.payment_status,
    }));
    return makeReport('sales', q, 'Sales', [['invoice_number', 'Bill no.', 'text'], ['sold_at', 'Date', 'datetime'],
      ['customer', 'Customer', 'text'], ['phone', 'Phone', 'text'], ['items', 'Items', 'int'], ['subtotal', 'Subtotal', 'money'],
      ['discount', 'Discount', 'money'], ['tax', 'GST', 'money'], ['total', 'Total', 'money'], ['due', 'Due', 'money'],
      ['status', 'Payment', 'status']], rows, ['items', 'subtotal', 'discount', 'tax', 'total', 'due']);
  },

  products(shop, type, q) {
    let list = live(shop.products).sort(productOrder);
    if (type === 'low_stock') {
      list = list.filter(isLow).sort((a, b) => compare(a.stock, b.stock)).sort((a, b) => localeOrder(a.name, b.name));
    }
    const rows = list.map((p) => {
      const counted = p.track_stock === true;
      const positive = counted && p.purchase_price != null && compare(p.stock, '0') > 0;
      return {
        name: p.name,
        code: p.code,
        category: p.category,
        unit: Object.hasOwn(units, p.unit ?? '') ? units[p.unit] : p.unit,
        stock: counted ? p.stock : '',
        min_stock: p.min_stock,
        selling_price: p.selling_price,
        value: positive ? dec(p.stock, 3).times(dec(p.purchase_price, 2)).toFixed(2) : '0.00',
      };
    });
    return makeReport(type, q, type === 'low_stock' ? 'Low stock' : 'Current stock', [['name', 'Product', 'text'],
      ['code', 'Code', 'text'], ['category', 'Category', 'text'], ['unit', 'Unit', 'text'], ['stock', 'In stock', 'qty'],
      ['min_stock', 'Alert level', 'qty'], ['selling_price', 'Selling price', 'money'], ['value', 'Stock value (cost)', 'money']],
    rows, ['value']);
  },

  movements(shop, type, q) {
    const kept = { stock_in: ['opening', 'stock_in'], stock_out: ['sale'], movements: Object.keys(MOVEMENT_LABELS) }[type];
    const title = { stock_in: 'Stock in', stock_out: 'Stock out', movements: 'Stock movement history' }[type];
    const rows = Object.values(shop.movements)
      .filter((m) => kept.includes(m.type)
        && (!q.from || m.moved_on >= q.from) && (!q.to || m.moved_on <= q.to)
        && (!q.product || m.product_uuid === q.product))
      .sort(movementOrder)
      .map((m) => ({
        date: m.moved_on,
        name: m.product_name,
        kind: MOVEMENT_LABELS[m.type],
        quantity: m.quantity,
        balance: m.balance_after,
        price: m.purchase_price,
        note: [m.supplier, m.notes].filter(given).join(', '),
      }));
    return makeReport(type, q, title, [['date', 'Date', 'date'], ['name', 'Product', 'text'], ['kind', 'Type', 'text'],
      ['quantity', 'Quantity', 'qty'], ['balance', 'Balance', 'qty'], ['price', 'Purchase price', 'money'],
      ['note', 'Details', 'text']], rows, []);
  },
};

// The device's product list order: names as people read them, case and
// accents aside, numbers by value; nameless products last.
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
function productOrder(a, b) {
  const x = a.name ?? '';
  const y = b.name ?? '';
  if (x === '' || y === '') return (x === '') - (y === '');
  return collator.compare(x, y);
}

const isLow = (p) => p.track_stock === true && compare(p.stock, given(p.min_stock) ? p.min_stock : '0') <= 0;

// The query read and checked; a refusal answer instead when it is wrong.
function readQuery(ctx) {
  const get = (name) => ctx.query.get(name) ?? '';
  const q = { from: get('from'), to: get('to'), product: get('product'), customer: get('customer'), payment_status: get('payment_status'), sort: get('sort') };
  if (q.from && !isDay(q.from)) return { refusal: refused('from', 'Check the dates.') };
  if (q.to && !isDay(q.to)) return { refusal: refused('to', 'Check the dates.') };
  if (q.from && q.to && q.from > q.to) return { refusal: refused('from', 'The first date must be before the last date.') };
  if (q.payment_status && !['paid', 'partial', 'unpaid'].includes(q.payment_status)) return { refusal: refused('payment_status', 'Choose a payment status.') };
  if (q.sort && !['best', 'low'].includes(q.sort)) return { refusal: refused('sort', 'Choose an order.') };
  return { q };
}

export function serverReport(shop, type, q) {
  if (type === 'stock' || type === 'low_stock') return REPORTS.products(shop, type, q);
  if (['stock_in', 'stock_out', 'movements'].includes(type)) return REPORTS.movements(shop, type, q);
  if (Object.hasOwn(BY_PERIOD, type)) return REPORTS.period(shop, type, q);
  if (type === 'items' || type === 'customers' || type === 'gst') return REPORTS[type](shop, q);
  return REPORTS.sales(shop, q);
}

export function serverDashboard(shop) {
  const today = shop.today();
  const monthStart = `${today.slice(0, 8)}01`;
  const yesterday = shiftDay(today, -1);
  const all = Object.values(shop.sales);
  const done = all.filter((s) => s.status === 'completed');
  const figure = (from, to) => {
    const bills = done.filter((s) => s.sale_date >= from && s.sale_date <= to);
    return { total: sum(bills.map((s) => s.grand_total)), bills: bills.length };
  };
  const low = live(shop.products).sort(productOrder).filter(isLow).sort((a, b) => compare(a.stock, b.stock));
  const chart = [];
  for (let back = 13; back >= 0; back -= 1) {
    const date = shiftDay(today, -back);
    chart.push({ date, ...figure(date, date) });
  }
  return {
    today: figure(today, today),
    yesterday: figure(yesterday, yesterday),
    month: figure(monthStart, today),
    all: { total: sum(done.map((s) => s.grand_total)), bills: done.length },
    due: sum(done.map((s) => s.due_amount)),
    products: live(shop.products).length,
    customers: live(shop.customers).length,
    low_stock_count: low.length,
    low_stock: low.slice(0, 6).map(view),
    recent: [...all].sort((a, b) => textOrder(b.sold_at, a.sold_at)).slice(0, 8).map(view),
    chart,
  };
}

// ---- files ----

// Cells as the device writes a report it computed: money as stored, quantities
// without trailing zeros, everything else as the screen shows it.
function cellOf(shop, value, type) {
  if (value == null || value === '') return '';
  if (type === 'money') return String(value);
  if (type === 'qty') return trimZeros(value);
  return shop.format.cell(value, type);
}

function tableOf(shop, report) {
  const rows = [report.columns.map((c) => c.label)];
  for (const row of report.rows) rows.push(report.columns.map((c) => cellOf(shop, row[c.key], c.type)));
  if (Object.keys(report.totals).length > 0) {
    rows.push(report.columns.map((c, i) => (i === 0 ? 'Total' : Object.hasOwn(report.totals, c.key) ? cellOf(shop, report.totals[c.key], c.type) : '')));
  }
  return rows;
}

function csvBytes(rows) {
  const cell = (value) => {
    let s = String(value ?? '');
    if (/^[=+\-@\t\r]/.test(s) && !/^[+-]?[0-9.,]+$/.test(s)) s = `'${s}`;
    return /[",\n\r]/.test(s) ? `"${s.split('"').join('""')}"` : s;
  };
  return Buffer.from(`\ufeff${rows.map((r) => r.map(cell).join(',')).join('\r\n')}`, 'utf8');
}

// A plain PDF of text lines, 60 to an A4 page; characters outside printable
// ASCII become "?".
export function linesPdf(lines) {
  const text = (v) => String(v ?? '').replace(/[^\x20-\x7e]/g, '?').replace(/[\\()]/g, (c) => `\\${c}`);
  const pages = [];
  for (let i = 0; i < Math.max(lines.length, 1); i += 60) pages.push(lines.slice(i, i + 60));
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>'];
  const kids = [];
  for (const page of pages) {
    const ops = ['BT', '/F1 8 Tf'];
    page.forEach((line, n) => ops.push(`1 0 0 1 28 ${806 - n * 13} Tm (${text(line)}) Tj`));
    ops.push('ET');
    const stream = ops.join('\n');
    objects.push(`<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R >>`);
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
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

function pdfBytes(shop, report, rows) {
  const period = report.dated ? [report.from, report.to].filter(Boolean).join(' to ') : shop.today();
  const widths = rows[0].map((_, c) => Math.min(24, Math.max(...rows.map((r) => String(r[c]).length))));
  const line = (r) => r.map((v, c) => String(v).slice(0, widths[c]).padEnd(widths[c])).join('  ').trimEnd();
  return linesPdf([report.title, `${shop.business?.name ?? ''}, ${period}`, '', ...rows.map(line)]);
}

const FILE_TYPES = { ...SHEET_TYPES, pdf: 'application/pdf' };

export const routes = [
  {
    method: 'GET',
    path: 'reports/:type',
    auth: true,
    handle(ctx) {
      const { q, refusal } = readQuery(ctx);
      if (refusal) return refusal;
      return { status: 200, body: serverReport(ctx.shop, ctx.params.type, q) };
    },
  },
  {
    method: 'GET',
    path: 'reports/:type/export',
    auth: true,
    async handle(ctx) {
      const { q, refusal } = readQuery(ctx);
      if (refusal) return refusal;
      const format = ctx.query.get('format') ?? '';
      if (!Object.hasOwn(FILE_TYPES, format)) return refused('format', 'Choose Excel, CSV or PDF.');
      const report = serverReport(ctx.shop, ctx.params.type, q);
      const rows = tableOf(ctx.shop, report);
      const body = format === 'csv' ? csvBytes(rows) : format === 'pdf' ? pdfBytes(ctx.shop, report, rows) : await writeXlsx(rows, 'Report');
      // Both parts of the name are checked above: a known type and a date.
      const name = `${report.type}-${q.from || ctx.shop.today()}.${format}`;
      return { status: 200, body, headers: { 'Content-Type': FILE_TYPES[format], 'Content-Disposition': `attachment; filename="${name}"` } };
    },
  },
  {
    method: 'GET',
    path: 'dashboard',
    auth: true,
    handle: (ctx) => ({ status: 200, body: serverDashboard(ctx.shop) }),
  },
];
