// Two windows of one device and a second device make bills, payments,
// cancellations, product edits and stock changes through offline periods,
// server errors, a time-out, connections dropped after the server applied
// a request (live pushes among them), slow downloads and download pages
// answered long after they were made, over pages of a few records. At the
// end the server must hold every bill once, every device must hold the
// server's records and show its stock, stock must agree with the movements,
// and no entry may be left waiting.
//
// Each device is its own set of modules (its own API connection and locks)
// over its own store, IndexedDB or a shop file behind the host's command
// driver; the two windows share their device's. Products are edited and
// stock is added through the catalogue rules, as the screens do.

import 'fake-indexeddb/auto';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
// Loaded once for the file, so that its count of registered shops goes on
// across the tests however often the device modules are loaded anew.
import { registerShop } from './outbox.fixture.js';
import { randomFrom } from './testing/random.js';

// Another seed for a run of its own: TILLVANE_SEED.
const SEED = Number(process.env.TILLVANE_SEED ?? 0x5eed2026);
const ACTIONS = 200; // per actor
const DEADLINE_MS = 100000; // no new action after this
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A fresh copy of the interface's modules: one device.
async function deviceModules() {
  vi.resetModules();
  const [fixture, finish, outbox, api, decimal, catalogue] = await Promise.all([
    import('./sync-fixture.js'),
    import('./finish.js'),
    import('./outbox.js'),
    import('./api.js'),
    import('./decimal.js'),
    import('./catalogue.js'),
  ]);
  return { fixture, finish, outbox, api, decimal, catalogue };
}

let server;
beforeAll(async () => {
  const { fixture } = await deviceModules();
  server = await fixture.devserver();
});
afterAll(() => server?.stop());

