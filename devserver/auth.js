// Accounts and sign-in: users with scrypt password hashes, bearer tokens kept
// only as their SHA-256, and the cookie session of the browser build with its
// XSRF token.

import crypto from 'node:crypto';

import { phoneKey } from '../ui/core/sale.js';
import { now } from './data.js';

const SCRYPT = { N: 16384, r: 8, p: 1 };

export function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  const hash = crypto.scryptSync(String(password), salt, 32, SCRYPT);
  return { salt: salt.toString('base64'), hash: hash.toString('base64') };
}

export function checkPassword(stored, password) {
  if (!stored?.salt || !stored?.hash) return false;
  const expected = Buffer.from(stored.hash, 'base64');
  const actual = crypto.scryptSync(String(password), Buffer.from(stored.salt, 'base64'), expected.length, SCRYPT);
  return crypto.timingSafeEqual(expected, actual);
}

const digest = (token) => crypto.createHash('sha256').update(token).digest('hex');

export const randomPassword = () => crypto.randomBytes(9).toString('base64url');

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

export function findUser(data, login) {
  const text = trimmed(login);
  if (text === '') return null;
  if (text.includes('@')) {
    const email = text.toLowerCase();
    return data.users.find((u) => u.email && u.email.toLowerCase() === email) ?? null;
  }
  const key = phoneKey(text);
  return key ? data.users.find((u) => phoneKey(u.mobile) === key) ?? null : null;
}

export function userView(user) {
  return { id: user.id, name: user.name, email: user.email, mobile: user.mobile };
}

export function issueToken(data, user, deviceName) {
  const token = crypto.randomBytes(32).toString('base64url');
  data.tokens[digest(token)] = {
    user: user.id,
    business: user.business,
    name: trimmed(deviceName).slice(0, 100) || null,
    created_at: now(),
  };
  data.changed();
  return token;
}

export function tokenOwner(data, token) {
  const entry = data.tokens[digest(token)];
  if (!entry) return null;
  const user = data.users.find((u) => u.id === entry.user);
  return user ? { user, entry } : null;
}

export function revokeToken(data, token) {
  delete data.tokens[digest(token)];
  data.changed();
}

class FieldErrors {
  constructor() {
    this.errors = {};
  }

  add(field, message) {
    (this.errors[field] ??= []).push(message);
  }

  get any() {
    return Object.keys(this.errors).length > 0;
  }
}

// The refusal of a form: 422 with the field messages, the first as message.
export function formRefusal(errors) {
  const first = Object.values(errors)[0][0];
  return { status: 422, body: { message: first, errors } };
}

export const WRONG_SIGN_IN = 'These details do not match our records.';

// Signs a user in by login (mobile number or e-mail) and password.
export function signIn(data, body) {
  const check = new FieldErrors();
  if (trimmed(body.login) === '') check.add('login', 'Enter your mobile number or email.');
  if (typeof body.password !== 'string' || body.password === '') check.add('password', 'Enter your password.');
  if (check.any) return { refusal: formRefusal(check.errors) };
  const user = findUser(data, body.login);
  if (!user || !checkPassword(user.password, body.password)) {
    return { refusal: formRefusal({ login: [WRONG_SIGN_IN] }) };
  }
  return { user };
}

