// The rules of the sign-in screen that are not layout: cleaning the server
// address, which fields each mode shows, turning a failure into the form's
// messages, and the password-reset request.

import { ApiError, DEFAULT_TIMEOUT, OfflineError } from '../core/api.js';
import { fieldErrors } from '../core/ui.js';

// The sign-in server this build offers; empty when the build names none, and
// then the address box is always shown.
export const defaultServer = (import.meta.env?.VITE_SIGN_IN_SERVER ?? '').trim();

export const exampleAddress = 'https://billing.example.com';
export const addressMessage = `Enter the web address you use for billing, for example ${exampleAddress}`;

// An address that cannot be read as a web address at all.
export class AddressError extends Error {
  constructor() {
    super(addressMessage);
    this.name = 'AddressError';
  }
}

// The typed address as the server address: https unless typed as http to
// this computer; origin and path only, without trailing slashes.
export function cleanAddress(text) {
  const typed = String(text ?? '').trim();
  let url;
  try {
    url = new URL(typed.startsWith('http://') || typed.startsWith('https://') ? typed : `https://${typed}`);
  } catch {
    throw new AddressError();
  }
  if (url.protocol === 'http:' && url.hostname !== 'localhost' && url.hostname !== '127.0.0.1') {
    throw new Error('The address must start with https.');
  }
  return `${url.origin}${url.pathname}`.replace(/\/+$/, '');
}

export const modeFields = {
  login: ['login', 'password'],
  register: ['business_name', 'owner_name', 'mobile', 'password'],
  forgot: ['email'],
};

// The messages for the form. Field messages stand under their fields; those
// for fields this mode does not show go to the form error instead, so that a
// refusal is never shown as nothing.
export function formErrors(thrown, mode) {
  if (thrown instanceof AddressError) return { server: thrown.message };
  const errors = fieldErrors(thrown);
  if (errors.form !== undefined && Object.keys(errors).length === 1) return errors;
  const shown = new Set([...modeFields[mode], 'server', 'form']);
  const out = {};
  const unshown = [];
  for (const [name, message] of Object.entries(errors)) {
    if (shown.has(name)) out[name] = message;
    else if (!unshown.includes(message)) unshown.push(message);
  }
  if (unshown.length > 0) out.form = [out.form, ...unshown].filter(Boolean).join(' ');
  return out;
}

// Asks the server at the typed address to e-mail a reset link. It is sent on
// its own, not through the shared connection: the open shop keeps syncing
// with its own server, and its token never goes to the typed address.
export async function requestPasswordReset(server, email, { timeout = DEFAULT_TIMEOUT } = {}) {
  let response;
  try {
    response = await fetch(`${server}/api/v1/auth/forgot`, {
      method: 'POST',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json' },
      body: JSON.stringify({ email }),
      cache: 'no-store',
      credentials: 'omit',
      signal: AbortSignal.timeout(timeout),
    });
  } catch {
    throw new OfflineError();
  }
  if ([502, 503, 504, 521, 522, 523].includes(response.status)) throw new OfflineError();
  let body = null;
  try {
    const text = await response.text();
    body = text === '' ? null : JSON.parse(text);
  } catch {
    throw new OfflineError();
  }
  if (response.ok) return body;
  const data = body && typeof body === 'object' ? body : {};
  const fields = {};
  for (const [name, list] of Object.entries(data.errors ?? {})) {
    const first = Array.isArray(list) ? list[0] : list;
    if (typeof first === 'string' && first) fields[name] = first;
  }
  let message = Object.values(fields)[0];
  if (!message && response.status === 429) message = 'Too many requests in a short time. Wait a minute and try again.';
  if (!message) message = typeof data.message === 'string' && data.message ? data.message : 'Something went wrong on the server. Please try again.';
  throw new ApiError(message, response.status, data.reason ?? null, data.details ?? null, fields);
}
