// Lost answers, slow downloads and a device stopped between an answer and
// its save: stock, payments, printed offline numbers and merged customers
// end as the server has them. One device's windows share its store (a shop
// file behind the host's command driver, or IndexedDB); the server's fault
// switches drop, delay and hold its answers.

import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { matchingBills } from '../screens/bills/billlist.js';
import { connection } from './api.js';
import { finishSale } from './finish.js';
import { addPayment } from './outbox.js';
import {
  devserver, draftOf, goOffline, goOnline, newDevice, openWindow, productData, recordRequests, registerShop,
} from './sync-fixture.js';
import { startDriver } from './testing/driver.js';

let server;
let requests;
beforeAll(async () => {
  server = await devserver();
  requests = recordRequests();
});
afterAll(async () => {
  requests?.restore();
  await server?.stop();
});
afterEach(async () => {
  vi.useRealTimers();
  await server.clearFaults();
  await server.config({ page_size: 500 });
  requests.clear();
});

const kinds = ['sqlite', 'indexeddb'];
const until = async (test, what, ms = 10000) => {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};

// The fault rules not taken yet: a rule is gone once a request took it.
const faultsLeft = async () => (await (await fetch(`${server.url}/__test/faults`)).json()).faults;

// Writes of another device, straight through the server's upload.
async function elsewhere(account, records) {
  const { status, body } = await server.api('sync/push', {
    token: account.token,
    body: { live: false, pending: 0, records: records.map(([type, data]) => ({ id: crypto.randomUUID(), type, data })) },
  });
  expect(status).toBe(200);
  for (const result of body.results) expect(result.status).toBe('accepted');
  return body.results.map((r) => r.record);
}

const saleData = (product, quantity, extra = {}) => ({
  uuid: crypto.randomUUID(),
  sold_at: '2026-01-10T06:00:00Z',
  customer: { uuid: null, name: null, phone: null },
  gst_enabled: false,
  tax_inclusive: false,
  tax_mode: 'intra',
  round_off: false,
  discount_type: 'fixed',
  discount_value: '0',
  paid_amount: '0',
  payment_method: 'cash',
  items: [{ product_uuid: product.uuid, product_name: product.name, unit: 'pcs', quantity, rate: '10' }],
  ...extra,
});

const onServer = async (account) => server.shop(account.business.uuid);

async function idle(shop) {
  while (shop.running) await shop.running;
}

// Syncs until nothing waits (the server answering again), then once more.
async function quiet(shop) {
  for (let round = 0; round < 6 && (await shop.store.all('outbox')).length > 0; round += 1) {
    while (shop.running) await shop.running;
    await shop.sync();
  }
  while (shop.running) await shop.running;
  await shop.sync();
}

async function stockEverywhere(shop, account, uuid) {
  await shop.reload();
  return {
    server: (await onServer(account)).products[uuid].stock,
    stored: (await shop.store.get('products', uuid)).stock,
    shown: shop.product(uuid).stock,
  };
}

const same = (stock) => ({ server: stock, stored: stock, shown: stock });