// Creates a shop and its owner's account.
export function register(data, body) {
  const check = new FieldErrors();
  const businessName = trimmed(body.business_name);
  const ownerName = trimmed(body.owner_name);
  const mobile = trimmed(body.mobile);
  const email = trimmed(body.email);
  if (businessName === '') check.add('business_name', 'Enter the shop name.');
  else if (businessName.length > 150) check.add('business_name', 'The shop name can be at most 150 characters.');
  if (ownerName === '') check.add('owner_name', 'Enter your name.');
  const key = phoneKey(mobile);
  if (mobile === '') check.add('mobile', 'Enter your mobile number.');
  else if (!key || key.length < 10 || key.length > 15) check.add('mobile', 'Enter a valid mobile number.');
  else if (data.users.some((u) => phoneKey(u.mobile) === key)) check.add('mobile', 'This mobile number already has an account.');
  if (email !== '' && !EMAIL.test(email)) check.add('email', 'Enter a valid email address.');
  else if (email !== '' && data.users.some((u) => u.email && u.email.toLowerCase() === email.toLowerCase())) {
    check.add('email', 'This email already has an account.');
  }
  if (typeof body.password !== 'string' || body.password.length < 8) {
    check.add('password', 'The password must be at least 8 characters.');
  }
  if (check.any) return { refusal: formRefusal(check.errors) };

  const shop = data.newShop({ name: businessName, owner_name: ownerName, mobile, email: email || null });
  const user = {
    id: crypto.randomUUID(),
    name: ownerName,
    email: email || null,
    mobile,
    password: hashPassword(body.password),
    business: shop.business.uuid,
  };
  data.users.push(user);
  data.changed();
  return { user, shop };
}

export function forgot(body) {
  const email = trimmed(body.email);
  if (email === '') return { refusal: formRefusal({ email: ['Enter your email address.'] }) };
  if (!EMAIL.test(email)) return { refusal: formRefusal({ email: ['Enter a valid email address.'] }) };
  // The same answer whether or not the address has an account.
  return { message: 'If an account uses this email, we have sent it a link to reset the password.' };
}

// Cookie sessions of the browser build. They live in memory only: a restart
// signs the browser out, as a server restart with a memory session store does.
export class Sessions {
  constructor() {
    this.byId = new Map();
  }

  create() {
    const id = crypto.randomBytes(24).toString('base64url');
    const session = { id, xsrf: crypto.randomBytes(24).toString('base64url'), user: null };
    this.byId.set(id, session);
    return session;
  }

  get(id) {
    return id ? this.byId.get(id) ?? null : null;
  }

  // A new id and XSRF token on every change of who is signed in.
  renew(session, user) {
    this.byId.delete(session.id);
    const fresh = this.create();
    fresh.user = user ? user.id : null;
    return fresh;
  }

  clear() {
    this.byId.clear();
  }
}

export function xsrfMatches(session, header) {
  if (!session || typeof header !== 'string' || header === '') return false;
  const a = Buffer.from(session.xsrf);
  const b = Buffer.from(header);
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

const escapeHtml = (text) => String(text ?? '').replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// The web sign-in page of the browser build.
export function loginPage({ xsrf, login = '', error = '' }) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="robots" content="noindex, nofollow">
<title>Sign in - Tillvane</title>
<style>
body { font-family: system-ui, sans-serif; margin: 0; min-height: 100vh; display: grid; place-items: center; background: #f8fafc; color: #0f172a; }
form { width: min(24rem, calc(100vw - 2rem)); display: grid; gap: 1rem; background: #fff; padding: 1.5rem; border-radius: .75rem; box-shadow: 0 1px 3px #0002; }
h1 { font-size: 1.25rem; margin: 0; }
label { display: grid; gap: .25rem; font-size: .875rem; }
input { font: inherit; padding: .5rem .625rem; border: 1px solid #cbd5e1; border-radius: .5rem; }
button { font: inherit; padding: .625rem; border: 0; border-radius: .5rem; background: #2563eb; color: #fff; cursor: pointer; }
.note-bad { color: #b91c1c; margin: 0; }
</style>
</head>
<body>
<form method="post" action="login">
<h1>Sign in to your shop</h1>
<input type="hidden" name="_token" value="${escapeHtml(xsrf)}">
<label>Mobile number or email<input name="login" autocomplete="username" value="${escapeHtml(login)}" autofocus></label>
<label>Password<input name="password" type="password" autocomplete="current-password"></label>
${error ? `<p class="note-bad" role="alert">${escapeHtml(error)}</p>` : ''}
<button type="submit">Sign in</button>
</form>
</body>
</html>
`;
}
