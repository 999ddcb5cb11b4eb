import crypto from 'node:crypto';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { sumDecimals } from '../ui/core/decimal.js';
import { invoiceNumber } from './data.js';
import {
  inProcess, newShop, productData, saleData,
} from './testing.js';

let server;
beforeAll(async () => {
  server = await inProcess();
});
afterAll(() => server.close());

// A tracked product with the given stock, made through the API.
async function stocked(c, name, stock, unit = 'pcs') {
  const data = productData({ name, unit, opening_stock: stock });
  const { results } = await c.push([{ id: c.entryId(), type: 'product', data }]);
  expect(results[0].status).toBe('accepted');
  return results[0].record;
}

describe('sync/push', () => {
  test('a resent entry is answered as before and applied once, also after a dropped answer', async () => {
    const c = await newShop(server);
    const rice = await stocked(c, 'Rice', '10.000', 'kg');
    const entry = { id: c.entryId(), type: 'sale', data: saleData([{ product_uuid: rice.uuid, product_name: 'Rice', unit: 'g', quantity: '500' }]) };

    await server.request('/__test/faults', { body: { path: 'sync/push', drop_after_apply: true } });
    await expect(c.push([entry])).rejects.toThrow();
    const again = await c.push([entry]);
    const third = await c.push([entry]);
    expect(third.results[0]).toEqual(again.results[0]);
    expect(again.results[0].record.invoice_number).toBe('INV-00001');

    // The same bill under another entry id is not a second bill either.
    const other = await c.push([{ ...entry, id: c.entryId() }]);
    expect(other.results[0].record.invoice_number).toBe('INV-00001');

    expect(Object.keys(c.shop.sales)).toHaveLength(1);
    expect(c.shop.products[rice.uuid].stock).toBe('9.500');

    // An edit resent after a lost answer is neither applied again nor taken
    // for a stale edit.
    const edit = { id: c.entryId(), type: 'product', data: productData({ uuid: rice.uuid, name: 'Rice', unit: 'kg', selling_price: '60', base_version: 1 }) };
    await server.request('/__test/faults', { body: { path: 'sync/push', drop_after_apply: true } });
    await expect(c.push([edit])).rejects.toThrow();
    expect((await c.push([edit])).results[0].record).toMatchObject({ version: 2, selling_price: '60.00' });
    expect(c.shop.conflicts).toEqual([]);
    const sold = Object.values(c.shop.movements).filter((m) => m.type === 'sale');
    expect(sold.map((m) => [m.quantity, m.balance_after])).toEqual([['-0.500', '9.500']]);
  });

  test('two writes of other records under one entry id are both applied; each sent again is answered as before', async () => {
    const c = await newShop(server);
    const tea = await stocked(c, 'Tea', '10');
    const id = c.entryId();
    const bill = { id, type: 'sale', data: saleData([{ product_uuid: tea.uuid, product_name: 'Tea', quantity: '1' }]) };
    const more = { id, type: 'stock', data: { uuid: crypto.randomUUID(), product_uuid: tea.uuid, type: 'stock_in', quantity: '5' } };
    const first = await c.push([bill]);
    const second = await c.push([more]);
    expect(second.results[0].record.uuid).toBe(more.data.uuid);
    const again = await c.push([more, bill]);
    expect(again.results.map((r) => r.record.uuid)).toEqual([more.data.uuid, first.results[0].record.uuid]);
    expect(Object.keys(c.shop.sales)).toHaveLength(1);
    expect(c.shop.products[tea.uuid].stock).toBe('14.000');
  });

  test('results come back by position, with refusals in place, and refusals change nothing', async () => {
    const c = await newShop(server);
    const tea = await stocked(c, 'Tea', '2');
    const before = c.shop.seq;
    const { results } = await c.push([
      { id: c.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: 'Asha', phone: '98111 22333', base_version: 0 } },
      { id: c.entryId(), type: 'stock', data: { uuid: crypto.randomUUID(), product_uuid: tea.uuid, type: 'adjustment', quantity: '-3', moved_on: '2026-01-02' } },
      { id: c.entryId(), type: 'teleport', data: {} },
      { id: c.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: 'Other', phone: '+91 9811122333', base_version: 0 } },
    ]);
    expect(results.map((r) => r.status)).toEqual(['accepted', 'failed', 'failed', 'failed']);
    expect(results[1]).toMatchObject({
      reason: 'insufficient_stock', retry: false, message: 'Not enough stock for Tea. Available: 2 Piece.', details: { field: 'quantity' },
    });
    expect(results[3]).toMatchObject({ message: 'This phone number is already saved for Asha.', details: { field: 'phone' } });
    expect(c.shop.products[tea.uuid].stock).toBe('2.000');
    // Only the accepted customer moved the change counter.
    expect(c.shop.seq).toBe(before + 1);
  });

  test('a bill beyond the stock is refused live and kept, with a conflict, when it was made offline', async () => {
    const c = await newShop(server);
    const soap = await stocked(c, 'Soap', '5');
    const line = [{ product_uuid: soap.uuid, product_name: 'Soap', quantity: '3' }, { product_uuid: soap.uuid, product_name: 'Soap', quantity: '3' }];

    const live = await c.push([{ id: c.entryId(), type: 'sale', data: saleData(line) }], true);
    expect(live.results[0]).toMatchObject({ status: 'failed', reason: 'insufficient_stock', message: 'Not enough stock for Soap. Available: 5 Piece.' });
    expect(Object.keys(c.shop.sales)).toHaveLength(0);

    const offline = await c.push([{ id: c.entryId(), type: 'sale', data: saleData(line, { offline_number: 'OFF-AB-0001' }) }]);
    expect(offline.results[0].record).toMatchObject({ invoice_number: 'INV-00001', offline_number: 'OFF-AB-0001' });
    expect(c.shop.products[soap.uuid].stock).toBe('-1.000');
    const page = await c.pull();
    expect(page.open_conflicts).toBe(1);

    c.shop.settings.allow_negative_stock = true;
    const allowed = await c.push([{ id: c.entryId(), type: 'sale', data: saleData(line) }], true);
    expect(allowed.results[0].status).toBe('accepted');
    expect(c.shop.products[soap.uuid].stock).toBe('-7.000');
  });

  test('a live bill made under other money settings is refused as settings_changed', async () => {
    const c = await newShop(server, { round_off: true });
    const { results } = await c.push([{ id: c.entryId(), type: 'sale', data: saleData([{ product_name: 'Pen', quantity: '1' }]) }], true);
    expect(results[0]).toMatchObject({ status: 'failed', reason: 'settings_changed' });
  });

  test('bill numbers follow the shop settings in the order bills arrive, and never repeat', async () => {
    const c = await newShop(server, { invoice_prefix: 'KS', invoice_format: '{PREFIX}/{FY}/{SEQ:4}' });
    const numbers = [];
    for (const soldAt of ['2026-03-31T10:00:00Z', '2026-03-31T18:40:00Z', '2026-04-01T05:00:00Z']) {
      const { results } = await c.push([{ id: c.entryId(), type: 'sale', data: saleData([{ product_name: 'Pen', quantity: '1' }], { sold_at: soldAt }) }]);
      numbers.push([results[0].record.invoice_number, results[0].record.sale_date]);
    }
    // 18:40 UTC is already 1 April in the shop's zone: the next financial year.
    expect(numbers).toEqual([['KS/2025-26/0001', '2026-03-31'], ['KS/2026-27/0002', '2026-04-01'], ['KS/2026-27/0003', '2026-04-01']]);

    c.shop.settings.invoice_format = '{PREFIX}-{SEQ:5}';
    c.shop.next_number = 1;
    await c.push([{ id: c.entryId(), type: 'sale', data: saleData([{ product_name: 'Pen', quantity: '1' }]) }]);
    c.shop.next_number = 1;
    const { results } = await c.push([{ id: c.entryId(), type: 'sale', data: saleData([{ product_name: 'Pen', quantity: '1' }]) }]);
    expect(results[0].record.invoice_number).toBe('KS-00002');
    expect((await c.api('me')).body.settings.next_invoice).toEqual({ next_number: 3, example: 'KS-00003' });
  });

  test.each([
    ['{PREFIX}-{SEQ:5}', 7, '2026-02-03', 'INV-00007'],
    ['{PREFIX}-{YYYY}-{SEQ:4}', 12, '2026-02-03', 'INV-2026-0012'],
    ['{PREFIX}-{YY}{MM}-{SEQ:4}', 123456, '2026-02-03', 'INV-2602-123456'],
    ['{SEQ}', 42, '2026-02-03', '42'],
    ['{PREFIX}/{FY}/{SEQ:4}', 1, '2030-01-10', 'INV/2029-30/0001'],
  ])('invoice pattern %s', (format, seq, day, expected) => {
    expect(invoiceNumber({ invoice_prefix: 'INV', invoice_format: format }, seq, day)).toBe(expected);
  });

  test('bills are computed by the server: totals, customer, new products and aliases', async () => {
    const c = await newShop(server, { gst_enabled: true, tax_inclusive: false });
    const known = (await c.push([{ id: c.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: null, phone: '9000011111', base_version: 0 } }])).results[0].record;
    const sugar = await stocked(c, 'Sugar', '10', 'kg');
    const deviceCustomer = crypto.randomUUID();
    const deviceSugar = crypto.randomUUID();
    const newItem = crypto.randomUUID();
    const data = saleData([
      { product_uuid: deviceSugar, product_name: ' sugar ', unit: 'kg', quantity: '2', rate: '50', gst_rate: '5' },
      { product_uuid: newItem, product_name: 'Candle', quantity: '3', rate: '10.50', gst_rate: '18' },
    ], {
      gst_enabled: true, customer: { uuid: deviceCustomer, name: 'Kiran', phone: '+91 90000 11111' }, paid_amount: '100', discount_value: '10',
    });
    const answer = await c.push([{ id: c.entryId(), type: 'sale', data }], true);
    const sale = answer.results[0].record;
    expect(answer.aliases).toEqual({ [deviceSugar]: sugar.uuid, [deviceCustomer]: known.uuid });
    expect(sale).toMatchObject({
      customer_uuid: known.uuid,
      customer_name: 'Kiran',
      subtotal: '131.50',
      discount_amount: '10.00',
      grand_total: '131.36',
      paid_amount: '100.00',
      due_amount: '31.36',
      payment_status: 'partial',
      status: 'completed',
    });
    expect(sale.items.map((i) => [i.product_uuid, i.stock_quantity, i.taxable_amount, i.cgst_amount])).toEqual([
      [sugar.uuid, '2.000', '92.40', '2.31'],
      [newItem, '3.000', '29.10', '2.62'],
    ]);
    expect(sale).not.toHaveProperty('payments');
    // The known customer without a name takes the one typed on the bill; the
    // new line became an untracked product.
    expect(c.shop.customers[known.uuid].name).toBe('Kiran');
    expect(c.shop.products[newItem]).toMatchObject({ name: 'Candle', track_stock: false, stock: '0.000', selling_price: '10.50' });
    expect(c.shop.products[sugar.uuid].stock).toBe('8.000');
  });

  test('payments and cancellations change the bill and its stock; the bill endpoint shows their history', async () => {
    const c = await newShop(server);
    const oil = await stocked(c, 'Oil', '10');
    const sale = (await c.push([{ id: c.entryId(), type: 'sale', data: saleData([{ product_uuid: oil.uuid, product_name: 'Oil', quantity: '4', rate: '25' }], { paid_amount: '40' }) }])).results[0].record;
    expect(sale.due_amount).toBe('60.00');

    const pay = (amount) => ({ id: c.entryId(), type: 'payment', data: { uuid: crypto.randomUUID(), sale_uuid: sale.uuid, amount, method: 'upi', paid_at: '2026-01-16T10:00:00Z' } });
    const { results } = await c.push([pay('70'), pay('0'), pay('60.00')]);
    expect(results.map((r) => r.message ?? r.record.payment_status)).toEqual(['The balance on this bill is ₹60.00.', 'Enter the amount received.', 'paid']);

    const cancel = (reason) => ({ id: c.entryId(), type: 'void', data: { uuid: crypto.randomUUID(), sale_uuid: sale.uuid, reason, voided_at: '2026-01-17T10:00:00Z' } });
    const voided = await c.push([cancel('no'), cancel('Wrong items'), cancel('Again please')]);
    expect(voided.results.map((r) => r.status)).toEqual(['failed', 'accepted', 'accepted']);
    expect(c.shop.products[oil.uuid].stock).toBe('10.000');
    expect(Object.values(c.shop.movements).filter((m) => m.type === 'sale_void')).toHaveLength(1);

    const bill = await c.api(`bills/${sale.uuid}`);
    expect(bill.body).toMatchObject({ status: 'void', void_reason: 'Wrong items' });
    expect(bill.body.payments).toEqual([expect.objectContaining({ amount: '60.00', method: 'upi' })]);
    expect(bill.body.history).toEqual([expect.objectContaining({ action: 'bill_cancelled', reason: 'Wrong items', actor: 'Owner' })]);
    expect((await c.api(`bills/${crypto.randomUUID()}`)).status).toBe(404);
  });

  test('a bill counts its changes in its version; a resend is answered with its records as they are now', async () => {
    const c = await newShop(server);
    const oil = await stocked(c, 'Oil', '10');
    const made = { id: c.entryId(), type: 'sale', data: saleData([{ product_uuid: oil.uuid, product_name: 'Oil', quantity: '4', rate: '25' }], { paid_amount: '0' }) };
    const uuid = made.data.uuid;
    const pay = { id: c.entryId(), type: 'payment', data: { uuid: crypto.randomUUID(), sale_uuid: uuid, amount: '30', method: 'upi', paid_at: '2026-01-16T10:00:00Z' } };
    const stock = { id: c.entryId(), type: 'stock', data: { uuid: crypto.randomUUID(), product_uuid: oil.uuid, type: 'stock_in', quantity: '5' } };
    const first = await c.push([made, pay, stock]);
    expect(first.results.map((r) => [r.record.version ?? null, r.record.due_amount ?? null])).toEqual([[1, '100.00'], [2, '70.00'], [null, null]]);
    expect(first.results[2].product.stock).toBe('11.000');

    // Changed since by others: a payment, a cancellation, more stock.
    await c.push([
      { id: c.entryId(), type: 'payment', data: { ...pay.data, uuid: crypto.randomUUID(), amount: '20' } },
      { id: c.entryId(), type: 'void', data: { uuid: crypto.randomUUID(), sale_uuid: uuid, reason: 'Wrong items', voided_at: '2026-01-17T10:00:00Z' } },
      { id: c.entryId(), type: 'stock', data: { ...stock.data, uuid: crypto.randomUUID(), quantity: '1' } },
    ]);
    const again = await c.push([made, pay, stock]);
    const bill = c.shop.sales[uuid];
    expect([bill.version, bill.status, bill.paid_amount]).toEqual([4, 'void', '50.00']);
    expect(again.results.map((r) => r.record.version ?? r.record.uuid)).toEqual([4, 4, stock.data.uuid]);
    expect(again.results[0].record).toMatchObject({ status: 'void', paid_amount: '50.00', due_amount: '50.00' });
    expect(again.results[2].product.stock).toBe('16.000');
    // Nothing was applied twice.
    expect(c.shop.products[oil.uuid].stock).toBe('16.000');
    expect(bill.payments).toHaveLength(2);
  });

  test.each([
    ['the same entry id', (entry, c) => ({ ...entry })],
    ['another entry id', (entry, c) => ({ ...entry, id: c.entryId() })],
  ])('a bill sent again under %s with its offline number gets the number added, once', async (_, resend) => {
    const c = await newShop(server);
    const tea = await stocked(c, 'Tea', '10');
    const entry = { id: c.entryId(), type: 'sale', data: saleData([{ product_uuid: tea.uuid, product_name: 'Tea', quantity: '1' }]) };
    await server.request('/__test/faults', { body: { path: 'sync/push', drop_after_apply: true } });
    await expect(c.push([entry])).rejects.toThrow();
    expect(c.shop.sales[entry.data.uuid]).toMatchObject({ offline_number: null, version: 1 });

    const printed = { ...entry, data: { ...entry.data, offline_number: 'OFF-K7-0001' } };
    const { results } = await c.push([resend(printed, c)]);
    expect(results[0].record).toMatchObject({ invoice_number: 'INV-00001', offline_number: 'OFF-K7-0001', version: 2 });
    // A later copy with another number changes nothing: the first printed stays.
    const other = { ...printed, data: { ...printed.data, offline_number: 'OFF-K7-0002' } };
    expect((await c.push([resend(other, c)])).results[0].record).toMatchObject({ offline_number: 'OFF-K7-0001', version: 2 });
    expect(Object.keys(c.shop.sales)).toHaveLength(1);
    expect(c.shop.products[tea.uuid].stock).toBe('9.000');
    const found = await c.api('bills?q=OFF-K7-0001');
    expect(found.body.rows.map((s) => s.uuid)).toEqual([entry.data.uuid]);
  });

  test('a cancellation gives back only the stock its bill took, so stock always equals its movements', async () => {
    const c = await newShop(server);
    const salt = await stocked(c, 'Salt', '10');
    const penUuid = crypto.randomUUID();
    const sale = (await c.push([{ id: c.entryId(), type: 'sale', data: saleData([
      { product_uuid: salt.uuid, product_name: 'Salt', quantity: '2' },
      { product_uuid: penUuid, product_name: 'Pen', quantity: '1' },
      { product_uuid: salt.uuid, product_name: 'Salt', quantity: '1' },
    ]) }])).results[0].record;
    // The pen was untracked when sold and is counted only afterwards.
    await c.push([{ id: c.entryId(), type: 'stock', data: { uuid: crypto.randomUUID(), product_uuid: penUuid, type: 'stock_in', quantity: '5', moved_on: '2026-01-20' } }]);
    await c.push([{ id: c.entryId(), type: 'void', data: { uuid: crypto.randomUUID(), sale_uuid: sale.uuid, reason: 'Customer left', voided_at: '2026-01-20T10:00:00Z' } }]);
    expect([c.shop.products[salt.uuid].stock, c.shop.products[penUuid].stock]).toEqual(['10.000', '5.000']);
    const { products, movements } = await c.all();
    for (const product of products) {
      const sum = sumDecimals(movements.filter((m) => m.product_uuid === product.uuid).map((m) => m.quantity), 3);
      expect([product.name, sum]).toEqual([product.name, product.stock]);
    }
    expect(movements.filter((m) => m.product_uuid === salt.uuid).map((m) => [m.type, m.quantity, m.balance_after])).toEqual([
      ['opening', '10.000', '10.000'], ['sale', '-2.000', '8.000'], ['sale', '-1.000', '7.000'], ['sale_void', '3.000', '10.000'],
    ]);
    expect(sale).not.toHaveProperty('_stock_taken');
  });

  test('an edit that carries an old base_version is kept aside as a conflict', async () => {
    const c = await newShop(server);
    const data = productData({ name: 'Jam', selling_price: '80' });
    const first = (await c.push([{ id: c.entryId(), type: 'product', data }])).results[0].record;
    expect(first.version).toBe(1);
    const second = (await c.push([{ id: c.entryId(), type: 'product', data: { ...data, selling_price: '85', base_version: 1 } }])).results[0].record;
    expect(second).toMatchObject({ version: 2, selling_price: '85.00' });

    // Another device still knew version 1.
    const stale = await c.push([{ id: c.entryId(), type: 'product', data: { ...data, selling_price: '90', base_version: 1 } }]);
    expect(stale.results[0]).toMatchObject({ status: 'accepted', record: { version: 2, selling_price: '85.00' } });
    const customer = { uuid: crypto.randomUUID(), name: 'Lata', phone: null, base_version: 0 };
    await c.push([{ id: c.entryId(), type: 'customer', data: customer }]);
    await c.push([{ id: c.entryId(), type: 'customer', data: { ...customer, name: 'Lata M', base_version: 0 } }]);
    expect((await c.pull()).open_conflicts).toBe(2);
    expect(c.shop.conflicts[0]).toMatchObject({
      type: 'product', can_use_device: true, client_data: { selling_price: '90' }, server_data: { selling_price: '85.00' },
    });
  });

  test.each([
    ['a new product, whose answer was lost, then edited', 'product', null],
    ['an edit, whose answer was lost, then edited again', 'product', 'edit first'],
    ['a new customer, whose answer was lost, then edited', 'customer', null],
  ])('a folded edit resent under its entry id is based on the version that id made: %s', async (_, type, editFirst) => {
    const c = await newShop(server);
    const first = type === 'product'
      ? productData({ name: `Ghee ${crypto.randomUUID().slice(0, 6)}`, selling_price: '500' })
      : { uuid: crypto.randomUUID(), name: 'Meena', phone: null, email: null, address: null, gstin: null, base_version: 0 };
    let base = 0;
    if (editFirst) {
      base = (await c.push([{ id: c.entryId(), type, data: first }])).results[0].record.version;
    }
    const id = c.entryId();
    const sent = { ...first, base_version: base, ...(type === 'product' ? { selling_price: '510' } : { name: 'Meena K' }) };
    await server.request('/__test/faults', { body: { path: 'sync/push', drop_after_apply: true } });
    await expect(c.push([{ id, type, data: sent }])).rejects.toThrow();

    // Edited again on the device: folded into the entry, which keeps its base.
    const folded = { ...sent, ...(type === 'product' ? { selling_price: '520' } : { name: 'Meena Kumari' }) };
    const answer = await c.push([{ id, type, data: folded }]);
    expect(answer.results[0]).toMatchObject({ status: 'accepted', record: { version: base + 2 } });
    expect((await c.pull()).open_conflicts).toBe(0);
    const stored = (type === 'product' ? c.shop.products : c.shop.customers)[first.uuid];
    expect(type === 'product' ? stored.selling_price : stored.name).toBe(type === 'product' ? '520.00' : 'Meena Kumari');

    // Another device that still knew the version before is kept aside.
    const other = { ...sent, base_version: base + 1, ...(type === 'product' ? { selling_price: '530' } : { name: 'M' }) };
    await c.push([{ id: c.entryId(), type, data: other }]);
    expect((await c.pull()).open_conflicts).toBe(1);
  });

  test('a bill whose device total differs from the server\'s is noted in the request log', async () => {
    const c = await newShop(server);
    const line = [{ product_name: 'Tea', quantity: '3', rate: '10.333' }];
    const agree = saleData(line, { client_total: '31.00' });
    const differ = saleData(line, { client_total: '30.99' });
    const results = (await c.push([
      { id: c.entryId(), type: 'sale', data: agree },
      { id: c.entryId(), type: 'sale', data: differ },
    ])).results;
    expect(results.map((r) => r.record.grand_total)).toEqual(['31.00', '31.00']);
    const log = (await server.request('/__test/log')).body.requests;
    const notes = log.filter((r) => r.notes).flatMap((r) => r.notes);
    expect(notes.filter((n) => n.includes(agree.uuid))).toEqual([]);
    expect(notes.filter((n) => n.includes(differ.uuid))).toEqual([
      `Bill ${differ.uuid}: the device's total 30.99, the server's 31.00.`,
    ]);
  });

  test('product rules: names and barcodes are unique, numbers are checked, deletes leave a marker', async () => {
    const c = await newShop(server);
    await c.push([{ id: c.entryId(), type: 'product', data: productData({ name: 'Green Tea', barcode: 'AB12' }) }]);
    const { results } = await c.push([
      { id: c.entryId(), type: 'product', data: productData({ name: 'green   TEA' }) },
      { id: c.entryId(), type: 'product', data: productData({ name: 'Black Tea', barcode: 'ab12' }) },
      { id: c.entryId(), type: 'product', data: productData({ name: 'Milk', selling_price: '1,000' }) },
      { id: c.entryId(), type: 'product', data: productData({ name: '  ' }) },
    ]);
    expect(results.map((r) => [r.message, r.details?.field])).toEqual([
      ['A product named "Green Tea" already exists.', 'name'],
      ['This barcode is already used by Green Tea.', 'barcode'],
      ['Enter a number.', 'selling_price'],
      ['Enter the product name.', 'name'],
    ]);
    const tea = Object.values(c.shop.products)[0];
    const gone = await c.push([{ id: c.entryId(), type: 'product_delete', data: { uuid: tea.uuid } }]);
    expect(gone.results[0].record).toMatchObject({ uuid: tea.uuid, deleted: true });
    const { products } = await c.pull();
    expect(products).toEqual([expect.objectContaining({ uuid: tea.uuid, deleted: true })]);
  });

  test('stock movements move the stock and the purchase price of a stock in', async () => {
    const c = await newShop(server);
    const flour = await stocked(c, 'Flour', '2', 'kg');
    const move = (fields) => ({ id: c.entryId(), type: 'stock', data: { uuid: crypto.randomUUID(), product_uuid: flour.uuid, purchase_price: null, supplier: null, notes: null, moved_on: '2026-01-05', occurred_at: '2026-01-05T04:00:00Z', ...fields } });
    const { results } = await c.push([
      move({ type: 'stock_in', quantity: '5.5', purchase_price: '31.255', supplier: ' Mill ' }),
      move({ type: 'stock_in', quantity: '-1' }),
      move({ type: 'adjustment', quantity: '-7.5' }),
      move({ type: 'adjustment', quantity: '-0.1' }),
    ]);
    expect(results.map((r) => r.status)).toEqual(['accepted', 'failed', 'accepted', 'failed']);
    expect(results[0].record).toMatchObject({ quantity: '5.500', balance_after: '7.500', purchase_price: '31.255', supplier: 'Mill', product_name: 'Flour' });
    expect(results[0].product).toMatchObject({ stock: '7.500', purchase_price: '31.26' });
    expect(results[2].product.stock).toBe('0.000');
  });

  test('the push body is checked as a whole', async () => {
    const c = await newShop(server);
    expect((await c.api('sync/push', { body: { live: false } })).status).toBe(422);
    const many = Array.from({ length: 101 }, () => ({ id: c.entryId(), type: 'product', data: productData() }));
    expect((await c.api('sync/push', { body: { records: many } })).body.errors).toHaveProperty('records');
  });
});

