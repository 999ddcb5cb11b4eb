import JSZip from 'jszip';
import ExcelJS from 'exceljs';
import { afterAll, beforeAll, expect, test } from 'vitest';

import { inProcess, newShop, productData, saleData } from '../testing.js';

let server;
beforeAll(async () => {
  server = await inProcess();
});
afterAll(() => server.close());

// Two registered devices of one shop that both edit the same product from
// version 1: the second edit is a conflict.
async function conflicted(shop) {
  const device = async (name) => {
    const uuid = crypto.randomUUID();
    expect((await shop.api('devices', { body: { uuid, name, platform: 'linux' } })).status).toBe(200);
    return (path, options = {}) => shop.api(path, { ...options, headers: { 'X-Device': uuid } });
  };
  const [till, laptop] = [await device('Till'), await device('Laptop')];
  const made = await shop.push([{ id: shop.entryId(), type: 'product', data: productData({ name: 'Tea', selling_price: '10' }) }]);
  const tea = made.results[0].record;
  const edit = (api, fields) => api('sync/push', {
    body: { live: false, pending: 3, records: [{ id: shop.entryId(), type: 'product', data: productData({ ...tea, ...fields, base_version: 1 }) }] },
  });
  await edit(till, { selling_price: '12' });
  await edit(laptop, { selling_price: '15', name: 'Tea leaf' });
  return tea;
}

test('the status lists open conflicts, a log line per upload and the devices; each resolution closes its conflict', async () => {
  const shop = await newShop(server);
  const tea = await conflicted(shop);
  const status = (await shop.api('sync/status')).body;
  expect(status.logs).toHaveLength(3);
  expect(status.devices.map((d) => [d.name, d.pending_count, d.last_sync_at !== null])).toEqual(
    expect.arrayContaining([['Till', 3, true], ['Laptop', 3, true]]),
  );
  expect(status.conflicts).toHaveLength(1);
  const [conflict] = status.conflicts;
  expect(conflict).toMatchObject({ device: 'Laptop', can_use_device: true });
  expect(conflict.client_data).toMatchObject({ name: 'Tea leaf', selling_price: '15' });
  expect(conflict.server_data).toMatchObject({ name: 'Tea', selling_price: '12.00' });

  const resolve = (uuid, resolution) => shop.api(`sync/conflicts/${uuid}`, { body: { resolution } });
  expect((await resolve(conflict.uuid, 'maybe')).status).toBe(422);
  expect((await resolve(crypto.randomUUID(), 'checked')).status).toBe(404);
  expect((await resolve(conflict.uuid, 'use_device')).status).toBe(200);
  expect(shop.shop.products[tea.uuid]).toMatchObject({ name: 'Tea leaf', selling_price: '15.00', version: 3 });
  // A download brings the device's version as the newest change.
  const pulled = await shop.pull();
  expect(pulled.products.find((p) => p.uuid === tea.uuid)).toMatchObject({ name: 'Tea leaf', version: 3 });
  expect((await shop.api('sync/status')).body.conflicts).toEqual([]);
  // Resolving again changes nothing.
  expect((await resolve(conflict.uuid, 'keep_server')).status).toBe(200);
  expect(shop.shop.products[tea.uuid].version).toBe(3);

  for (const resolution of ['keep_server', 'checked']) {
    const other = await newShop(server);
    const product = await conflicted(other);
    const [open] = (await other.api('sync/status')).body.conflicts;
    expect((await other.api(`sync/conflicts/${open.uuid}`, { body: { resolution } })).status).toBe(200);
    expect(other.shop.products[product.uuid]).toMatchObject({ selling_price: '12.00', version: 2 });
    expect((await other.api('sync/status')).body.conflicts).toEqual([]);
  }
});

test('the exports: a ZIP of the collections as JSON, and the bills as a workbook', async () => {
  const shop = await newShop(server);
  await shop.push([{ id: shop.entryId(), type: 'sale', data: saleData([{ product_name: 'Pen', quantity: '2', rate: '50' }]) }]);
  const get = async (path) => {
    const response = await fetch(`${server.url}/api/v1/${path}`, { headers: { Authorization: `Bearer ${shop.token}` } });
    return { response, bytes: Buffer.from(await response.arrayBuffer()) };
  };
  const zipped = await get('export/backup');
  expect(zipped.response.headers.get('content-disposition')).toBe(`attachment; filename="${shop.business.code}-backup.zip"`);
  const zip = await JSZip.loadAsync(zipped.bytes);
  expect(Object.keys(zip.files).sort()).toEqual(['business.json', 'customers.json', 'movements.json', 'products.json', 'sales.json']);
  const sales = JSON.parse(await zip.file('sales.json').async('string'));
  expect(sales.map((s) => s.grand_total)).toEqual(['100.00']);
  expect(JSON.parse(await zip.file('business.json').async('string')).business.uuid).toBe(shop.business.uuid);

  const sheet = await get('export/sales?format=xlsx');
  expect(sheet.response.headers.get('content-disposition')).toBe('attachment; filename="bills.xlsx"');
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(sheet.bytes);
  const rows = book.worksheets[0].getSheetValues().filter(Boolean).map((r) => r.slice(1));
  expect(rows[0].slice(0, 2)).toEqual(['Bill number', 'Date']);
  expect(rows[1][0]).toBe(sales[0].invoice_number);
  expect(rows[1][5]).toBe(100);
  expect((await fetch(`${server.url}/api/v1/export/backup`)).status).toBe(401);
});
