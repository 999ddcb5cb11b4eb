// A shop's day on three devices: two on shop files behind the host's command
// driver, one on IndexedDB, each its own set of the interface's modules (its
// own connection, locks and store), billing the same products. Meanwhile the
// server is down for stretches, drops answers after applying what it was
// sent (live pushes among them), answers 5xx, slowly, "later" for every
// record, or with download pages made long before; the command drivers are killed in the middle of a sync
// or of finishing a bill and started again on their shop file; one shop
// file is restored mid-day from a copy made earlier; the browser device is
// reloaded. In the morning all three save one phone number offline and bill
// it. Once the server answers again and every device has synced until
// nothing waits, every device must hold the server's stock (stored and
// shown), the server's paid and due amounts and offline numbers for every
// bill, no entry may be left (none failed), every printed offline number
// must be on its bill, and both shop files must pass the integrity check.
//
// TILLVANE_DAY_BILLS (bills over the three devices) and TILLVANE_DAY_SEEDS
// (comma-separated) make a longer day; scripts/sync-day.sh runs a few.

import 'fake-indexeddb/auto';
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
// Loaded once for the file, so that its count of registered shops goes on
// however often the device modules are loaded anew.
import { registerShop } from './outbox.fixture.js';
import { randomFrom } from './testing/random.js';

const BILLS = Number(process.env.TILLVANE_DAY_BILLS ?? 90);
const SEEDS = String(process.env.TILLVANE_DAY_SEEDS ?? '7').split(',').map(Number);
// How long the day lasts: the devices spread their work over it.
const DAY_MS = Number(process.env.TILLVANE_DAY_MS ?? Math.max(20000, BILLS * 300));
const DEADLINE_MS = DAY_MS * 3;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A fresh copy of the interface's modules: one device's page.
async function pageModules() {
  vi.resetModules();
  const [fixture, finish, outbox, api, decimal, catalogue, driver] = await Promise.all([
    import('./sync-fixture.js'),
    import('./finish.js'),
    import('./outbox.js'),
    import('./api.js'),
    import('./decimal.js'),
    import('./catalogue.js'),
    import('./testing/driver.js'),
  ]);
  return { fixture, finish, outbox, api, decimal, catalogue, driver };
}

let server;
beforeAll(async () => {
  const { fixture } = await pageModules();
  server = await fixture.devserver();
});
afterAll(() => server?.stop());

const dead = 'http://127.0.0.1:1';

