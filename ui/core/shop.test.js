import 'fake-indexeddb/auto';
import { createServer } from 'node:http';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { computed } from 'vue';
import { connection } from './api.js';
import { Shop } from './shop.js';
import { openBrowserStore, openNativeStore, putOp } from './store.js';
import { startDriver } from './testing/driver.js';
import { plainCustomerSearch, plainProductSearch } from './testing/plain-search.js';

let shops = 0;
const newUuid = () => `00000000-0000-4000-8000-${String(++shops).padStart(12, '0')}`;

const profileOf = (uuid, extra = {}) => ({
  business: { uuid, name: 'Asha Stores', currency: 'INR', timezone: 'Asia/Kolkata', logo_url: null, ...extra },
  settings: { currency_format: 'indian' },
  server_time: '2025-04-01T10:00:00Z',
});

const product = (uuid, name, extra = {}) => ({
  uuid,
  name,
  code: null,
  barcode: null,
  unit: 'pcs',
  stock: '0.000',
  track_stock: false,
  min_stock: null,
  version: 1,
  ...extra,
});

const customer = (uuid, name, phone) => ({ uuid, name, phone, email: null, address: null, gstin: null, version: 1 });

// A shop whose indexes are built from the lists as given, without a store.
function shopOf(products, customers = []) {
  const shop = new Shop(null, 'web');
  shop.rebuild(products, customers);
  return shop;
}

const names = (list) => list.map((r) => r.name);

let driver;
beforeAll(() => {
  driver = startDriver();
});
afterAll(() => driver?.stop());

describe.each([
  ['IndexedDB', (uuid) => openBrowserStore(uuid)],
  ['SQLite', (uuid) => openNativeStore(uuid, driver.invoke)],
])('opening a shop from the %s store', (_, openStore) => {
  test('without a stored profile gives false and reads nothing else', async () => {
    const store = await openStore(newUuid());
    const reads = [];
    const spy = {
      ...store,
      get: (coll, key) => (reads.push(`${coll}/${key}`), store.get(coll, key)),
      all: (coll) => (reads.push(coll), store.all(coll)),
    };
    const shop = new Shop(spy, 'web');
    expect(await shop.open()).toBe(false);
    expect(reads).toEqual(['meta/profile']);
    expect(shop.profile).toBeNull();
  });

  test('loads the profile, the meta records and the four lists in their orders', async () => {
    const uuid = newUuid();
    const store = await openStore(uuid);
    await store.batch([
      putOp('meta', 'profile', profileOf(uuid)),
      putOp('meta', 'device', { uuid: 'dev-1', code: 'K7' }),
      putOp('meta', 'last_sync', '2025-04-01T09:00:00Z'),
      putOp('meta', 'open_conflicts', 2),
      putOp('meta', 'cursors', { products: 'c41' }),
      putOp('meta', 'sync_notes', [{ at: '2025-04-01T09:00:00Z', uploaded: 1, failed: 0, downloaded: 0, error: null }]),
      putOp('products', 'p1', product('p1', 'rice 10 kg')),
      putOp('products', 'p2', product('p2', 'Éclair')),
      putOp('products', 'p3', product('p3', 'Rice 2 kg')),
      putOp('products', 'p4', product('p4', 'atta')),
      putOp('customers', 'c1', customer('c1', null, '9876543210')),
      putOp('customers', 'c2', customer('c2', 'ravi', null)),
      putOp('customers', 'c3', customer('c3', 'Asha', null)),
      putOp('held', 'h1', { id: 'h1', held_at: '2025-04-01T08:00:00Z', total: '1.00', label: '', draft: {} }),
      putOp('held', 'h2', { id: 'h2', held_at: '2025-04-01T09:30:00Z', total: '2.00', label: '', draft: {} }),
      putOp('outbox', '0000174349080000-beef', { id: '0000174349080000-beef', state: 'pending' }),
      putOp('outbox', '0000174349070000-abcd', { id: '0000174349070000-abcd', state: 'failed' }),
    ]);
    connection.device = null;
    const shop = new Shop(store, 'web');
    expect(await shop.open()).toBe(true);

    expect(shop.business.name).toBe('Asha Stores');
    expect(shop.settings).toEqual({ currency_format: 'indian' });
    expect(shop.profileRef.value).toBe(shop.profile);
    expect(shop.format.money('123456.5', true)).toBe('₹1,23,456.50');
    expect(shop.state).toMatchObject({
      device: { uuid: 'dev-1', code: 'K7' },
      user: null,
      lastSync: '2025-04-01T09:00:00Z',
      loadedOnce: true,
      openConflicts: 2,
      logo: null,
    });
    expect(shop.cursors).toEqual({ products: 'c41' });
    expect(shop.notes).toHaveLength(1);
    expect(connection.device).toBe('dev-1');

    expect(names(shop.products)).toEqual(['atta', 'Éclair', 'Rice 2 kg', 'rice 10 kg']);
    expect(names(shop.customers)).toEqual(['Asha', 'ravi', null]);
    expect(shop.held.map((h) => h.id)).toEqual(['h2', 'h1']);
    expect([...shop.outbox.keys()]).toEqual(['0000174349070000-abcd', '0000174349080000-beef']);
  });

  test('a profile alone leaves the other state at its defaults', async () => {
    const uuid = newUuid();
    const store = await openStore(uuid);
    await store.batch([putOp('meta', 'profile', profileOf(uuid))]);
    connection.device = 'left over';
    const shop = new Shop(store, 'web');
    expect(await shop.open()).toBe(true);
    expect(shop.state).toMatchObject({ device: null, lastSync: null, loadedOnce: false, openConflicts: 0 });
    expect([shop.cursors, shop.notes, shop.products, connection.device]).toEqual([{}, [], [], null]);
  });
});

