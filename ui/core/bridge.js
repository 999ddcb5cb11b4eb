// The interface's only door to the desktop host.

const hostBridge = typeof window !== 'undefined' ? window.__TILLVANE__ : undefined;

// True inside the desktop host, false in a plain browser; read once.
export const isNative = Boolean(hostBridge && typeof hostBridge.invoke === 'function');

// Calls a host command; rejects with the host's message text.
export function invoke(name, args = {}) {
  if (!isNative) return Promise.reject('The desktop host is not available.');
  return hostBridge.invoke(name, args);
}
