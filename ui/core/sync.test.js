import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { connect, connection } from './api.js';
import { finishSale } from './finish.js';
import { commit, entry, holdRecords, saveRecord } from './outbox.js';
import { Shop } from './shop.js';
import { openNativeStore, putOp } from './store.js';
import { NOTES_KEPT, downloadAgain, halt, pendingCount, start, sync, withPending } from './sync.js';
import {
  customerData,
  devserver,
  draftOf,
  goOffline,
  goOnline,
  newDevice,
  openWindow,
  productData,
  recordRequests,
  registerShop,
} from './sync-fixture.js';
import { startDriver } from './testing/driver.js';

let server;
let requests;
beforeAll(async () => {
  server = await devserver();
  requests = recordRequests();
});
afterAll(async () => {
  requests?.restore();
  await server?.stop();
});
beforeEach(() => requests.clear());
afterEach(async () => {
  await server.clearFaults();
  await server.config({ page_size: 500 });
});

// A fresh shop on the server and one connected window of one device.
async function freshShop() {
  const account = await registerShop(server);
  const device = newDevice();
  const shop = await openWindow(server, account, device);
  return { account, device, shop };
}

// Writes straight to the server, as another device would.
async function serverPush(account, records) {
  const { status, body } = await server.api('sync/push', {
    token: account.token,
    body: { live: false, pending: 0, records: records.map(([type, data]) => ({ id: crypto.randomUUID(), type, data })) },
  });
  expect(status).toBe(200);
  for (const result of body.results) expect(result.status).toBe('accepted');
  return body.results.map((r) => r.record);
}

// A bill of one Tea-like line of the given product, as the counter sends it.
const saleData = (product) => ({
  uuid: crypto.randomUUID(),
  sold_at: '2026-01-10T06:00:00Z',
  customer: { uuid: null, name: null, phone: null },
  gst_enabled: false,
  tax_inclusive: false,
  tax_mode: 'intra',
  round_off: false,
  discount_type: 'fixed',
  discount_value: '0',
  paid_amount: '0',
  payment_method: 'cash',
  items: [{ product_uuid: product.uuid, product_name: product.name, unit: 'pcs', quantity: '1', rate: '10' }],
});

// Queues entries in the outbox without running a sync.
async function queue(shop, list) {
  const made = list.map(([type, data, deltas, state]) => entry(shop, type, data, data.name ?? type, deltas, state));
  await commit(shop, made.map((e) => putOp('outbox', e.id, e)));
  return made;
}

const stored = (shop) => shop.store.all('outbox');
const pushes = () => requests.of('sync/push').filter((r) => r.body?.live === false);
const until = async (test, what, ms = 10000) => {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};

