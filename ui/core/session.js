// The session: which shop to open at start, whether the user must sign in,
// the current shop, signing in and out. Desktop first; the browser build
// differs only where it has the account server's own cookie session.

import { reactive, shallowRef } from 'vue';
import { detectPlatform, invoke, isNative } from './bridge.js';
import { OfflineError, SignedOutError, apiRequest, connect, connection } from './api.js';
import { entries } from './outbox.js';
import { start, stop, sync } from './sync.js';
import { openBrowserStore, openNativeStore } from './store.js';
import { Shop } from './shop.js';

export const notSetUpText =
  'This device has not been set up yet, and there is no internet connection. Connect once to load your shop.';
export const cookiesText = 'Your sign-in was not accepted. Allow cookies for this site, then try again.';

// What the frame shows: "starting", "ready", "sign-in" or "failed" (with its message).
export const AppState = reactive({ state: 'starting', message: '' });

// The current Shop; replaced whole, never proxied.
export const currentShop = shallowRef(null);

const SESSION_KEY = 'session';
const REDIRECT_KEY = 'sign-in-redirect-at';

// The stored sign-in { business, token, server }, or null.
export function readSession() {
  try {
    const value = JSON.parse(localStorage.getItem(SESSION_KEY));
    return value && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

function storeSession({ business, token, server }) {
  localStorage.setItem(SESSION_KEY, JSON.stringify({ business, token: token ?? null, server: server ?? '' }));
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
    const session = readSession();
    storeSession({ ...session, business });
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
  storeSession(session);
  if (!isNative) navigator.storage?.persist?.().catch(() => {});
  activateShop(shop);
}

export async function startUp() {
  const session = readSession();
  AppState.state = 'starting';
  AppState.message = '';
  try {
    if (session) {
      const shop = await openShop(session);
      if (await shop.open()) {
        if (isNative) {
          connect(shop).catch((thrown) => {
            if (thrown instanceof SignedOutError) shop.state.signedOut = true;
          });
        } else if (navigator.onLine) {
          let refused = false;
          const connecting = connect(shop).catch((thrown) => {
            if (thrown instanceof SignedOutError) refused = true;
          });
          await Promise.race([connecting, new Promise((r) => setTimeout(r, 2500))]);
          if (refused) {
            toWebSignIn();
            return;
          }
        }
        activateShop(shop);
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
    storeSession({ business, token: answer.token, server });
    await connect(shop);
    AppState.state = 'ready';
    sync(shop).catch(() => {});
    return;
  }
  await setUp(answer.token, server);
  if (shop) page.reload();
}

async function deleteBrowserShop(business) {
  await new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(`shop-${business}`);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error);
  });
}

// Signs out; with forget, the shop's data leaves this device unless
// something still waits in its outbox.
export async function signOut(forget) {
  const shop = currentShop.value;
  const business = shop.business?.uuid;
  if (!shop.state.signedOut) {
    try {
      await apiRequest('auth/logout', { method: 'POST' });
    } catch (thrown) {
      if (!isNative && thrown instanceof OfflineError) throw new Error('Signing out needs an internet connection.');
    }
  }
  const server = connection.server;
  await stop(shop);
  if (forget && entries(shop).length === 0) {
    if (isNative) await invoke('db_forget', { business });
    else await deleteBrowserShop(business);
    localStorage.removeItem(`draft-${business}`);
  }
  localStorage.removeItem(SESSION_KEY);
  if (isNative) {
    if (server) localStorage.setItem('server', server);
    page.reload();
  } else {
    toWebSignIn();
  }
}