describe('sync/pull', () => {
  test('pages by per-collection cursors until done, giving each record once at its latest change', async () => {
    const c = await newShop(server);
    await server.request('/__test/config', { body: { page_size: 3 } });
    try {
      const made = [];
      for (let i = 0; i < 7; i++) made.push(productData({ name: `P${i}` }));
      await c.push(made.map((data) => ({ id: c.entryId(), type: 'product', data })));
      await c.push([{ id: c.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: 'Only', base_version: 0 } }]);

      const first = await c.pull();
      expect(first.products.map((p) => p.name)).toEqual(['P0', 'P1', 'P2']);
      expect(first.customers).toHaveLength(1);
      expect(first.more).toBe(true);
      expect(first).toMatchObject({ business: { uuid: c.business.uuid }, open_conflicts: 0 });
      expect(first.settings.next_invoice.next_number).toBe(1);

      // P0 changes between pages: it comes again, after the others.
      await c.push([{ id: c.entryId(), type: 'product', data: { ...made[0], name: 'P0 new', base_version: 1 } }]);
      const names = [];
      let cursors = first.cursors;
      let pages = 1;
      for (;;) {
        const page = await c.pull(cursors);
        pages += 1;
        names.push(...page.products.map((p) => p.name));
        expect(page.customers).toHaveLength(0);
        expect(Number(page.cursors.products)).toBeGreaterThanOrEqual(Number(cursors.products));
        cursors = page.cursors;
        if (!page.more) break;
      }
      expect(names).toEqual(['P3', 'P4', 'P5', 'P6', 'P0 new']);
      expect(pages).toBe(3);
      const after = await c.pull(cursors);
      expect([after.products, after.customers, after.sales, after.movements, after.more]).toEqual([[], [], [], [], false]);
      expect(after.cursors).toEqual(cursors);
    } finally {
      await server.request('/__test/config', { body: { page_size: 500 } });
    }
  });

  test('a shop sees only its own records, and a bad cursor is refused', async () => {
    const a = await newShop(server);
    const b = await newShop(server);
    await a.push([{ id: a.entryId(), type: 'product', data: productData({ name: 'Mine' }) }]);
    expect((await b.pull()).products).toEqual([]);
    expect((await a.api('sync/pull?cursors[products]=abc')).status).toBe(422);
  });
});
