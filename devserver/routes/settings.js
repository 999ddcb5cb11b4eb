// The settings screens' endpoints: PUT `settings` stores the keys it knows
// and answers the shop's profile, which the device takes as its own; the
// business details and logo, the signed-in user, the password, and the
// choices the business form offers.

import crypto from 'node:crypto';

import { checkPassword, hashPassword, userView } from '../auth.js';
import { DEFAULT_SETTINGS } from '../data.js';

const SUFFIXES = ['enter', 'tab', 'none'];
const MAX_LOGO = 2 * 1024 * 1024;
const GSTIN = /^\d{2}[A-Z]{5}\d{4}[A-Z][1-9A-Z]Z[0-9A-Z]$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const OPTIONS = Object.freeze({
  business_types: ['Kirana / grocery', 'Medical store', 'Hardware', 'Stationery', 'Clothing', 'Electronics', 'Restaurant', 'Other'],
  countries: { IN: 'India', NP: 'Nepal', BD: 'Bangladesh', LK: 'Sri Lanka', AE: 'United Arab Emirates' },
  currencies: ['INR', 'NPR', 'BDT', 'LKR', 'AED', 'USD'],
  timezones: ['Asia/Kolkata', 'Asia/Kathmandu', 'Asia/Dhaka', 'Asia/Colombo', 'Asia/Dubai', 'UTC'],
});

// A value of the kind the key holds (keys without a default take text or a number).
function fits(key, value) {
  const missing = DEFAULT_SETTINGS[key];
  if (missing === null) return value === null || typeof value === 'string' || typeof value === 'number';
  return typeof value === typeof missing;
}

const refusal = (errors) => {
  const first = Object.values(errors)[0];
  return { status: 422, body: { message: first[0], errors } };
};

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const textOrNull = (value) => text(value) || null;

// A GST number in capitals, null when empty, or undefined when not valid.
function gstinOf(value) {
  if (value == null) return null;
  const upper = text(String(value)).toUpperCase();
  if (upper === '') return null;
  return GSTIN.test(upper) ? upper : undefined;
}

function settingError(key, value) {
  if (key === 'scanner_suffix' && !SUFFIXES.includes(value)) return 'Choose Enter, Tab or Nothing.';
  if (key === 'invoice_prefix' && typeof value === 'string' && value.length > 15) return 'The prefix can have at most 15 characters.';
  if (key === 'print_copies' && !(Number.isInteger(value) && value >= 1 && value <= 5)) return 'Choose from 1 to 5 copies.';
  if (!fits(key, value)) return 'This value is not valid.';
  return null;
}

