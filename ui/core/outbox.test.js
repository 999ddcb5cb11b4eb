import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { ApiError } from './api.js';
import { Shop } from './shop.js';
import { deleteOp, putOp } from './store.js';
import { storageBanner } from './outbox.js';
import {
  draft,
  newAccount,
  openWindow,
  product,
  serverShop,
  startWorld,
  storeKinds,
  storedOutboxList,
  until,
} from './outbox.fixture.js';

let world;
beforeAll(async () => {
  world = await startWorld();
});
afterAll(async () => {
  await world?.stop();
});
afterEach(async () => {
  vi.restoreAllMocks();
  await world.server.clearFaults();
});

const offline = (shop) => {
  shop.state.online = false;
};
const online = (shop) => {
  shop.state.online = true;
};
const pushes = async () => (await world.server.requests()).filter((r) => r.path.endsWith('sync/push')).length;

function customerWrite(shop, fields = {}) {
  const record = { uuid: crypto.randomUUID(), name: 'Asha', phone: null, email: null, address: null, gstin: null, version: 0, deleted: false, ...fields };
  const data = { uuid: record.uuid, name: record.name, phone: record.phone, email: null, address: null, gstin: null, base_version: 0 };
  const item = shop.entry('customer', data, record.name);
  return { record, item, writes: () => [putOp('customers', record.uuid, { ...record, pending: true })] };
}

function stockWrite(shop, productUuid, quantity = '5') {
  const data = {
    uuid: crypto.randomUUID(),
    product_uuid: productUuid,
    type: 'stock_in',
    quantity,
    purchase_price: null,
    supplier: null,
    notes: null,
    moved_on: '2026-01-15',
    occurred_at: '2026-01-15T06:00:00Z',
  };
  return shop.entry('stock', data, `Rice: +${quantity} Piece`, { [productUuid]: `${quantity}.000` });
}

function productRecord(fields = {}) {
  return {
    uuid: crypto.randomUUID(),
    name: 'Dal',
    code: null,
    barcode: null,
    category: null,
    unit: 'pcs',
    purchase_price: null,
    selling_price: '90.00',
    stock: '0.000',
    track_stock: false,
    min_stock: null,
    gst_rate: null,
    hsn_code: null,
    image_url: null,
    version: 0,
    deleted: false,
    ...fields,
  };
}

const productData = (record, extra = {}) => {
  const { stock, track_stock, image_url, version, deleted, pending, ...fields } = record;
  return { ...fields, ...extra };
};

test('ids: the clock in ms times 100 with 16 digits, counting up within a millisecond, four hex characters', () => {
  vi.spyOn(Date, 'now').mockReturnValue(1767225600123);
  const shop = new Shop({}, 'linux');
  const first = shop.nextId();
  const second = shop.nextId();
  expect(first).toMatch(/^0176722560012300-[0-9a-f]{4}$/);
  expect(second.slice(0, 16)).toBe('0176722560012301');
  expect(first < second).toBe(true);
  expect(new Shop({}, 'linux').nextId().slice(0, 16)).toBe('0176722560012300');
  const made = shop.entry('payment', { uuid: 'u' }, 'Payment for INV-1');
  expect(made).toMatchObject({ type: 'payment', state: 'pending', rev: 1, attempts: 0, label: 'Payment for INV-1' });
  expect(made).not.toHaveProperty('deltas');
  expect(shop.clean({ a: 1, _local: {}, b: null })).toEqual({ a: 1, b: null });
});

