// The interface's one way to call the shop's online account: builds each
// request (address, headers, query, body, time-out), sorts every outcome into
// a result or one of three failure kinds, and tells the listener after every
// request whether the server was reached.

import { appVersion, deviceName } from './bridge.js';

// The client's shared record. `server` has no trailing slash; `onResult` does
// nothing until a running shop sets it.
export const connection = {
  server: '',
  token: null,
  device: null,
  onResult: () => {},
};

export const DEFAULT_TIMEOUT = 20000;
export const LIVE_PUSH_TIMEOUT = 8000;
export const SYNC_TIMEOUT = 60000;
export const DOWNLOAD_TIMEOUT = 120000;
export const LOGO_TIMEOUT = 15000;

export class OfflineError extends Error {
  constructor() {
    super('You are offline. This needs an internet connection.');
    this.name = 'OfflineError';
  }
}

export class SignedOutError extends Error {
  constructor() {
    super('Please sign in again.');
    this.name = 'SignedOutError';
  }
}

export class ApiError extends Error {
  constructor(message, status, reason = null, details = null, fields = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.reason = reason ?? null;
    this.details = details ?? null;
    this.fields = fields ?? {};
  }
}

// The failure of a local form check, shaped like a server refusal so that a
// form shows both the same way.
export function invalidInput(field, message) {
  return new ApiError(message, 422, 'invalid', null, { [field]: message });
}

// Statuses that mean the server (or the proxy in front of it) is out of reach.
const OUT_OF_REACH = new Set([502, 503, 504, 521, 522, 523]);

const TOO_MANY = 'Too many requests in a short time. Wait a minute and try again.';
const SERVER_FAILED = 'Something went wrong on the server. Please try again.';

function pageUrl(relative) {
  const here = globalThis.location?.href;
  return here ? new URL(relative, here).href : null;
}

export function apiBase() {
  return connection.server ? `${connection.server}/api/v1` : '../api/v1';
}

function requestUrl(path, query) {
  let url = `${apiBase()}/${path}`;
  if (!connection.server) url = pageUrl(url) ?? url;
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(query ?? {})) {
    if (value === null || value === undefined || value === '') continue;
    params.append(name, String(value));
  }
  const text = params.toString();
  return text ? `${url}${url.includes('?') ? '&' : '?'}${text}` : url;
}

function tell(reached) {
  const listener = connection.onResult;
  if (typeof listener === 'function') listener(reached);
}

function xsrfCookie() {
  const jar = globalThis.document?.cookie;
  if (typeof jar !== 'string') return null;
  for (const part of jar.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0 || part.slice(0, eq).trim() !== 'XSRF-TOKEN') continue;
    try {
      return decodeURIComponent(part.slice(eq + 1).trim());
    } catch {
      return part.slice(eq + 1).trim();
    }
  }
  return null;
}

// Asks the page's own server for a fresh XSRF cookie; failures are ignored
// (inside the desktop host the page's server is the host's own file server).
async function refreshXsrf(timeout) {
  const url = pageUrl('../sanctum/csrf-cookie');
  if (!url) return;
  try {
    await fetch(url, { credentials: 'same-origin', cache: 'no-store', signal: AbortSignal.timeout(timeout) });
  } catch {
    // no cookie: the header goes out empty
  }
}

function isFormData(body) {
  return typeof FormData !== 'undefined' && body instanceof FormData;
}

// One fetch with the time-out; the timer is given back so that a raw answer
// stays covered while its body is read.
async function send(url, init, timeout) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeout);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    return { response, timer };
  } catch {
    clearTimeout(timer);
    return { response: null, timer: null };
  }
}

function refusal(status, body) {
  const data = body && typeof body === 'object' && !Array.isArray(body) ? body : {};
  const fields = {};
  if (data.errors && typeof data.errors === 'object') {
    for (const [name, list] of Object.entries(data.errors)) {
      const first = Array.isArray(list) ? list[0] : list;
      if (typeof first === 'string' && first !== '') fields[name] = first;
    }
  }
  const firstField = Object.values(fields)[0];
  let message = firstField;
  if (!message) {
    if (status === 429) message = TOO_MANY;
    else if (typeof data.message === 'string' && data.message !== '') message = data.message;
    else message = SERVER_FAILED;
  }
  return new ApiError(message, status, data.reason ?? null, data.details ?? null, fields);
}

