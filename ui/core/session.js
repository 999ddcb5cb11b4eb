// The session: which shop to open at start, whether the user must sign in,
// the current shop, signing in and out. Desktop first; the browser build
// differs only where it has the account server's own cookie session.
//
// Inside the desktop host the bearer token never sits in web storage: the
// host keeps it in the desktop's Secret Service (token_get / token_set), and
// the stored session holds only the business and the server address.

import { reactive, shallowRef } from 'vue';
import { detectPlatform, invoke, isNative } from './bridge.js';
import { OfflineError, SignedOutError, apiRequest, connect, connection } from './api.js';
import { entries, storedOutbox } from './outbox.js';
import { halt, start, stop, sync } from './sync.js';
import { openBrowserStore, openNativeStore } from './store.js';
import { Shop } from './shop.js';

export const notSetUpText =
  'This device has not been set up yet, and there is no internet connection. Connect once to load your shop.';
export const cookiesText = 'Your sign-in was not accepted. Allow cookies for this site, then try again.';
const signOutOfflineText = 'Signing out needs an internet connection.';

// What the frame shows: "starting", "ready", "sign-in" or "failed" (with its message).
export const AppState = reactive({ state: 'starting', message: '' });

// The current Shop; replaced whole, never proxied.
export const currentShop = shallowRef(null);

const SESSION_KEY = 'session';
const REDIRECT_KEY = 'sign-in-redirect-at';
const CONNECT_WAIT = 2500;