test.each(SEEDS)(`a day of ${BILLS} bills on three devices through faults, kills and a restore ends as the server has it (seed %i)`, { timeout: DEADLINE_MS + 240000 }, async (seed) => {
  const rng = randomFrom(seed);
  const account = await registerShop(server);
  await server.config({ page_size: 50 });
  const catalogue = Array.from({ length: 12 }, (_, n) => ({
    uuid: crypto.randomUUID(),
    name: `Item ${n + 1}`,
    code: null,
    barcode: null,
    category: null,
    unit: 'pcs',
    purchase_price: null,
    selling_price: `${10 + n}.00`,
    min_stock: null,
    gst_rate: null,
    hsn_code: null,
    base_version: 0,
    opening_stock: '5000',
  }));
  const seeded = await server.api('sync/push', {
    token: account.token,
    body: { live: false, pending: 0, records: catalogue.map((data) => ({ id: crypto.randomUUID(), type: 'product', data })) },
  });
  expect(seeded.body.results.every((r) => r.status === 'accepted')).toBe(true);

  const counts = { bills: 0, offline: 0, payments: 0, cancels: 0, stock: 0, edits: 0, syncs: 0 };
  const events = { killedSyncing: 0, killedFinishing: 0, reloads: 0, restores: 0 };
  const faults = { down: 0, dropped: 0, live: 0, errors: 0, slow: 0, slowPull: 0, held: 0, putOff: 0, timeouts: 0 };
  const unexpected = [];
  const printed = new Map(); // bill uuid → the offline number handed to the customer
  const finished = new Set(); // bills whose finish returned
  const started = Date.now();

  // ---- the devices ----

  const devices = [
    { name: 'D1', kind: 'sqlite', rng: randomFrom(seed * 31 + 1) },
    { name: 'D2', kind: 'sqlite', rng: randomFrom(seed * 31 + 2) },
    { name: 'W', kind: 'indexeddb', rng: randomFrom(seed * 31 + 3) },
  ];

  async function openPage(device) {
    device.mods = await pageModules();
    device.shop = await device.mods.fixture.openWindow(server, account, device.store);
    if (device.down) device.mods.api.connection.server = dead;
    device.shop.start();
  }

  for (const device of devices) {
    device.bills = [];
    device.busy = Promise.resolve();
    device.mods = await pageModules();
    device.store = device.mods.fixture.newDevice(device.kind);
    device.shop = await device.mods.fixture.openWindow(server, account, device.store);
    device.shop.start();
  }
  for (const device of devices) await device.shop.sync();
  const codes = devices.map((d) => d.shop.state.device.code);
  expect(new Set(codes).size).toBe(3);

  // The page goes away (a kill, a reload, a restore): nothing of it runs on.
  async function leave(shop) {
    await Promise.race([shop.stop().catch(() => {}), sleep(20000)]);
  }

  async function restartDriver(device) {
    const home = device.store.driver.dataHome;
    await device.store.driver.kill();
    device.store.driver = device.mods.driver.startDriver({ dataHome: home });
    device.store.stop = async () => {
      await device.store.driver.stop();
      const { rmSync } = await import('node:fs');
      rmSync(home, { recursive: true, force: true });
    };
  }

  // ---- what the shop keepers do ----

  const phones = ['9876500011', '9876500012', '9876500013'];

  async function ownBill(device, fits) {
    const list = [];
    for (const uuid of device.bills) {
      const bill = await device.shop.store.get('sales', uuid);
      if (bill && fits(bill)) list.push(bill);
    }
    return list.length ? device.rng.pick(list) : null;
  }

  function billDraft(device) {
    const { shop, mods, rng: r } = device;
    const items = shop.products.filter((p) => p.name.startsWith('Item'));
    const lines = Array.from({ length: r.int(1, 3) }, () => {
      if (r() < 0.1) return { name: `Loose ${r.int(1, 3)}`, quantity: '1', rate: '15' };
      const product = r.pick(items);
      return { product_uuid: product.uuid, name: product.name, quantity: String(r.int(1, 4)), rate: product.selling_price ?? '10' };
    });
    const extra = { paid: r() < 0.4 ? '0' : '' };
    if (r() < 0.25) Object.assign(extra, { phone: r.pick(phones), name: 'Regular' });
    return mods.fixture.draftOf(shop.settings, lines, extra);
  }

  async function finish(device, draft) {
    const { sale, offline } = await device.mods.finish.finishSale(device.shop, draft);
    finished.add(sale.uuid);
    device.bills.push(sale.uuid);
    counts.bills += 1;
    if (offline && sale.offline_number) {
      counts.offline += 1;
      printed.set(sale.uuid, sale.offline_number);
    }
  }

  async function act(device) {
    const { shop, mods, rng: r } = device;
    const roll = r();
    if (roll < 0.55) {
      try {
        await finish(device, billDraft(device));
      } catch (failure) {
        if (failure?.reason !== 'insufficient_stock') throw failure;
      }
    } else if (roll < 0.67) {
      const bill = await ownBill(device, (s) => s.status !== 'void' && Number(s.due_amount) >= 2);
      if (!bill) return;
      counts.payments += 1;
      const half = mods.decimal.sumDecimals([String(Math.floor(Number(bill.due_amount) / 2))], 2);
      await mods.outbox.addPayment(shop, bill, r() < 0.5 ? bill.due_amount : half, r.pick(['cash', 'upi']));
    } else if (roll < 0.73) {
      const bill = await ownBill(device, (s) => s.status !== 'void');
      if (!bill) return;
      counts.cancels += 1;
      await mods.outbox.cancelBill(shop, bill, 'wrong items');
    } else if (roll < 0.83) {
      counts.stock += 1;
      const product = r.pick(shop.products.filter((p) => p.name.startsWith('Item')));
      await mods.catalogue.addStock(shop, { product_uuid: product.uuid, type: 'stock_in', quantity: String(r.int(1, 30)) });
    } else if (roll < 0.9) {
      counts.edits += 1;
      const product = r.pick(shop.products.filter((p) => ['Item 1', 'Item 2'].includes(p.name)));
      const form = { uuid: product.uuid, selling_price: `${r.int(10, 60)}.00` };
      for (const field of ['name', 'code', 'barcode', 'category', 'unit', 'purchase_price', 'min_stock', 'gst_rate', 'hsn_code']) {
        form[field] = product[field] ?? '';
      }
      await mods.catalogue.saveProduct(shop, form, '');
    } else {
      counts.syncs += 1;
      await shop.sync();
    }
  }

  // The morning: every device saves one phone offline and bills it.
  for (const device of devices) {
    device.mods.api.connection.server = dead;
    device.shop.state.online = false;
  }
  for (const [n, device] of devices.entries()) {
    await device.shop.saveCustomer({ name: `Asha ${n + 1}`, phone: '9876500099' });
    await finish(device, device.mods.fixture.draftOf(device.shop.settings, [{ name: 'Tea', quantity: '1', rate: '10' }], { phone: '9876500099', name: `Asha ${n + 1}` }));
  }
  for (const device of devices) {
    while (device.shop.running) await device.shop.running;
    device.mods.api.connection.server = server.url;
    device.shop.state.online = true;
  }

  // ---- the day ----

  let acting = true;
  const perDevice = Math.ceil(BILLS / devices.length);
  // About one action in two is a bill.
  const pause = Math.round(DAY_MS / (perDevice * 1.8));
  async function runDevice(device) {
    while (acting && device.bills.length < perDevice && Date.now() - started < DEADLINE_MS) {
      if (!device.shop) {
        await sleep(20);
        continue;
      }
      const work = (async () => {
        try {
          if (device.shop) await act(device);
        } catch (failure) {
          if (!device.stopping) unexpected.push(`${device.name}: ${failure?.message ?? failure}`);
        }
      })();
      device.busy = work;
      await work;
      await sleep(device.rng.int(0, 2 * pause));
    }
  }

  // Kills, a restore and reloads, each at a moment of its own. The device's
  // page is taken from its shop keeper first, so that nothing new starts on
  // it; what is under way ends as it can.
  async function trouble(device, how) {
    const shop = device.shop;
    device.stopping = true;
    try {
      if (how === 'sync') {
        // Once a pass is in flight.
        device.shop = null;
        shop.sync();
        await sleep(device.rng.int(0, 40));
        events.killedSyncing += 1;
      } else if (how === 'finish') {
        // Once the bill's "sending" entry is stored, or about then.
        const finishing = finish(device, billDraft(device)).catch(() => {});
        device.shop = null;
        const until = Date.now() + 300;
        while (Date.now() < until && !(await shop.store.all('outbox').catch(() => [])).some((e) => e.state === 'sending')) await sleep(2);
        await sleep(device.rng.int(0, 30));
        events.killedFinishing += 1;
        void finishing;
      } else {
        device.shop = null;
        events.reloads += 1;
      }
      if (device.kind === 'sqlite') await restartDriver(device);
      await device.busy;
      await leave(shop);
      await openPage(device);
    } finally {
      device.stopping = false;
    }
  }

  let copy = null;
  async function restoreMidDay(device) {
    const shop = device.shop;
    device.shop = null;
    device.stopping = true;
    try {
      await device.busy;
      await leave(shop);
      await device.store.driver.invoke('db_restore', { business: account.business.uuid, path: copy.path });
      events.restores += 1;
      await openPage(device);
    } finally {
      device.stopping = false;
    }
  }

  const everyone = () => devices.map((d) => d.mods.api.connection);
  async function chaos() {
    let timedOut = false;
    while (acting) {
      const roll = rng();
      const elapsed = (counts.bills / BILLS);
      if (!copy && elapsed > 0.3) {
        copy = await devices[0].store.driver.invoke('db_backup', { business: account.business.uuid, kind: 'manual' });
      } else if (copy && events.restores === 0 && elapsed > 0.6) {
        await restoreMidDay(devices[0]);
      } else if (!timedOut && elapsed > 0.15) {
        // One live push that times out: the server applies it late.
        timedOut = true;
        faults.timeouts += 1;
        await server.fault({ path: 'sync/push', live: true, delay_ms: 9000 });
      } else if (roll < 0.08) {
        // The server down for a stretch.
        faults.down += 1;
        for (const connection of everyone()) connection.server = dead;
        for (const device of devices) device.down = true;
        await sleep(rng.int(500, 3000));
        for (const device of devices) device.down = false;
        for (const connection of everyone()) connection.server = server.url;
      } else if (roll < 0.13) {
        const device = rng.pick(devices.filter((d) => d.kind === 'sqlite' && d.shop));
        if (device) await trouble(device, rng() < 0.5 ? 'sync' : 'finish');
      } else if (roll < 0.15) {
        const device = devices.find((d) => d.kind === 'indexeddb');
        if (device.shop) await trouble(device, 'reload');
      } else if (roll < 0.33) {
        faults.dropped += 1;
        await server.fault({ path: rng() < 0.7 ? 'sync/push' : 'sync/pull', drop_after_apply: true });
      } else if (roll < 0.45) {
        faults.live += 1;
        await server.fault({ path: 'sync/push', live: true, drop_after_apply: true });
      } else if (roll < 0.58) {
        faults.errors += 1;
        await server.fault({ path: rng.pick(['sync/push', 'sync/pull']), status: rng.pick([500, 503, 429, 502]) });
      } else if (roll < 0.68) {
        faults.slow += 1;
        await server.fault({ path: 'sync/push', delay_ms: rng.int(200, 1200) });
      } else if (roll < 0.8) {
        faults.slowPull += 1;
        faults.live += 1;
        await server.fault([
          { path: 'sync/pull', delay_ms: rng.int(200, 1500) },
          { path: 'sync/push', live: true, drop_after_apply: true },
        ]);
      } else if (roll < 0.92) {
        faults.held += 1;
        await server.fault({ path: 'sync/pull', delay_after_apply_ms: rng.int(200, 1500) });
      } else if (roll < 0.97) {
        // Every record of an upload put off for later.
        faults.putOff += 1;
        await server.fault({ path: 'sync/push', fail_records: { retry: true, message: 'Try again later.' } });
      }
      await sleep(rng.int(50, 300));
    }
  }

  const troubled = chaos();
  await Promise.all(devices.map(runDevice));
  acting = false;
  await troubled;
  await server.clearFaults();
  for (const connection of everyone()) connection.server = server.url;

  // ---- quiet again ----

  const waiting = async () => (await Promise.all(devices.map((d) => d.shop.store.all('outbox')))).flat();
  const settle = async (device) => {
    while (device.shop.running) await device.shop.running;
    await device.shop.sync();
  };
  // A bill cut short by a kill near the end is kept offline 16 s after its
  // page opened again: rounds go on until nothing waits, for a minute at most.
  const quietBy = Date.now() + 60000;
  while ((await waiting()).length > 0 && Date.now() < quietBy) {
    for (const device of devices) await settle(device);
    if ((await waiting()).every((e) => e.state === 'sending')) await sleep(500);
  }
  for (const device of devices) await settle(device);
  for (const device of devices) await settle(device);

  const online = await server.shop(account.business.uuid);
  const view = (record) => {
    const { payments, history, ...rest } = record;
    return Object.fromEntries(Object.entries(rest).filter(([key]) => !key.startsWith('_')));
  };
  const sales = Object.values(online.sales).map(view);
  console.log(
    `seed ${seed}: ${sales.length} bills on the server (${counts.offline} printed offline), ${JSON.stringify(counts)}, ` +
      `events ${JSON.stringify(events)}, faults ${JSON.stringify(faults)}, ${Math.round((Date.now() - started) / 1000)} s`,
  );

  expect(unexpected).toEqual([]);
  expect((await waiting()).map((e) => `${e.type} ${e.state} ${e.message ?? ''}`)).toEqual([]);
  expect(events.restores).toBe(1);
  expect(events.killedSyncing + events.killedFinishing).toBeGreaterThan(0);

  // Every bill whose finish returned is on the server once, each under its
  // own number; every number printed offline is on its bill.
  const byUuid = (list) => Object.fromEntries(list.map((r) => [r.uuid, r]));
  const onServer = byUuid(sales);
  for (const uuid of finished) expect([uuid, Boolean(onServer[uuid])]).toEqual([uuid, true]);
  expect(new Set(sales.map((s) => s.invoice_number)).size).toBe(sales.length);
  const numbers = sales.map((s) => s.offline_number).filter(Boolean);
  expect(new Set(numbers).size).toBe(numbers.length);
  for (const [uuid, number] of printed) expect([uuid, onServer[uuid]?.offline_number]).toEqual([uuid, number]);

  // Stock agrees with the movements on the server.
  const movements = Object.values(online.movements).map(view);
  for (const product of Object.values(online.products)) {
    const moved = movements.filter((m) => m.product_uuid === product.uuid).map((m) => m.quantity);
    expect([product.name, devices[0].mods.decimal.sumDecimals(moved, 3)]).toEqual([product.name, product.stock]);
  }

  // Every device: the server's stock, stored and shown; the server's bills
  // with their paid and due amounts and numbers; one customer for the phone.
  const stock = (list) => Object.fromEntries(list.filter((p) => !p.deleted).map((p) => [p.uuid, p.stock]));
  const money = (s) => [s.status, s.invoice_number, s.offline_number ?? null, s.paid_amount, s.due_amount, s.payment_status];
  const serverStock = stock(Object.values(online.products));
  for (const device of devices) {
    const { shop } = device;
    expect({ device: device.name, stored: stock(await shop.store.all('products')) }).toEqual({ device: device.name, stored: serverStock });
    expect({ device: device.name, shown: stock(shop.products) }).toEqual({ device: device.name, shown: serverStock });
    const local = byUuid(await shop.store.all('sales'));
    const mine = Object.fromEntries(Object.keys(onServer).map((uuid) => [uuid, local[uuid] ? money(local[uuid]) : null]));
    const theirs = Object.fromEntries(Object.values(onServer).map((s) => [s.uuid, money(s)]));
    expect({ device: device.name, bills: mine }).toEqual({ device: device.name, bills: theirs });
    expect(Object.keys(local).sort()).toEqual(Object.keys(onServer).sort());
    expect((await shop.store.all('customers')).filter((c) => c.phone === '9876500099')).toHaveLength(1);
  }

  // Both shop files are sound.
  for (const device of devices.filter((d) => d.kind === 'sqlite')) {
    const made = await device.store.driver.invoke('db_backup', { business: account.business.uuid, kind: 'manual' });
    const checked = await device.store.driver.invoke('db_backup_check', { business: account.business.uuid, path: made.path });
    expect(checked).toMatchObject({ sales: sales.length, waiting: 0 });
  }

  for (const device of devices) {
    await device.shop.stop();
    await device.store.stop();
  }
  await server.config({ page_size: 500 });
});
