// What a draft stored during a finish or a hold says after a reload, read
// from real stores (the shop file through the command driver, and
// IndexedDB) after real finishes and holds against the account server.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { putOp } from '../../core/store.js';
import { draft, newAccount, openWindow, product, startWorld, storeKinds, storedOutboxList, until } from '../../core/outbox.fixture.js';
import { recordingOf, stillStands } from './stored-draft.js';

let world;
beforeAll(async () => {
  world = await startWorld();
});
afterAll(async () => {
  await world?.stop();
});
afterEach(async () => {
  await world.server.clearFaults();
});

const uuid = () => crypto.randomUUID();

describe.each(storeKinds)('a draft stored while it was recorded, on the %s store', (kind) => {
  // Each finishes a bill under a uuid of its own choosing, as the counter
  // does, and says whether the draft must come back after a reload.
  const finishes = [
    {
      what: 'accepted live',
      stands: false,
      run: (shop, d, id) => shop.finishSale(d, id),
    },
    {
      what: 'kept offline',
      stands: false,
      run: (shop, d, id) => {
        shop.state.online = false;
        return shop.finishSale(d, id);
      },
    },
    {
      what: 'offline after a push that got no answer',
      stands: false,
      run: async (shop, d, id) => {
        await world.server.fault({ path: 'sync/push', drop_before_apply: true });
        return shop.finishSale(d, id);
      },
    },
    {
      what: 'refused by the server',
      stands: true,
      run: async (shop, d, id, account) => {
        const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '1' });
        // The device believes in more stock than the server holds.
        await shop.commit([putOp('products', rice.uuid, { ...rice, stock: '10.000' })]);
        return shop.finishSale(draft(shop, [{ product: rice, quantity: '3' }]), id);
      },
    },
    {
      what: 'refused by the sale builder',
      stands: true,
      run: (shop, _, id) => shop.finishSale(draft(shop, [{ name: 'Tea', quantity: 'abc' }]), id),
    },
  ];

  test.each(finishes)('a finish $what', async ({ run, stands }) => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const id = uuid();
    const done = await run(shop, draft(shop, [{ name: 'Tea', quantity: '1', rate: '140' }]), id, account).catch((e) => e);
    if (!stands) expect(done.sale.uuid).toBe(id);
    expect(await stillStands(shop, { sale: id })).toBe(stands);
    // A sale that was never begun leaves the draft standing.
    expect(await stillStands(shop, { sale: uuid() })).toBe(true);
  });

  test('a finish whose push is still out: its entry alone tells that the sale reached the store', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    await world.server.fault({ path: 'sync/push', delay_ms: 2000 });
    const id = uuid();
    const finishing = shop.finishSale(draft(shop, [{ name: 'Tea', quantity: '1', rate: '140' }]), id);
    await until(async () => (await storedOutboxList(shop)).some((e) => e.state === 'sending'), 'the entry being pushed');
    expect(await shop.store.get('sales', id)).toBeUndefined();
    expect(await stillStands(shop, { sale: id })).toBe(false);
    await finishing;
    expect(await stillStands(shop, { sale: id })).toBe(false);
  });

  test('a hold, and a held sale being taken up', async () => {
    const account = await newAccount(world);
    const shop = await openWindow(world, kind, account);
    const id = uuid();
    // Before the hold lands: the draft on screen stands; the held sale to
    // be taken up is no longer there.
    expect(await stillStands(shop, { held: id })).toBe(true);
    const held = await shop.hold(draft(shop, [{ name: 'Tea', quantity: '1', rate: '140' }]), '140.00', id);
    expect(held.id).toBe(id);
    expect(await stillStands(shop, { held: id })).toBe(false);
    expect(await stillStands(shop, { taken: id })).toBe(false);
    await shop.takeHeld(held);
    expect(await stillStands(shop, { taken: id })).toBe(true);
  });
});

test('the recording of a stored text', () => {
  const cases = [
    ['{"lines":[],"recording":{"sale":"s-1"}}', { sale: 's-1' }],
    ['{"lines":[],"recording":{"taken":"h-1"}}', { taken: 'h-1' }],
    ['{"lines":[]}', null],
    ['{"lines":[],"recording":"s-1"}', null],
    ['not json', null],
    [null, null],
  ];
  for (const [text, recording] of cases) expect(recordingOf(text), String(text)).toEqual(recording);
});
