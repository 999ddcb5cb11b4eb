import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { inProcess, newShop, saleData } from '../testing.js';

let server;
let shop;
const bills = {};

// Five bills over three days: paid, part paid, unpaid, cancelled, and one
// of a known customer.
beforeAll(async () => {
  server = await inProcess();
  shop = await newShop(server, { invoice_prefix: 'T' });
  const sale = (name, fields) => ({ id: shop.entryId(), type: 'sale', data: saleData([{ product_name: 'Pen', quantity: '1', rate: '100' }], fields) });
  const made = [
    ['paid', { sold_at: '2026-03-01T05:00:00Z', paid_amount: '100', customer: { uuid: null, name: 'Ravi (Kumar)', phone: '98123 45678' } }],
    ['partial', { sold_at: '2026-03-02T05:00:00Z', paid_amount: '40', customer: { uuid: null, name: 'Meena', phone: '9822223333' } }],
    ['unpaid', { sold_at: '2026-03-02T09:00:00Z', paid_amount: '0' }],
    ['voided', { sold_at: '2026-03-03T05:00:00Z', paid_amount: '100' }],
    ['offline', { sold_at: '2026-03-03T06:00:00Z', paid_amount: '100', offline_number: 'OFF-AB-0001' }],
  ];
  const { results } = await shop.push(made.map(([name, fields]) => sale(name, fields)));
  made.forEach(([name], i) => { bills[name] = results[i].record; });
  await shop.push([{ id: shop.entryId(), type: 'void', data: { sale_uuid: bills.voided.uuid, reason: 'Wrong bill', voided_at: '2026-03-03T07:00:00Z' } }]);
});
afterAll(() => server.close());

const list = (query) => shop.api(`bills?${new URLSearchParams(query)}`);
const numbers = (answer) => answer.body.rows.map((r) => r.invoice_number);

describe('GET bills', () => {
  test('filters, newest first, with a summary over the completed bills', async () => {
    const n = (name) => bills[name].invoice_number;
    const cases = [
      [{}, ['offline', 'voided', 'unpaid', 'partial', 'paid']],
      [{ payment_status: 'paid' }, ['offline', 'paid']],
      [{ payment_status: 'due' }, ['unpaid', 'partial']],
      [{ status: 'void' }, ['voided']],
      [{ from: '2026-03-02', to: '2026-03-02' }, ['unpaid', 'partial']],
      [{ q: 'off-ab' }, ['offline']],
      [{ q: 'ravi (k' }, ['paid']],          // plain text: parentheses are no pattern
      [{ q: '98-123' }, ['paid']],           // phone digits
      [{ q: '98' }, []],                     // two digits are too few for a phone
      [{ customer: bills.partial.customer_uuid }, ['partial']],
      [{ customer: 'no-such-customer' }, []],
    ];
    for (const [query, names] of cases) {
      const answer = await list(query);
      expect(answer.status, JSON.stringify(query)).toBe(200);
      expect(numbers(answer), JSON.stringify(query)).toEqual(names.map(n));
    }
    const all = (await list({})).body;
    expect(all).toMatchObject({ page: 1, pages: 1, count: 5, summary: { bills: 4, total: '400.00', due: '160.00' } });
    expect(all.rows[0]).not.toHaveProperty('payments');
  });

  test('pages follow the configured size; refused filters say which', async () => {
    await server.request('/__test/config', { body: { bills_page_size: 2 } });
    try {
      const pages = [];
      for (let page = 1; page <= 4; page += 1) pages.push((await list({ page })).body);
      expect(pages.map((p) => p.rows.length)).toEqual([2, 2, 1, 0]);
      expect(pages.map((p) => p.pages)).toEqual([3, 3, 3, 3]);
      expect(new Set(pages.flatMap((p) => p.rows.map((r) => r.uuid))).size).toBe(5);
    } finally {
      await server.request('/__test/config', { body: { bills_page_size: 20 } });
    }
    for (const query of [{ from: '3/1/2026' }, { status: 'paid' }, { payment_status: 'unpaid' }, { page: '0' }, { page: 'x' }]) {
      const answer = await list(query);
      expect(answer.status, JSON.stringify(query)).toBe(422);
      expect(Object.keys(answer.body.errors)).toEqual([Object.keys(query)[0]]);
    }
    expect((await server.request('/api/v1/bills')).status).toBe(401);
  });
});

describe('GET bills/{uuid}/pdf', () => {
  test('a one-page PDF named after the bill; 404 for an unknown bill', async () => {
    const response = await fetch(`${server.url}/api/v1/bills/${bills.partial.uuid}/pdf`, { headers: { Authorization: `Bearer ${shop.token}` } });
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('application/pdf');
    expect(response.headers.get('content-disposition')).toBe(`attachment; filename="${bills.partial.invoice_number}.pdf"`);
    const bytes = Buffer.from(await response.arrayBuffer());
    expect(bytes.subarray(0, 8).toString('latin1')).toBe('%PDF-1.4');
    // A real PDF: poppler reads it, one page, with the bill's number on it.
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'bill-pdf-')), 'bill.pdf');
    fs.writeFileSync(file, bytes);
    expect(execFileSync('pdfinfo', [file], { encoding: 'utf8' })).toMatch(/^Pages:\s+1$/m);
    const text = execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });
    expect(text).toContain(`Bill ${bills.partial.invoice_number}`);
    expect(text).toContain('Meena');
    fs.rmSync(path.dirname(file), { recursive: true, force: true });

    const unknown = await shop.api('bills/no-such-bill/pdf');
    expect(unknown.status).toBe(404);
  });
});
