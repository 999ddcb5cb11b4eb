// The shop settings screen's endpoint: PUT `settings` stores the keys it
// knows and answers the shop's profile, which the device takes as its own.

import { DEFAULT_SETTINGS } from '../data.js';

const SUFFIXES = ['enter', 'tab', 'none'];

// A value of the kind the key holds (keys without a default take text or a number).
function fits(key, value) {
  const missing = DEFAULT_SETTINGS[key];
  if (missing === null) return value === null || typeof value === 'string' || typeof value === 'number';
  return typeof value === typeof missing;
}

export const routes = [
  {
    method: 'PUT',
    path: 'settings',
    auth: true,
    handle(ctx) {
      const errors = {};
      const values = {};
      for (const [key, value] of Object.entries(ctx.body)) {
        if (!Object.hasOwn(DEFAULT_SETTINGS, key)) continue;
        if (key === 'scanner_suffix' && !SUFFIXES.includes(value)) {
          errors[key] = ['Choose Enter, Tab or Nothing.'];
        } else if (!fits(key, value)) {
          errors[key] = ['This value is not valid.'];
        } else {
          values[key] = value;
        }
      }
      const first = Object.values(errors)[0];
      if (first) return { status: 422, body: { message: first[0], errors } };
      Object.assign(ctx.shop.settings, values);
      return { status: 200, body: ctx.shop.profile() };
    },
  },
];
