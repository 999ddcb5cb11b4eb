import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { DraftError } from './sale.js';
import { putOp } from './store.js';
import { offlineNumber } from './finish.js';
import { storageBanner } from './outbox.js';
import {
  draft,
  newAccount,
  openWindow,
  product,
  serverCustomer,
  serverPush,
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
  vi.useRealTimers();
  vi.restoreAllMocks();
  await world.server.clearFaults();
});

const salesOnServer = async (account) => Object.values((await serverShop(world, account)).sales ?? {});
const offline = (shop) => {
  shop.state.online = false;
};

test('offline numbers: device code, else the uuid start in capitals, else X; at least four digits', () => {
  const cases = [
    [{ uuid: 'abcd-1', code: 'K7' }, 1, 'OFF-K7-0001'],
    [{ uuid: 'abcd-1', code: 'K7' }, 12345, 'OFF-K7-12345'],
    [{ uuid: '3fa85f64-5717', code: null }, 1, 'OFF-3FA8-0001'],
    [null, 1, 'OFF-X-0001'],
  ];
  for (const [device, count, number] of cases) expect(offlineNumber(device, count)).toBe(number);
});

describe.each(storeKinds)('finishing a sale on the %s store', (kind) => {
  test('accepted live: the server number, one stock change, the new product and customer', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });

    const done = await shop.finishSale(
      draft(shop, [{ product: rice, quantity: '2' }, { name: 'Fresh Tea', quantity: '1', rate: '25' }], {
        phone: '9811122233',
        name: 'Asha',
      }),
    );

    expect(done.offline).toBe(false);
    expect(done.sale.invoice_number).toMatch(/^INV-\d{5}$/);
    expect(await storedOutboxList(shop)).toEqual([]);
    expect(shop.entries).toEqual([]);
    const stored = await shop.store.get('sales', done.sale.uuid);
    expect(stored.invoice_number).toBe(done.sale.invoice_number);
    expect((await shop.store.get('products', rice.uuid)).stock).toBe('8.000');
    expect(shop.product(rice.uuid).stock).toBe('8.000');
    expect(shop.findProduct(null, 'fresh tea')).toBeTruthy();
    expect(shop.findCustomer('9811122233')?.name).toBe('Asha');
    expect(await salesOnServer(account)).toHaveLength(1);
  });

  test('refused live: the entry is gone, nothing of the bill stays, the message reaches the counter', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '1' });
    // The device believes in more stock than the server holds.
    await shop.commit([putOp('products', rice.uuid, { ...rice, stock: '10.000' })]);

    const failure = await shop.finishSale(draft(shop, [{ product: rice, quantity: '3' }])).catch((e) => e);

    expect(failure.message).toBe('Not enough stock for Rice. Available: 1 Piece.');
    expect(failure.reason).toBe('insufficient_stock');
    expect(await storedOutboxList(shop)).toEqual([]);
    expect(await shop.store.all('sales')).toEqual([]);
    expect((await shop.store.get('products', rice.uuid)).stock).toBe('10.000');
  });

  test('a draft error stores nothing and sends nothing', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const pushes = async () => (await world.server.requests()).filter((r) => r.path.endsWith('sync/push')).length;
    const before = await pushes();
    await expect(shop.finishSale(draft(shop, [{ name: '', quantity: '', rate: '' }]))).rejects.toBeInstanceOf(DraftError);
    expect(await storedOutboxList(shop)).toEqual([]);
    expect(await pushes()).toBe(before);
  });

  test.each([
    ['dropped before it was applied', { drop_before_apply: true }],
    ['a failed result marked for retry', { fail_records: { retry: true } }],
    ['server error 503', { status: 503 }],
    ['server error 500', { status: 500 }],
  ])('unreachable (%s): kept offline with a number, movements and stock', async (_, fault) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    await world.server.fault({ path: 'sync/push', ...fault });

    const done = await shop.finishSale(draft(shop, [{ product: rice, quantity: '2' }]));

    expect(done.offline).toBe(true);
    const code = shop.state.device.code;
    expect(done.sale.offline_number).toBe(`OFF-${code}-0001`);
    expect(done.sale.pending).toBe(true);
    const [kept] = await storedOutboxList(shop);
    expect(kept.state).toBe('pending');
    expect(kept.data.offline_number).toBe(done.sale.offline_number);
    expect(Object.keys(kept.data).some((k) => k.startsWith('_'))).toBe(false);
    expect(kept.deltas).toEqual({ [rice.uuid]: '-2.000' });
    expect((await shop.store.get('products', rice.uuid)).stock).toBe('8.000');
    expect(await shop.store.get('meta', 'offline_count')).toBe(1);
    expect(await shop.store.get('movements', `${done.sale.uuid}:0`)).toMatchObject({
      type: 'sale',
      quantity: '-2.000',
      balance_after: '8.000',
      notes: done.sale.offline_number,
      pending: true,
    });
  });

  test('an offline bill: movements by item index, running balances, untracked items skipped', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    const bag = await product(world, account, shop, { name: 'Bag' });
    offline(shop);

    const { sale } = await shop.finishSale(
      draft(shop, [
        { product: rice, quantity: '2' },
        { product: bag, quantity: '1' },
        { product: rice, quantity: '3' },
      ]),
    );

    const movements = await shop.store.range('movements', sale.sale_date, sale.sale_date);
    expect(movements.map((m) => [m.uuid.split(':')[1], m.quantity, m.balance_after]).sort()).toEqual([
      ['0', '-2.000', '8.000'],
      ['2', '-3.000', '5.000'],
    ]);
    expect(shop.product(rice.uuid).stock).toBe('5.000');
    expect(shop.product(bag.uuid).stock).toBe('0.000');
    expect(sale.source).toBe('linux');
    expect(shop.entries[0].label).toBe('Walk-in, ₹60.00');
  });

  test('offline counts live in the shop file: restarts go on counting, two windows never share one', async () => {
    const account = await newAccount(world);
    const first = await openWindow(world, kind, account);
    const code = first.state.device.code;
    offline(first);
    expect((await first.finishSale(draft(first, [{ name: 'Tea' }]))).sale.offline_number).toBe(`OFF-${code}-0001`);

    const again = await openWindow(world, kind, account);
    offline(again);
    expect((await again.finishSale(draft(again, [{ name: 'Tea' }]))).sale.offline_number).toBe(`OFF-${code}-0002`);

    const other = await openWindow(world, kind, account);
    offline(other);
    const both = await Promise.all([
      again.finishSale(draft(again, [{ name: 'Tea' }])),
      other.finishSale(draft(other, [{ name: 'Tea' }])),
    ]);
    expect(both.map((d) => d.sale.offline_number).sort()).toEqual([`OFF-${code}-0003`, `OFF-${code}-0004`]);

    await again.commit([putOp('meta', 'offline_count', 12344)]);
    expect((await again.finishSale(draft(again, [{ name: 'Tea' }]))).sale.offline_number).toBe(`OFF-${code}-12345`);
  });

  test('two windows selling one product offline at once both lower its stock', async () => {
    const account = await newAccount(world);
    const a = await openWindow(world, kind, account);
    const rice = await product(world, account, a, { name: 'Rice', opening_stock: '10' });
    const b = await openWindow(world, kind, account);
    offline(a);
    offline(b);

    await Promise.all([
      a.finishSale(draft(a, [{ product: rice, quantity: '2' }])),
      b.finishSale(draft(b, [{ product: rice, quantity: '3' }])),
    ]);

    expect((await a.store.get('products', rice.uuid)).stock).toBe('5.000');
  });

  test('the connection dropped after the server applied the bill: kept offline, and the upload of the same id leaves one bill', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    await world.server.fault({ path: 'sync/push', drop_after_apply: true });

    const done = await shop.finishSale(draft(shop, [{ product: rice, quantity: '2' }]));
    expect(done.offline).toBe(true);
    expect(await salesOnServer(account)).toHaveLength(1);

    const [kept] = await storedOutboxList(shop);
    const answer = await serverPush(world, account, [{ id: kept.id, type: kept.type, data: kept.data }]);
    expect(answer.results[0].status).toBe('accepted');
    const bills = await salesOnServer(account);
    expect(bills).toHaveLength(1);
    expect(bills[0].uuid).toBe(done.sale.uuid);
    const onServer = (await serverShop(world, account)).products[rice.uuid];
    expect(onServer.stock).toBe('8.000');
  });

  test('no ghost copies: products and customers the server merged are not written back', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    // Made on another device; this one has not downloaded them.
    const tea = await product(world, account, null, { name: 'Tea' });
    const asha = await serverCustomer(world, account, { name: 'Asha', phone: '9800011122' });

    const done = await shop.finishSale(draft(shop, [{ name: 'Tea', quantity: '1' }], { phone: '9800011122' }));

    expect(done.offline).toBe(false);
    expect(done.sale.items[0].product_uuid).toBe(tea.uuid);
    expect(done.sale.customer_uuid).toBe(asha.uuid);
    // The device's own copies were merged away and the server's have not
    // been downloaded yet: neither store nor memory holds a Tea or an Asha.
    expect(await shop.store.all('products')).toEqual([]);
    expect(await shop.store.all('customers')).toEqual([]);
    expect([shop.findProduct(null, 'Tea'), shop.findCustomer('9800011122')]).toEqual([undefined, undefined]);
  });

  test('stock downloaded while the push was out is not lowered a second time', async () => {
    const account = await newAccount(world);
    const a = await openWindow(world, kind, account);
    const b = await openWindow(world, kind, account, { sync: true });
    const rice = await product(world, account, a, { name: 'Rice', opening_stock: '10' });
    await b.reload();
    // The server applies the bill at once and answers a second later.
    await world.server.fault({ path: 'sync/push', delay_after_apply_ms: 1000 });

    const finishing = a.finishSale(draft(a, [{ product: rice, quantity: '2' }]));
    await until(async () => (await salesOnServer(account)).length === 1, 'the bill on the server');
    // Window b downloads while a's push is out: the page already holds the bill.
    await b.sync();
    expect((await storedOutboxList(a)).map((e) => e.state)).toEqual(['sending']);
    expect((await a.store.get('products', rice.uuid)).stock).toBe('8.000');
    const done = await finishing;

    expect(done.offline).toBe(false);
    expect((await a.store.get('products', rice.uuid)).stock).toBe('8.000');
  });

  test('a local save failing after the server accepted the bill reports it saved, with the banner', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    const batch = shop.store.batch;
    let calls = 0;
    // The first batch (the "sending" entry) lands; the disk is full after it.
    shop.store.batch = (ops) => (++calls === 1 ? batch(ops) : Promise.reject(new Error('database or disk is full')));

    const done = await shop.finishSale(draft(shop, [{ product: rice, quantity: '2' }]));

    expect(done.offline).toBe(false);
    expect(done.sale.invoice_number).toMatch(/^INV-/);
    expect(shop.state.storageProblem).toBe(storageBanner);
    shop.store.batch = batch;
    const [left] = await storedOutboxList(shop);
    expect(left.state).toBe('sending');

    // Opened again later: the entry is kept offline, and its upload is
    // answered with the same bill.
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 60000 });
    const later = await openWindow(world, kind, account);
    vi.useRealTimers();
    const [kept] = await storedOutboxList(later);
    expect(kept.state).toBe('pending');
    const answer = await serverPush(world, account, [{ id: kept.id, type: kept.type, data: kept.data }]);
    expect(answer.results[0].record.invoice_number).toBe(done.sale.invoice_number);
    expect(await salesOnServer(account)).toHaveLength(1);
  });

  test.each([['online'], ['offline']])('the first save failing %s reports the failure, stores and sends nothing', async (how) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    if (how === 'offline') offline(shop);
    const batch = shop.store.batch;
    shop.store.batch = () => Promise.reject(new Error('database or disk is full'));
    await expect(shop.finishSale(draft(shop, [{ name: 'Tea' }]))).rejects.toThrow('database or disk is full');
    expect(shop.state.storageProblem).toBe(storageBanner);
    shop.store.batch = batch;
    expect(await storedOutboxList(shop)).toEqual([]);
    expect(await shop.store.all('sales')).toEqual([]);
    expect(await shop.store.get('meta', 'offline_count')).toBeUndefined();
    expect(await salesOnServer(account)).toHaveLength(0);
  });

  test('a bill kept offline in one window and uploaded by another that has not re-read leaves no merged copy', async () => {
    const account = await newAccount(world);
    const a = await openWindow(world, kind, account);
    const b = await openWindow(world, kind, account, { sync: true });
    // Known on the server, not downloaded by this device.
    const tea = await product(world, account, null, { name: 'Tea' });
    const asha = await serverCustomer(world, account, { name: 'Asha', phone: '9800011133' });
    offline(a);
    const { sale } = await a.finishSale(draft(a, [{ name: 'Tea' }], { phone: '9800011133' }));
    const copies = [
      ['products', sale.items[0].product_uuid],
      ['customers', sale.customer_uuid],
    ];
    for (const [coll, uuid] of copies) expect(await a.store.get(coll, uuid)).toMatchObject({ uuid });
    expect(b.product(copies[0][1])).toBeUndefined();

    await b.sync();

    for (const [coll, uuid] of copies) expect([coll, await b.store.get(coll, uuid)]).toEqual([coll, undefined]);
    expect((await b.store.all('products')).map((p) => p.uuid)).toEqual([tea.uuid]);
    expect((await b.store.all('customers')).map((c) => c.uuid)).toEqual([asha.uuid]);
    expect((await b.store.get('sales', sale.uuid)).customer_uuid).toBe(asha.uuid);
  });

  test('a bill whose offline save failed gets its number from the next sync pass and reaches the server once', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account, { sync: true });
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    await world.server.fault({ path: 'sync/push', drop_before_apply: true });
    const batch = shop.store.batch;
    let calls = 0;
    // The disk is full for one save: the one that keeps the bill offline.
    shop.store.batch = (ops) => (++calls === 2 ? Promise.reject(new Error('database or disk is full')) : batch(ops));

    const done = await shop.finishSale(draft(shop, [{ product: rice, quantity: '2' }]));
    expect(done.offline).toBe(true);
    // The pass the finish started, then one more.
    while (shop.running) await shop.running;
    await shop.sync();

    expect(await storedOutboxList(shop)).toEqual([]);
    const bills = await salesOnServer(account);
    expect(bills).toHaveLength(1);
    const local = await shop.store.get('sales', done.sale.uuid);
    expect([local.offline_number, local.invoice_number]).toEqual([`OFF-${shop.state.device.code}-0001`, bills[0].invoice_number]);
    expect(bills[0].offline_number).toBe(local.offline_number);
    expect((await shop.store.get('products', rice.uuid)).stock).toBe('8.000');
    expect((await serverShop(world, account)).products[rice.uuid].stock).toBe('8.000');
    expect(shop.state.storageProblem).toBeNull();
  });

  test.each([
    ['an upload', false],
    ['a live push', true],
  ])('%s applied with its answer lost, then refused for now: the stock is lowered once, for good', async (_, live) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account, { sync: true });
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    while (shop.running) await shop.running;
    if (live) {
      await world.server.fault({ path: 'sync/push', drop_after_apply: true });
      // The pass the finish starts meets the same fault's next rule.
      await world.server.fault({ path: 'sync/push', status: 503 });
    } else {
      shop.state.online = false;
      await world.server.fault({ path: 'sync/push', count: -1, status: 503 });
    }
    const { sale } = await shop.finishSale(draft(shop, [{ product: rice, quantity: '2' }]));
    while (shop.running) await shop.running;
    shop.state.online = true;
    await world.server.clearFaults();
    if (!live) {
      await world.server.fault({ path: 'sync/push', drop_after_apply: true });
      await shop.sync();
    }
    expect(await salesOnServer(account)).toHaveLength(1);
    expect((await storedOutboxList(shop)).map((e) => e.state)).toEqual(['pending']);

    // The server is busy for one upload; then it answers.
    await world.server.fault({ path: 'sync/push', fail_records: { retry: true, message: 'Busy.' } });
    await shop.sync();
    await shop.sync();

    expect(await storedOutboxList(shop)).toEqual([]);
    expect((await shop.store.get('sales', sale.uuid)).invoice_number).toMatch(/^INV-/);
    expect((await serverShop(world, account)).products[rice.uuid].stock).toBe('8.000');
    expect((await shop.store.get('products', rice.uuid)).stock).toBe('8.000');
  });

  test.each([
    ['accepted', {}],
    ['unreachable', { drop_before_apply: true }],
  ])('another window keeps the bill offline while the live push is out (%s): stock, count and movements once', async (_, fault) => {
    const account = await newAccount(world);
    const a = await openWindow(world, kind, account);
    const b = await openWindow(world, kind, account);
    const rice = await product(world, account, a, { name: 'Rice', opening_stock: '10' });
    await world.server.fault({ path: 'sync/push', delay_ms: 1000, ...fault });

    const finishing = a.finishSale(draft(a, [{ product: rice, quantity: '2' }]));
    await until(async () => (await storedOutboxList(a)).length === 1, 'the sending entry');
    const [sending] = await storedOutboxList(a);
    const kept = await b.keepOffline(sending);
    const done = await finishing;

    expect(done.offline).toBe(fault.drop_before_apply === true);
    if (done.offline) expect(done.sale.offline_number).toBe(kept.offline_number);
    expect((await a.store.get('products', rice.uuid)).stock).toBe('8.000');
    expect(await a.store.get('meta', 'offline_count')).toBe(1);
    const movements = await a.store.range('movements', kept.sale_date, kept.sale_date);
    expect(movements.map((m) => [m.uuid, m.quantity, m.balance_after])).toEqual([[`${kept.uuid}:0`, '-2.000', '8.000']]);
    const [left, ...more] = await storedOutboxList(a);
    expect(more).toEqual([]);
    expect([left.id, left.state, left.data.offline_number]).toEqual([sending.id, 'pending', kept.offline_number]);

    // Its upload leaves one bill on the server.
    await serverPush(world, account, [{ id: left.id, type: left.type, data: left.data }]);
    expect(await salesOnServer(account)).toHaveLength(1);
    expect((await serverShop(world, account)).products[rice.uuid].stock).toBe('8.000');
  });

  test.each([
    ['finishing a sale', async (shop) => (await shop.finishSale(draft(shop, [{ name: 'Tea' }]))).offline, true],
    ['saving a customer', async (shop) => (await shop.saveCustomer({ name: 'Asha', phone: '9800044455' })).pending, true],
  ])('a live answer without a result counts as unreachable: %s stays queued', async (_, write, shown) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    await world.server.fault({ path: 'sync/push', status: 200, body: { results: [], aliases: {} } });
    expect(await write(shop)).toBe(shown);
    const [queued, ...more] = await storedOutboxList(shop);
    expect([queued.state, more]).toEqual(['pending', []]);
    expect(shop.syncAsked).toBeGreaterThan(0);
  });

  test.each([
    ['insufficient_stock', true],
    ['settings_changed', true],
    ['a refusal for another reason', false],
  ])('a live refusal (%s): a sync follows only when the bill may be redone with fresher data', async (reason, syncs) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '1' });
    if (reason === 'insufficient_stock') await shop.commit([putOp('products', rice.uuid, { ...rice, stock: '10.000' })]);
    else if (reason === 'settings_changed') await world.server.settings(account.business.uuid, { round_off: !shop.settings.round_off });
    else await world.server.fault({ path: 'sync/push', fail_records: { retry: false, message: 'No.', reason: 'invalid' } });

    const quantity = reason === 'insufficient_stock' ? '3' : '1';
    const failure = await shop.finishSale(draft(shop, [{ product: rice, quantity }])).catch((e) => e);

    expect(failure.reason).toBe(syncs ? reason : 'invalid');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(shop.syncAsked).toBe(syncs ? 1 : 0);
    expect(await storedOutboxList(shop)).toEqual([]);
  });

  test('recover: an old "sending" entry is kept offline at opening; a young one 16 s later unless another window did it', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    offline(shop);
    const make = async (ageMs) => {
      const item = shop.entry('sale', { uuid: crypto.randomUUID(), items: [], _local: { uuid: 'x', items: [], sale_date: '2026-01-01' } }, 'Walk-in, ₹0.00', undefined, 'sending');
      item.created_at = new Date(Date.now() - ageMs).toISOString().replace(/\.\d+Z$/, 'Z');
      item.data._local = { ...item.data._local, uuid: item.data.uuid };
      await shop.commit([putOp('outbox', item.id, item)]);
      return item;
    };
    const old = await make(60000);
    const young = await make(5000);
    const younger = await make(5000);

    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    const reopened = await openWindow(world, kind, account);
    const stateOf = async (item) => (await reopened.store.get('outbox', item.id)).state;
    expect(await stateOf(old)).toBe('pending');
    expect(await stateOf(young)).toBe('sending');

    // Another window keeps one of the young ones offline first.
    const other = await openWindow(world, kind, account);
    await other.keepOffline(younger);
    const offlineCount = await reopened.store.get('meta', 'offline_count');

    vi.advanceTimersByTime(15000);
    expect(await stateOf(young)).toBe('sending');
    vi.advanceTimersByTime(1500);
    vi.useRealTimers();
    await until(async () => (await stateOf(young)) === 'pending', 'the young entry kept offline');
    expect(await reopened.store.get('meta', 'offline_count')).toBe(offlineCount + 1);
    expect((await reopened.store.get('sales', young.data.uuid)).offline_number).toMatch(/^OFF-/);
  });
});

