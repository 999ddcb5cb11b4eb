// What the write and sale tests stand on: the account server on a loopback
// port, the host's command driver (the native store over a real shop file)
// and IndexedDB (the browser store), and windows of one shop as separate
// `Shop` objects over their own store connections.

import 'fake-indexeddb/auto';
import { startDevserver } from '../../devserver/start.js';
import { connect, connection } from './api.js';
import { newDraft, newLine } from './sale.js';
import { Shop } from './shop.js';
import { openBrowserStore, openNativeStore, putOp } from './store.js';
import { startDriver } from './testing/driver.js';

export const storeKinds = ['sqlite', 'indexeddb'];

export async function startWorld() {
  const server = await startDevserver();
  const driver = startDriver();
  return {
    server,
    driver,
    async stop() {
      await driver.stop();
      await server.stop();
    },
  };
}

let registered = 0;

// A new shop on the server, with its owner's token: { token, business }.
export async function registerShop(server) {
  registered += 1;
  const mobile = `7${String(process.pid % 10000).padStart(4, '0')}${String(registered).padStart(5, '0')}`;
  const { status, body } = await server.api('auth/register', {
    body: {
      login: mobile,
      password: 'secret-pass',
      business_name: `Shop ${registered}`,
      owner_name: 'Owner',
      mobile,
      email: '',
      device_name: 'test',
    },
  });
  if (status !== 201) throw new Error(`register answered ${status}: ${JSON.stringify(body)}`);
  return { token: body.token, business: body.business };
}

export const newAccount = (world) => registerShop(world.server);

async function openStore(world, kind, account) {
  return kind === 'sqlite'
    ? openNativeStore(account.business.uuid, world.driver.invoke)
    : openBrowserStore(account.business.uuid);
}

// One window of the shop: its own store connection and `Shop`. The first
// window of a shop connects it (profile, device); later ones, and restarts,
// open what the store holds (and recover cut-short pushes). Unless `sync` is
// asked for, the window's sync only counts how often one was asked for
// (`syncAsked`), so that a test sees the outbox as its writes left it.
export async function openWindow(world, kind, account, { sync = false } = {}) {
  connection.server = world.server.url;
  connection.token = account.token;
  const shop = new Shop(await openStore(world, kind, account), 'linux');
  if (!sync) {
    shop.syncAsked = 0;
    shop.sync = () => {
      shop.syncAsked += 1;
      return Promise.resolve();
    };
  }
  if (!(await shop.open())) {
    await connect(shop);
    await shop.open();
  }
  return shop;
}

// Writes that go through the server's own batch upload, as another device's.
export async function serverPush(world, account, records) {
  const { status, body } = await world.server.api('sync/push', {
    token: account.token,
    body: { live: false, pending: records.length, records },
  });
  if (status !== 200) throw new Error(`push answered ${status}: ${JSON.stringify(body)}`);
  return body;
}

let pushed = 0;
const otherId = () => `${String(Date.now() * 100 + (pushed += 1)).padStart(16, '0')}-beef`;

// A product made on the server (tracked when it has opening stock), stored
// on the device as a download would store it.
export async function product(world, account, shop, fields = {}) {
  const data = {
    uuid: crypto.randomUUID(),
    name: 'Rice',
    code: null,
    barcode: null,
    category: null,
    unit: 'pcs',
    purchase_price: null,
    selling_price: '10',
    min_stock: null,
    gst_rate: null,
    hsn_code: null,
    base_version: 0,
    ...fields,
  };
  const answer = await serverPush(world, account, [{ id: otherId(), type: 'product', data }]);
  const record = answer.results[0].record;
  if (shop) await shop.commit([putOp('products', record.uuid, record)]);
  return record;
}

export async function serverCustomer(world, account, fields) {
  const data = { uuid: crypto.randomUUID(), name: null, phone: null, email: null, address: null, gstin: null, base_version: 0, ...fields };
  const answer = await serverPush(world, account, [{ id: otherId(), type: 'customer', data }]);
  return answer.results[0].record;
}

// A draft of the New sale screen: lines of { name, quantity, rate, product }.
export function draft(shop, lines, fields = {}) {
  const made = newDraft(shop.settings);
  made.lines = lines.map((l) => ({
    ...newLine(shop.settings),
    product_uuid: l.product?.uuid ?? null,
    name: l.name ?? l.product?.name ?? '',
    quantity: l.quantity ?? '1',
    rate: l.rate ?? '10',
    unit: l.unit ?? l.product?.unit ?? 'pcs',
  }));
  return { ...made, ...fields };
}

export async function storedOutboxList(shop) {
  return (await shop.store.all('outbox')).sort((a, b) => (a.id < b.id ? -1 : 1));
}

export async function serverShop(world, account) {
  return world.server.shop(account.business.uuid);
}

export const until = async (test, what, ms = 5000) => {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
};