describe('upload', () => {
  test('120 waiting entries go up in id order in requests of 50, 50 and 20, after one copy', async () => {
    const { shop } = await freshShop();
    const copies = [];
    shop.store.beforeUpload = async () => {
      copies.push(pushes().length);
      throw new Error('no copy today');
    };
    const made = await queue(
      shop,
      Array.from({ length: 120 }, (_, n) => ['customer', customerData(`C${n}`, `98${String(10000000 + n)}`)]),
    );
    await sync(shop);

    const sent = pushes();
    expect(sent.map((r) => r.body.records.length)).toEqual([50, 50, 20]);
    expect(sent.flatMap((r) => r.body.records.map((x) => x.id))).toEqual(made.map((e) => e.id).sort());
    expect(sent[0].body.pending).toBe(120);
    // One copy, asked before the first batch, and its failure stopped nothing.
    expect(copies).toEqual([0]);
    expect(await stored(shop)).toEqual([]);
    expect(shop.customers).toHaveLength(120);
    expect(shop.customers.every((c) => c.version === 1 && !c.pending)).toBe(true);
    expect(shop.notes[0]).toMatchObject({ uploaded: 120, failed: 0, error: null });

    // Nothing to upload: no copy and no push.
    requests.clear();
    await sync(shop);
    expect(copies).toEqual([0]);
    expect(pushes()).toEqual([]);
  });

  test('refusals: retry keeps the entry pending for the next pass, otherwise it fails with the message', async () => {
    const { shop } = await freshShop();
    const [a] = await queue(shop, [['customer', customerData('Asha', '9811122333')]]);
    await server.fault({ path: 'sync/push', fail_records: { retry: true, message: 'Busy.' } });
    await sync(shop);
    expect(pushes()).toHaveLength(1);
    expect(await shop.store.get('outbox', a.id)).toMatchObject({ state: 'pending', attempts: 1, message: 'Busy.', rev: 1 });
    expect(shop.notes[0]).toMatchObject({ uploaded: 0, failed: 1 });

    await server.fault({ path: 'sync/push', fail_records: { retry: false, message: 'No such thing.' } });
    await sync(shop);
    expect(await shop.store.get('outbox', a.id)).toMatchObject({ state: 'failed', attempts: 2, message: 'No such thing.' });
    expect(pendingCount(shop)).toBe(0);

    // retryFailed: back to waiting with rev + 1, message gone, then uploaded.
    const [b] = await queue(shop, [['customer', customerData('Ravi', '9811122444')]]);
    await server.fault({ path: 'sync/push', fail_records: { retry: false, message: 'No.' } });
    await sync(shop);
    expect((await stored(shop)).map((e) => e.state)).toEqual(['failed', 'failed']);
    let retried;
    requests.clear();
    await server.fault({ path: 'sync/push', delay_ms: 1 });
    const watch = shop.store.batch;
    shop.store.batch = async (ops) => {
      if (!retried && ops.some((op) => op.coll === 'outbox')) retried = ops.filter((op) => op.coll === 'outbox').map((op) => op.value);
      return watch(ops);
    };
    await shop.retryFailed();
    shop.store.batch = watch;
    expect(retried.map((e) => [e.id, e.state, e.rev, 'message' in e])).toEqual([
      [a.id, 'pending', 2, false],
      [b.id, 'pending', 2, false],
    ]);
    expect(pushes()).toHaveLength(1);
    expect(await stored(shop)).toEqual([]);
    expect(shop.customers.map((c) => c.name)).toEqual(['Asha', 'Ravi']);
  });

  test.each([
    ['while the server puts the bill off', 'later'],
    ['in the upload the server puts the bill off in', 'together'],
  ])('a payment of a bill made %s waits for the bill, then goes up after it', async (_, when) => {
    const { account, shop } = await freshShop();
    const [tea] = await serverPush(account, [['product', productData('Tea')]]);
    await sync(shop);
    const bill = saleData(tea);
    const payment = () => ['payment', { uuid: crypto.randomUUID(), sale_uuid: bill.uuid, amount: '5', method: 'cash', paid_at: bill.sold_at }];
    await queue(shop, [['sale', bill]]);
    if (when === 'later') {
      // The bill's upload is answered "later" after a moment, and the payment
      // is made in that moment.
      await server.fault({ path: 'sync/push', delay_ms: 500, fail_records: { retry: true, message: 'Busy.' } });
      const passing = sync(shop);
      await until(() => pushes().length === 1, 'the upload of the bill');
      await queue(shop, [payment()]);
      await passing;
    } else {
      await queue(shop, [payment()]);
      const answer = { results: [{ status: 'failed', retry: true, message: 'Busy.' }, { status: 'failed', retry: false, message: 'This bill is not on the online account.' }], aliases: {} };
      await server.fault({ path: 'sync/push', status: 200, body: answer });
      await sync(shop);
    }
    const waiting = (await stored(shop)).sort((x, y) => (x.id < y.id ? -1 : 1));
    expect(waiting.map((e) => [e.type, e.state])).toEqual([['sale', 'pending'], ['payment', 'pending']]);

    requests.clear();
    await sync(shop);
    expect(pushes().map((r) => r.body.records.map((e) => e.type))).toEqual([['sale', 'payment']]);
    expect(await stored(shop)).toEqual([]);
    expect((await server.shop(account.business.uuid)).sales[bill.uuid]).toMatchObject({ paid_amount: '5.00' });
  });

  test('results missing from an answer leave their entries pending; a refused request leaves the batch', async () => {
    const { shop } = await freshShop();
    await queue(shop, [
      ['customer', customerData('Asha', '9811122333')],
      ['customer', customerData('Ravi', '9811122444')],
    ]);
    await server.fault({ path: 'sync/push', status: 200, body: { results: [{ status: 'ok' }], aliases: {} } });
    await sync(shop);
    expect((await stored(shop)).map((e) => e.data.name)).toEqual(['Ravi']);
    expect(shop.notes[0]).toMatchObject({ uploaded: 1 });

    await server.fault({ path: 'sync/push', status: 422, body: { message: 'Not today.' } });
    await sync(shop);
    expect(shop.state.lastError).toBe('Not today.');
    expect(shop.notes[0]).toMatchObject({ uploaded: 0, failed: 0, error: 'Not today.' });
    expect((await stored(shop)).map((e) => e.state)).toEqual(['pending']);
    await sync(shop);
    expect(await stored(shop)).toEqual([]);
    expect(shop.state.lastError).toBeNull();
  });

  test.each([
    ['this window', (fresh) => fresh.shop],
    // Its edit reaches the syncing window only through the store.
    ['another window', (fresh) => openWindow(server, fresh.account, fresh.device)],
  ])('a product edited in %s while its first upload is in flight goes out again in the same pass', async (_, editor) => {
    const fresh = await freshShop();
    const { shop } = fresh;
    const data = productData('Soap', { opening_stock: '5' });
    const local = { ...data, stock: '5.000', track_stock: true, version: 0 };
    delete local.base_version;
    delete local.opening_stock;
    await queue(shop, [['product', data]]);
    await commit(shop, [putOp('products', data.uuid, { ...local, pending: true })]);

    // Long enough for the edit to land while the push is held, even on a busy machine.
    await server.fault({ path: 'sync/push', delay_ms: 2500 });
    const running = sync(shop);
    await vi.waitFor(() => expect(pushes()).toHaveLength(1));
    const edited = { ...data, name: 'Soap bar', selling_price: '12.00' };
    delete edited.opening_stock;
    const editing = await editor(fresh);
    await saveRecord(editing, 'product', { ...local, name: 'Soap bar' }, edited, 'Soap bar');
    await running;

    const [first, second] = pushes();
    expect(first.body.records[0].data).toMatchObject({ name: 'Soap', opening_stock: '5' });
    // The second upload carries the edit, against the version the first made.
    expect(second.body.records[0].data).toMatchObject({ name: 'Soap bar', base_version: 1 });
    expect(second.body.records[0].data).not.toHaveProperty('opening_stock');
    expect(await stored(shop)).toEqual([]);
    expect(shop.product(data.uuid)).toMatchObject({ name: 'Soap bar', version: 2, stock: '5.000' });
    expect((await server.shop(shop.business.uuid)).conflicts).toEqual([]);
  });

  test('an offline sale: the server sale replaces the local one and the provisional movements go', async () => {
    const { account, shop } = await freshShop();
    const [rice, dal] = await serverPush(account, [
      ['product', productData('Rice', { opening_stock: '10' })],
      ['product', productData('Dal', { opening_stock: '4' })],
    ]);
    await sync(shop);
    goOffline(shop);
    const { sale, offline } = await finishSale(
      shop,
      draftOf(shop.settings, [
        { product_uuid: rice.uuid, name: 'Rice', quantity: '2', rate: '50' },
        { product_uuid: dal.uuid, name: 'Dal', quantity: '1', rate: '90' },
      ]),
    );
    expect(offline).toBe(true);
    const provisional = (await shop.store.all('movements')).filter((m) => m.uuid.startsWith(sale.uuid));
    expect(provisional.map((m) => m.uuid).sort()).toEqual([`${sale.uuid}:0`, `${sale.uuid}:1`]);
    await shop.running;
    goOnline(shop, server);
    await sync(shop);

    const local = await shop.store.get('sales', sale.uuid);
    expect(local.invoice_number).toMatch(/^INV-/);
    expect(local.offline_number).toBe(sale.offline_number);
    expect(local.pending).toBeUndefined();
    const movements = await shop.store.all('movements');
    expect(movements.filter((m) => m.uuid.startsWith(sale.uuid))).toEqual([]);
    expect(movements.filter((m) => m.type === 'sale')).toHaveLength(2);
    expect(shop.product(rice.uuid).stock).toBe('8.000');
    expect(shop.product(dal.uuid).stock).toBe('3.000');
  });

  test('entries another window queues while an upload is in flight go out in the same pass', async () => {
    const fresh = await freshShop();
    const { shop } = fresh;
    await queue(shop, [['customer', customerData('Asha', '9811100001')]]);
    await server.fault({ path: 'sync/push', delay_ms: 1500 });
    const running = sync(shop);
    await vi.waitFor(() => expect(pushes()).toHaveLength(1));
    // Written through the store only: this window is never told.
    const other = await openWindow(server, fresh.account, fresh.device);
    await queue(other, [['customer', customerData('Ravi', '9811100002')]]);
    await running;

    expect(pushes().map((r) => r.body.records.map((x) => x.data.name))).toEqual([['Asha'], ['Ravi']]);
    expect(await stored(shop)).toEqual([]);
    expect(shop.notes[0]).toMatchObject({ uploaded: 2, failed: 0 });
  });

  test('a store failure part way through a batch leaves the records already settled in memory too', async () => {
    const { shop } = await freshShop();
    const [soap, salt] = [productData('Soap'), productData('Salt')];
    await queue(shop, [['product', soap], ['product', salt]]);
    const batch = shop.store.batch;
    let settled = 0;
    shop.store.batch = (ops) => {
      if (ops.some((op) => op.coll === 'products') && ++settled === 2) return Promise.reject(new Error('disk full'));
      return batch(ops);
    };
    await sync(shop);
    shop.store.batch = batch;

    expect(shop.notes[0].error).toBe('disk full');
    expect([await shop.store.get('products', soap.uuid), shop.product(soap.uuid)].map((p) => p?.version)).toEqual([1, 1]);
    expect([await shop.store.get('products', salt.uuid), shop.product(salt.uuid)]).toEqual([undefined, undefined]);
  });

  test('records a settle keeps back reach memory in the order stored, never over a later write', async () => {
    const { shop } = await freshShop();
    const tea = { ...productData('Tea'), stock: '0.000', track_stock: false, version: 1 };
    await commit(shop, [putOp('products', tea.uuid, tea)], true, { records: false });
    expect(shop.product(tea.uuid)).toBeUndefined();
    // A live result stored meanwhile, without the lock.
    await commit(shop, [putOp('products', tea.uuid, { ...tea, name: 'Tea Gold', version: 2 })]);
    holdRecords(shop);
    expect([shop.product(tea.uuid)?.name, (await shop.store.get('products', tea.uuid)).name]).toEqual(['Tea Gold', 'Tea Gold']);
  });

  test('a payment settled while a later void of the same sale waits keeps the voided local sale', async () => {
    const { shop } = await freshShop();
    goOffline(shop);
    const { sale } = await finishSale(shop, draftOf(shop.settings, [{ name: 'Pen', quantity: '1', rate: '20' }], { paid: '0' }));
    await shop.running;
    // A payment waits; the void was refused earlier and waits for the user.
    const payment = entry(shop, 'payment', {
      uuid: crypto.randomUUID(),
      sale_uuid: sale.uuid,
      amount: '20.00',
      method: 'cash',
      paid_at: '2026-01-01T00:00:00Z',
    }, 'Payment');
    const voided = {
      ...entry(shop, 'void', { uuid: crypto.randomUUID(), sale_uuid: sale.uuid, reason: 'typo', voided_at: '2026-01-01T00:00:00Z' }, 'Cancel'),
      state: 'failed',
      message: 'Refused.',
    };
    const local = { ...(await shop.store.get('sales', sale.uuid)), status: 'void', void_reason: 'typo', pending: true };
    await commit(shop, [putOp('outbox', payment.id, payment), putOp('outbox', voided.id, voided), putOp('sales', sale.uuid, local)]);
    goOnline(shop, server);
    await sync(shop);

    expect((await stored(shop)).map((e) => e.type)).toEqual(['void']);
    const kept = await shop.store.get('sales', sale.uuid);
    expect(kept).toMatchObject({ status: 'void', pending: true, offline_number: sale.offline_number });
    expect(kept.invoice_number).toMatch(/^INV-/);
  });

  test('the server merging a bill line into its own product removes the local copy', async () => {
    const { account, shop } = await freshShop();
    const [tea] = await serverPush(account, [['product', productData('Tea')]]);
    goOffline(shop);
    // This device has not downloaded Tea yet: the bill makes its own product.
    await finishSale(shop, draftOf(shop.settings, [{ name: 'Tea', quantity: '1', rate: '10' }]));
    await shop.running;
    const own = shop.products.find((p) => p.name === 'Tea');
    expect(own.uuid).not.toBe(tea.uuid);
    goOnline(shop, server);
    await sync(shop);
    expect(shop.products.map((p) => p.uuid)).toEqual([tea.uuid]);
  });
});

