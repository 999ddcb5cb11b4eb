// The interface's only door to the desktop host, and the few facts of the
// platform the rest of the interface needs: which platform, which device,
// cross-window locks, saving files and opening links. Browser globals are read
// guarded so that the module also loads in Node for tests and tools.

const hostBridge = typeof window !== 'undefined' ? window.__TILLVANE__ : undefined;

// True inside the desktop host, false in a plain browser; read once.
export const isNative = Boolean(hostBridge && typeof hostBridge.invoke === 'function');

export const appVersion = '1.0.0';

// Calls a host command; rejects with the host's message text.
export function invoke(name, args = {}) {
  if (!isNative) return Promise.reject('The desktop host is not available.');
  return hostBridge.invoke(name, args);
}

function userAgent() {
  return typeof navigator !== 'undefined' ? String(navigator.userAgent ?? '') : '';
}

export function detectPlatform() {
  if (!isNative) return 'web';
  return userAgent().includes('Windows') ? 'windows' : 'linux';
}

function systemName(ua) {
  if (ua.includes('Windows')) return 'Windows';
  if (ua.includes('Android')) return 'Android';
  if (ua.includes('iPhone') || ua.includes('iPad')) return 'iPhone or iPad';
  if (ua.includes('Mac OS')) return 'Mac';
  return 'Linux';
}

function browserName(ua) {
  if (ua.includes('Edg/')) return 'Edge';
  if (ua.includes('Firefox/')) return 'Firefox';
  if (ua.includes('Chrome/')) return 'Chrome';
  return 'Safari';
}

export function deviceName() {
  const ua = userAgent();
  return isNative ? `${systemName(ua)} app` : `${browserName(ua)} on ${systemName(ua)}`;
}

function webLocks() {
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined;
  return locks && typeof locks.request === 'function' ? locks : null;
}

// Without Web Locks the page orders its own work: one chain for both names,
// and the set of names this page holds for the "only when free" form.
let fallbackChain = Promise.resolve();
const fallbackHeld = new Set();

// Runs fn while this page holds the exclusive lock "shop:" + name; waits for it.
export function withLock(name, fn) {
  const locks = webLocks();
  if (locks) return locks.request(`shop:${name}`, { mode: 'exclusive' }, () => fn());
  const run = fallbackChain.then(() => fn());
  // The next link waits for this one to settle, whatever its outcome.
  fallbackChain = run.then(
    () => {},
    () => {},
  );
  return run;
}

// Runs fn only when the lock is free; otherwise resolves with nothing at once.
export async function withLockIfFree(name, fn) {
  const locks = webLocks();
  if (locks) {
    return locks.request(`shop:${name}`, { mode: 'exclusive', ifAvailable: true }, (lock) =>
      lock ? fn() : undefined,
    );
  }
  if (fallbackHeld.has(name)) return undefined;
  fallbackHeld.add(name);
  try {
    return await fn();
  } finally {
    fallbackHeld.delete(name);
  }
}

const BASE64_STEP = 32768;

// Standard Base64 of bytes. Characters are made a slice at a time so that a
// file of several megabytes never becomes one huge argument list.
export function toBase64(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let text = '';
  for (let at = 0; at < view.length; at += BASE64_STEP) {
    text += String.fromCharCode.apply(null, view.subarray(at, at + BASE64_STEP));
  }
  return btoa(text);
}

// Inside the host: the host's save dialog (true when written, false when the
// user cancelled). In a browser: a download, always true.
export async function saveFile(name, blob) {
  if (isNative) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    return invoke('save_file', { name, base64: toBase64(bytes) });
  }
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return true;
}

// Opens a link without waiting; a refusal by the host reaches nobody.
export function openUrl(url) {
  if (isNative) {
    invoke('open_url', { url }).catch(() => {});
    return;
  }
  window.open(url, '_blank', 'noopener');
}
