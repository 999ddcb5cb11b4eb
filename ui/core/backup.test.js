import 'fake-indexeddb/auto';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { checkBackup, damagedText, notBackupText } from './backup.js';
import { connection } from './api.js';
import { putOp } from './store.js';
import {
  devserver, draftOf, goOffline, goOnline, newDevice, openWindow, productData, recordRequests, registerShop,
} from './sync-fixture.js';

const mine = { business: { uuid: 'b-1', name: 'Mine' } };

function file(change = {}) {
  return {
    format: 'tillvane-local-backup',
    version: 1,
    created_at: '2026-12-01T10:00:00Z',
    business: { uuid: 'b-1', name: 'Mine' },
    products: [{ uuid: 'p-1', name: 'Rice' }],
    customers: [{ uuid: 'c-1' }],
    sales: [{ uuid: 's-1', sale_date: '2026-12-01', grand_total: '10.00' }],
    movements: [{ uuid: 'm-1', moved_on: '2026-12-01' }],
    held: [{ id: 'h-1', draft: {} }],
    outbox: [{ id: 'o-1', type: 'sale', data: {} }],
    ...change,
  };
}

describe('checkBackup', () => {
  const without = (coll) => {
    const f = file();
    delete f[coll];
    return f;
  };
  test.each([
    ['no object', null, notBackupText],
    ['a list', [file()], notBackupText],
    ['another format', file({ format: 'other' }), notBackupText],
    ['version 2', file({ version: 2 }), notBackupText],
    ['version "1" as text', file({ version: '1' }), notBackupText],
    ['another business', file({ business: { uuid: 'b-2', name: 'Other Shop' } }), 'This backup belongs to Other Shop.'],
    ['another business without a name', file({ business: { uuid: 'b-2', name: '' } }), 'This backup belongs to another business.'],
    ['no business', without('business'), 'This backup belongs to another business.'],
    ['no held list', without('held'), damagedText],
    ['a sale without grand_total', file({ sales: [{ uuid: 's-1', sale_date: '2026-12-01' }] }), damagedText],
    ['a product with an empty name', file({ products: [{ uuid: 'p-1', name: '' }] }), damagedText],
    ['a customer with uuid 0', file({ customers: [{ uuid: 0 }] }), damagedText],
    ['an entry with data false', file({ outbox: [{ id: 'o-1', type: 'sale', data: false }] }), damagedText],
    ['a held sale that is null', file({ held: [null] }), damagedText],
    ['movements not a list', file({ movements: {} }), damagedText],
  ])('%s is refused', (_, content, message) => {
    expect(() => checkBackup(mine, content)).toThrow(message);
  });

  test('a sale whose grand_total is null passes, and the summary counts the lists', () => {
    const content = file({ sales: [{ uuid: 's-1', sale_date: '2026-12-01', grand_total: null }], outbox: [] });
    expect(checkBackup(mine, content)).toEqual({
      products: 1, customers: 1, sales: 1, waiting: 0, created_at: '2026-12-01T10:00:00Z',
    });
  });
});