describe('on the host store', () => {
  test('the host makes a before-sync copy for a pass that uploads, and none for one that does not', async () => {
    const driver = startDriver();
    try {
      const account = await registerShop(server);
      connection.server = server.url;
      connection.token = account.token;
      const shop = new Shop(await openNativeStore(account.business.uuid, driver.invoke), 'linux');
      await connect(shop);
      const copies = async () =>
        (await driver.invoke('db_backups', { business: account.business.uuid })).filter((c) => c.kind === 'before-sync');

      await sync(shop);
      expect(await copies()).toEqual([]);
      await queue(shop, [['customer', customerData('Asha', '9811122333')]]);
      await sync(shop);
      expect(await copies()).toHaveLength(1);
      expect(await shop.store.all('outbox')).toEqual([]);
      expect(shop.notes[0]).toMatchObject({ uploaded: 1, error: null });
    } finally {
      await driver.stop();
    }
  });
});

describe('copies of the shop file while offline', () => {
  // Offline, every bill queues an entry and so makes a copy due; a pass that
  // cannot reach the server must not make it. The first upload back online
  // comes after one copy, which holds every bill made meanwhile.
  test('20 offline bills make at most one copy; coming back, one copy holding them all precedes the upload', async () => {
    const account = await registerShop(server);
    const device = newDevice('sqlite');
    const business = account.business.uuid;
    const shop = await openWindow(server, account, device);
    try {
      const copies = async () =>
        (await device.driver.invoke('db_backups', { business })).filter((c) => c.kind === 'before-sync');
      start(shop);
      while (shop.running) await shop.running;
      expect(await copies()).toEqual([]);
      // Each copy asked for, with the number of batch uploads sent before it.
      const asked = [];
      const copy = shop.store.beforeUpload;
      shop.store.beforeUpload = () => {
        asked.push(pushes().length);
        return copy();
      };

      connection.server = 'http://127.0.0.1:1';
      for (let n = 0; n < 20; n += 1) {
        const done = await finishSale(shop, draftOf(shop.settings, [{ name: 'Tea', quantity: '1', rate: '10' }]));
        expect(done.offline).toBe(true);
        await sync(shop);
      }
      expect(shop.state.online).toBe(false);
      expect((await shop.store.all('outbox')).length).toBe(20);
      const offline = await copies();
      expect(offline.length).toBeLessThanOrEqual(1);

      // Back: the next pass (the 20-second one while offline) uploads them.
      requests.clear();
      asked.length = 0;
      connection.server = server.url;
      await sync(shop);
      expect(await shop.store.all('outbox')).toEqual([]);
      expect(shop.notes[0]).toMatchObject({ uploaded: 20, error: null });
      expect(asked).toEqual([0]);
      const made = (await copies()).filter((c) => !offline.some((o) => o.name === c.name));
      expect(made).toHaveLength(1);
      const check = await device.driver.invoke('db_backup_check', { business, path: made[0].path });
      expect(check.waiting).toBe(20);
    } finally {
      await halt(shop);
      await device.stop();
    }
  });
});