describe.each(storeKinds)('ids on the %s store', (kind) => {
  test('two windows that make the same entry id in one millisecond keep both writes, and the server both', async () => {
    const account = await newAccount(world);
    const a = await openWindow(world, kind, account);
    const b = await openWindow(world, kind, account);
    const rice = await product(world, account, a, { name: 'Rice', opening_stock: '10' });
    await b.reload();
    offline(a);
    offline(b);
    // One millisecond, and random values that all begin alike.
    vi.spyOn(Date, 'now').mockReturnValue(Date.parse('2026-03-01T10:00:00Z'));
    let made = 0;
    vi.spyOn(globalThis.crypto, 'randomUUID').mockImplementation(
      () => `beef${String((made += 1)).padStart(4, '0')}-0000-4000-8000-000000000000`,
    );
    const writes = [
      () => a.finishSale(draft(a, [{ product: rice, quantity: '1' }])),
      () => b.finishSale(draft(b, [{ product: rice, quantity: '2' }])),
      () => a.saveCustomer({ name: 'Asha', phone: '9800012345' }),
      () => b.saveCustomer({ name: 'Ravi', phone: '9800012346' }),
    ];
    for (const write of writes) {
      a.lastId = 0;
      b.lastId = 0;
      await write();
    }
    vi.restoreAllMocks();

    const stored = await storedOutboxList(a);
    expect(stored.map((e) => e.type).sort()).toEqual(['customer', 'customer', 'sale', 'sale']);
    expect(new Set(stored.map((e) => e.id)).size).toBe(4);
    const uploader = await openWindow(world, kind, account, { sync: true });
    await uploader.sync();
    expect(await storedOutboxList(uploader)).toEqual([]);
    const onServer = await serverShop(world, account);
    expect(Object.values(onServer.sales)).toHaveLength(2);
    expect(Object.values(onServer.customers).map((c) => c.name).sort()).toEqual(['Asha', 'Ravi']);
    expect(onServer.products[rice.uuid].stock).toBe('7.000');
  });
});

