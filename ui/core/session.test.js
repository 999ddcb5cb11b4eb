// The session inside the desktop host: the page bridge forwards every host
// command to the real command driver (one data folder per device, the token
// store on its fallback file), against the account server on 127.0.0.1.
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { startDevserver } from '../../devserver/start.js';
import { startDriver } from './testing/driver.js';

class MemoryStorage {
  #items = new Map();
  get length() {
    return this.#items.size;
  }
  key(n) {
    return [...this.#items.keys()][n] ?? null;
  }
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

const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };
const until = async (test, what, ms = 5000) => {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
};

let server;
let driver;
let calls;
const closed = new Set();
let S; // the session module, loaded once the page bridge exists
let sync;
let putOp;
let entry;
let newDraft;
let newLine;

beforeAll(async () => {
  server = await startDevserver();
  globalThis.localStorage = new MemoryStorage();
  globalThis.sessionStorage = new MemoryStorage();
  globalThis.window = {
    __TILLVANE__: {
      invoke: (name, args) => {
        calls.push({ name, args });
        // Background work still running when a test ends meets a closed page.
        if (closed.has(driver)) return Promise.reject('The page was closed.');
        return driver.invoke(name, args);
      },
    },
  };
  S = await import('./session.js');
  sync = await import('./sync.js');
  ({ putOp } = await import('./store.js'));
  ({ entry } = await import('./outbox.js'));
  ({ newDraft, newLine } = await import('./sale.js'));
});

afterAll(async () => {
  await server?.stop();
  delete globalThis.window;
});

const drivers = [];
// A computer of its own: a fresh data folder behind the page bridge.
async function newDevice() {
  if (S.currentShop.value) await sync.stop(S.currentShop.value);
  S.currentShop.value = null;
  driver = startDriver({ env: NO_BUS });
  drivers.push(driver);
  calls = [];
  localStorage.clear();
  sessionStorage.clear();
  return driver;
}

// The page is closed and opened again on the same computer.
async function restart() {
  const shop = S.currentShop.value;
  if (shop) await sync.stop(shop);
  S.currentShop.value = null;
  S.AppState.state = 'starting';
  calls = [];
  await S.startUp();
}

let reloads;
beforeEach(async () => {
  reloads = 0;
  S.page.reload = () => {
    reloads += 1;
  };
  S.page.go = vi.fn();
  await newDevice();
});

afterEach(async () => {
  vi.restoreAllMocks();
  if (S.currentShop.value) await sync.stop(S.currentShop.value);
  S.currentShop.value = null;
  await server.clearFaults();
  for (const d of drivers.splice(0)) {
    closed.add(d);
    await d.stop();
  }
});

const tokenFile = () => join(driver.dataHome, 'com.tillvane.desktop', 'session-token');
const shopFile = (business) => join(driver.dataHome, 'com.tillvane.desktop', 'shops', `${business}.db`);
const storedSession = () => JSON.parse(localStorage.getItem('session'));
const webStorageText = () => JSON.stringify(Object.fromEntries([...Array(localStorage.length)].map((_, i) => [localStorage.key(i), localStorage.getItem(localStorage.key(i))])));

let registered = 0;
async function register() {
  registered += 1;
  const mobile = `6${String(process.pid % 10000).padStart(4, '0')}${String(registered).padStart(5, '0')}`;
  const form = { login: mobile, password: 'secret-pass', business_name: `Shop ${registered}`, owner_name: 'Owner', mobile, email: '' };
  return form;
}

async function signInDemo() {
  await S.signIn(server.url, 'auth/login', { login: server.demo.login, password: server.demo.password });
  return S.currentShop.value;
}

describe('start-up inside the host', () => {
  test('without a session the sign-in screen shows and nothing is asked of the token store', async () => {
    await S.startUp();
    expect(S.AppState).toMatchObject({ state: 'sign-in', message: '' });
    expect(calls).toEqual([]);
  });

  test('signing in keeps the token out of web storage; a restart opens the shop from it', async () => {
    const shop = await signInDemo();
    expect(S.AppState.state).toBe('ready');
    const token = await driver.invoke('token_get');
    expect(token).toMatch(/\S{20,}/);
    expect(storedSession()).toEqual({ business: shop.business.uuid, token: null, server: server.url });
    expect(webStorageText()).not.toContain(token);
    expect(readFileSync(tokenFile(), 'utf8')).toBe(token);
    expect(statSync(tokenFile()).mode & 0o777).toBe(0o600);
    expect(calls.find((c) => c.name === 'db_open').args).toEqual({ business: shop.business.uuid });

    await restart();
    expect(S.AppState.state).toBe('ready');
    const again = S.currentShop.value;
    expect(again).not.toBe(shop);
    expect(again.business.uuid).toBe(shop.business.uuid);
    await until(() => again.state.device !== null && again.state.user !== null, 'the background connect');
    expect(again.state.signedOut).toBe(false);
  });

  test('registration loads the new shop, with the form and the device name sent', async () => {
    const form = await register();
    const sent = vi.spyOn(globalThis, 'fetch');
    await S.signIn(server.url, 'auth/register', form);
    expect(S.AppState.state).toBe('ready');
    expect(S.currentShop.value.business.name).toBe(form.business_name);
    const [url, init] = sent.mock.calls.find(([u]) => String(u).endsWith('/auth/register'));
    expect(url).toBe(`${server.url}/api/v1/auth/register`);
    expect(JSON.parse(init.body)).toEqual({ ...form, device_name: 'linux app' });
  });

  test('a token the server refuses: the known shop opens signed out, a new device shows sign-in', async () => {
    const shop = await signInDemo();
    const token = await driver.invoke('token_get');
    await server.api('auth/logout', { method: 'POST', token });

    await restart();
    expect(S.AppState.state).toBe('ready');
    await until(() => S.currentShop.value.state.signedOut, 'the signed-out banner');

    const session = storedSession();
    await newDevice();
    localStorage.setItem('session', JSON.stringify(session));
    await driver.invoke('token_set', { token });
    await S.startUp();
    expect(S.AppState.state).toBe('sign-in');
    expect(shop.business.uuid).toBe(session.business);
  });

  test('the server out of reach: a known shop still opens, a new device says why it cannot', async () => {
    await signInDemo();
    const session = storedSession();
    const token = await driver.invoke('token_get');
    await server.fault({ status: 503, count: -1 });

    await restart();
    expect(S.AppState.state).toBe('ready');

    await newDevice();
    localStorage.setItem('session', JSON.stringify(session));
    await driver.invoke('token_set', { token });
    await S.startUp();
    expect(S.AppState).toEqual({ state: 'failed', message: S.notSetUpText });
  });

  test('a damaged shop file: the repair notice shows once the shop is active, and good saves keep it', async () => {
    const shop = await signInDemo();
    const file = shopFile(shop.business.uuid);
    // Another shop's opening closes this file; then it is overwritten as a
    // failing disk might leave it.
    await sync.stop(shop);
    await driver.invoke('db_open', { business: '0a0a0a0a-0000-4000-8000-00000000beef' });
    writeFileSync(file, 'this is not a database '.repeat(400));

    await restart();
    const again = S.currentShop.value;
    expect(S.AppState.state).toBe('ready');
    expect(again.state.storageProblem).toMatch(/damaged/);
    // The notice must not vanish on a background write before it was seen.
    while (again.running) await again.running;
    await again.sync();
    expect(await again.store.get('meta', 'last_sync')).toBeTruthy();
    expect(again.state.storageProblem).toMatch(/damaged/);
  });

  test('a token an earlier build left in web storage moves into the token store', async () => {
    await signInDemo();
    const token = await driver.invoke('token_get');
    localStorage.setItem('session', JSON.stringify({ ...storedSession(), token }));
    await driver.invoke('token_set', { token: null });

    await restart();
    expect(S.AppState.state).toBe('ready');
    expect(storedSession().token).toBeNull();
    expect(await driver.invoke('token_get')).toBe(token);
  });

  test('a "me" answer naming another business rewrites the session and reloads', async () => {
    const form = await register();
    await S.signIn(server.url, 'auth/register', form);
    const other = S.currentShop.value.business.uuid;
    const otherToken = await driver.invoke('token_get');
    await signInDemo();
    expect(reloads).toBe(1);
    const demo = storedSession().business;

    // The demo shop's session, but the other shop's token.
    await driver.invoke('token_set', { token: otherToken });
    await restart();
    await until(() => reloads === 2, 'the reload');
    expect(storedSession()).toEqual({ business: other, token: null, server: server.url });
    expect(demo).not.toBe(other);
    expect(await driver.invoke('token_get')).toBe(otherToken);
  });
});

describe('signing in again and switching shops', () => {
  test('the same business keeps its shop, outbox and draft and swaps the token', async () => {
    const shop = await signInDemo();
    const before = await driver.invoke('token_get');
    const held = { ...entry(shop, 'customer', { uuid: crypto.randomUUID(), name: 'Asha' }, 'Asha'), state: 'failed' };
    await shop.commit([putOp('outbox', held.id, held)]);
    localStorage.setItem(`draft-${shop.business.uuid}`, '{"lines":[]}');
    S.AppState.state = 'sign-in';

    await signInDemo();
    expect(S.currentShop.value).toBe(shop);
    expect(S.AppState.state).toBe('ready');
    const after = await driver.invoke('token_get');
    expect(after).not.toBe(before);
    expect(shop.outbox.get(held.id)).toMatchObject({ state: 'failed' });
    expect(localStorage.getItem(`draft-${shop.business.uuid}`)).toBe('{"lines":[]}');
    expect(reloads).toBe(0);
  });

  test('another business is loaded, the old shop stopped first and its data kept, then the page reloads', async () => {
    const old = await signInDemo();
    expect(old.timers).toHaveLength(2);
    await S.signIn(server.url, 'auth/register', await register());
    expect(old.timers).toEqual([]);
    expect(reloads).toBe(1);
    expect(storedSession().business).not.toBe(old.business.uuid);
    expect(existsSync(shopFile(old.business.uuid))).toBe(true);
  });

  test('when loading the other business fails, the old shop goes on with its own file and token', async () => {
    const old = await signInDemo();
    const token = await driver.invoke('token_get');
    const form = await register();
    // Fails after the new shop's file was opened in the host.
    await server.fault({ path: 'devices', status: 503, count: -1 });

    await expect(S.signIn(server.url, 'auth/register', form)).rejects.toThrow('You are offline.');
    expect(S.currentShop.value).toBe(old);
    expect(old.timers).toHaveLength(2);
    expect(await driver.invoke('token_get')).toBe(token);
    expect((await old.store.get('meta', 'profile')).business.uuid).toBe(old.business.uuid);
    expect(reloads).toBe(0);
  });
});

describe('signing out inside the host', () => {
  async function failedEntry(shop) {
    const item = { ...entry(shop, 'customer', { uuid: crypto.randomUUID(), name: 'Asha' }, 'Asha'), state: 'failed' };
    await shop.commit([putOp('outbox', item.id, item)]);
  }

  const teaDraft = (shop) => ({ ...newDraft(shop.settings), lines: [{ ...newLine(shop.settings), name: 'Tea', quantity: '1', rate: '10' }] });
  // Held sales live only on this device: their data must stay, whatever is asked.
  const heldSale = (shop) => shop.hold(teaDraft(shop), '10.00');
  const heldElsewhere = async (shop) => {
    const held = { id: crypto.randomUUID(), held_at: '2026-01-10T06:00:00Z', total: '10.00', label: 'Tea', draft: teaDraft(shop) };
    await shop.store.batch([putOp('held', held.id, held)]);
    expect(shop.held).toEqual([]);
  };

  test.each([
    ['an entry waits', failedEntry, true],
    ['a sale is held', heldSale, true],
    ['a sale is held in another window, not yet told here', heldElsewhere, true],
    ['nothing waits', null, false],
  ])('forgetting when %s', async (_, before, kept) => {
    const shop = await signInDemo();
    const business = shop.business.uuid;
    await before?.(shop);
    localStorage.setItem(`draft-${business}`, '{}');

    await S.signOut(true);
    expect(existsSync(shopFile(business))).toBe(kept);
    if (kept) {
      // The shop file is whole: the next sign-in finds what was kept.
      await driver.invoke('db_open', { business });
      const records = (coll) => driver.invoke('db_all', { coll }).then((list) => list.length);
      expect([await records('outbox'), await records('held')]).toEqual(before === failedEntry ? [1, 0] : [0, 1]);
    }
    expect(localStorage.getItem(`draft-${business}`) !== null).toBe(kept);
    expect(localStorage.getItem('session')).toBeNull();
    expect(await driver.invoke('token_get')).toBeNull();
    expect(existsSync(tokenFile())).toBe(false);
    expect(localStorage.getItem('server')).toBe(server.url);
    expect(reloads).toBe(1);
  });

  test('an entry another window queued, not yet told here, also keeps the data', async () => {
    const shop = await signInDemo();
    const item = entry(shop, 'customer', { uuid: crypto.randomUUID(), name: 'Ravi' }, 'Ravi');
    await shop.store.batch([putOp('outbox', item.id, item)]);
    expect(shop.outbox.size).toBe(0);
    await S.signOut(true);
    expect(existsSync(shopFile(shop.business.uuid))).toBe(true);
  });

  test('offline, signing out still ends the session and keeps the server address', async () => {
    await signInDemo();
    await server.fault({ status: 503, count: -1 });
    await S.signOut(false);
    expect(localStorage.getItem('session')).toBeNull();
    expect(localStorage.getItem('server')).toBe(server.url);
    expect(reloads).toBe(1);

    await restart();
    expect(S.AppState.state).toBe('sign-in');
  });
});

describe('signing out ends the shop\'s work first', () => {
  // The shop's store writes made after `end()`.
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
    const shop = await signInDemo();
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

    await S.signOut(true);
    expect(ended).toBe(true);
    writes.end();
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(writes.late).toEqual([]);
    expect(localStorage.getItem('session')).toBeNull();
  });

  test('the check of a young "sending" entry, due after sign-out, never runs', async () => {
    const shop = await signInDemo();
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
    expect(JSON.parse(await driver.invoke('db_get', { coll: 'outbox', key: item.id })).state).toBe('sending');
  });

  test('with no shop open, signing out just ends the session', async () => {
    await signInDemo();
    const session = storedSession();
    const shop = S.currentShop.value;
    await sync.stop(shop);
    S.currentShop.value = null;
    expect(session).not.toBeNull();
    await S.signOut(false);
    expect(localStorage.getItem('session')).toBeNull();
    expect(await driver.invoke('token_get')).toBeNull();
    expect(localStorage.getItem('server')).toBe(server.url);
    expect(reloads).toBe(1);
  });
});