describe('download', () => {
  test('pages follow while more is set, each with the cursors of the one before; cursors are kept', async () => {
    const { account, shop } = await freshShop();
    await serverPush(
      account,
      Array.from({ length: 5 }, (_, n) => ['customer', customerData(`C${n}`, `98${String(20000000 + n)}`)]),
    );
    await server.config({ page_size: 2 });
    await sync(shop);
    const pulls = requests.of('sync/pull');
    expect(pulls.map((r) => r.query['cursors[customers]'] ?? null)).toEqual([null, expect.any(String), expect.any(String)]);
    expect(new Set(pulls.map((r) => r.query['cursors[customers]'])).size).toBe(3);
    expect(shop.customers).toHaveLength(5);
    const cursors = await shop.store.get('meta', 'cursors');
    expect(cursors).toEqual(shop.cursors);
    // A pass that only downloaded leaves no note.
    expect(shop.notes).toEqual([]);
    expect(shop.state).toMatchObject({ loadedOnce: true, lastError: null });
    expect(await shop.store.get('meta', 'last_sync')).toBe(shop.state.lastSync);

    requests.clear();
    await sync(shop);
    expect(requests.of('sync/pull')[0].query['cursors[customers]']).toBe(cursors.customers);
  });

  test('records with waiting writes keep their local fields and take the server stock plus what is owed', async () => {
    const { account, device, shop } = await freshShop();
    const [rice, dal] = await serverPush(account, [
      ['product', productData('Rice', { opening_stock: '10' })],
      ['product', productData('Dal', { opening_stock: '10' })],
    ]);
    const [asha] = await serverPush(account, [['customer', customerData('Asha', '9811122333')]]);
    await sync(shop);

    // Another window has local edits waiting, which the syncing window knows
    // only from the store (refused ones, so that no upload reads them): a
    // stock entry owes 2 of Dal and one 1 of Rice; a "sending" sale owes 5
    // of Rice, which its own answer will carry.
    const other = await openWindow(server, account, device);
    await queue(other, [
      ['product', { ...productData('Rice (local)'), uuid: rice.uuid, base_version: 1 }, undefined, 'failed'],
      ['customer', { ...customerData('Asha local', '9811122333'), uuid: asha.uuid, base_version: 1 }, undefined, 'failed'],
      ['stock', { uuid: crypto.randomUUID(), product_uuid: dal.uuid, type: 'adjustment', quantity: '-2' }, { [dal.uuid]: '-2.000' }, 'failed'],
      ['stock', { uuid: crypto.randomUUID(), product_uuid: rice.uuid, type: 'adjustment', quantity: '-1' }, { [rice.uuid]: '-1.000' }, 'failed'],
    ]);
    const sending = { ...entry(other, 'sale', { uuid: crypto.randomUUID() }, 'x', { [rice.uuid]: '-5.000' }), state: 'sending' };
    await commit(other, [
      putOp('outbox', sending.id, sending),
      putOp('products', rice.uuid, { ...other.product(rice.uuid), name: 'Rice (local)', selling_price: '99.00', pending: true }),
      putOp('customers', asha.uuid, { ...other.customers[0], name: 'Asha local', pending: true }),
    ]);

    // Another device moves stock and renames all three on the server.
    await serverPush(account, [
      ['stock', { uuid: crypto.randomUUID(), product_uuid: rice.uuid, type: 'stock_in', quantity: '3' }],
      ['product', { ...productData('Dal fresh'), uuid: dal.uuid, base_version: 1 }],
      ['customer', { ...customerData('Asha server', '9811122333'), uuid: asha.uuid, base_version: 1 }],
    ]);
    requests.clear();
    await sync(shop);
    expect(pushes()).toEqual([]);

    expect(shop.product(rice.uuid)).toMatchObject({ name: 'Rice (local)', selling_price: '99.00', pending: true, stock: '12.000', track_stock: true });
    expect(shop.product(dal.uuid)).toMatchObject({ name: 'Dal fresh', stock: '8.000', track_stock: true });
    expect(shop.product(dal.uuid).pending).toBeUndefined();
    expect(await shop.store.get('customers', asha.uuid)).toMatchObject({ name: 'Asha local', pending: true });
    await shop.reload();
    expect(withPending(shop, { uuid: dal.uuid, stock: '10.000', track_stock: false })).toMatchObject({ stock: '8.000', track_stock: true });
    const plain = { uuid: 'nobody', stock: '1.000', track_stock: false };
    expect(withPending(shop, plain)).toBe(plain);
  });

  test('deleted records are removed; a sale with a waiting write is left alone', async () => {
    const { account, shop } = await freshShop();
    const [old, gone] = await serverPush(account, [
      ['product', productData('Old')],
      ['customer', customerData('Gone', '9811100000')],
    ]);
    const [bill] = await serverPush(account, [['sale', saleData(old)]]);
    await sync(shop);
    expect(shop.products).toHaveLength(1);
    expect(shop.customers).toHaveLength(1);

    // A payment waits here while another device cancels the bill.
    const paying = { ...bill, paid_amount: '5.00', pending: true };
    const [payment] = await queue(shop, [
      ['payment', { uuid: crypto.randomUUID(), sale_uuid: bill.uuid, amount: '5.00', method: 'cash', paid_at: bill.sold_at }],
    ]);
    await commit(shop, [putOp('sales', bill.uuid, paying)]);
    await serverPush(account, [
      ['void', { uuid: crypto.randomUUID(), sale_uuid: bill.uuid, reason: 'wrong bill', voided_at: bill.sold_at }],
      ['product_delete', { uuid: old.uuid }],
      ['customer_delete', { uuid: gone.uuid }],
    ]);
    await server.fault({ path: 'sync/push', fail_records: { retry: true } });
    await sync(shop);
    expect(shop.products).toEqual([]);
    expect(shop.customers).toEqual([]);
    expect(await shop.store.get('products', old.uuid)).toBeUndefined();
    expect(await shop.store.get('sales', bill.uuid)).toEqual(paying);
    expect(await shop.store.get('outbox', payment.id)).toMatchObject({ state: 'pending' });
  });
});