describe.each(storeKinds)('writes on the %s store', (kind) => {
  test('commit: one batch, the lists, indexes, outbox and held sales in memory, and a word to the other windows', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const other = await openWindow(world, kind, account);
    shop.openChannel();
    other.openChannel();
    const heard = [];
    const listener = new BroadcastChannel(`shop-${account.business.uuid}`);
    listener.onmessage = (message) => heard.push(message.data);

    const dal = productRecord({ code: 'D1' });
    const item = shop.entry('product', productData(dal), 'Dal');
    await shop.commit([putOp('products', dal.uuid, dal), putOp('outbox', item.id, item)], false);
    await shop.commit([putOp('held', 'h1', { id: 'h1', held_at: 't1', total: '1.00', label: 'A', draft: {} })]);
    await shop.commit([putOp('held', 'h2', { id: 'h2', held_at: 't2', total: '2.00', label: 'B', draft: {} })]);

    expect(shop.findCode('d1')?.uuid).toBe(dal.uuid);
    expect(shop.searchProducts('dal').map((p) => p.uuid)).toEqual([dal.uuid]);
    expect(shop.entries.map((e) => e.id)).toEqual([item.id]);
    expect(shop.held.map((h) => h.id)).toEqual(['h2', 'h1']);
    await until(() => heard.length >= 2, 'the broadcasts');
    expect(heard).toEqual([1, 1]);
    await until(() => other.held.length === 2 && other.product(dal.uuid), 'the other window re-reading');

    await shop.commit([deleteOp('products', dal.uuid), deleteOp('outbox', item.id), deleteOp('held', 'h2')]);
    expect(shop.product(dal.uuid)).toBeUndefined();
    expect(shop.entries).toEqual([]);
    expect(shop.held.map((h) => h.id)).toEqual(['h1']);
    listener.close();
    shop.closeChannel();
    other.closeChannel();
  });

  test('commit: a failed batch sets the banner and changes nothing; the next good one clears it', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    shop.state.storageProblem = 'The shop file was repaired.';
    await shop.commit([]);
    expect(shop.state.storageProblem).toBe('The shop file was repaired.');
    // A good save clears only a failed save's banner, never the repair notice.
    const first = productRecord();
    await shop.commit([putOp('products', first.uuid, first)]);
    expect(shop.state.storageProblem).toBe('The shop file was repaired.');

    const dal = productRecord();
    const broken = { coll: 'no_such_collection', key: 'k', value: 1, date: null };
    await expect(shop.commit([putOp('products', dal.uuid, dal), broken])).rejects.toBeTruthy();
    expect(shop.state.storageProblem).toBe(storageBanner);
    expect(shop.product(dal.uuid)).toBeUndefined();
    expect(await shop.store.get('products', dal.uuid)).toBeUndefined();

    await shop.commit([putOp('products', dal.uuid, dal)]);
    expect(shop.state.storageProblem).toBeNull();
    expect(shop.product(dal.uuid)?.name).toBe('Dal');
  });

  test.each([
    ['server error 503', { status: 503 }],
    ['dropped before it was applied', { drop_before_apply: true }],
    ['a failed result marked for retry', { fail_records: { retry: true } }],
    ['too many requests', { status: 429 }],
    ['server error 500', { status: 500 }],
    ['signed out', { status: 401 }],
  ])('submit: %s queues the same entry with its local writes', async (name, fault) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    await world.server.fault({ path: 'sync/push', ...fault });
    const { record, item, writes } = customerWrite(shop);

    expect(await shop.submit(item, writes)).toBeNull();

    const [queued] = await storedOutboxList(shop);
    expect(queued.id).toBe(item.id);
    expect(queued.state).toBe('pending');
    expect(await shop.store.get('customers', record.uuid)).toMatchObject({ name: 'Asha', pending: true });
    expect(shop.pendingCount).toBe(1);
    expect(shop.state.signedOut).toBe(name === 'signed out');
  });

  test('submit: live when nothing waits; a refusal reaches the caller and stores nothing', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const live = customerWrite(shop);
    const result = await shop.submit(live.item, live.writes);
    expect(result.status).toBe('accepted');
    expect(result.record).toMatchObject({ uuid: live.record.uuid, name: 'Asha', version: 1 });
    expect(await storedOutboxList(shop)).toEqual([]);

    const cases = [
      [{ retry: false, message: 'This phone number is already saved.', reason: 'duplicate', details: { field: 'phone' } }, 'This phone number is already saved.', { phone: 'This phone number is already saved.' }],
      [{ retry: false, message: '' }, 'The server refused this.', {}],
    ];
    for (const [fail, message, fields] of cases) {
      await world.server.fault({ path: 'sync/push', fail_records: fail });
      const refused = customerWrite(shop);
      const failure = await shop.submit(refused.item, refused.writes).catch((e) => e);
      expect(failure).toBeInstanceOf(ApiError);
      expect([failure.message, failure.status, failure.fields]).toEqual([message, 422, fields]);
      expect(await shop.store.get('customers', refused.record.uuid)).toBeUndefined();
    }
    expect(await storedOutboxList(shop)).toEqual([]);
  });

  test('submit: a write behind a waiting one of the same record is queued even online', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });

    // A stock change does not wait behind another stock change of the product.
    offline(shop);
    expect(await shop.submit(stockWrite(shop, rice.uuid), () => [])).toBeNull();
    online(shop);
    expect(await shop.submit(stockWrite(shop, rice.uuid), () => [])).not.toBeNull();

    // It waits behind an edit of the product.
    offline(shop);
    await shop.saveRecord('product', { ...rice, name: 'Rice Gold' }, productData(rice, { name: 'Rice Gold' }), 'Rice Gold');
    online(shop);
    const before = await pushes();
    expect(await shop.submit(stockWrite(shop, rice.uuid), () => [])).toBeNull();

    // A payment waits behind its bill, and behind an earlier payment.
    offline(shop);
    const { sale } = await shop.finishSale(draft(shop, [{ name: 'Tea', rate: '100' }], { paid: '0' }));
    online(shop);
    await shop.addPayment(sale, '10', 'cash');
    await shop.addPayment({ ...sale, due_amount: '90.00', paid_amount: '10.00' }, '20', 'upi');
    expect(await pushes()).toBe(before);
    const payments = (await storedOutboxList(shop)).filter((e) => e.type === 'payment');
    expect(payments.map((e) => e.data.amount)).toEqual(['10.00', '20.00']);
  });

  test('a window whose memory is behind another window still waits behind that window\'s write', async () => {
    const account = await newAccount(world);
    const a = await openWindow(world, kind, account);
    const rice = await product(world, account, a, { name: 'Rice', opening_stock: '10' });
    const b = await openWindow(world, kind, account);
    offline(a);
    await a.saveRecord('product', { ...rice, name: 'Rice Gold' }, productData(rice, { name: 'Rice Gold' }), 'Rice Gold');
    expect(b.entries).toEqual([]); // b has not heard of it

    const before = await pushes();
    expect(await b.submit(stockWrite(b, rice.uuid), () => [])).toBeNull();
    await b.saveRecord('product', { ...rice, name: 'Rice Royal' }, productData(rice, { name: 'Rice Royal' }), 'Rice Royal');
    expect(await pushes()).toBe(before);

    const edits = (await storedOutboxList(b)).filter((e) => e.type === 'product');
    expect(edits).toHaveLength(1);
    expect(edits[0]).toMatchObject({ rev: 2, label: 'Rice Royal', data: { name: 'Rice Royal', base_version: rice.version } });
  });

  test('saveRecord: edits fold into the waiting entry, which keeps its base version and opening stock', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    offline(shop);
    const dal = productRecord();
    await shop.saveRecord('product', dal, productData(dal, { opening_stock: '12', base_version: 0 }), 'Dal');
    // The record as the form saw it may carry a newer version (a download
    // meanwhile): the entry still goes out based on the one it started from.
    const kept = await shop.saveRecord('product', { ...dal, name: 'Toor Dal', version: 4 }, productData(dal, { name: 'Toor Dal' }), 'Toor Dal');
    expect(kept).toMatchObject({ name: 'Toor Dal', pending: true });

    let [only, ...rest] = await storedOutboxList(shop);
    expect(rest).toEqual([]);
    expect(only).toMatchObject({ rev: 2, state: 'pending', label: 'Toor Dal', data: { name: 'Toor Dal', opening_stock: '12', base_version: 0 } });

    // Refused meanwhile: an edit makes it wait again.
    await shop.commit([putOp('outbox', only.id, { ...only, state: 'failed', attempts: 1, message: 'A product named "Toor Dal" already exists.' })]);
    await shop.saveRecord('product', { ...dal, name: 'Arhar Dal' }, productData(dal, { name: 'Arhar Dal' }), 'Arhar Dal');
    [only] = await storedOutboxList(shop);
    expect(only).toMatchObject({ rev: 3, state: 'pending', attempts: 1, label: 'Arhar Dal' });
    expect(only).not.toHaveProperty('message');
    expect(shop.product(dal.uuid)).toMatchObject({ name: 'Arhar Dal', pending: true });

    // Online with nothing waiting: the server's record is kept.
    online(shop);
    const ghee = productRecord({ name: 'Ghee' });
    const saved = await shop.saveRecord('product', ghee, productData(ghee), 'Ghee');
    expect(saved).toMatchObject({ uuid: ghee.uuid, name: 'Ghee', version: 1 });
    expect(saved).not.toHaveProperty('pending');
    expect(await shop.store.get('products', ghee.uuid)).toEqual(saved);
  });

  test('cancelBill: the reason, the voided bill, stock back for tracked items, live or queued', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    offline(shop);
    const { sale } = await shop.finishSale(draft(shop, [{ product: rice, quantity: '2' }, { name: 'Tea' }, { product: rice, quantity: '1' }]));
    expect(shop.product(rice.uuid).stock).toBe('7.000');

    for (const reason of ['', 'no', 'ok ']) {
      await expect(shop.cancelBill(sale, reason)).rejects.toThrow('Write why this bill is being cancelled.');
    }
    const voided = await shop.cancelBill(sale, ' bad ');
    expect(voided).toMatchObject({ status: 'void', void_reason: 'bad', pending: true });
    expect(await shop.store.get('sales', sale.uuid)).toMatchObject({ status: 'void' });
    expect(shop.product(rice.uuid).stock).toBe('10.000');
    const cancel = (await storedOutboxList(shop)).find((e) => e.type === 'void');
    expect(cancel).toMatchObject({ label: `Cancel ${sale.offline_number}`, data: { sale_uuid: sale.uuid, reason: 'bad' } });
    // Tea is on the device, uncounted: it gets nothing back.
    expect(shop.findProduct(null, 'Tea')).toMatchObject({ track_stock: false });
    expect(cancel.deltas).toEqual({ [rice.uuid]: '3.000' });

    online(shop);
    const accepted = (await shop.finishSale(draft(shop, [{ product: rice, quantity: '4' }]))).sale;
    const record = await shop.cancelBill(accepted, 'wrong customer');
    expect(record).toMatchObject({ uuid: accepted.uuid, status: 'void', invoice_number: accepted.invoice_number });
    expect(record).not.toHaveProperty('pending');
    expect((await shop.store.get('sales', accepted.uuid)).status).toBe('void');
    expect((await serverShop(world, account)).sales[accepted.uuid].status).toBe('void');
  });

  test('addPayment: amounts, the balance, the new due amount and status', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    offline(shop);
    const { sale } = await shop.finishSale(draft(shop, [{ name: 'Tea', rate: '100' }], { paid: '0' }));
    expect(sale.due_amount).toBe('100.00');

    for (const amount of [' 10', '-5', '0', '1e3', '0.004', '', '1.2.3']) {
      await expect(shop.addPayment(sale, amount, 'cash')).rejects.toThrow('Enter the amount received.');
    }
    for (const amount of ['100.01', '100.004']) {
      await expect(shop.addPayment(sale, amount, 'cash')).rejects.toThrow('The balance on this bill is ₹100.00.');
    }

    const part = await shop.addPayment(sale, '40', 'upi');
    expect(part).toMatchObject({ paid_amount: '40.00', due_amount: '60.00', payment_status: 'partial', pending: true });
    const full = await shop.addPayment(part, '60.00', 'cash');
    expect(full).toMatchObject({ paid_amount: '100.00', due_amount: '0.00', payment_status: 'paid' });
    expect(await shop.store.get('sales', sale.uuid)).toMatchObject({ payment_status: 'paid' });
    const payments = (await storedOutboxList(shop)).filter((e) => e.type === 'payment');
    expect(payments.map((e) => [e.label, e.data.amount, e.data.method])).toEqual([
      [`Payment for ${sale.offline_number}`, '40.00', 'upi'],
      [`Payment for ${sale.offline_number}`, '60.00', 'cash'],
    ]);
    expect(payments[0]).not.toHaveProperty('deltas');
  });

  test('held sales: labels, newest first, taken back with fresh row keys', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const lines = (...names) => names.map((name, i) => ({ key: i + 1, name, quantity: '1', rate: '5' }));
    const cases = [
      [{ name: ' Ravi ', phone: '98100', lines: lines('Tea') }, 'Ravi'],
      [{ name: ' ', phone: ' 98100 ', lines: lines('Tea') }, '98100'],
      [{ name: '', phone: '', lines: lines('  ', 'Tea') }, 'Tea'],
      [{ name: '', phone: '', lines: lines('') }, 'Sale'],
    ];
    const held = [];
    vi.useFakeTimers({ toFake: ['Date'] });
    const start = Date.now();
    for (const [at, [d, label]] of cases.entries()) {
      vi.setSystemTime(start + at * 1000); // held_at has whole seconds
      const h = await shop.hold(d, '5.00');
      expect(h.label).toBe(label);
      held.push(h);
    }
    vi.useRealTimers();
    expect(shop.held.map((h) => h.id)).toEqual(held.map((h) => h.id).reverse());
    const again = await openWindow(world, kind, account);
    expect(again.held.map((h) => h.id)).toEqual(held.map((h) => h.id).reverse());

    const taken = await shop.takeHeld(held[2]);
    expect(taken.lines.map((l) => l.name)).toEqual(['  ', 'Tea']);
    expect(taken.lines.every((l, i) => l.key !== held[2].draft.lines[i].key)).toBe(true);
    await shop.dropHeld(held[0]);
    expect(shop.held.map((h) => h.id)).toEqual([held[3].id, held[1].id]);
    expect((await shop.store.all('held')).length).toBe(2);
  });

  test('bill: the server\'s copy when nothing waits, the local one when offline or unreachable, a refusal otherwise', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const { sale } = await shop.finishSale(draft(shop, [{ name: 'Tea' }]));
    expect((await shop.bill(sale.uuid)).payments).toEqual([]); // only the server's copy has them

    await world.server.fault({ path: `bills/${sale.uuid}`, status: 503 });
    expect(await shop.bill(sale.uuid)).toEqual(await shop.store.get('sales', sale.uuid));

    offline(shop);
    const kept = (await shop.finishSale(draft(shop, [{ name: 'Tea' }]))).sale;
    online(shop);
    const before = (await world.server.requests()).length;
    expect((await shop.bill(kept.uuid)).offline_number).toBe(kept.offline_number); // its entry waits
    expect((await world.server.requests()).length).toBe(before);

    // Known here, unknown to the server: the refusal is shown.
    const stray = { ...kept, uuid: crypto.randomUUID() };
    await shop.commit([putOp('sales', stray.uuid, stray)]);
    await expect(shop.bill(stray.uuid)).rejects.toMatchObject({ status: 404 });
    expect(await shop.bill(crypto.randomUUID()).catch((e) => e.status)).toBe(404);
  });
});