describe.each(kinds)('on the %s store', (kind) => {
  let device;
  afterEach(async () => {
    await device?.stop();
    device = null;
  });

  async function freshShop() {
    const account = await registerShop(server);
    device = newDevice(kind);
    const shop = await openWindow(server, account, device);
    return { account, shop };
  }

  test.each([
    // Asked for before the push, made by the server after it applied the
    // push, and answered once the bill was kept offline.
    ['after the bill was kept offline', { pull: { delay_ms: 1500 }, push: { drop_after_apply: true }, pages: 500 }],
    // The same page, while the push still waits for its lost answer.
    ['while the push is out', { pull: { delay_ms: 300 }, push: { delay_after_apply_ms: 1500, drop_after_apply: true }, pages: 500 }],
    // One record per page: the product with the bill in its figure comes on
    // the first page, the bill itself on the second.
    ['with the bill on a later page', { pull: { delay_ms: 1500 }, push: { drop_after_apply: true }, pages: 1 }],
  ])('a download page made after a live push was applied, arriving %s, counts the bill once', { timeout: 30000 }, async (_, how) => {
    const { account, shop } = await freshShop();
    const [rice] = await elsewhere(account, [['product', productData('Rice', { opening_stock: '50' })]]);
    await shop.sync();
    // Another device's bill that the download will bring first.
    await elsewhere(account, [['sale', saleData(rice, '1')]]);
    await server.config({ page_size: how.pages });
    await server.fault({ path: 'sync/pull', ...how.pull });
    await server.fault({ path: 'sync/push', ...how.push });

    requests.clear();
    const pulling = shop.sync();
    await until(() => requests.of('sync/pull').length > 0, 'the download request');
    const done = await finishSale(shop, draftOf(shop.settings, [{ product_uuid: rice.uuid, name: 'Rice', quantity: '3', rate: '10' }]));
    expect(done.offline).toBe(true);
    await pulling;
    await quiet(shop);

    expect(await stockEverywhere(shop, account, rice.uuid)).toEqual(same('46.000'));
    expect(await shop.store.all('outbox')).toEqual([]);
    const bills = Object.values((await onServer(account)).sales).filter((s) => s.uuid === done.sale.uuid);
    expect(bills.map((s) => s.offline_number)).toEqual([done.sale.offline_number]);
  });

  test.each(['live', 'queued'])(
    'a live payment is not undone by a page made before it; the next payment of the balance shown (%s) is taken',
    { timeout: 30000 },
    async (next) => {
      const { account, shop } = await freshShop();
      const [tea] = await elsewhere(account, [['product', productData('Tea')]]);
      await shop.sync();
      // Another device's bill of 100.00, nothing paid.
      const [bill] = await elsewhere(account, [['sale', saleData(tea, '10')]]);
      expect(bill.due_amount).toBe('100.00');

      // A page made as its request arrives, answered a second later.
      await server.fault({ path: 'sync/pull', delay_after_apply_ms: 1000 });
      const pulling = shop.sync();
      await until(async () => (await faultsLeft()).length === 0, 'the download request at the server');
      const paid = await addPayment(shop, await shop.bill(bill.uuid), '40', 'cash');
      expect(paid).toMatchObject({ due_amount: '60.00', payment_status: 'partial' });
      await pulling;
      const shown = await shop.store.get('sales', bill.uuid);
      expect([shown.paid_amount, shown.due_amount]).toEqual(['40.00', '60.00']);

      if (next === 'queued') goOffline(shop);
      await addPayment(shop, shown, shown.due_amount, 'upi');
      goOnline(shop, server);
      await quiet(shop);

      const online = (await onServer(account)).sales[bill.uuid];
      const money = (s) => [s.paid_amount, s.due_amount, s.payment_status];
      expect(money(online)).toEqual(['100.00', '0.00', 'paid']);
      expect(money(await shop.store.get('sales', bill.uuid))).toEqual(money(online));
      expect(await shop.store.all('outbox')).toEqual([]);
    },
  );

  test.each([
    ['the server gives the bill', false],
    ['the bill cannot be read at first', true],
  ])('a payment refused for good shows the balance the server holds, never the bill as paid (%s)', { timeout: 30000 }, async (_, unread) => {
    const { account, shop } = await freshShop();
    const [tea] = await elsewhere(account, [['product', productData('Tea')]]);
    const [bill] = await elsewhere(account, [['sale', saleData(tea, '10')]]);
    await shop.sync();

    // 60.00 taken here while the server cannot settle it yet; meanwhile
    // another device takes 50.00, and a download passes over the bill.
    const busy = { path: 'sync/push', fail_records: { retry: true, message: 'Busy.' } };
    await server.fault([busy, busy]);
    await addPayment(shop, await shop.store.get('sales', bill.uuid), '60', 'cash');
    await idle(shop);
    expect((await shop.store.get('sales', bill.uuid)).paid_amount).toBe('60.00');
    expect(await faultsLeft()).toEqual([]);
    await elsewhere(account, [['payment', { uuid: crypto.randomUUID(), sale_uuid: bill.uuid, amount: '50', method: 'cash', paid_at: bill.sold_at }]]);
    await server.fault(busy);
    await shop.sync();
    expect((await shop.store.all('outbox')).map((e) => e.state)).toEqual(['pending']);
    const money = (s) => [s.paid_amount, s.due_amount, s.payment_status];
    if (unread) {
      await server.fault({ path: `bills/${bill.uuid}`, status: 503 });
      await shop.sync();
      // What this device knew of the bill, without the refused amount.
      expect(money(await shop.store.get('sales', bill.uuid))).toEqual(['0.00', '100.00', 'unpaid']);
    }
    await shop.sync();

    const [refused] = await shop.store.all('outbox');
    expect([refused.type, refused.state, refused.message]).toEqual(['payment', 'failed', 'The balance on this bill is ₹50.00.']);
    const online = (await onServer(account)).sales[bill.uuid];
    expect(money(online)).toEqual(['50.00', '50.00', 'partial']);
    expect(money(await shop.store.get('sales', bill.uuid))).toEqual(money(online));

    // The balance shown is the one the server takes.
    const shown = await shop.store.get('sales', bill.uuid);
    await addPayment(shop, shown, shown.due_amount, 'cash');
    while (shop.running) await shop.running;
    await shop.sync();
    expect(money((await onServer(account)).sales[bill.uuid])).toEqual(['100.00', '0.00', 'paid']);
    expect(money(await shop.store.get('sales', bill.uuid))).toEqual(['100.00', '0.00', 'paid']);
  });

  test('an edit answered long after it was applied, with the stock as it stood then, leaves the stock downloaded since', { timeout: 30000 }, async () => {
    const { account, shop } = await freshShop();
    const [rice] = await elsewhere(account, [['product', productData('Rice', { opening_stock: '10' })]]);
    await shop.sync();
    // The edit is applied live and its answer lost; the upload that follows
    // finds the server out of reach.
    await server.fault([
      { path: 'sync/push', drop_after_apply: true },
      { path: 'sync/push', status: 503 },
    ]);
    await shop.saveProduct({ ...shop.product(rice.uuid), selling_price: '12' }, '');
    await idle(shop);
    expect((await shop.store.all('outbox')).map((e) => [e.type, e.state])).toEqual([['product', 'pending']]);
    const { _seq, ...first } = (await onServer(account)).products[rice.uuid];
    expect([first.selling_price, first.stock]).toEqual(['12.00', '10.000']);
    // Another device sells 2; a download brings that while the upload of
    // the edit is put off.
    await elsewhere(account, [['sale', saleData(rice, '2')]]);
    await server.fault({ path: 'sync/push', fail_records: { retry: true, message: 'Busy.' } });
    await shop.sync();
    expect((await shop.store.get('products', rice.uuid)).stock).toBe('8.000');
    expect(await shop.store.all('outbox')).toHaveLength(1);
    // The server answers the edit as it answered it first.
    await server.fault({ path: 'sync/push', status: 200, body: { results: [{ status: 'accepted', record: first }], aliases: {} } });
    await quiet(shop);

    expect(await stockEverywhere(shop, account, rice.uuid)).toEqual(same('8.000'));
    expect(shop.product(rice.uuid).selling_price).toBe('12.00');
    expect(await shop.store.all('outbox')).toEqual([]);
  });

  test.each([
    ['the server adds it to the bill', false],
    ['the answer lacks it', true],
  ])('a bill printed offline after every answer to its push was lost keeps its number (%s)', { timeout: 30000 }, async (_, lacking) => {
    const { account, shop } = await freshShop();
    const [rice] = await elsewhere(account, [['product', productData('Rice', { opening_stock: '10' })]]);
    await shop.sync();
    // The live push is applied and its answer lost; the upload that follows
    // finds the server out of reach.
    await server.fault([
      { path: 'sync/push', drop_after_apply: true },
      { path: 'sync/push', status: 503 },
    ]);
    const done = await finishSale(shop, draftOf(shop.settings, [{ product_uuid: rice.uuid, name: 'Rice', quantity: '1', rate: '10' }]));
    const printed = done.sale.offline_number;
    expect(printed).toMatch(/^OFF-/);
    while (shop.running) await shop.running;
    expect(await faultsLeft()).toEqual([]);
    const { payments, history, ...first } = (await server.api(`bills/${done.sale.uuid}`, { token: account.token })).body;
    expect(first.offline_number).toBeNull();
    // A server that answers the resend with the bill as it first stored it.
    if (lacking) await server.fault({ path: 'sync/push', status: 200, body: { results: [{ status: 'accepted', record: first }], aliases: {} } });
    await quiet(shop);

    const local = await shop.store.get('sales', done.sale.uuid);
    expect([local.invoice_number, local.offline_number]).toEqual([first.invoice_number, printed]);
    expect(matchingBills(await shop.store.all('sales'), { q: printed }).map((s) => s.uuid)).toEqual([done.sale.uuid]);
    const found = await server.api(`bills?q=${encodeURIComponent(printed)}`, { token: account.token });
    expect(found.body.rows.map((s) => s.uuid)).toEqual(lacking ? [] : [done.sale.uuid]);
    expect(await shop.store.all('outbox')).toEqual([]);
  });
});

