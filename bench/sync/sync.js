// The sync against the devserver on loopback: passes that upload 1,000 and
// 5,000 waiting entries (requests of 50, each answer settled into the local
// records), and one pass of a fresh device that downloads 20,000 records
// (pages of 500 per collection), each beside the same requests sent plainly,
// without settling or storing. Prints the time and the page's peak heap for
// each, on the browser build's store (IndexedDB) and, when the command driver
// is built, on the host's shop file.
//
//   node bench/sync/sync.js     (TILLVANE_COMMANDS names another driver)

import 'fake-indexeddb/auto';
import fs from 'node:fs';
import { IDBFactory } from 'fake-indexeddb';

import { startDevserver } from '../../devserver/start.js';
import { apiRequest, connect, connection, SYNC_TIMEOUT } from '../../ui/core/api.js';
import { commit, entry } from '../../ui/core/outbox.js';
import { Shop } from '../../ui/core/shop.js';
import { openBrowserStore, openNativeStore, putOp } from '../../ui/core/store.js';
import { startDriver } from '../../ui/core/testing/driver.js';
import '../../ui/core/sync.js';
import { goal } from '../goal.js';

const UPLOADS = 5000;
const SMALL_UPLOADS = 1000;
const DOWNLOADS = 20000;
const driverPath = process.env.TILLVANE_COMMANDS || 'build/tillvane-commands';

const server = await startDevserver();

let registered = 0;
async function registerShop() {
  registered += 1;
  const mobile = `98${String(process.pid % 10000).padStart(4, '0')}${String(registered).padStart(4, '0')}`;
  const { status, body } = await server.api('auth/register', {
    body: { login: mobile, password: 'bench-pass', business_name: `Bench ${registered}`, owner_name: 'Bench', mobile, email: '', device_name: 'bench' },
  });
  if (status !== 201) throw new Error(`register answered ${status}`);
  return body;
}

const product = (n, tag) => ({
  uuid: crypto.randomUUID(),
  name: `${tag} product ${n}`,
  code: `C${n}`,
  barcode: null,
  category: 'Bench',
  unit: 'pcs',
  purchase_price: '8.00',
  selling_price: '10.00',
  min_stock: null,
  gst_rate: '5',
  hsn_code: null,
  base_version: 0,
});
const customer = (n, tag) => ({
  uuid: crypto.randomUUID(),
  name: `${tag} customer ${n}`,
  phone: null,
  email: null,
  address: `${n} Main Road`,
  gstin: null,
  base_version: 0,
});
// Half products, half customers.
const records = (count, tag) =>
  Array.from({ length: count }, (_, n) => (n % 2 === 0 ? ['product', product(n, tag)] : ['customer', customer(n, tag)]));

// Heap peak of this process while fn runs, sampled every 5 ms.
async function measured(fn) {
  globalThis.gc?.();
  const base = process.memoryUsage().heapUsed;
  let peak = base;
  const timer = setInterval(() => {
    peak = Math.max(peak, process.memoryUsage().heapUsed);
  }, 5);
  const started = performance.now();
  const value = await fn();
  const ms = performance.now() - started;
  clearInterval(timer);
  peak = Math.max(peak, process.memoryUsage().heapUsed);
  return { ms, peakMb: (peak - base) / 1048576, value };
}

async function openStore(kind, business, driver) {
  if (kind === 'sqlite') return openNativeStore(business, driver.invoke);
  globalThis.indexedDB = new IDBFactory();
  return openBrowserStore(business);
}

async function device(kind, account, driver) {
  connection.server = server.url;
  connection.token = account.token;
  const shop = new Shop(await openStore(kind, account.business.uuid, driver), 'linux');
  await connect(shop);
  return shop;
}

// The same pushes, sent plainly.
async function plainPushes(account, count) {
  connection.token = account.token;
  const list = records(count, 'plain');
  for (let at = 0; at < list.length; at += 50) {
    const batch = list.slice(at, at + 50).map(([type, data]) => ({ id: crypto.randomUUID(), type, data }));
    await apiRequest('sync/push', { body: { live: false, pending: list.length - at, records: batch }, timeout: SYNC_TIMEOUT });
  }
}

