// A module that imports only shop.js gets the whole Shop the application
// uses: the writes, the finish of a sale with its recovery, the sync and the
// catalogue rules, with no other module imported first.
import 'fake-indexeddb/auto';
import { expect, test } from 'vitest';
import { Shop } from './shop.js';
import { openBrowserStore, putOp } from './store.js';

test('a shop opened through shop.js alone keeps a cut-short bill offline and carries every member', async () => {
  const business = crypto.randomUUID();
  const store = await openBrowserStore(business);
  const uuid = crypto.randomUUID();
  const local = { uuid, items: [], sale_date: '2026-01-01', sold_at: '2026-01-01T05:00:00Z', grand_total: '0.00' };
  const sending = {
    id: '0000000000000001-abcd',
    type: 'sale',
    data: { uuid, items: [], _local: local, _products: [], _customer: null },
    state: 'sending',
    rev: 1,
    attempts: 0,
    label: 'Walk-in, ₹0.00',
    created_at: '2026-01-01T05:00:00Z',
  };
  await store.batch([
    putOp('meta', 'profile', { business: { uuid: business, name: 'Shop', currency: 'INR', timezone: 'Asia/Kolkata' }, settings: {} }),
    putOp('outbox', sending.id, sending),
  ]);

  const shop = new Shop(store, 'web');
  shop.state.online = false;
  expect(await shop.open()).toBe(true);

  expect(shop.entries.map((e) => [e.id, e.state, e.data.offline_number])).toEqual([[sending.id, 'pending', 'OFF-X-0001']]);
  expect((await store.get('sales', uuid)).offline_number).toBe('OFF-X-0001');
  expect(shop.pendingCount).toBe(1);
  const members = ['finishSale', 'cancelBill', 'addPayment', 'saveRecord', 'sync', 'start', 'stop', 'retryFailed', 'saveProduct', 'addStock'];
  expect(members.filter((name) => typeof shop[name] !== 'function')).toEqual([]);
  await store.close();
});
