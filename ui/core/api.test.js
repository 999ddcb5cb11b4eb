// The API client against the real devserver on a loopback port, its answers
// bent by the server's test fault switches.
import net from 'node:net';

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';

import { startDevserver } from '../../devserver/start.js';
import {
  ApiError, OfflineError, SignedOutError, apiDownload, apiRequest, connect, connection, dispositionName, invalidInput,
} from './api.js';
import { deviceName } from './bridge.js';

let server;
let token;
let heard;

beforeAll(async () => {
  server = await startDevserver();
  ({ token } = await server.signIn());
});
afterAll(() => server.stop());

beforeEach(async () => {
  await server.clearFaults();
  heard = [];
  Object.assign(connection, { server: server.url, token, device: null, onResult: (reached) => heard.push(reached) });
});
afterEach(() => {
  Object.assign(connection, { server: '', token: null, device: null, onResult: () => {} });
});

const lastRequest = async (path) => (await server.requests()).filter((r) => r.path === `/api/v1/${path}`).at(-1);

async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('expected a failure');
}

describe('outcomes', () => {
  test.each([502, 503, 504, 521, 522, 523])('status %i means out of reach', async (status) => {
    await server.fault({ path: 'me', status });
    expect(await failure(apiRequest('me'))).toBeInstanceOf(OfflineError);
    expect(heard).toEqual([false]);
  });

  test.each([
    ['a 500 with an empty body', { status: 500, body: '' }, 500, 'Something went wrong on the server. Please try again.', {}],
    ['a 501 with a message', { status: 501, body: { message: 'Not here yet.' } }, 501, 'Not here yet.', {}],
    ['a 429 with a message', { status: 429, body: { message: 'Slow down' } }, 429, 'Too many requests in a short time. Wait a minute and try again.', {}],
    ['a 429 with field errors', { status: 429, body: { message: 'x', errors: { login: ['Wait before you try again.'] } } }, 429, 'Wait before you try again.', { login: 'Wait before you try again.' }],
    ['a 422 with two fields', { status: 422, body: { message: 'Invalid', errors: { name: ['Name first', 'Name second'], phone: ['Phone bad'] } } }, 422, 'Name first', { name: 'Name first', phone: 'Phone bad' }],
  ])('%s is a refusal', async (label, fault, status, message, fields) => {
    await server.fault({ path: 'me', ...fault });
    const error = await failure(apiRequest('me'));
    expect(error).toBeInstanceOf(ApiError);
    expect({ status: error.status, message: error.message, fields: error.fields }).toEqual({ status, message, fields });
    expect(heard).toEqual([true]);
  });

  test('reason and details come from the body, null when absent', async () => {
    await server.fault({ path: 'me', status: 409, body: { message: 'Changed', reason: 'settings_changed', details: { field: 'x' } } });
    const error = await failure(apiRequest('me'));
    expect([error.reason, error.details]).toEqual(['settings_changed', { field: 'x' }]);
    const plain = await failure(apiRequest('me', { query: { x: 1 } }).then(() => apiRequest('nowhere')));
    expect([plain.status, plain.message, plain.reason, plain.details]).toEqual([404, 'Not found.', null, null]);
  });

  test.each([
    ['a 500 with an HTML page', { status: 500, non_json: true }],
    ['a 200 with an HTML page', { non_json: true }],
  ])('%s means out of reach', async (label, fault) => {
    await server.fault({ path: 'me', ...fault });
    expect(await failure(apiRequest('me'))).toBeInstanceOf(OfflineError);
    expect(heard).toEqual([false]);
  });

  test('401 means signed out, with the server reached', async () => {
    connection.token = 'no-such-token';
    const error = await failure(apiRequest('me'));
    expect(error).toBeInstanceOf(SignedOutError);
    expect(error.message).toBe('Please sign in again.');
    expect(heard).toEqual([true]);
  });

  test('a real refusal of the server keeps its field messages', async () => {
    connection.token = null;
    const error = await failure(apiRequest('auth/login', { body: { login: server.demo.login, password: 'wrong' } }));
    expect(error).toMatchObject({ status: 422, message: 'These details do not match our records.', fields: { login: 'These details do not match our records.' } });
  });

  test('success gives the parsed body, and an empty body gives null', async () => {
    const me = await apiRequest('me');
    expect(me.business.name).toBe('Demo Kirana Store');
    const { token: other } = await server.signIn();
    connection.token = other;
    expect(await apiRequest('auth/logout', { method: 'POST' })).toBeNull();
    expect(heard).toEqual([true, true]);
  });

  test('no answer at all: a closed port, a dropped connection, the time-out', async () => {
    const closed = net.createServer();
    await new Promise((resolve) => { closed.listen(0, '127.0.0.1', resolve); });
    const { port } = closed.address();
    await new Promise((resolve) => { closed.close(resolve); });
    connection.server = `http://127.0.0.1:${port}`;
    expect(await failure(apiRequest('me'))).toBeInstanceOf(OfflineError);

    connection.server = server.url;
    await server.fault({ path: 'me', drop_before_apply: true });
    expect(await failure(apiRequest('me'))).toBeInstanceOf(OfflineError);

    // Given up on at its own time-out, long before the held answer comes,
    // however busy the machine is.
    await server.fault({ path: 'me', delay_ms: 10000 });
    const started = Date.now();
    expect(await failure(apiRequest('me', { timeout: 200 }))).toBeInstanceOf(OfflineError);
    expect(Date.now() - started).toBeLessThan(8000);
    expect(heard).toEqual([false, false, false]);
  });
});

