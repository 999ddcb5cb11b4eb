// What every LocalStore must do, whichever engine holds the records. Run by
// the store tests against the IndexedDB twin and against the host's SQLite
// file through the command driver.
//
// `backend` gives:
//   open(business)  → a LocalStore for that shop (opening it again is allowed)
//   failsWith(promise) → resolves when the promise rejects as that engine does

import { describe, expect, test } from 'vitest';
import { deleteOp, putOp } from '../store.js';

const SHOP_A = '0b5e4a4e-3f6b-4c47-9a51-6f1c0d2f7a11';
const SHOP_B = '7d1c2e3f-4a5b-4c6d-8e9f-a0b1c2d3e4f5';

const sale = (uuid, date, extra = {}) => ({ uuid, sale_date: date, grand_total: '10.00', ...extra });
const move = (uuid, date) => ({ uuid, product_uuid: 'p1', quantity: '-1.000', moved_on: date });
const sortByUuid = (list) => [...list].sort((a, b) => (a.uuid < b.uuid ? -1 : 1));

export function storeContract(name, backend) {
  describe(`${name}: the store contract`, () => {
    test('get, put, overwrite and delete one record', async () => {
      const store = await backend.open(SHOP_A);
      const product = {
        uuid: 'p-get',
        name: 'Ghee ₹ घी "1 kg"',
        stock: '12.500',
        track_stock: true,
        code: null,
        nested: { list: [1, 'two', { three: 3 }] },
      };
      expect(await store.get('products', 'p-get')).toBeUndefined();

      await store.batch([putOp('products', 'p-get', product)]);
      expect(await store.get('products', 'p-get')).toEqual(product);

      await store.batch([putOp('products', 'p-get', { ...product, stock: '11.500' })]);
      expect((await store.get('products', 'p-get')).stock).toBe('11.500');

      await store.batch([deleteOp('products', 'p-get'), deleteOp('products', 'never-there')]);
      expect(await store.get('products', 'p-get')).toBeUndefined();
      // Meta values are records of any JSON kind.
      await store.batch([putOp('meta', 'offline_count', 7), putOp('meta', 'sync_notes', [])]);
      expect(await store.get('meta', 'offline_count')).toBe(7);
      expect(await store.get('meta', 'sync_notes')).toEqual([]);
    });

    test('all gives every record of one collection only', async () => {
      const store = await backend.open(SHOP_A);
      await store.batch([
        putOp('customers', 'c1', { uuid: 'c1', name: 'Asha' }),
        putOp('customers', 'c2', { uuid: 'c2', name: 'Ravi' }),
        putOp('held', 'c1', { id: 'c1', total: '5.00' }),
      ]);
      expect(sortByUuid(await store.all('customers'))).toEqual([
        { uuid: 'c1', name: 'Asha' },
        { uuid: 'c2', name: 'Ravi' },
      ]);
      expect(await store.all('held')).toEqual([{ id: 'c1', total: '5.00' }]);
      expect(await store.all('outbox')).toEqual([]);
    });

    test('range reads dated records between two days, both included', async () => {
      const store = await backend.open(SHOP_A);
      await store.batch([
        putOp('sales', 's1', sale('s1', '2025-03-31')),
        putOp('sales', 's2', sale('s2', '2025-04-01')),
        putOp('sales', 's3', sale('s3', '2025-04-01', { status: 'void' })),
        putOp('sales', 's4', sale('s4', '2025-04-30')),
        putOp('sales', 's5', sale('s5', '2025-05-01')),
        // No date field: stored without a date and never in a range.
        putOp('sales', 's6', { uuid: 's6' }),
        putOp('movements', 'm1', move('m1', '2025-04-01')),
        putOp('movements', 'p1:0', move('p1:0', '2025-04-02')),
      ]);
      const uuids = async (coll, from, to) => sortByUuid(await store.range(coll, from, to)).map((r) => r.uuid);

      expect(await uuids('sales', '2025-04-01', '2025-04-30')).toEqual(['s2', 's3', 's4']);
      expect(await uuids('sales', '2025-04-01', '2025-04-01')).toEqual(['s2', 's3']);
      expect(await uuids('sales', '2025-04-02', '2025-04-29')).toEqual([]);
      expect(await uuids('sales', '0000-00-00', '9999-99-99')).toEqual(['s1', 's2', 's3', 's4', 's5']);
      expect(await uuids('movements', '2025-04-01', '2025-04-02')).toEqual(['m1', 'p1:0']);

      // Moving a record to another day moves it between ranges.
      await store.batch([putOp('sales', 's2', sale('s2', '2025-05-01'))]);
      expect(await uuids('sales', '2025-04-01', '2025-04-01')).toEqual(['s3']);
      expect(await uuids('sales', '2025-05-01', '2025-05-01')).toEqual(['s2', 's5']);
    });

    test('a batch is all or nothing, and later writes see earlier ones', async () => {
      const store = await backend.open(SHOP_A);
      await store.batch([putOp('products', 'keep', { uuid: 'keep', stock: '1.000' })]);

      await backend.failsWith(
        store.batch([
          putOp('products', 'keep', { uuid: 'keep', stock: '0.000' }),
          putOp('outbox', 'e1', { id: 'e1' }),
          putOp('bogus', 'x', { x: 1 }),
        ]),
      );
      expect(await store.get('products', 'keep')).toEqual({ uuid: 'keep', stock: '1.000' });
      expect(await store.get('outbox', 'e1')).toBeUndefined();

      await store.batch([
        putOp('products', 'twice', { uuid: 'twice', n: 1 }),
        putOp('products', 'twice', { uuid: 'twice', n: 2 }),
        putOp('held', 'gone', { id: 'gone' }),
        deleteOp('held', 'gone'),
      ]);
      expect(await store.get('products', 'twice')).toEqual({ uuid: 'twice', n: 2 });
      expect(await store.get('held', 'gone')).toBeUndefined();

      await expect(store.batch([])).resolves.toBeUndefined();
    });

    test('stored values are copies, kept as JSON keeps them', async () => {
      const store = await backend.open(SHOP_A);
      const value = { uuid: 'copy', tags: ['a'], when: undefined, pending: true };
      await store.batch([putOp('products', 'copy', value)]);
      value.tags.push('b');
      value.pending = false;
      const read = await store.get('products', 'copy');
      expect(read).toEqual({ uuid: 'copy', tags: ['a'], pending: true });
      expect(Object.hasOwn(read, 'when')).toBe(false);
      read.tags.push('c');
      expect((await store.get('products', 'copy')).tags).toEqual(['a']);
    });

    test('records outlive the store and stay with their own shop', async () => {
      let store = await backend.open(SHOP_A);
      await store.batch([putOp('meta', 'profile', { business: { uuid: SHOP_A } })]);
      await store.close();

      const other = await backend.open(SHOP_B);
      expect(await other.get('meta', 'profile')).toBeUndefined();
      await other.batch([putOp('meta', 'profile', { business: { uuid: SHOP_B } })]);
      await other.close();

      store = await backend.open(SHOP_A);
      expect(await store.get('meta', 'profile')).toEqual({ business: { uuid: SHOP_A } });
      await store.close();
    });
  });
}