test.each([
  ['sqlite', 'the command driver killed'],
  ['indexeddb', 'the window closed'],
])(
  'on the %s store, %s right after a live answer: another device bringing the stock back never makes the bill count twice',
  { timeout: 40000 },
  async (kind) => {
    const account = await registerShop(server);
    const device = newDevice(kind);
    let folder = null;
    try {
      let shop = await openWindow(server, account, device);
      const [rice] = await elsewhere(account, [['product', productData('Rice', { opening_stock: '50' })]]);
      await shop.sync();

      // The answer arrives; the save that follows it never happens.
      const batch = shop.store.batch;
      shop.store.batch = async (ops) => {
        if (ops.some((op) => op.coll === 'sales')) {
          if (kind === 'sqlite') await device.driver.kill();
          else throw new Error('The window was closed.');
        }
        return batch(ops);
      };
      const done = await finishSale(shop, draftOf(shop.settings, [{ product_uuid: rice.uuid, name: 'Rice', quantity: '3', rate: '10' }]));
      expect(done.offline).toBe(false);
      expect((await onServer(account)).products[rice.uuid].stock).toBe('47.000');
      await shop.stop();

      // Started again on the same shop file (the same browser storage).
      if (kind === 'sqlite') {
        folder = device.driver.dataHome;
        device.driver = startDriver({ dataHome: folder });
      }
      shop = await openWindow(server, account, device);
      expect((await shop.store.all('outbox')).map((e) => e.state)).toEqual(['sending']);
      await shop.sync();
      expect(await stockEverywhere(shop, account, rice.uuid)).toEqual(same('47.000'));
      // Another device's stock brings the figure back to where it was.
      await elsewhere(account, [['stock', { uuid: crypto.randomUUID(), product_uuid: rice.uuid, type: 'stock_in', quantity: '3' }]]);
      await shop.sync();
      expect(await stockEverywhere(shop, account, rice.uuid)).toEqual(same('50.000'));

      // The cut-short bill is kept offline once its push is long over.
      vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 60000 });
      await shop.sync();
      vi.useRealTimers();
      await quiet(shop);

      expect(await stockEverywhere(shop, account, rice.uuid)).toEqual(same('50.000'));
      expect(await shop.store.all('outbox')).toEqual([]);
      const bills = Object.values((await onServer(account)).sales);
      expect(bills.map((s) => s.uuid)).toEqual([done.sale.uuid]);
      expect((await shop.store.get('sales', done.sale.uuid)).invoice_number).toBe(bills[0].invoice_number);
      await shop.stop();
    } finally {
      await device.stop();
    }
  },
);

