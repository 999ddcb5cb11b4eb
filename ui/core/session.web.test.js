// The session in the browser build: IndexedDB, the token in web storage, the
// server's own sign-in page, against the account server on 127.0.0.1.
import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { startDevserver } from '../../devserver/start.js';
import { isNative } from './bridge.js';
import * as S from './session.js';
import { entry } from './outbox.js';
import { newDraft, newLine } from './sale.js';
import { openBrowserStore, putOp } from './store.js';
import { stop } from './sync.js';

class MemoryStorage {
  #items = new Map();
  getItem(k) {
    return this.#items.has(k) ? this.#items.get(k) : null;
  }
  setItem(k, v) {
    this.#items.set(k, String(v));
  }
  removeItem(k) {
    this.#items.delete(k);
  }
  clear() {
    this.#items.clear();
  }
}

let server;
const browser = { onLine: true };
beforeAll(async () => {
  server = await startDevserver();
  globalThis.localStorage = new MemoryStorage();
  globalThis.sessionStorage = new MemoryStorage();
  Object.defineProperty(globalThis, 'navigator', { value: browser, configurable: true, writable: true });
});
afterAll(async () => {
  await server?.stop();
});

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  browser.onLine = true;
  S.page.go = vi.fn();
  S.page.reload = vi.fn();
});
afterEach(async () => {
  if (S.currentShop.value) await stop(S.currentShop.value);
  S.currentShop.value = null;
  await server.clearFaults();
});

async function restart() {
  if (S.currentShop.value) await stop(S.currentShop.value);
  S.currentShop.value = null;
  await S.startUp();
}

async function signedIn() {
  await S.signIn(server.url, 'auth/login', { login: server.demo.login, password: server.demo.password });
  return S.currentShop.value;
}

const databases = async () => (await indexedDB.databases()).map((d) => d.name);

describe('the browser build', () => {
  test('keeps the session with its token in web storage and opens the shop from IndexedDB', async () => {
    expect(isNative).toBe(false);
    const shop = await signedIn();
    expect(shop.store.kind).toBe('indexeddb');
    expect(shop.platform).toBe('web');
    const session = JSON.parse(localStorage.getItem('session'));
    expect(session).toMatchObject({ business: shop.business.uuid, server: server.url });
    expect(session.token).toMatch(/\S{20,}/);
    expect(await databases()).toContain(`shop-${shop.business.uuid}`);
  });

  test('a refused token sends the page to the web sign-in once, then explains', async () => {
    await signedIn();
    const { token } = JSON.parse(localStorage.getItem('session'));
    await server.api('auth/logout', { method: 'POST', token });

    await restart();
    expect(S.page.go).toHaveBeenCalledWith('../login');
    expect(S.AppState.state).not.toBe('ready');
    await restart();
    expect(S.page.go).toHaveBeenCalledTimes(1);
    expect(S.AppState).toEqual({ state: 'failed', message: S.cookiesText });
  });

  test('a known shop waits at most 2.5 s for the server, and not at all when the browser is offline', async () => {
    await signedIn();
    await server.fault({ path: 'me', delay_ms: 6000, count: -1 });
    const began = Date.now();
    await restart();
    expect(S.AppState.state).toBe('ready');
    expect(Date.now() - began).toBeLessThan(5000);

    browser.onLine = false;
    const again = Date.now();
    await restart();
    expect(S.AppState.state).toBe('ready');
    expect(Date.now() - again).toBeLessThan(2000);
  });

  test('signing out needs the server; with it, forgetting deletes the database and leaves for the web sign-in', async () => {
    const shop = await signedIn();
    await server.fault({ status: 503, count: -1 });
    await expect(S.signOut(true)).rejects.toThrow('Signing out needs an internet connection.');
    expect(localStorage.getItem('session')).not.toBeNull();

    await server.clearFaults();
    await S.signOut(true);
    expect(await databases()).not.toContain(`shop-${shop.business.uuid}`);
    expect(localStorage.getItem('session')).toBeNull();
    expect(S.page.go).toHaveBeenCalledWith('../login');
  });

  test('a held sale keeps the database, which holds it at the next sign-in', async () => {
    const shop = await signedIn();
    const draft = { ...newDraft(shop.settings), lines: [{ ...newLine(shop.settings), name: 'Tea', quantity: '1', rate: '10' }] };
    const held = await shop.hold(draft, '10.00');
    await S.signOut(true);
    expect(await databases()).toContain(`shop-${shop.business.uuid}`);
    expect(localStorage.getItem('session')).toBeNull();

    // The web sign-in page loads the interface afresh.
    S.currentShop.value = null;
    const again = await signedIn();
    expect(again.held.map((h) => [h.id, h.label])).toEqual([[held.id, 'Tea']]);
  });
});