describe('building requests', () => {
  test('empty query values are left out', async () => {
    await apiRequest('sync/pull', { query: { from: '', to: null, skip: undefined, page: 2 } });
    expect((await lastRequest('sync/pull')).query).toBe('?page=2');
    await apiRequest('sync/pull', { query: { 'cursors[products]': '12', q: 'a b&c' } });
    expect((await lastRequest('sync/pull')).query).toBe('?cursors%5Bproducts%5D=12&q=a+b%26c');
  });

  test('headers follow the connection: Accept, X-Device, Bearer token, JSON Content-Type', async () => {
    connection.device = '7d4f8a52-2f8e-4a4e-9d6c-0c1f2e3d4b5a';
    await apiRequest('sync/push', { body: { live: false, pending: 0, records: [] } });
    expect((await lastRequest('sync/push')).headers).toEqual({
      accept: 'application/json', content_type: 'application/json', x_device: connection.device, x_xsrf_token: null, authorization: 'Bearer', cookie: false,
    });
    connection.device = null;
    const form = new FormData();
    form.append('image', new Blob(['x']), 'x.png');
    await failure(apiRequest('settings/logo', { body: form }));
    const upload = (await lastRequest('settings/logo')).headers;
    expect(upload.content_type).toMatch(/^multipart\/form-data; boundary=/);
    expect([upload.x_device, upload.authorization]).toEqual([null, 'Bearer']);
    await apiRequest('me');
    expect((await lastRequest('me')).headers).toMatchObject({ content_type: null, authorization: 'Bearer', x_xsrf_token: null });
  });

  test('without a token a write carries the XSRF header, and a 419 is tried once more', async () => {
    connection.token = null;
    await server.fault({ path: 'auth/forgot', status: 419 });
    expect(await apiRequest('auth/forgot', { body: { email: 'a@b.in' } })).toHaveProperty('message');
    const sent = (await server.requests()).filter((r) => r.path === '/api/v1/auth/forgot').slice(-2);
    expect(sent.map((r) => [r.status, r.headers.x_xsrf_token, r.headers.authorization])).toEqual([[419, '', null], [200, '', null]]);

    await server.fault({ path: 'auth/forgot', status: 419, count: 2 });
    expect(await failure(apiRequest('auth/forgot', { body: { email: 'a@b.in' } }))).toMatchObject({ status: 419 });
    // With a token, a 419 is an ordinary refusal: no second try.
    connection.token = token;
    await server.fault({ path: 'me', status: 419, count: 2 });
    expect(await failure(apiRequest('me'))).toMatchObject({ status: 419 });
    await expect(apiRequest('me')).rejects.toMatchObject({ status: 419 });
  });

  test('a request carries the connection as it was when the request was built', async () => {
    await server.fault({ path: 'me', delay_ms: 300 });
    const pending = apiRequest('me');
    connection.token = 'replaced-meanwhile';
    expect((await pending).user.mobile).toBe(server.demo.login);
  });

  test('invalidInput is shaped like a server refusal', () => {
    const error = invalidInput('barcode', 'This barcode is already used by Tea.');
    expect(error).toBeInstanceOf(ApiError);
    expect({ ...error, message: error.message }).toEqual({
      name: 'ApiError', message: 'This barcode is already used by Tea.', status: 422, reason: 'invalid', details: null, fields: { barcode: 'This barcode is already used by Tea.' },
    });
  });
});