describe('indexes and lookups', () => {
  test('a later record wins a shared key; a barcode wins over an equal code', () => {
    const shop = shopOf(
      [
        product('p1', 'Rice'),
        product('p2', '  rice  ', { code: 'R1' }),
        product('p3', 'Dal', { code: 'A1' }),
        product('p4', 'Salt', { barcode: 'a1' }),
        product('p5', 'Sugar', { code: 'A1' }),
        product('p6', 'Tea', { code: 'r1', barcode: '8901' }),
      ],
      [customer('c1', 'Asha', '+91 98765 43210'), customer('c2', 'Ravi', '09876543210'), customer('c3', 'Nobody', '--')],
    );
    expect(shop.findProduct(null, 'RICE').uuid).toBe('p2');
    expect(shop.findProduct('p1', 'Dal').uuid).toBe('p1');
    expect(shop.findProduct('gone', 'dal').uuid).toBe('p3');
    expect(shop.findProduct(undefined, '')).toBeUndefined();
    expect(shop.findCode(' A1 ').uuid).toBe('p4');
    expect(shop.findCode('R1').uuid).toBe('p6');
    expect(shop.findCode('8901').uuid).toBe('p6');
    expect(shop.findCode('zz')).toBeUndefined();
    expect(shop.product('')).toBeUndefined();
    expect(shop.product('p5').name).toBe('Sugar');

    // Handed to the sale builder detached from the object.
    const { findProduct, findCustomer } = shop;
    expect(findProduct(undefined, 'tea').uuid).toBe('p6');
    expect(findCustomer('98765-43210').uuid).toBe('c2');
    expect(findCustomer('no digits')).toBeUndefined();
    expect(shop.byPhone.size).toBe(1);
  });

  test('lists are replaced whole, so views computed from them follow', () => {
    const shop = shopOf([product('p1', 'Milk')]);
    const count = computed(() => shop.products.length);
    const first = shop.products;
    expect(count.value).toBe(1);
    shop.rebuild([...shop.products, product('p2', 'Bread')], []);
    expect(count.value).toBe(2);
    expect(first).toHaveLength(1);
    expect(names(shop.products)).toEqual(['Bread', 'Milk']);
  });
});