// One store is enough for the wall-clock wait.
test('a live push that times out after 8 s keeps the bill offline', { timeout: 20000 }, async () => {
  const account = await newAccount(world);
  const shop = await openWindow(world, 'sqlite', account);
  await world.server.fault({ path: 'sync/push', delay_ms: 9000 });
  const started = Date.now();
  const done = await shop.finishSale(draft(shop, [{ name: 'Tea' }]));
  expect(Date.now() - started).toBeGreaterThanOrEqual(7900);
  expect(done.offline).toBe(true);
  expect((await storedOutboxList(shop))[0].state).toBe('pending');
});

// The store plays no part in waiting for a sync.
describe('finishing while entries wait and the server can be used', () => {
  test('the running sync is awaited first', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, 'indexeddb', account);
    offline(shop);
    await shop.saveCustomer({ name: 'Ravi', phone: '9800055566' });
    shop.state.online = true;
    const order = [];
    shop.sync = () =>
      new Promise((resolve) =>
        setTimeout(() => {
          order.push('synced');
          resolve();
        }, 300),
      );
    const fetching = globalThis.fetch;
    vi.spyOn(globalThis, 'fetch').mockImplementation((url, init) => {
      if (String(url).endsWith('/sync/push')) order.push('live push');
      return fetching(url, init);
    });
    expect((await shop.finishSale(draft(shop, [{ name: 'Tea' }]))).offline).toBe(false);
    expect(order).toEqual(['synced', 'live push']);
  });

  test('a sync that takes longer holds the bill for 3 s at most', { timeout: 20000 }, async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, 'indexeddb', account);
    offline(shop);
    await shop.saveCustomer({ name: 'Ravi', phone: '9800055567' });
    shop.state.online = true;
    let ended = false;
    shop.sync = () =>
      new Promise((resolve) =>
        setTimeout(() => {
          ended = true;
          resolve();
        }, 12000),
      );
    const started = Date.now();
    expect((await shop.finishSale(draft(shop, [{ name: 'Tea' }]))).offline).toBe(false);
    expect(ended).toBe(false);
    expect(Date.now() - started).toBeGreaterThanOrEqual(2900);
  });
});
