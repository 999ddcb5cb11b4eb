// Test fixtures for the sync: the devserver as its own process on a free
// loopback port, fresh shops registered on it, a device's Shop over a
// fake-indexeddb store of its own, and a recorder of the page's API requests.

import { IDBFactory } from 'fake-indexeddb';
import { startDevserver } from '../../devserver/start.js';
import { connect, connection } from './api.js';
import { newDraft, newLine } from './sale.js';
import { Shop } from './shop.js';
import { openBrowserStore, openNativeStore } from './store.js';
import { startDriver } from './testing/driver.js';

export async function devserver() {
  return startDevserver();
}

// A shop of its own on the server: { token, business }.
export { registerShop } from './outbox.fixture.js';

// One device: its own IndexedDB (`factory`), or with the kind "sqlite" its
// own data folder behind the host's command driver (`driver`; `stop()` ends
// it). The windows of one device share its storage.
export function newDevice(kind = 'indexeddb') {
  if (kind === 'sqlite') {
    const driver = startDriver();
    return { kind, driver, stop: () => driver.stop() };
  }
  return { kind, factory: new IDBFactory(), stop: async () => {} };
}

async function openStore(device, business) {
  if (device.kind === 'sqlite') return openNativeStore(business, device.driver.invoke);
  const saved = globalThis.indexedDB;
  globalThis.indexedDB = device.factory;
  try {
    return await openBrowserStore(business);
  } finally {
    globalThis.indexedDB = saved;
  }
}

// A window of a device, connected: the profile and the device are stored.
export async function openWindow(server, account, device, { connected = true } = {}) {
  const store = await openStore(device, account.business.uuid);
  connection.server = server.url;
  connection.token = account.token;
  const shop = new Shop(store, 'linux');
  // A later window of the device opens what the first one stored.
  if (!(await shop.open()) && connected) await connect(shop);
  return shop;
}

// Cuts the page off the server (a closed loopback port) and back.
export function goOffline(shop) {
  connection.server = 'http://127.0.0.1:1';
  shop.state.online = false;
}

export function goOnline(shop, server) {
  connection.server = server.url;
  shop.state.online = true;
}

// Records the API requests of the page: method, path, query and JSON body.
export function recordRequests() {
  const real = globalThis.fetch;
  const log = [];
  globalThis.fetch = async (url, init = {}) => {
    const where = new URL(String(url));
    if (where.pathname.includes('/api/v1/')) {
      log.push({
        method: init.method ?? 'GET',
        path: where.pathname.split('/api/v1/')[1],
        query: Object.fromEntries(where.searchParams),
        body: typeof init.body === 'string' ? JSON.parse(init.body) : null,
      });
    }
    return real(url, init);
  };
  return {
    log,
    of: (path) => log.filter((r) => r.path === path),
    clear: () => log.splice(0),
    restore: () => {
      globalThis.fetch = real;
    },
  };
}

// A draft of the given lines: { name, quantity, rate, product_uuid? }.
export function draftOf(settings, lines, extra = {}) {
  return {
    ...newDraft(settings),
    lines: lines.map((line) => ({ ...newLine(settings), ...line })),
    ...extra,
  };
}

export const customerData = (name, phone, extra = {}) => ({
  uuid: crypto.randomUUID(),
  name,
  phone,
  email: null,
  address: null,
  gstin: null,
  base_version: 0,
  ...extra,
});

export const productData = (name, extra = {}) => ({
  uuid: crypto.randomUUID(),
  name,
  code: null,
  barcode: null,
  category: null,
  unit: 'pcs',
  purchase_price: null,
  selling_price: '10.00',
  min_stock: null,
  gst_rate: null,
  hsn_code: null,
  base_version: 0,
  ...extra,
});