describe('records replaced in place', () => {
  // Small pools of names, codes and phones, so that keys are shared often.
  function randomShop(seed) {
    let x = seed;
    const next = (n) => {
      x = (x * 1103515245 + 12345) % 2147483648;
      return x % n;
    };
    const pick = (list) => list[next(list.length)];
    const products = Array.from({ length: 40 }, (_, i) =>
      product(`p${i}`, pick(['Rice', 'rice ', 'Dal', 'Tea 2', 'Tea 10', '', 'Salt']), {
        code: pick([null, 'A1', 'a1', 'B2']),
        barcode: pick([null, 'a1', '8901', '8902']),
      }),
    );
    const customers = Array.from({ length: 20 }, (_, i) =>
      customer(`c${i}`, pick(['Asha', 'asha', 'Ravi', null]), pick(['98765 43210', '9876543210', null, '--'])),
    );
    return { products, customers, next };
  }

  const view = (shop) => ({
    products: shop.products,
    customers: shop.customers,
    byUuid: [...shop.byUuid],
    byName: [...shop.byName],
    byCode: [...shop.byCode],
    byPhone: [...shop.byPhone],
    found: ['a1', 'rice', 'tea', '89'].map((q) => shop.searchProducts(q, 50)),
    people: ['asha', '98765'].map((q) => shop.searchCustomers(q, 50)),
  });

  test('leave the lists, indexes and searches exactly as a full rebuild would', () => {
    for (let seed = 1; seed <= 30; seed += 1) {
      const { products, customers, next } = randomShop(seed);
      const fast = shopOf(products, customers);
      const full = shopOf(products, customers);
      for (let round = 0; round < 5; round += 1) {
        const productOps = Array.from({ length: 1 + next(4) }, () => {
          const old = fast.products[next(fast.products.length)];
          return putOp('products', old.uuid, { ...old, stock: `${next(100)}.000`, version: old.version + 1 });
        });
        const customerOps = Array.from({ length: next(3) }, () => {
          const old = fast.customers[next(fast.customers.length)];
          return putOp('customers', old.uuid, { ...old, email: `x${next(9)}@shop.in` });
        });
        const apply = (list, ops) => {
          const map = new Map(list.map((r) => [r.uuid, r]));
          for (const op of ops) map.set(op.key, op.value);
          return [...map.values()];
        };
        // The first build came from the lists as given; once rebuilt from
        // the sorted lists, every such change is made in place.
        const inPlace = fast.replaceInPlace(productOps, customerOps);
        expect(inPlace).toBe(round > 0);
        if (!inPlace) fast.rebuild(apply(fast.products, productOps), apply(fast.customers, customerOps));
        full.rebuild(apply(full.products, productOps), apply(full.customers, customerOps));
        expect(view(fast)).toEqual(view(full));
        // The very objects, not copies: lookups hand out the stored records.
        for (const op of productOps) expect(fast.product(op.key)).toBe(op.value);
      }
    }
  });

  test('decline a new, deleted or renamed record, changing nothing', () => {
    const shop = shopOf([product('p2', 'Dal'), product('p1', 'Rice', { code: 'R1' })], [customer('c1', 'Asha', '9876543210')]);
    const before = shop.products;
    const cases = [
      [[putOp('products', 'p9', product('p9', 'New'))], []],
      [[{ coll: 'products', key: 'p1', value: null, date: null }], []],
      [[putOp('products', 'p1', product('p1', 'Rice basmati', { code: 'R1' }))], []],
      [[putOp('products', 'p1', product('p1', 'Rice', { code: 'R2' }))], []],
      [[], [putOp('customers', 'c1', customer('c1', 'Asha', '9000000000'))]],
    ];
    for (const [productOps, customerOps] of cases) {
      expect(shop.replaceInPlace(productOps, customerOps)).toBe(false);
      expect(shop.products).toBe(before);
      expect(shop.findCode('r1').name).toBe('Rice');
    }
  });
});


describe('product search', () => {
  const shop = shopOf([
    product('cumin', 'Cumin'),
    product('milk', 'Milk'),
    product('soya', 'Soya mix'),
    product('almond', 'Almond milk'),
    product('zafran', 'Zafran', { code: 'MI' }),
    product('chana', 'Chana', { code: 'MIX-4' }),
    product('atta', 'Atta 5 kg', { barcode: '8901234567' }),
    product('tea', 'Tea', { barcode: 'ABC123X', code: '890' }),
    product('rice', 'Rice basmati 5kg'),
    product('basmati', 'Basmati rice'),
    product('nameless', null, { code: 'NN1' }),
  ]);
  const uuids = (query, limit) => shop.searchProducts(query, limit).map((p) => p.uuid);

  test.each([
    ['mi', ['zafran', 'milk', 'almond', 'soya', 'cumin', 'chana']],
    ['  MI ', ['zafran', 'milk', 'almond', 'soya', 'cumin', 'chana']],
    ['890', ['tea']],
    ['8901', ['atta']],
    ['abc123x', ['tea']],
    ['ABC', []],
    ['ABC1', ['tea']],
    ['basmati rice', ['basmati', 'rice']],
    ['rice basmati', ['rice', 'basmati']],
    ['rice   basmati', ['basmati', 'rice']],
    ['nn', ['nameless']],
    ['', []],
    ['   ', []],
    ['zz', []],
  ])('%j', (query, expected) => {
    expect(uuids(query)).toEqual(expected);
  });

  test('limit keeps the best ranks, 8 by default', () => {
    expect(uuids('mi', 3)).toEqual(['zafran', 'milk', 'almond']);
    const many = shopOf(Array.from({ length: 20 }, (_, i) => product(`p${i}`, `Milk ${i}`)));
    expect(many.searchProducts('milk')).toHaveLength(8);
  });

  test('a best match late in name order still comes first', () => {
    const list = Array.from({ length: 50 }, (_, i) => product(`p${i}`, `Mint ${i}`));
    list.push(product('code', 'Zeera', { code: 'mint' }), product('word', 'Aam mint'));
    const found = shopOf(list).searchProducts('mint', 3);
    expect(found.map((p) => p.uuid)).toEqual(['code', 'p0', 'p1']);
  });

  test('agrees with the plain ranking on random shops', () => {
    let seed = 7;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const syllables = ['mi', 'lk', 'ri', 'ce', 'da', 'l ', 'ma', ' ', 'ta', '8', '9', '0', 'Mi'];
    const word = (parts) => Array.from({ length: parts }, () => syllables[random(syllables.length)]).join('');
    for (let round = 0; round < 20; round += 1) {
      const list = Array.from({ length: 300 }, (_, i) =>
        product(`p${i}`, word(1 + random(5)), {
          code: random(3) ? word(1 + random(2)).trim() || null : null,
          barcode: random(2) ? `89${random(100)}`.padEnd(4 + random(4), '0') : null,
        }),
      );
      const shop = shopOf(list);
      for (const query of ['m', 'mi', 'mil', 'ri ce', '890', '8900', 'ta', 'l', 'da mi', 'Mi', '0']) {
        for (const limit of [1, 3, 8, 40]) {
          const expected = plainProductSearch(shop.products, query, limit);
          expect(shop.searchProducts(query, limit)).toEqual(expected);
        }
      }
    }
  });
});