describe('downloads', () => {
  test.each([
    ['attachment; filename="INV-1.pdf"', 'INV-1.pdf'],
    ['attachment; filename=INV-1.pdf', 'INV-1.pdf'],
    ['attachment; filename=INV-1.pdf; size=3', 'INV-1.pdf'],
    ['attachment; filename*=UTF-8\'\'x.pdf', 'download'],
    [null, 'download'],
  ])('Content-Disposition %s names %s', (header, name) => {
    expect(dispositionName(header)).toBe(name);
  });

  test('a download gives the file name and bytes; a refused one is read like any answer', async () => {
    await server.fault({ path: 'bills/abc/pdf', status: 200, body: '%PDF-1.4 bytes', headers: { 'Content-Disposition': 'attachment; filename="INV-1.pdf"' } });
    const file = await apiDownload('bills/abc/pdf');
    expect(file.name).toBe('INV-1.pdf');
    expect(await file.blob.text()).toBe('%PDF-1.4 bytes');

    await server.fault({ path: 'exports/sales', status: 200, body: 'a,b\r\n' });
    const unnamed = await apiDownload('exports/sales', { from: '2026-01-01', to: '' });
    expect(unnamed.name).toBe('download');
    expect((await lastRequest('exports/sales')).query).toBe('?from=2026-01-01');

    expect(await failure(apiDownload('bills/abc/pdf'))).toMatchObject({ status: 404, message: 'This bill was not found.' });
    await server.fault({ path: 'bills/abc/pdf', status: 500, non_json: true });
    expect(await failure(apiDownload('bills/abc/pdf'))).toBeInstanceOf(OfflineError);
    expect(heard).toEqual([true, true, true, false]);
  });
});

describe('connect', () => {
  function fakeShop(profile, storedDevice) {
    const meta = new Map(storedDevice ? [['device', storedDevice]] : []);
    const shop = {
      profile,
      platform: 'linux',
      state: { device: null, user: null, signedOut: true },
      batches: [],
      applied: [],
      other: [],
      store: {
        get: async (coll, key) => (coll === 'meta' ? meta.get(key) : undefined),
        batch: async (ops) => { shop.batches.push(ops); },
      },
      applyProfile: async (answer) => { shop.applied.push(answer); },
      onOtherBusiness: (uuid) => { shop.other.push(uuid); },
    };
    return shop;
  }

  test('registers the stored device, then stores user and device and applies the profile', async () => {
    const me = await apiRequest('me');
    const stored = { uuid: crypto.randomUUID(), code: 'OLD' };
    const shop = fakeShop({ business: { uuid: me.business.uuid } }, stored);
    await connect(shop);
    const registered = (await server.shop(me.business.uuid)).devices[stored.uuid];
    expect(registered).toMatchObject({ name: deviceName(), platform: 'linux', app_version: '1.0.0' });
    expect(connection.device).toBe(stored.uuid);
    expect(shop.state).toEqual({ device: { uuid: stored.uuid, code: registered.code }, user: me.user, signedOut: false });
    expect(shop.batches).toEqual([[
      { coll: 'meta', key: 'user', value: me.user, date: null },
      { coll: 'meta', key: 'device', value: { uuid: stored.uuid, code: registered.code }, date: null },
    ]]);
    expect(shop.applied).toHaveLength(1);
    expect(shop.applied[0]).toMatchObject({ business: me.business, settings: me.settings });

    // A shop never registered gets a new uuid.
    const fresh = fakeShop(null, null);
    await connect(fresh);
    expect(fresh.state.device.uuid).toMatch(/^[0-9a-f-]{36}$/);
    expect(fresh.state.device.uuid).not.toBe(stored.uuid);
  });

  test('another business hands over to the session; a failure stores nothing', async () => {
    const other = fakeShop({ business: { uuid: 'another-shop' } }, null);
    await connect(other);
    const me = await apiRequest('me');
    expect(other.other).toEqual([me.business.uuid]);
    expect([other.batches, other.applied, other.state.device]).toEqual([[], [], null]);

    const failing = fakeShop(null, null);
    await server.fault({ path: 'devices', status: 500, body: { message: 'Down for a moment.' } });
    await expect(connect(failing)).rejects.toMatchObject({ status: 500, message: 'Down for a moment.' });
    expect([failing.batches, failing.applied, failing.state.signedOut]).toEqual([[], [], true]);
  });
});