describe('restoreBackup', () => {
  let server;
  beforeAll(async () => {
    server = await devserver();
  });
  afterAll(async () => {
    await server?.stop();
  });

  test('adds back lost records and entries in their states, never overwrites, gives 0 the second time, and downloads everything again', async () => {
    const account = await registerShop(server);
    const first = newDevice();
    const before = await openWindow(server, account, first);
    const pushed = await server.api('sync/push', {
      token: account.token,
      body: { live: false, pending: 1, records: [{ id: '0000000000000001-beef', type: 'product', data: productData('Tea', { opening_stock: '20' }) }] },
    });
    const tea = pushed.body.results[0].record;
    await before.commit([putOp('products', tea.uuid, tea)]);
    const line = { product_uuid: tea.uuid, name: 'Tea', quantity: '1', rate: '10' };

    goOffline(before);
    // No background pass on this device: it would keep the cut-short bill
    // offline before the backup is made.
    before.sync = () => Promise.resolve();
    const kept = await before.finishSale(draftOf(before.settings, [line]));
    const refusedLater = await before.finishSale(draftOf(before.settings, [line]));
    // A bill whose push was under way when the window went away: its entry
    // stays "sending", with no sale record beside it.
    // The window believes it is online (the server is still out of reach),
    // so a push is tried and the entry is stored first.
    const batch = before.store.batch;
    let calls = 0;
    before.store.batch = (ops) => (++calls === 1 ? batch(ops) : Promise.reject(new Error('The window was closed.')));
    before.state.online = true;
    await before.finishSale(draftOf(before.settings, [line]));
    before.state.online = false;
    before.store.batch = batch;
    await before.hold(draftOf(before.settings, [line]), '10.00');

    const backup = JSON.parse(JSON.stringify(await before.exportLocal()));
    expect(Object.keys(backup)).toEqual([
      'format', 'version', 'created_at', 'business', 'products', 'customers', 'sales', 'movements', 'held', 'outbox',
    ]);
    expect(backup.outbox.map((e) => e.state)).toEqual(['pending', 'pending', 'sending']);
    const failedId = backup.outbox[1].id;
    backup.outbox[1] = { ...backup.outbox[1], state: 'failed', message: 'Refused for this test.' };
    const usedNumbers = [kept.sale.offline_number, refusedLater.sale.offline_number];
    await before.stop();

    // Another device of the shop, which holds the product and a held sale
    // under the same id with other content, which the restore leaves alone.
    connection.server = server.url;
    const second = newDevice();
    const after = await openWindow(server, account, second);
    goOnline(after, server);
    await after.sync();
    // Its download so far is kept as cursors, which the restore must forget.
    expect(Object.keys((await after.store.get('meta', 'cursors')) ?? {})).not.toHaveLength(0);
    const heldId = backup.held[0].id;
    await after.commit([putOp('held', heldId, { ...backup.held[0], label: 'Kept here' })]);

    // Restored while this device is offline, so that the sync that follows
    // uploads nothing yet; old enough that no push can still be settling
    // the "sending" entry.
    goOffline(after);
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 60000 });
    let added;
    let again;
    try {
      added = await after.restoreBackup(backup);
      again = await after.restoreBackup(backup);
    } finally {
      vi.useRealTimers();
    }
    // Two sales, their movements and three entries; the product and the
    // held sale were there.
    expect(backup.sales).toHaveLength(2);
    expect(backup.movements).toHaveLength(2);
    expect(added).toBe(7);
    expect(again).toBe(0);
    expect((await after.store.get('held', heldId)).label).toBe('Kept here');
    expect((await after.store.get('meta', 'cursors')) ?? null).toBeNull();
    expect(after.cursors).toEqual({});

    // The cut-short bill became an offline bill of this device, with a new number.
    const states = (await after.store.all('outbox')).map((e) => e.state);
    expect(states).toEqual(['pending', 'failed', 'pending']);
    const recovered = (await after.store.all('sales')).find((s) => !usedNumbers.includes(s.offline_number));
    expect(recovered.offline_number).toMatch(/^OFF-/);
    expect(recovered.pending).toBe(true);

    // Online again: the pending ones are uploaded, the failed one waits, and
    // everything is downloaded from the beginning.
    goOnline(after, server);
    const requests = recordRequests();
    try {
      await after.sync();
    } finally {
      requests.restore();
    }
    expect(requests.of('sync/pull').map((r) => r.query)[0]).toEqual({});
    expect((await after.store.all('outbox')).map((e) => [e.id, e.state])).toEqual([[failedId, 'failed']]);
    const online = Object.values((await server.shop(account.business.uuid)).sales);
    expect(online.map((s) => s.offline_number).sort()).toEqual([usedNumbers[0], recovered.offline_number].sort());
    await after.stop();
    await first.stop();
    await second.stop();
  });
});