describe('signing out of the browser build ends the shop\'s work first', () => {
  function writesAfter(shop) {
    const late = [];
    let over = false;
    const batch = shop.store.batch;
    shop.store.batch = (ops) => {
      if (over) late.push(ops);
      return batch(ops);
    };
    return { late, end: () => (over = true) };
  }

  const teaDraft = (shop) => ({
    ...newDraft(shop.settings),
    lines: [{ ...newLine(shop.settings), name: 'Tea', quantity: '1', rate: '10' }],
  });

  test.each([
    ['a sync pass', (shop) => shop.sync()],
    ['a bill being finished', (shop) => shop.finishSale(teaDraft(shop))],
  ])('%s in flight ends before the shop is left, and nothing is written after', async (_, begin) => {
    const shop = await signedIn();
    while (shop.running) await shop.running;
    const item = entry(shop, 'customer', { uuid: crypto.randomUUID(), name: 'Ravi', phone: null, email: null, address: null, gstin: null, base_version: 0 }, 'Ravi');
    await shop.commit([putOp('outbox', item.id, item)]);
    await server.fault({ path: 'sync/push', delay_ms: 800 });
    const writes = writesAfter(shop);
    let ended = false;
    // Signed out once the work's upload is on its way to the server.
    const fetched = globalThis.fetch;
    const pushing = new Promise((resolve) => {
      globalThis.fetch = (url, ...rest) => {
        if (String(url).includes('sync/push')) resolve();
        return fetched(url, ...rest);
      };
    });
    const work = begin(shop).catch(() => {});
    work.then(() => (ended = true));
    try {
      await pushing;
    } finally {
      globalThis.fetch = fetched;
    }

    await S.signOut(false);
    expect(ended).toBe(true);
    writes.end();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(writes.late).toEqual([]);
    expect(S.page.go).toHaveBeenCalledWith('../login');
  });

  test('the check of a young "sending" entry, due after sign-out, never runs', async () => {
    const shop = await signedIn();
    const uuid = crypto.randomUUID();
    const item = entry(shop, 'sale', { uuid, items: [], _local: { uuid, items: [], sale_date: '2026-01-01' } }, 'Walk-in, ₹0.00', undefined, 'sending');
    await shop.commit([putOp('outbox', item.id, item)]);
    const late = [];
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await restart(); // the opening leaves the entry for a check 16 s later
      const store = S.currentShop.value.store;
      await S.signOut(false);
      for (const name of ['get', 'all', 'batch']) {
        const real = store[name];
        store[name] = (...args) => {
          late.push(name);
          return real(...args);
        };
      }
      vi.advanceTimersByTime(20000);
    } finally {
      vi.useRealTimers();
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(late).toEqual([]);
    const store = await openBrowserStore(shop.business.uuid);
    expect((await store.get('outbox', item.id)).state).toBe('sending');
    await store.close();
  });

  test('with no shop open, signing out just ends the session', async () => {
    await signedIn();
    await stop(S.currentShop.value);
    S.currentShop.value = null;
    await S.signOut(false);
    expect(localStorage.getItem('session')).toBeNull();
    expect(S.page.go).toHaveBeenCalledWith('../login');
  });
});