export async function apiRequest(path, options = {}) {
  const { query, raw = false, timeout = DEFAULT_TIMEOUT } = options;
  const hasBody = options.body !== undefined && options.body !== null;
  const method = options.method ?? (hasBody ? 'POST' : 'GET');
  const url = requestUrl(path, query);
  // Read now: a request built before a sign-in ends carries the older token.
  const { token, device } = connection;

  const headers = { Accept: 'application/json' };
  if (device) headers['X-Device'] = device;
  if (token) headers.Authorization = `Bearer ${token}`;
  let body;
  if (hasBody) {
    if (isFormData(options.body)) body = options.body;
    else {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(options.body);
    }
  }
  const withCookies = !token;
  const needsXsrf = withCookies && method.toUpperCase() !== 'GET';

  const attempt = async () => {
    if (needsXsrf) {
      if (xsrfCookie() === null) await refreshXsrf(timeout);
      headers['X-XSRF-TOKEN'] = xsrfCookie() ?? '';
    }
    return send(url, { method, headers, body, cache: 'no-store', credentials: withCookies ? 'same-origin' : 'omit' }, timeout);
  };

  let { response, timer } = await attempt();
  if (response && response.status === 419 && needsXsrf) {
    clearTimeout(timer);
    await refreshXsrf(timeout);
    ({ response, timer } = await attempt());
  }

  if (!response) {
    tell(false);
    throw new OfflineError();
  }
  const { status } = response;
  if (OUT_OF_REACH.has(status)) {
    clearTimeout(timer);
    tell(false);
    throw new OfflineError();
  }
  if (status === 401) {
    clearTimeout(timer);
    tell(true);
    throw new SignedOutError();
  }
  const ok = status >= 200 && status <= 299;
  if (ok && raw) {
    // The time-out still covers reading the body; it must not keep a Node
    // process alive on its own.
    timer?.unref?.();
    tell(true);
    return response;
  }

  let text;
  try {
    text = await response.text();
  } catch {
    tell(false);
    throw new OfflineError();
  } finally {
    clearTimeout(timer);
  }
  let parsed = null;
  if (text !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      tell(false);
      throw new OfflineError();
    }
  }
  tell(true);
  if (!ok) throw refusal(status, parsed);
  return parsed;
}

// The file name of a Content-Disposition header: the text after filename=,
// without its surrounding quotes, up to the first semicolon or quote.
export function dispositionName(header) {
  if (!header) return 'download';
  const at = header.toLowerCase().indexOf('filename=');
  if (at < 0) return 'download';
  let rest = header.slice(at + 'filename='.length).trim();
  if (rest.startsWith('"')) rest = rest.slice(1);
  const end = rest.search(/[;"]/);
  const name = (end < 0 ? rest : rest.slice(0, end)).trim();
  return name || 'download';
}

export async function apiDownload(path, query = {}) {
  const response = await apiRequest(path, { query, raw: true, timeout: DOWNLOAD_TIMEOUT });
  let blob;
  try {
    blob = await response.blob();
  } catch {
    throw new OfflineError();
  }
  return { name: dispositionName(response.headers.get('Content-Disposition')), blob };
}

// Connects an open shop to its account; `Shop.connect` is this function.
// Nothing is stored before both answers arrived.
export async function connect(shop) {
  const me = await apiRequest('me');
  const known = shop.profile?.business?.uuid;
  if (known && me?.business?.uuid !== known) {
    shop.onOtherBusiness(me?.business?.uuid);
    return;
  }
  let uuid = shop.state.device?.uuid;
  if (!uuid) uuid = (await shop.store.get('meta', 'device'))?.uuid;
  if (!uuid) uuid = crypto.randomUUID();
  const registered = await apiRequest('devices', {
    body: {
      uuid,
      name: deviceName(),
      platform: shop.platform,
      app_version: appVersion,
    },
  });
  connection.device = registered.uuid;
  shop.state.device = { uuid: registered.uuid, code: registered.code };
  shop.state.user = me.user;
  shop.state.signedOut = false;
  await shop.store.batch([
    { coll: 'meta', key: 'user', value: me.user, date: null },
    { coll: 'meta', key: 'device', value: shop.state.device, date: null },
  ]);
  await shop.applyProfile(me);
}
