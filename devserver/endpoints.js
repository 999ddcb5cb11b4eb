// The API endpoints the interface calls under "/api/v1/". Each handler gets
// the request context and answers { status, body } (a null body is an empty
// 204 answer). `auth: true` routes need a signed-in user.

import crypto from 'node:crypto';

import {
  forgot, issueToken, register, revokeToken, signIn, userView,
} from './auth.js';
import { now } from './data.js';
import {
  CURSOR, MAX_PUSH, billView, pull, push,
} from './records.js';

const PLATFORMS = ['windows', 'linux', 'web'];
const CODE_LETTERS = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// Short device codes: AB, AC, ... then three letters.
function deviceCode(n) {
  let code = '';
  let rest = n;
  do {
    code = CODE_LETTERS[rest % 32] + code;
    rest = Math.floor(rest / 32);
  } while (rest > 0);
  return code.padStart(2, 'A');
}

const text = (value) => (typeof value === 'string' ? value.trim() : '');
const invalid = (field, message) => ({ status: 422, body: { message, errors: { [field]: [message] } } });

function signedIn(ctx, user, status) {
  const token = issueToken(ctx.data, user, ctx.body.device_name);
  ctx.signIn(user);
  const shop = ctx.data.shop(user.business);
  return { status, body: { token, business: { ...shop.business }, user: userView(user) } };
}

export const routes = [
  {
    method: 'POST',
    path: 'auth/login',
    handle(ctx) {
      const { user, refusal } = signIn(ctx.data, ctx.body);
      return refusal ?? signedIn(ctx, user, 200);
    },
  },
  {
    method: 'POST',
    path: 'auth/register',
    handle(ctx) {
      const { user, refusal } = register(ctx.data, ctx.body);
      return refusal ?? signedIn(ctx, user, 201);
    },
  },
  {
    method: 'POST',
    path: 'auth/logout',
    auth: true,
    handle(ctx) {
      if (ctx.token) revokeToken(ctx.data, ctx.token);
      ctx.signOut();
      return { status: 204, body: null };
    },
  },
  {
    method: 'POST',
    path: 'auth/forgot',
    handle(ctx) {
      const { message, refusal } = forgot(ctx.body);
      return refusal ?? { status: 200, body: { message } };
    },
  },
  {
    method: 'GET',
    path: 'me',
    auth: true,
    handle(ctx) {
      return { status: 200, body: { user: userView(ctx.user), ...ctx.shop.profile() } };
    },
  },
  {
    method: 'POST',
    path: 'devices',
    auth: true,
    handle(ctx) {
      const { shop, body } = ctx;
      const uuid = text(body.uuid).toLowerCase();
      if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(uuid)) {
        return invalid('uuid', 'The device id is not valid.');
      }
      let device = shop.devices[uuid];
      if (!device) {
        device = { uuid, code: deviceCode(++shop.device_count), created_at: now(), pending: null };
        shop.devices[uuid] = device;
      }
      Object.assign(device, {
        name: text(body.name).slice(0, 100) || 'Device',
        platform: PLATFORMS.includes(body.platform) ? body.platform : 'web',
        app_version: text(body.app_version).slice(0, 30) || null,
        user: ctx.user.id,
        last_seen_at: now(),
      });
      return { status: 200, body: { ...device } };
    },
  },
  {
    method: 'POST',
    path: 'sync/push',
    auth: true,
    handle(ctx) {
      const records = ctx.body.records;
      if (!Array.isArray(records)) return invalid('records', 'Send the records as a list.');
      if (records.length > MAX_PUSH) return invalid('records', `Send at most ${MAX_PUSH} records at once.`);
      return { status: 200, body: push(ctx.shop, ctx.body, ctx) };
    },
  },
  {
    method: 'GET',
    path: 'sync/pull',
    auth: true,
    handle(ctx) {
      const cursors = {};
      for (const [name, value] of ctx.query) {
        const m = CURSOR.exec(name);
        if (!m) continue;
        if (!/^\d{1,15}$/.test(value)) return invalid('cursors', 'The download position is not valid.');
        cursors[m[1]] = Number(value);
      }
      if (ctx.device) ctx.device.last_pull_at = now();
      return { status: 200, body: pull(ctx.shop, cursors, ctx.options.pageSize) };
    },
  },
  {
    method: 'GET',
    path: 'bills/:uuid',
    auth: true,
    handle(ctx) {
      const sale = ctx.shop.sales[ctx.params.uuid];
      if (!sale) return { status: 404, body: { message: 'This bill was not found.' } };
      return { status: 200, body: billView(sale) };
    },
  },
];

export const newEntryId = () => `${String(Date.now() * 100).padStart(16, '0')}-${crypto.randomUUID().slice(0, 4)}`;
