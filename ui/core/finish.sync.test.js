// A bill whose live push the server applied but whose answer never came back,
// followed through a download, the next opening and the background sync.

import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { draft, newAccount, openWindow, product, serverShop, startWorld, storeKinds, storedOutboxList } from './outbox.fixture.js';

let world;
beforeAll(async () => {
  world = await startWorld();
});
afterAll(async () => {
  await world?.stop();
});

test.each(storeKinds)(
  'on the %s store: cut short after the server applied it, kept offline at the next opening, uploaded once',
  async (kind) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const other = await openWindow(world, kind, account, { sync: true });
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    await world.server.fault({ path: 'sync/push', drop_after_apply: true });
    // The window goes away right after storing the "sending" entry.
    const batch = shop.store.batch;
    let calls = 0;
    shop.store.batch = (ops) => (++calls === 1 ? batch(ops) : Promise.reject(new Error('The window was closed.')));
    const done = await shop.finishSale(draft(shop, [{ product: rice, quantity: '2' }]));
    shop.store.batch = batch;
    expect((await storedOutboxList(shop)).map((e) => e.state)).toEqual(['sending']);
    // Another window's download while the entry is "sending" (young, and
    // maybe still in flight for all that window knows) brings the server's
    // stock, which already holds the bill.
    await other.sync();
    expect((await shop.store.get('products', rice.uuid)).stock).toBe('8.000');
    expect((await storedOutboxList(shop)).map((e) => e.state)).toEqual(['sending']);
    await shop.stop();
    await other.stop();

    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 60000 });
    const later = await openWindow(world, kind, account, { sync: true });
    vi.useRealTimers();
    const [kept] = await storedOutboxList(later);
    expect(kept.state).toBe('pending');
    expect((await later.store.get('sales', done.sale.uuid)).offline_number).toMatch(/^OFF-/);
    expect(later.product(rice.uuid).stock).toBe('8.000');

    await later.sync();

    expect(await storedOutboxList(later)).toEqual([]);
    const bills = Object.values((await serverShop(world, account)).sales);
    expect(bills).toHaveLength(1);
    const local = await later.store.get('sales', done.sale.uuid);
    expect(local.invoice_number).toBe(bills[0].invoice_number);
    expect(await later.store.get('movements', `${done.sale.uuid}:0`)).toBeUndefined();
    expect((await later.store.get('products', rice.uuid)).stock).toBe('8.000');
  },
);
