import 'fake-indexeddb/auto';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { deleteOp, openBrowserStore, openNativeStore, pendingStock, putOp } from './store.js';
import { startDriver } from './testing/driver.js';
import { storeContract } from './testing/store-contract.js';

describe('writes of a batch', () => {
  test.each([
    ['sales', { uuid: 's', sale_date: '2025-04-01' }, '2025-04-01'],
    ['sales', { uuid: 's' }, null],
    ['movements', { uuid: 'm', moved_on: '2025-04-02', sale_date: '2025-01-01' }, '2025-04-02'],
    ['products', { uuid: 'p', sale_date: '2025-04-01', moved_on: '2025-04-01' }, null],
    ['meta', 3, null],
  ])('putOp for %s takes only its own date field', (coll, value, date) => {
    expect(putOp(coll, 'k', value)).toEqual({ coll, key: 'k', value, date });
  });

  test('deleteOp has no value and no date', () => {
    expect(deleteOp('sales', 's')).toEqual({ coll: 'sales', key: 's', value: null, date: null });
  });

  test.each([
    ['no entries', [], '0.000'],
    [
      'a sending entry is left out',
      [
        { state: 'sending', deltas: { p1: '-2.000' } },
        { state: 'pending', deltas: { p1: '-1.000' } },
      ],
      '-1.000',
    ],
    [
      'pending and failed count, other products and missing deltas do not',
      [
        { state: 'pending', deltas: { p1: '-1.5', p2: '9' } },
        { state: 'failed', deltas: { p1: '4.250' } },
        { state: 'pending' },
        { state: 'failed', deltas: { p2: '1' } },
        { state: 'pending', deltas: { p1: '0.0004' } },
      ],
      '2.750',
    ],
  ])('pendingStock: %s', (_, entries, owed) => {
    expect(pendingStock(entries, 'p1')).toBe(owed);
  });
});

storeContract('IndexedDB', {
  open: (business) => openBrowserStore(business),
  failsWith: (promise) => expect(promise).rejects.toMatchObject({ name: 'NotFoundError' }),
});

describe('IndexedDB twin', () => {
  const SHOP = '11111111-2222-4333-8444-555555555555';
  const rawOpen = (version) =>
    new Promise((resolve, reject) => {
      const request = indexedDB.open(`shop-${SHOP}`, version);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new Error('blocked by the open store'));
    });

  test('one database per shop, one object store per collection, dates indexed', async () => {
    const store = await openBrowserStore(SHOP);
    expect([store.kind, store.notice]).toEqual(['indexeddb', null]);
    await store.batch([putOp('sales', 's1', { uuid: 's1', sale_date: '2025-04-01' })]);
    await store.close();

    const db = await rawOpen(1);
    expect(db.version).toBe(1);
    expect([...db.objectStoreNames].sort()).toEqual(
      ['customers', 'held', 'meta', 'movements', 'outbox', 'products', 'sales'].sort(),
    );
    const tx = db.transaction(['sales', 'movements', 'products']);
    expect([...tx.objectStore('sales').indexNames]).toEqual(['date']);
    expect([...tx.objectStore('movements').indexNames]).toEqual(['date']);
    expect([...tx.objectStore('products').indexNames]).toEqual([]);
    const raw = await new Promise((resolve) => {
      tx.objectStore('sales').get('s1').onsuccess = (event) => resolve(event.target.result);
    });
    expect(raw).toEqual({ value: { uuid: 's1', sale_date: '2025-04-01' }, date: '2025-04-01' });
    db.close();
  });

  test('a write that cannot be stored fails with its own error and leaves nothing', async () => {
    const store = await openBrowserStore(SHOP);
    const bad = { uuid: 'bad', amount: 1n };
    await expect(
      store.batch([putOp('products', 'first', { uuid: 'first' }), putOp('products', 'bad', bad)]),
    ).rejects.toBeInstanceOf(TypeError);
    expect(await store.get('products', 'first')).toBeUndefined();
    await store.close();
  });

  test('gives way to a page that opens a newer version', async () => {
    const store = await openBrowserStore(SHOP);
    const newer = await rawOpen(2);
    expect(newer.version).toBe(2);
    newer.close();
    await expect(store.get('meta', 'profile')).rejects.toBeTruthy();
  });
});

describe('host store through the command driver', () => {
  let driver;
  beforeAll(() => {
    driver = startDriver();
  });
  afterAll(() => driver?.stop());

  storeContract('SQLite', {
    open: (business) => openNativeStore(business, (...args) => driver.invoke(...args)),
    failsWith: (promise) => expect(promise).rejects.toBe('Unknown collection bogus'),
  });

  const SHOP = '22222222-3333-4444-8555-666666666666';

  test('opens with no notice and passes host failures on unchanged', async () => {
    const store = await openNativeStore(SHOP, driver.invoke);
    expect([store.kind, store.notice]).toEqual(['sqlite', null]);
    await expect(openNativeStore('not-a-shop', driver.invoke)).rejects.toBe('This shop id is not valid.');
    // The failed open left no shop open.
    await expect(store.get('meta', 'profile')).rejects.toBe('No shop is open.');
    await expect(store.batch([putOp('meta', 'x', 1)])).rejects.toBe('No shop is open.');
  });

  test('records travel as JSON text and only dated collections store a date', async () => {
    const store = await openNativeStore(SHOP, driver.invoke);
    const product = { uuid: 'p1', name: 'Atta', sale_date: '2025-04-01' };
    await store.batch([putOp('products', 'p1', product), putOp('sales', 's1', { uuid: 's1', sale_date: '2025-04-01' })]);
    expect(await driver.invoke('db_get', { coll: 'products', key: 'p1' })).toBe(JSON.stringify(product));
    const day = { from: '2025-04-01', to: '2025-04-01' };
    expect(await driver.invoke('db_range', { coll: 'products', ...day })).toEqual([]);
    expect(await driver.invoke('db_range', { coll: 'sales', ...day })).toHaveLength(1);
  });

  test('a stored value that is not JSON makes the reads fail', async () => {
    const store = await openNativeStore(SHOP, driver.invoke);
    await driver.invoke('db_batch', {
      ops: [{ coll: 'held', key: 'broken', value: '{not json', date: null }],
    });
    await expect(store.get('held', 'broken')).rejects.toBeInstanceOf(SyntaxError);
    await expect(store.all('held')).rejects.toBeInstanceOf(SyntaxError);
    await store.batch([deleteOp('held', 'broken')]);
    expect(await store.all('held')).toEqual([]);
  });

  test('the records are in the shop file, seen by a second host process', async () => {
    const store = await openNativeStore(SHOP, driver.invoke);
    await store.batch([putOp('customers', 'c9', { uuid: 'c9', phone: '9876543210' })]);
    const second = startDriver({ dataHome: driver.dataHome });
    try {
      const again = await openNativeStore(SHOP, second.invoke);
      expect(await again.all('customers')).toEqual([{ uuid: 'c9', phone: '9876543210' }]);
    } finally {
      await second.stop();
    }
  });
});