describe('notes', () => {
  test('an offline failure with entries waiting adds one note, not one per pass; its error is no lastError', async () => {
    const { shop } = await freshShop();
    await sync(shop);
    expect(shop.notes).toEqual([]);
    await queue(shop, [['customer', customerData('Asha', '9811122333')]]);
    await server.fault({ path: 'sync/push', drop_before_apply: true, count: 2 });
    await sync(shop);
    await sync(shop);
    expect(shop.notes).toHaveLength(1);
    expect(shop.notes[0]).toMatchObject({ uploaded: 0, failed: 0, error: 'You are offline. This needs an internet connection.' });
    expect(shop.state.lastError).toBeNull();
    expect(await shop.store.get('meta', 'sync_notes')).toEqual(shop.notes);

    await sync(shop);
    expect(shop.notes.map((n) => n.uploaded)).toEqual([1, 0]);
    expect(shop.notes[0].at >= shop.notes[1].at).toBe(true);
  });

  test('at most 50 notes are kept, newest first', async () => {
    const { shop } = await freshShop();
    shop.notes = Array.from({ length: NOTES_KEPT }, (_, n) => ({ at: `old-${n}`, uploaded: 1, failed: 0, downloaded: 0, error: null }));
    await queue(shop, [['customer', customerData('Asha', '9811122333')]]);
    await sync(shop);
    expect(shop.notes).toHaveLength(NOTES_KEPT);
    expect(shop.notes[0].uploaded).toBe(1);
    expect(shop.notes[0].at).not.toMatch(/^old/);
    expect(shop.notes.at(-1).at).toBe('old-48');
  });

  test('a signed-out answer sets signedOut and lastError, and sync is then a no-op', async () => {
    const { shop } = await freshShop();
    await server.fault({ path: 'sync/pull', status: 401 });
    await sync(shop);
    expect(shop.state).toMatchObject({ signedOut: true, lastError: 'Please sign in again.', syncing: false });
    requests.clear();
    await sync(shop);
    expect(requests.log).toEqual([]);
  });
});