// The stored sign-in { business, token, server }, or null. Inside the host
// its token is null: the token is read from the host's token store.
export function readSession() {
  try {
    const value = JSON.parse(localStorage.getItem(SESSION_KEY));
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

function writeSession({ business, token, server }) {
  localStorage.setItem(
    SESSION_KEY,
    JSON.stringify({ business, token: isNative ? null : (token ?? null), server: server ?? '' }),
  );
}

// The token goes to the host first: a session is never stored without it.
async function storeSession(session) {
  if (isNative) await invoke('token_set', { token: session.token ?? null });
  writeSession(session);
}

// The stored session with its token. A token that an earlier build left in
// web storage moves into the host's token store.
async function loadSession() {
  const session = readSession();
  if (!session || !isNative) return session;
  if (session.token) {
    await storeSession(session);
    return session;
  }
  return { ...session, token: (await invoke('token_get')) ?? null };
}

function messageOf(thrown) {
  return thrown instanceof Error ? thrown.message : String(thrown);
}

export const page = {
  reload: () => location.reload(),
  go: (href) => location.assign(href),
};

// The browser build signs in on the account server's own page. A second
// redirect within 5 s means the cookie did not stick: say so instead of
// looping between the two pages.
function toWebSignIn() {
  const last = Number(sessionStorage.getItem(REDIRECT_KEY));
  if (last && Date.now() - last < 5000) {
    AppState.state = 'failed';
    AppState.message = cookiesText;
    return;
  }
  sessionStorage.setItem(REDIRECT_KEY, String(Date.now()));
  page.go('../login');
}

// A repaired or replaced shop file is told once, by the store that opened it.
// Start-up may open the same shop a second time (to load it from the server
// when the repaired file holds no profile); the notice must survive that.
let unseenNotice = null;

export async function openShop(session) {
  connection.server = session.server ?? '';
  connection.token = session.token ?? null;
  const store = isNative ? await openNativeStore(session.business, invoke) : await openBrowserStore(session.business);
  if (store.notice) unseenNotice = store.notice;
  return new Shop(store);
}

// The one place where a shop's background sync (timers, listeners, the
// first run) begins.
function startBackgroundSync(shop) {
  start(shop);
}

export function activateShop(shop) {
  currentShop.value = shop;
  shop.onOtherBusiness = (business) => {
    // The token stays where it is (the host's token store, or here).
    writeSession({ ...readSession(), business });
    page.reload();
  };
  startBackgroundSync(shop);
  AppState.state = 'ready';
  AppState.message = '';
  if (unseenNotice) shop.state.storageProblem = unseenNotice;
  unseenNotice = null;
}

export async function setUp(token, server) {
  connection.server = server;
  connection.token = token;
  const me = await apiRequest('me');
  const session = { business: me.business.uuid, token, server };
  const shop = await openShop(session);
  await shop.open();
  await connect(shop);
  await storeSession(session);
  if (!isNative) navigator.storage?.persist?.().catch(() => {});
  activateShop(shop);
}

// A known shop opens from its store; the server is asked on the side.
async function connectKnown(shop) {
  if (isNative) {
    connect(shop).catch((thrown) => {
      if (thrown instanceof SignedOutError) shop.state.signedOut = true;
    });
    return true;
  }
  if (!navigator.onLine) return true;
  let refused = false;
  let timer;
  const connecting = connect(shop).catch((thrown) => {
    if (thrown instanceof SignedOutError) refused = true;
  });
  await Promise.race([connecting, new Promise((resolve) => (timer = setTimeout(resolve, CONNECT_WAIT)))]);
  clearTimeout(timer);
  if (!refused) return true;
  toWebSignIn();
  return false;
}

export async function startUp() {
  AppState.state = 'starting';
  AppState.message = '';
  try {
    const session = await loadSession();
    if (session) {
      const shop = await openShop(session);
      if (await shop.open()) {
        if (await connectKnown(shop)) activateShop(shop);
        return;
      }
    }
    if (isNative && !session?.token) {
      AppState.state = 'sign-in';
      return;
    }
    await setUp(session?.token ?? null, session?.server ?? '');
  } catch (thrown) {
    if (thrown instanceof SignedOutError) {
      if (isNative) AppState.state = 'sign-in';
      else toWebSignIn();
      return;
    }
    AppState.state = 'failed';
    AppState.message = thrown instanceof OfflineError ? notSetUpText : messageOf(thrown);
  }
}

// Leaves a shop's background work: once the token (and, in the host, the open
// shop file) belongs to another business, no pass or write of this shop may
// still run.
async function leave(shop) {
  await stop(shop);
}

// Signs in (path "auth/login") or registers a shop ("auth/register").
export async function signIn(server, path, body) {
  connection.server = server;
  connection.token = null;
  const answer = await apiRequest(path, { method: 'POST', body: { ...body, device_name: `${detectPlatform()} app` } });
  const shop = currentShop.value;
  const business = answer.business.uuid;
  if (shop && shop.business?.uuid === business) {
    // Same shop again: a new token, the same data, outbox and draft.
    connection.token = answer.token;
    await storeSession({ business, token: answer.token, server });
    await connect(shop);
    AppState.state = 'ready';
    sync(shop).catch(() => {});
    return;
  }
  if (shop) await leave(shop);
  try {
    await setUp(answer.token, server);
  } catch (thrown) {
    if (shop) await resume(shop);
    throw thrown;
  }
  if (shop) page.reload();
}

// The shop left for another business that could not be loaded is still the
// current one: it goes on with its own token and, in the host, its own file.
async function resume(shop) {
  const session = await loadSession().catch(() => readSession());
  connection.server = session?.server ?? '';
  connection.token = session?.token ?? null;
  connection.device = shop.state.device?.uuid ?? null;
  if (isNative) await invoke('db_open', { business: shop.business.uuid }).catch(() => {});
  startBackgroundSync(shop);
}

async function deleteBrowserShop(business) {
  await new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(`shop-${business}`);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
}

// Whether nothing at all (in any state) waits in the outbox. The stored
// outbox counts too: another window may have queued a write whose message
// has not arrived here yet.
async function outboxEmpty(shop) {
  if (entries(shop).length > 0) return false;
  try {
    return (await storedOutbox(shop)).length === 0;
  } catch {
    return false;
  }
}

// Whether no sale is held. Held sales live only on this device, so while one
// is kept the shop's data stays, whatever the caller asked. The stored ones
// count too: another window may have held a sale a moment ago.
async function nothingHeld(shop) {
  if (shop.held.length > 0) return false;
  try {
    return (await shop.store.all('held')).length === 0;
  } catch {
    return false;
  }
}

// Signs out; with forget, the shop's data leaves this device unless
// something still waits in its outbox or a sale is held.
export async function signOut(forget) {
  const shop = currentShop.value;
  const business = shop?.business?.uuid;
  if (!shop?.state.signedOut) {
    try {
      await apiRequest('auth/logout', { method: 'POST' });
    } catch (thrown) {
      if (!isNative && thrown instanceof OfflineError) throw new Error(signOutOfflineText);
    }
  }
  const server = connection.server;
  if (shop) {
    // The pass in progress and the writes in flight end first: none may
    // commit into a store that is forgotten or closed, and a write may still
    // add an entry that keeps the data.
    await halt(shop);
    const removable = forget && (await outboxEmpty(shop)) && (await nothingHeld(shop));
    await stop(shop);
    if (removable) {
      if (isNative) await invoke('db_forget', { business });
      else await deleteBrowserShop(business);
      localStorage.removeItem(`draft-${business}`);
    }
  }
  localStorage.removeItem(SESSION_KEY);
  if (isNative) {
    // Signed out on the server, or left to expire there: gone from here.
    await invoke('token_set', { token: null }).catch(() => {});
    if (server) localStorage.setItem('server', server);
    page.reload();
  } else {
    toWebSignIn();
  }
}
