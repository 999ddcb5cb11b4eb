// Stock movements made within one second, on both stores and through every
// path that makes them (stock in, counts, a bill, the server's copies), keep
// the order in which they were made in the Stock screen's history.
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { newestFirst } from './movements.js';
import { draft, newAccount, openWindow, product, startWorld, storeKinds } from './outbox.fixture.js';
import { Shop } from './shop.js';

let world;
beforeAll(async () => {
  world = await startWorld();
});
afterAll(() => world?.stop());
afterEach(async () => {
  vi.useRealTimers();
  await world.server.clearFaults();
});

// The history as the Stock screen lists it, as [type, quantity].
const history = async (shop) => newestFirst(await shop.localMovements('0000', '9999')).map((m) => [m.type, m.quantity]);
// The windows of these tests sync only when told to.
const syncNow = (shop) => Shop.prototype.sync.call(shop);

describe.each(storeKinds)('stock movements of one second on the %s store', (kind) => {
  test.each([
    ['kept on this device, then uploaded', true],
    ['pushed live as they are made', false],
  ])('%s: listed in the order they were made, before and after the sync', async (_, offline) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const rice = await product(world, account, null, { name: 'Rice', opening_stock: '10' });
    await syncNow(shop);
    expect(await history(shop)).toEqual([['opening', '10.000']]);

    // From here on the clock stands still: every movement has the same time.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Math.ceil(Date.now() / 1000) * 1000 + 5000);
    if (offline) {
      shop.state.online = false;
      await world.server.fault({ status: 503, count: -1 });
    }
    await shop.addStock({ product_uuid: rice.uuid, type: 'stock_in', quantity: '5' });
    await shop.addStock({ product_uuid: rice.uuid, type: 'adjustment', quantity: '2' });
    const bill = await shop.finishSale(draft(shop, [{ product: rice, quantity: '3' }]));
    expect(bill.offline).toBe(offline);
    await shop.addStock({ product_uuid: rice.uuid, type: 'adjustment', quantity: '-1' });
    const times = new Set((await shop.localMovements('0000', '9999')).filter((m) => m.type !== 'opening').map((m) => m.occurred_at));
    expect(times.size).toBe(1);

    const made = [['adjustment', '-1.000'], ['sale', '-3.000'], ['adjustment', '2.000'], ['stock_in', '5.000'], ['opening', '10.000']];
    // A bill accepted live has its movement from the server, with the next download.
    expect(await history(shop)).toEqual(offline ? made : made.filter(([type]) => type !== 'sale'));

    await world.server.clearFaults();
    shop.state.online = true;
    await syncNow(shop);
    expect(shop.pendingCount).toBe(0);
    const stored = await shop.localMovements('0000', '9999');
    // Each is the server's copy now: the bill's own movement came down with a key of the server's.
    expect(stored.some((m) => m.pending === true || m.uuid.includes(':'))).toBe(false);
    expect(await history(shop)).toEqual(made);
    expect(shop.product(rice.uuid).stock).toBe('13.000');
  });
});