describe('customer search', () => {
  const list = [
    customer('asha', 'Asha Devi', '98765 43210'),
    customer('ravi', 'Ravi', '+91 9123498765'),
    customer('meena', 'Meena', '9812345678'),
    customer('none', null, '7000098000'),
    customer('nophone', 'Asha Traders', null),
  ];
  const shop = shopOf([], list);
  const uuids = (query, limit) => shop.searchCustomers(query, limit).map((c) => c.uuid);

  test.each([
    ['98', ['asha', 'meena']],
    ['987', ['asha', 'ravi']],
    ['Ravi 98', ['asha', 'meena']],
    ['+91 98', []],
    ['asha', ['asha', 'nophone']],
    ['ASHA d', ['asha']],
    ['980', ['none']],
    ['', []],
    ['zz', []],
  ])('%j', (query, expected) => {
    expect(uuids(query)).toEqual(expected);
  });

  test('agrees with the plain ranking on a random list, 6 by default', () => {
    const many = Array.from({ length: 400 }, (_, i) =>
      customer(`c${i}`, i % 7 ? `Cust ${i % 13} ${i}` : null, i % 5 ? `9${String(i * 7919).padStart(9, '0')}` : null),
    );
    const big = shopOf([], many);
    for (const query of ['9', '90', '979', '0001', 'cust 1', '1', 'CUST', 'x 12', '+91 9']) {
      expect(big.searchCustomers(query)).toEqual(plainCustomerSearch(big.customers, query));
      expect(big.searchCustomers(query, 50)).toEqual(plainCustomerSearch(big.customers, query, 50));
    }
    expect(big.searchCustomers('cust')).toHaveLength(6);
  });
});

test('lowStock: tracked products at or under their level, lowest stock first', () => {
  const shop = shopOf([
    product('a', 'A', { track_stock: true, stock: '0.000', min_stock: null }),
    product('b', 'B', { track_stock: true, stock: '5.000', min_stock: '5' }),
    product('c', 'C', { track_stock: true, stock: '5.001', min_stock: '5' }),
    product('d', 'D', { track_stock: true, stock: '-2.500', min_stock: '' }),
    product('e', 'E', { track_stock: false, stock: '-9.000', min_stock: '1' }),
    product('f', 'F', { track_stock: true, stock: '10', min_stock: '12.5' }),
    product('g', 'G', { track_stock: true, stock: '5', min_stock: '6' }),
    product('h', 'H', { track_stock: true, stock: '0.001', min_stock: null }),
  ]);
  expect(shop.lowStock().map((p) => p.uuid)).toEqual(['d', 'a', 'b', 'g', 'f']);
});

