import ExcelJS from 'exceljs';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { inProcess, newShop, saleData } from '../testing.js';

let server;
let shop;
let sold;

const isoNow = (offsetDays = 0) => new Date(Date.now() + offsetDays * 86400000).toISOString().replace(/\.\d+Z$/, 'Z');

// Bills of today, of two months ago (still owing) and one cancelled; a
// product with a name a spreadsheet would run as a formula.
beforeAll(async () => {
  server = await inProcess();
  shop = await newShop(server, { invoice_prefix: 'R' });
  const sale = (fields, name = '=HYPERLINK("x")') => ({ id: shop.entryId(), type: 'sale', data: saleData([{ product_name: name, quantity: '2', rate: '10.01' }], fields) });
  const { results } = await shop.push([
    sale({ sold_at: isoNow(-1 / 86400), paid_amount: '5' }),
    sale({ sold_at: isoNow(-60), paid_amount: '0' }, 'Pen, blue'),
    sale({ sold_at: isoNow() }),
  ]);
  sold = results.map((r) => r.record);
  await shop.push([{ id: shop.entryId(), type: 'void', data: { sale_uuid: sold[2].uuid, reason: 'Wrong bill', voided_at: isoNow() } }]);
});
afterAll(() => server.close());

describe('GET reports/{type}', () => {
  test.each([
    [{ from: '2026-13-01' }, 'from', 'Check the dates.'],
    [{ from: '2026-03-02', to: '2026-03-01' }, 'from', 'The first date must be before the last date.'],
    [{ payment_status: 'due' }, 'payment_status', 'Choose a payment status.'],
    [{ sort: 'worst' }, 'sort', 'Choose an order.'],
  ])('refuses %o', async (query, field, message) => {
    const answer = await shop.api(`reports/sales?${new URLSearchParams(query)}`);
    expect(answer.status).toBe(422);
    expect(answer.body.errors[field]).toEqual([message]);
  });

  test('answers an unknown type with the sales list and a report without query with everything', async () => {
    const answer = await shop.api('reports/nothing-like-it');
    expect(answer.status).toBe(200);
    expect([answer.body.type, answer.body.from, answer.body.rows.length]).toEqual(['sales', '', 2]);
  });
});

describe('GET reports/{type}/export', () => {
  const today = () => server.data.shop(shop.business.uuid).today();

  test.each([
    ['xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
    ['csv', 'text/csv; charset=utf-8'],
    ['pdf', 'application/pdf'],
  ])('writes %s named after the type and the first date', async (format, type) => {
    const response = await fetch(`${server.url}/api/v1/reports/items/export?from=2020-01-01&to=2099-12-31&format=${format}`, {
      headers: { Authorization: `Bearer ${shop.token}` },
    });
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe(type);
    expect(response.headers.get('content-disposition')).toBe(`attachment; filename="items-2020-01-01.${format}"`);
    const bytes = Buffer.from(await response.arrayBuffer());
    if (format === 'csv') {
      expect(bytes.toString('utf8')).toBe([
        '\ufeffProduct,Unit,Quantity sold,Bills,Before tax,GST,Revenue',
        '"\'=HYPERLINK(""x"")",Piece,2,1,20.02,0.00,20.02',
        '"Pen, blue",Piece,2,1,20.02,0.00,20.02',
        'Total,,4,,40.04,0.00,40.04',
      ].join('\r\n'));
    } else if (format === 'xlsx') {
      const book = new ExcelJS.Workbook();
      await book.xlsx.load(bytes);
      const rows = [];
      book.worksheets[0].eachRow((row) => rows.push(row.values.slice(1)));
      expect(rows.map((r) => r[0])).toEqual(['Product', '=HYPERLINK("x")', 'Pen, blue', 'Total']);
    } else {
      const text = bytes.toString('latin1');
      expect(text.startsWith('%PDF-1.4\n')).toBe(true);
      expect(text.trimEnd().endsWith('%%EOF')).toBe(true);
      const xref = Number(/startxref\n(\d+)\n/.exec(text)[1]);
      expect(text.slice(xref, xref + 4)).toBe('xref');
      expect(text).toContain('(Item-wise sales)');
    }
  });

  test('names an undated report after today and refuses an unknown format', async () => {
    const stock = await fetch(`${server.url}/api/v1/reports/low_stock/export?format=csv`, { headers: { Authorization: `Bearer ${shop.token}` } });
    expect(stock.headers.get('content-disposition')).toBe(`attachment; filename="low_stock-${today()}.csv"`);
    const bad = await shop.api('reports/sales/export?format=exe');
    expect([bad.status, bad.body.errors.format]).toEqual([422, ['Choose Excel, CSV or PDF.']]);
  });
});

describe('GET dashboard', () => {
  test('counts completed bills, all sales and the balance over every bill, and lists the cancelled one among the recent', async () => {
    const answer = await shop.api('dashboard');
    expect(answer.status).toBe(200);
    const d = answer.body;
    expect(d.today).toEqual({ total: '20.02', bills: 1 });
    expect(d.all).toEqual({ total: '40.04', bills: 2 });
    expect(d.due).toBe('35.04');
    expect(d.recent.map((s) => s.uuid)).toEqual([sold[2].uuid, sold[0].uuid, sold[1].uuid]);
    expect(d.recent.every((s) => !('_seq' in s) && !('payments' in s))).toBe(true);
    expect(d.chart).toHaveLength(14);
    expect(d.chart[13]).toEqual({ date: server.data.shop(shop.business.uuid).today(), total: '20.02', bills: 1 });
  });
});