test.each(kinds)('on the %s store, one phone saved on two offline devices, one of which billed it: nothing is left failing', { timeout: 30000 }, async (kind) => {
  const account = await registerShop(server);
  const one = newDevice(kind);
  const two = newDevice(kind);
  try {
    const a = await openWindow(server, account, one);
    const b = await openWindow(server, account, two);
    goOffline(a);
    goOffline(b);
    await a.saveCustomer({ name: 'Ravi', phone: '9811100001' });
    await b.saveCustomer({ name: 'Ravi K', phone: '9811100001' });
    await finishSale(b, draftOf(b.settings, [{ name: 'Tea', quantity: '1', rate: '10' }], { phone: '9811100001', name: 'Ravi K' }));
    // The two devices share this page's connection: nothing of b may run
    // while a goes online first.
    await idle(a);
    await idle(b);
    goOnline(a, server);
    await quiet(a);
    goOnline(b, server);
    await quiet(b);

    expect(await b.store.all('outbox')).toEqual([]);
    const online = Object.values((await onServer(account)).customers);
    expect(online.map((c) => [c.name, c.phone])).toEqual([['Ravi', '9811100001']]);
    expect((await b.store.all('customers')).map((c) => c.uuid)).toEqual([online[0].uuid]);
    expect(b.findCustomer('9811100001')?.uuid).toBe(online[0].uuid);
    const [bill] = await b.store.all('sales');
    expect(bill.customer_uuid).toBe(online[0].uuid);
    await a.stop();
    await b.stop();
  } finally {
    await one.stop();
    await two.stop();
  }
});

// Kept for the two stores' connection: every test leaves it on the server.
afterEach(() => {
  connection.server = server.url;
});