// The same pulls, read and dropped.
async function plainPulls(account) {
  connection.token = account.token;
  let cursors = {};
  let pages = 0;
  let count = 0;
  for (;;) {
    const query = {};
    for (const [coll, value] of Object.entries(cursors)) query[`cursors[${coll}]`] = value;
    const page = await apiRequest('sync/pull', { query, timeout: SYNC_TIMEOUT });
    pages += 1;
    for (const coll of ['products', 'customers', 'sales', 'movements']) count += page[coll].length;
    cursors = page.cursors;
    if (!page.more) return { pages, count };
  }
}

function line(what, sync, plain, extra = '') {
  console.log(
    `sync: ${what}: ${(sync.ms / 1000).toFixed(2)} s, peak heap +${sync.peakMb.toFixed(0)} MB` +
      ` | plain requests ${(plain.ms / 1000).toFixed(2)} s, +${plain.peakMb.toFixed(0)} MB` +
      ` | ${(sync.ms / plain.ms).toFixed(1)}x${extra}`,
  );
}

const kinds = ['indexeddb'];
if (fs.existsSync(driverPath)) kinds.push('sqlite');
else console.log(`sync: no command driver at ${driverPath}; the shop file runs are left out`);

try {
  for (const kind of kinds) {
    if (kind === 'sqlite') process.env.TILLVANE_COMMANDS_BIN = driverPath;
    const driver = kind === 'sqlite' ? startDriver() : null;
    try {
      // Upload: 1,000 and 5,000 entries waiting, queued beforehand.
      const uploads = {};
      for (const count of [SMALL_UPLOADS, UPLOADS]) {
        const account = await registerShop();
        const shop = await device(kind, account, driver);
        const made = records(count, 'up').map(([type, data]) => entry(shop, type, data, data.name));
        for (let at = 0; at < made.length; at += 500) {
          await commit(shop, made.slice(at, at + 500).map((e) => putOp('outbox', e.id, e)));
        }
        const up = await measured(() => shop.sync());
        const left = (await shop.store.all('outbox')).length;
        if (left !== 0 || shop.notes[0]?.uploaded !== count) throw new Error(`upload left ${left} entries`);
        const other = await registerShop();
        const plainUp = await measured(() => plainPushes(other, count));
        line(`${kind}: upload of ${count} entries`, up, plainUp);
        uploads[count] = { up, plainUp };
      }
      const big = uploads[UPLOADS];
      goal(`sync: ${kind}: upload of ${UPLOADS} entries / plain requests`, big.up.ms / big.plainUp.ms, 3, { unit: '×' });
      goal(`sync: ${kind}: upload time, ${SMALL_UPLOADS} to ${UPLOADS} entries`, big.up.ms / uploads[SMALL_UPLOADS].up.ms, 6, { unit: '×' });
      goal(`sync: ${kind}: peak heap of the upload of ${UPLOADS} entries`, big.up.peakMb, 30, { unit: ' MB' });

      // Download: 20,000 records made on the server by another device.
      const source = await registerShop();
      const list = records(DOWNLOADS, 'down');
      for (let at = 0; at < list.length; at += 100) {
        const { status } = await server.api('sync/push', {
          token: source.token,
          body: { live: false, pending: 0, records: list.slice(at, at + 100).map(([type, data]) => ({ id: crypto.randomUUID(), type, data })) },
        });
        if (status !== 200) throw new Error(`seeding answered ${status}`);
      }
      const fresh = await device(kind, source, driver);
      const down = await measured(() => fresh.sync());
      const stored = fresh.products.length + fresh.customers.length;
      if (stored !== DOWNLOADS) throw new Error(`download stored ${stored} records`);
      const plainDown = await measured(() => plainPulls(source));
      line(`${kind}: download of ${DOWNLOADS} records`, down, plainDown, `, ${plainDown.value.pages} pages`);
      goal(`sync: ${kind}: download of ${DOWNLOADS} records / plain requests`, down.ms / plainDown.ms, 3, { unit: '×' });
    } finally {
      await driver?.stop();
    }
  }
} finally {
  await server.stop();
}