describe('profile and logo', () => {
  const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
  let server;
  let base;
  const hits = [];
  beforeAll(async () => {
    server = createServer((request, response) => {
      hits.push(request.url);
      if (request.url.startsWith('/logo')) {
        response.writeHead(200, { 'Content-Type': 'image/png' });
        response.end(png);
      } else {
        response.writeHead(404).end('missing');
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  afterAll(() => new Promise((resolve) => server.close(resolve)));

  const until = async (check) => {
    for (let i = 0; i < 200 && !check(); i += 1) await new Promise((r) => setTimeout(r, 10));
    expect(check()).toBe(true);
  };

  test('a server answer becomes the stored profile; the logo follows its address', async () => {
    const uuid = newUuid();
    const store = await openBrowserStore(uuid);
    const shop = new Shop(store, 'web');
    const seen = [];
    const watched = computed(() => shop.profileRef.value?.business.name);
    const me = (extra) => ({ user: { name: 'Asha' }, ...profileOf(uuid, extra) });

    await shop.applyProfile(me({ name: 'Asha Traders', logo_url: `${base}/logo-1.png` }));
    seen.push(watched.value);
    expect(await store.get('meta', 'profile')).toEqual(profileOf(uuid, { name: 'Asha Traders', logo_url: `${base}/logo-1.png` }));
    const dataUrl = `data:image/png;base64,${png.toString('base64')}`;
    await until(() => shop.state.logo === dataUrl);
    await until(() => hits.length === 1);
    await expect(store.get('meta', 'logo')).resolves.toBe(dataUrl);

    // Same address with the logo cached: nothing fetched.
    await shop.applyProfile(me({ name: 'Asha Mart', logo_url: `${base}/logo-1.png` }));
    seen.push(watched.value);
    await new Promise((r) => setTimeout(r, 50));
    expect(hits).toHaveLength(1);

    // A failed fetch keeps the logo that was cached.
    await shop.applyProfile(me({ logo_url: `${base}/gone.png` }));
    await until(() => hits.length === 2);
    await new Promise((r) => setTimeout(r, 50));
    expect(shop.state.logo).toBe(dataUrl);

    // No address: the cached logo goes.
    await shop.applyProfile(me({ logo_url: null }));
    await until(() => shop.state.logo === null);
    await until(() => hits.length === 2);
    await expect(store.get('meta', 'logo')).resolves.toBeUndefined();
    expect(seen).toEqual(['Asha Traders', 'Asha Mart']);
    expect(shop.business.logo_url).toBeNull();
  });

  test('a logo address with no logo cached is fetched even when unchanged', async () => {
    const uuid = newUuid();
    const store = await openBrowserStore(uuid);
    await store.batch([putOp('meta', 'profile', profileOf(uuid, { logo_url: `${base}/logo-2.png` }))]);
    const shop = new Shop(store, 'web');
    await shop.open();
    const before = hits.length;
    await shop.applyProfile(profileOf(uuid, { logo_url: `${base}/logo-2.png` }));
    await until(() => shop.state.logo !== null && hits.length === before + 1);
  });
});

test('a message from another window re-reads the profile and the lists, not the notes', async () => {
  const uuid = newUuid();
  const first = new Shop(await openBrowserStore(uuid), 'web');
  const second = new Shop(await openBrowserStore(uuid), 'web');
  await first.store.batch([
    putOp('meta', 'profile', profileOf(uuid)),
    putOp('meta', 'sync_notes', [{ at: 'old', uploaded: 1, failed: 0, downloaded: 0, error: null }]),
  ]);
  await first.open();
  await second.open();
  second.openChannel();
  first.openChannel();
  try {
    expect(second.notes).toHaveLength(1);
    await first.commit([
      putOp('products', 'p1', product('p1', 'Milk')),
      putOp('customers', 'c1', customer('c1', 'Asha', '9876543210')),
      putOp('meta', 'profile', profileOf(uuid, { name: 'Renamed' })),
      putOp('meta', 'cursors', { products: 'c9' }),
      putOp('meta', 'last_sync', '2025-04-02T00:00:00Z'),
      putOp('meta', 'sync_notes', []),
      putOp('held', 'h1', { id: 'h1', held_at: '2025-04-02T00:00:00Z', total: '0.00', label: '', draft: {} }),
    ]);
    for (let i = 0; i < 200 && second.products.length === 0; i += 1) await new Promise((r) => setTimeout(r, 10));
    expect(names(second.products)).toEqual(['Milk']);
    expect(second.findCustomer('9876543210').uuid).toBe('c1');
    expect(second.held.map((h) => h.id)).toEqual(['h1']);
    expect(second.business.name).toBe('Renamed');
    expect(second.cursors).toEqual({ products: 'c9' });
    expect(second.state.lastSync).toBe('2025-04-02T00:00:00Z');
    expect(second.notes).toHaveLength(1);
  } finally {
    first.closeChannel();
    second.closeChannel();
  }
});