test.each(['indexeddb', 'sqlite'])('on the %s store, two windows and a second device converge with the server through faults', { timeout: 170000 }, async (kind) => {
  const rng = randomFrom(SEED);
  const one = await deviceModules();
  const account = await registerShop(server);
  // Downloads of several pages, so that a bill and the stock it moved may
  // come down on different ones.
  await server.config({ page_size: 20 });
  const catalogue = Array.from({ length: 8 }, (_, n) =>
    one.fixture.productData(`Item ${n + 1}`, { opening_stock: '400', selling_price: `${10 + n}.00` }),
  );
  const seeded = await server.api('sync/push', {
    token: account.token,
    body: { live: false, pending: 0, records: catalogue.map((data) => ({ id: crypto.randomUUID(), type: 'product', data })) },
  });
  expect(seeded.body.results.every((r) => r.status === 'accepted')).toBe(true);

  const deviceA = one.fixture.newDevice(kind);
  const a1 = await one.fixture.openWindow(server, account, deviceA);
  const a2 = await one.fixture.openWindow(server, account, deviceA);
  const two = await deviceModules();
  const deviceB = two.fixture.newDevice(kind);
  const b = await two.fixture.openWindow(server, account, deviceB);
  expect(b.state.device.uuid).not.toBe(a1.state.device.uuid);

  const actors = [
    { name: 'A1', shop: a1, mods: one, rng: randomFrom(SEED + 1), sales: [] },
    { name: 'A2', shop: a2, mods: one, rng: randomFrom(SEED + 2), sales: [] },
    { name: 'B', shop: b, mods: two, rng: randomFrom(SEED + 3), sales: [] },
  ];
  for (const actor of actors) actor.shop.start();
  for (const actor of actors) await actor.shop.sync();
  for (const actor of actors) expect(actor.shop.products).toHaveLength(catalogue.length);

  const made = new Set();
  // Per device and product, the price of the device's last edit.
  const lastPrice = new Map();
  const refused = [];
  const unexpected = [];
  const counts = { sale: 0, payment: 0, cancel: 0, edit: 0, stock: 0, sync: 0 };
  const phones = ['9876500001', '9876500002', '9876500003', '9876500004'];
  const started = Date.now();

  async function act(actor) {
    const { shop, mods, rng: r } = actor;
    const roll = r();
    if (roll < 0.4) {
      counts.sale += 1;
      const known = shop.products.filter((p) => p.name.startsWith('Item'));
      const lines = Array.from({ length: r.int(1, 3) }, () => {
        if (r() < 0.15) return { name: `Special ${r.int(1, 4)}`, quantity: '1', rate: '15' };
        const product = r.pick(known);
        return { product_uuid: product.uuid, name: product.name, quantity: String(r.int(1, 3)), rate: product.selling_price ?? '10' };
      });
      const extra = { paid: r() < 0.5 ? '0' : '' };
      if (r() < 0.3) Object.assign(extra, { phone: r.pick(phones), name: 'Regular' });
      try {
        const { sale } = await mods.finish.finishSale(shop, mods.fixture.draftOf(shop.settings, lines, extra));
        made.add(sale.uuid);
        actor.sales.push(sale.uuid);
      } catch (failure) {
        if (failure?.reason === 'insufficient_stock') refused.push(failure.message);
        else throw failure;
      }
    } else if (roll < 0.52) {
      const sale = await ownSale(actor, (s) => s.status !== 'void' && Number(s.due_amount) >= 2);
      if (!sale) return;
      counts.payment += 1;
      const half = mods.decimal.sumDecimals([String(Math.floor(Number(sale.due_amount) / 2))], 2);
      await mods.outbox.addPayment(shop, sale, r() < 0.5 ? sale.due_amount : half, 'cash');
    } else if (roll < 0.6) {
      const sale = await ownSale(actor, (s) => s.status !== 'void');
      if (!sale) return;
      counts.cancel += 1;
      await mods.outbox.cancelBill(shop, sale, 'wrong items');
    } else if (roll < 0.75) {
      // Edits crowd on a few products, so that they fold into waiting entries.
      const product = r.pick(shop.products.filter((p) => ['Item 1', 'Item 2', 'Item 3'].includes(p.name)));
      counts.edit += 1;
      const price = `${r.int(10, 99)}.00`;
      const form = { uuid: product.uuid, selling_price: price };
      for (const field of ['name', 'code', 'barcode', 'category', 'unit', 'purchase_price', 'min_stock', 'gst_rate', 'hsn_code']) {
        form[field] = product[field] ?? '';
      }
      await mods.catalogue.saveProduct(shop, form, '');
      lastPrice.set(`${mods === one ? 'A' : 'B'} ${product.uuid}`, price);
    } else if (roll < 0.85) {
      counts.stock += 1;
      const product = r.pick(shop.products.filter((p) => p.name.startsWith('Item')));
      await mods.catalogue.addStock(shop, { product_uuid: product.uuid, type: 'stock_in', quantity: String(r.int(1, 20)) });
    } else {
      counts.sync += 1;
      await shop.sync();
    }
  }

  // One of this actor's own bills, as its store holds it now: bills are
  // paid and cancelled only by the window that made them, so that no two
  // actors race for one bill's balance.
  async function ownSale(actor, fits) {
    const list = [];
    for (const uuid of actor.sales) {
      const sale = await actor.shop.store.get('sales', uuid);
      if (sale && fits(sale)) list.push(sale);
    }
    return list.length ? actor.rng.pick(list) : null;
  }

  async function runActor(actor) {
    for (let n = 0; n < ACTIONS && Date.now() - started < DEADLINE_MS; n += 1) {
      try {
        await act(actor);
      } catch (failure) {
        unexpected.push(`${actor.name}: ${failure?.message ?? failure}`);
      }
      await sleep(actor.rng.int(0, 80));
    }
  }

  // Faults for everybody and offline periods per device, until the actors end.
  let acting = true;
  const faults = { offline: 0, dropped: 0, live: 0, errors: 0, refused: 0, slow: 0, slowPull: 0, held: 0, timeouts: 0 };
  const dead = 'http://127.0.0.1:1';
  async function chaos() {
    let timedOut = false;
    while (acting) {
      const roll = rng();
      if (!timedOut && Date.now() - started > 3000) {
        // One real time-out: the server applies the push after the live
        // push (or the upload) gave up waiting for it.
        timedOut = true;
        faults.timeouts += 1;
        await server.fault({ path: 'sync/push', delay_ms: 9000 });
      } else if (roll < 0.15) {
        faults.offline += 1;
        const connection = rng() < 0.5 ? one.api.connection : two.api.connection;
        connection.server = dead;
        await sleep(rng.int(100, 700));
        connection.server = server.url;
      } else if (roll < 0.33) {
        faults.dropped += 1;
        await server.fault({ path: rng() < 0.75 ? 'sync/push' : 'sync/pull', drop_after_apply: true });
      } else if (roll < 0.43) {
        // A live push applied, its answer lost.
        faults.live += 1;
        await server.fault({ path: 'sync/push', live: true, drop_after_apply: true });
      } else if (roll < 0.53) {
        faults.errors += 1;
        await server.fault({ path: rng.pick(['sync/push', 'sync/pull']), status: rng.pick([500, 503, 429, 502]) });
      } else if (roll < 0.6) {
        faults.dropped += 1;
        await server.fault({ path: 'sync/push', drop_before_apply: true });
      } else if (roll < 0.7) {
        // Slow answers keep uploads in flight while the windows go on editing.
        faults.slow += 1;
        await server.fault({ path: 'sync/push', delay_ms: rng.int(200, 900) });
      } else if (roll < 0.76) {
        faults.refused += 1;
        await server.fault({ path: 'sync/push', fail_records: { retry: true, message: 'Try again later.' } });
      } else if (roll < 0.82) {
        // A download made late, after what lands meanwhile.
        faults.slowPull += 1;
        await server.fault({ path: 'sync/pull', delay_ms: rng.int(200, 1500) });
      } else if (roll < 0.9) {
        // Both at once: the download is made after a live push that the
        // server applied and whose answer it lost.
        faults.slowPull += 1;
        faults.live += 1;
        await server.fault([
          { path: 'sync/pull', delay_ms: rng.int(300, 1200) },
          { path: 'sync/push', live: true, drop_after_apply: true },
        ]);
      } else {
        // A download made now and answered late, after what lands meanwhile.
        faults.held += 1;
        await server.fault({ path: 'sync/pull', delay_after_apply_ms: rng.int(200, 1500) });
      }
      await sleep(rng.int(40, 250));
    }
  }

  const chaotic = chaos();
  await Promise.all(actors.map(runActor));
  acting = false;
  await chaotic;
  await server.clearFaults();
  one.api.connection.server = server.url;
  two.api.connection.server = server.url;

  // Quiet again: every window syncs until nothing waits, then once more all
  // round so that each device has downloaded the others' last uploads.
  const left = async () => {
    const lists = await Promise.all([a1.store.all('outbox'), b.store.all('outbox')]);
    return lists.flat();
  };
  for (let round = 0; round < 12 && (await left()).length > 0; round += 1) {
    for (const actor of actors) {
      while (actor.shop.running) await actor.shop.running;
      await actor.shop.sync();
    }
  }
  for (const actor of actors) {
    while (actor.shop.running) await actor.shop.running;
    await actor.shop.sync();
  }
  console.log(
    `${made.size} bills, ${JSON.stringify(counts)}, faults ${JSON.stringify(faults)}, ` +
      `${refused.length} refused live for stock, ${Math.round((Date.now() - started) / 1000)} s`,
  );
  expect(unexpected).toEqual([]);
  expect(await left()).toEqual([]);
  // The server computed every bill to the total the device showed.
  const notes = (await server.requests()).flatMap((r) => r.notes ?? []);
  expect(notes).toEqual([]);
  expect(counts.sale).toBeGreaterThan(60);
  expect(Object.values(faults).reduce((a, n) => a + n, 0)).toBeGreaterThan(30);

  // The server holds every bill once, under its own number.
  const online = await server.shop(account.business.uuid);
  // A record as the server hands it out: without its own "_" fields, and
  // bills without their payments and history.
  const view = (record) => {
    const { payments, history, ...rest } = record;
    return Object.fromEntries(Object.entries(rest).filter(([key]) => !key.startsWith('_')));
  };
  const sales = Object.values(online.sales).map(view);
  expect(new Set(sales.map((s) => s.uuid))).toEqual(made);
  expect(new Set(sales.map((s) => s.invoice_number)).size).toBe(sales.length);
  const offlineNumbers = sales.map((s) => s.offline_number).filter(Boolean);
  expect(new Set(offlineNumbers).size).toBe(offlineNumbers.length);
  expect(sales.some((s) => s.status === 'void')).toBe(true);
  expect(sales.some((s) => s.payment_status === 'paid' && s.paid_amount !== s.grand_total)).toBe(false);

  // No edit was lost: a product that met no conflict carries the price of
  // one device's last edit.
  const conflicted = new Set(online.conflicts.map((c) => c.record_uuid));
  for (const product of Object.values(online.products)) {
    const last = ['A', 'B'].map((d) => lastPrice.get(`${d} ${product.uuid}`)).filter(Boolean);
    if (last.length === 0 || conflicted.has(product.uuid)) continue;
    expect([product.name, last]).toEqual([product.name, expect.arrayContaining([product.selling_price])]);
  }

  // Stock agrees with the movements.
  const movements = Object.values(online.movements).map(view);
  for (const product of Object.values(online.products)) {
    const moved = movements.filter((m) => m.product_uuid === product.uuid).map((m) => m.quantity);
    expect([product.name, one.decimal.sumDecimals(moved, 3)]).toEqual([product.name, product.stock]);
  }

  // Every device holds exactly the server's records.
  const byUuid = (list) => Object.fromEntries(list.map((r) => [r.uuid, r]));
  const expected = {
    products: byUuid(Object.values(online.products).filter((p) => !p.deleted).map(view)),
    customers: byUuid(Object.values(online.customers).filter((c) => !c.deleted).map(view)),
    sales: byUuid(sales),
    movements: byUuid(movements),
  };
  // Besides the server's fields, a device keeps with each movement its place
  // among the movements of one second (`seq`), its own.
  const ownPlace = (coll, records) => {
    if (coll !== 'movements') return records;
    expect(records.every((m) => typeof m.seq === 'string')).toBe(true);
    return records.map(({ seq: _place, ...record }) => record);
  };
  for (const [name, store] of [['A', a1.store], ['B', b.store]]) {
    for (const coll of Object.keys(expected)) {
      const local = byUuid(ownPlace(coll, await store.all(coll)));
      expect({ device: name, coll, records: local }).toEqual({ device: name, coll, records: expected[coll] });
    }
  }
  // Every window shows the server's stock.
  const stock = (list) => Object.fromEntries(list.map((p) => [p.uuid, p.stock]));
  for (const actor of actors) {
    expect({ window: actor.name, stock: stock(actor.shop.products) }).toEqual({ window: actor.name, stock: stock(Object.values(expected.products)) });
  }
  for (const actor of actors) await actor.shop.stop();
  await deviceA.stop();
  await deviceB.stop();
  await server.config({ page_size: 500 });
});