describe('one run at a time', () => {
  test('a sync asked for while running joins it and makes one more pass', async () => {
    const { shop } = await freshShop();
    await server.fault({ path: 'sync/pull', delay_ms: 300 });
    const first = sync(shop);
    expect(shop.state.syncing).toBe(true);
    const second = sync(shop);
    const third = sync(shop);
    expect(second).toBe(first);
    expect(third).toBe(first);
    await first;
    expect(requests.of('sync/pull')).toHaveLength(2);
    expect(shop.state.syncing).toBe(false);
    expect(shop.running).toBeNull();
  });

  test('a sync asked for while another window syncs is skipped without waiting', async () => {
    const { account, device, shop } = await freshShop();
    const other = await openWindow(server, account, device);
    await server.fault({ path: 'sync/pull', delay_ms: 3000 });
    let theirsEnded = false;
    const theirs = sync(other).finally(() => { theirsEnded = true; });
    await vi.waitFor(() => expect(requests.of('sync/pull')).toHaveLength(1));
    await sync(shop);
    // Done while the other window's held pull still runs.
    expect(theirsEnded).toBe(false);
    expect(requests.of('sync/pull')).toHaveLength(1);
    await theirs;
  });
});

describe('forgotten cursors', () => {
  // A record lost locally comes back only with a download from the start.
  async function lostSale() {
    const fresh = await freshShop();
    const { account, shop } = fresh;
    const [tea] = await serverPush(account, [['product', productData('Tea')]]);
    await serverPush(account, [['sale', saleData(tea)]]);
    await sync(shop);
    const [sale] = await shop.store.all('sales');
    await shop.store.batch([{ coll: 'sales', key: sale.uuid, value: null, date: null }]);
    return { ...fresh, sale };
  }

  // A restore drops the stored cursors in the host, behind the page's back.
  const restored = async (shop) => {
    await shop.store.batch([{ coll: 'meta', key: 'cursors', value: null, date: null }]);
    await sync(shop);
  };
  test.each([
    ['download again while this window downloads', (fresh) => fresh.shop, downloadAgain],
    ['download again while another window downloads', async (fresh) => openWindow(server, fresh.account, fresh.device), downloadAgain],
    ['a restore while this window downloads', (fresh) => fresh.shop, restored],
  ])('%s: the pass in flight does not store its old cursors, and everything comes down again', async (_, runner, reset) => {
    const fresh = await lostSale();
    const { shop, sale } = fresh;
    const syncing = await runner(fresh);
    requests.clear();
    await server.fault({ path: 'sync/pull', delay_ms: 2000 });
    const running = sync(syncing);
    await vi.waitFor(() => expect(requests.of('sync/pull')).toHaveLength(1));
    await reset(shop);
    await running;
    await shop.running;
    expect(await shop.store.get('sales', sale.uuid)).toMatchObject({ uuid: sale.uuid, invoice_number: sale.invoice_number });
    // The pull in flight went out from the stored cursors; a later one
    // started again from the beginning.
    const from = requests.of('sync/pull').map((r) => r.query['cursors[sales]'] ?? null);
    expect(from[0]).not.toBeNull();
    expect(from.slice(1)).toContain(null);
    expect(await shop.store.get('meta', 'cursors')).toBeDefined();
  });
});