// The logo's kind by its first bytes: PNG, JPEG or WebP.
function imageType(bytes) {
  const starts = (list, at = 0) => list.every((b, i) => bytes[at + i] === b);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return { type: 'image/png', ext: 'png' };
  if (starts([0xff, 0xd8, 0xff])) return { type: 'image/jpeg', ext: 'jpg' };
  if (starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return { type: 'image/webp', ext: 'webp' };
  return null;
}

function dropLogo(shop) {
  if (shop.logo_file) delete shop.images?.[shop.logo_file];
  shop.logo_file = null;
  shop.business.logo_url = null;
}

export const routes = [
  {
    method: 'PUT',
    path: 'settings',
    auth: true,
    handle(ctx) {
      const { shop, body } = ctx;
      const errors = {};
      const values = {};
      for (const [key, value] of Object.entries(body)) {
        if (!Object.hasOwn(DEFAULT_SETTINGS, key)) continue;
        const problem = settingError(key, value);
        if (problem) errors[key] = [problem];
        else values[key] = value;
      }
      let next;
      if (Object.hasOwn(body, 'next_number')) {
        const typed = text(String(body.next_number ?? ''));
        if (!/^\d{1,10}$/.test(typed) || Number(typed) < 1) errors.next_number = ['Enter a whole number from 1.'];
        else next = Number(typed);
      }
      let gstin;
      if (Object.hasOwn(body, 'gstin')) {
        gstin = gstinOf(body.gstin);
        if (gstin === undefined) errors.gstin = ['Enter a valid 15-character GST number.'];
      }
      if (Object.keys(errors).length > 0) return refusal(errors);
      Object.assign(shop.settings, values);
      if (next !== undefined) shop.next_number = next;
      if (gstin !== undefined) shop.business.gstin = gstin;
      ctx.data.changed();
      return { status: 200, body: shop.profile() };
    },
  },
  {
    method: 'PUT',
    path: 'settings/business',
    auth: true,
    handle(ctx) {
      const { shop, body } = ctx;
      const errors = {};
      const name = text(body.name);
      if (name === '') errors.name = ['Enter the shop name.'];
      else if (name.length > 150) errors.name = ['The shop name can have at most 150 characters.'];
      const email = textOrNull(body.email);
      if (email && !EMAIL.test(email)) errors.email = ['Enter a valid email address.'];
      const gstin = gstinOf(body.gstin);
      if (gstin === undefined) errors.gstin = ['Enter a valid 15-character GST number.'];
      const mobile = textOrNull(body.mobile);
      if (mobile && !/^[+\d][\d\s-]{5,19}$/.test(mobile)) errors.mobile = ['Enter a valid phone number.'];
      const pick = (key, list) => (list.includes(body[key]) ? body[key] : shop.business[key]);
      if (Object.keys(errors).length > 0) return refusal(errors);
      Object.assign(shop.business, {
        name,
        owner_name: textOrNull(body.owner_name),
        mobile,
        email,
        address: textOrNull(body.address),
        gstin,
        business_type: textOrNull(body.business_type),
        country: pick('country', Object.keys(OPTIONS.countries)),
        currency: pick('currency', OPTIONS.currencies),
        timezone: pick('timezone', OPTIONS.timezones),
      });
      ctx.data.changed();
      return { status: 200, body: shop.profile() };
    },
  },
  {
    method: 'POST',
    path: 'settings/logo',
    auth: true,
    async handle(ctx) {
      const file = ctx.form?.get('image');
      const refused = (message) => refusal({ image: [message] });
      if (!file || typeof file === 'string') return refused('Choose a picture.');
      if (file.size > MAX_LOGO) return refused('The picture must be at most 2 MB.');
      const bytes = Buffer.from(await file.arrayBuffer());
      const kind = imageType(bytes);
      if (!kind) return refused('The picture must be a PNG, JPEG or WebP file.');
      const { shop } = ctx;
      dropLogo(shop);
      shop.images ??= {};
      // Served by the catalogue's file route, which answers with CORS.
      const name = `logo-${crypto.randomUUID().slice(0, 8)}.${kind.ext}`;
      shop.images[name] = { logo: true, type: kind.type, data: bytes.toString('base64') };
      shop.logo_file = name;
      shop.business.logo_url = `${ctx.origin}/api/v1/files/${encodeURIComponent(shop.business.uuid)}/${name}`;
      ctx.data.changed();
      return { status: 200, body: shop.profile() };
    },
  },
  {
    method: 'DELETE',
    path: 'settings/logo',
    auth: true,
    handle(ctx) {
      dropLogo(ctx.shop);
      ctx.data.changed();
      return { status: 200, body: ctx.shop.profile() };
    },
  },
  {
    method: 'GET',
    path: 'options',
    auth: true,
    handle() {
      return { status: 200, body: OPTIONS };
    },
  },
  {
    method: 'PUT',
    path: 'account',
    auth: true,
    handle(ctx) {
      const { user, body, data } = ctx;
      const errors = {};
      const name = text(body.name);
      if (name === '') errors.name = ['Enter your name.'];
      else if (name.length > 120) errors.name = ['The name can have at most 120 characters.'];
      const mobile = textOrNull(body.mobile);
      if (!mobile || !/^[+\d][\d\s-]{5,19}$/.test(mobile)) errors.mobile = ['Enter a valid mobile number.'];
      const email = textOrNull(body.email);
      if (email && !EMAIL.test(email)) errors.email = ['Enter a valid email address.'];
      const taken = (field, value) => value && data.users.some((u) => u.id !== user.id && String(u[field] ?? '').toLowerCase() === value.toLowerCase());
      if (!errors.mobile && taken('mobile', mobile)) errors.mobile = ['This mobile number is already used by another account.'];
      if (!errors.email && taken('email', email)) errors.email = ['This email is already used by another account.'];
      if (Object.keys(errors).length > 0) return refusal(errors);
      Object.assign(user, { name, mobile, email });
      data.changed();
      return { status: 200, body: { user: userView(user) } };
    },
  },
  {
    method: 'PUT',
    path: 'account/password',
    auth: true,
    handle(ctx) {
      const { user, body, data } = ctx;
      const errors = {};
      if (typeof body.current_password !== 'string' || !checkPassword(user.password, body.current_password)) {
        errors.current_password = ['The current password is not right.'];
      }
      if (typeof body.password !== 'string' || body.password.length < 8) {
        errors.password = ['The password must be at least 8 characters.'];
      }
      if (Object.keys(errors).length > 0) return refusal(errors);
      user.password = hashPassword(body.password);
      // Every other sign-in of this user ends; the one asking stays.
      const mine = ctx.token ? crypto.createHash('sha256').update(ctx.token).digest('hex') : null;
      for (const [key, entry] of Object.entries(data.tokens)) {
        if (entry.user === user.id && key !== mine) delete data.tokens[key];
      }
      data.changed();
      return { status: 200, body: { message: 'The password was changed.' } };
    },
  },
];