describe('background work', () => {
  let saved;
  beforeEach(() => {
    saved = { window: globalThis.window, document: globalThis.document };
    globalThis.window = new EventTarget();
    globalThis.document = Object.assign(new EventTarget(), { visibilityState: 'hidden' });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  });
  afterEach(() => {
    vi.useRealTimers();
    globalThis.window = saved.window;
    globalThis.document = saved.document;
  });

  test('syncs at start, on the timers, on coming online and when shown, until stopped', async () => {
    const { shop } = await freshShop();
    const pulls = () => requests.of('sync/pull').length;
    const settled = async () => {
      await new Promise((resolve) => setTimeout(resolve, 30));
      while (shop.running) await shop.running;
    };
    // How many downloads `act` led to. A sync may start some time after the
    // act (after a connect of its own, say): when `atLeast` are expected,
    // they are waited for first.
    const syncsAfter = async (act, atLeast = 0) => {
      const before = pulls();
      await act();
      for (let i = 0; i < 1000 && pulls() - before < atLeast; i += 1) await new Promise((resolve) => setTimeout(resolve, 10));
      await settled();
      return pulls() - before;
    };

    expect(await syncsAfter(() => shop.start(), 1)).toBe(1);
    // Online with nothing waiting: only the slow timer syncs.
    expect(await syncsAfter(() => vi.advanceTimersByTime(20000))).toBe(0);
    expect(await syncsAfter(() => vi.advanceTimersByTime(160000), 1)).toBe(1);
    // Something waiting: the quick timer syncs.
    await queue(shop, [['customer', customerData('Asha', '9811122333')]]);
    expect(await syncsAfter(() => vi.advanceTimersByTime(20000), 1)).toBe(1);
    expect(await stored(shop)).toEqual([]);

    // The web view going offline sets the state; the quick timer then syncs,
    // and the server answering brings the state back online.
    window.dispatchEvent(new Event('offline'));
    expect(shop.state.online).toBe(false);
    expect(await syncsAfter(() => vi.advanceTimersByTime(20000), 1)).toBeGreaterThanOrEqual(1);
    expect(shop.state.online).toBe(true);

    // Any request that reaches the server after being offline starts a sync.
    shop.state.online = false;
    expect(await syncsAfter(() => connection.onResult(true), 1)).toBe(1);
    expect(await syncsAfter(() => window.dispatchEvent(new Event('online')), 1)).toBe(1);
    expect(await syncsAfter(() => document.dispatchEvent(new Event('visibilitychange')))).toBe(0);
    document.visibilityState = 'visible';
    expect(await syncsAfter(() => document.dispatchEvent(new Event('visibilitychange')), 1)).toBe(1);

    // Signed out, being shown connects first; the sync follows its success.
    shop.state.signedOut = true;
    expect(await syncsAfter(() => document.dispatchEvent(new Event('visibilitychange')), 1)).toBe(1);
    expect(shop.state.signedOut).toBe(false);
    expect(requests.of('me').length).toBeGreaterThanOrEqual(1);

    await shop.stop();
    expect(await syncsAfter(() => vi.advanceTimersByTime(400000))).toBe(0);
    expect(await syncsAfter(() => window.dispatchEvent(new Event('online')))).toBe(0);
    shop.state.online = false;
    connection.onResult(true);
    expect(shop.state.online).toBe(false);
  });
});
