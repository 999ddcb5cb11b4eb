import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { afterAll, beforeAll, describe, expect, test } from 'vitest';

import { startDevserver } from './start.js';
import { inProcess, newShop } from './testing.js';

let server;
let dist;
beforeAll(async () => {
  dist = fs.mkdtempSync(path.join(os.tmpdir(), 'devserver-dist-'));
  fs.mkdirSync(path.join(dist, 'assets'));
  fs.writeFileSync(path.join(dist, 'index.html'), '<!doctype html><div id="app"></div>');
  fs.writeFileSync(path.join(dist, 'assets', 'main.js'), 'export {};');
  fs.writeFileSync(path.join(os.tmpdir(), 'devserver-outside.txt'), 'secret');
  server = await inProcess({ dist });
});
afterAll(async () => {
  await server.close();
  fs.rmSync(dist, { recursive: true, force: true });
});

describe('accounts', () => {
  test('sign-in refusals are field errors with status 422, never 401', async () => {
    const cases = [
      [{ login: server.app.demo.login, password: 'wrong' }, { login: ['These details do not match our records.'] }],
      [{ login: 'nobody@example.com', password: 'x' }, { login: ['These details do not match our records.'] }],
      [{ login: ' ', password: '' }, { login: ['Enter your mobile number or email.'], password: ['Enter your password.'] }],
    ];
    for (const [body, errors] of cases) {
      const answer = await server.request('/api/v1/auth/login', { body });
      expect(answer.status).toBe(422);
      expect(answer.body.errors).toEqual(errors);
      expect(answer.body.message).toBe(Object.values(errors)[0][0]);
    }
  });

  test('registration checks its form and gives a token for the new shop', async () => {
    const bad = await server.request('/api/v1/auth/register', {
      body: { business_name: '', owner_name: 'A', mobile: server.app.demo.login, password: 'short', email: 'x@' },
    });
    expect(bad.status).toBe(422);
    expect(Object.keys(bad.body.errors)).toEqual(['business_name', 'mobile', 'email', 'password']);
    expect(bad.body.errors.mobile).toEqual(['This mobile number already has an account.']);

    const shop = await newShop(server);
    const me = await shop.api('me');
    expect(me.body).toMatchObject({ user: { name: 'Owner', mobile: shop.mobile }, business: { uuid: shop.business.uuid, name: shop.business.name } });
    expect(me.body.settings).toHaveProperty('next_invoice');
    expect(Number.isNaN(Date.parse(me.body.server_time))).toBe(false);
    // The login works with the number written another way.
    const again = await server.request('/api/v1/auth/login', { body: { login: `+91 ${shop.mobile}`, password: 'secret-pass' } });
    expect(again.status).toBe(200);
  });

  test('each sign-in has its own token, and signing out ends only that one', async () => {
    const login = () => server.request('/api/v1/auth/login', { body: { login: server.app.demo.login, password: server.app.demo.password } });
    const one = (await login()).body.token;
    const two = (await login()).body.token;
    expect(one).not.toBe(two);
    expect((await server.request('/api/v1/auth/logout', { method: 'POST', token: one })).status).toBe(204);
    expect((await server.request('/api/v1/me', { token: one })).status).toBe(401);
    expect((await server.request('/api/v1/me', { token: two })).status).toBe(200);
    expect((await server.request('/api/v1/me')).status).toBe(401);
    // Tokens are kept only as digests.
    expect(JSON.stringify(server.data.tokens)).not.toContain(two);
  });

  test('password reset answers the same for known and unknown addresses', async () => {
    const known = await server.request('/api/v1/auth/forgot', { body: { email: 'demo@shop.test' } });
    const unknown = await server.request('/api/v1/auth/forgot', { body: { email: 'nobody@shop.test' } });
    expect(known).toMatchObject({ status: 200, body: unknown.body });
    expect((await server.request('/api/v1/auth/forgot', { body: { email: 'nope' } })).body.errors).toHaveProperty('email');
  });

  test('devices register once per uuid with a short code', async () => {
    const shop = await newShop(server);
    const uuid = crypto.randomUUID();
    const first = await shop.api('devices', { body: { uuid, name: 'Linux app', platform: 'linux', app_version: '1.0.0' } });
    const again = await shop.api('devices', { body: { uuid, name: 'Linux app', platform: 'linux', app_version: '1.0.1' } });
    const other = await shop.api('devices', { body: { uuid: crypto.randomUUID(), name: 'Chrome on Linux', platform: 'web', app_version: '1.0.0' } });
    expect(first.body).toMatchObject({ uuid, platform: 'linux' });
    expect(first.body.code).toMatch(/^[A-Z0-9]{2,}$/);
    expect(again.body.code).toBe(first.body.code);
    expect(other.body.code).not.toBe(first.body.code);
    expect((await shop.api('devices', { body: { uuid: 'not-a-uuid' } })).status).toBe(422);
  });
});

describe('http', () => {
  test('CORS admits the desktop page and loopback builds, with the headers the client sends', async () => {
    const preflight = (origin) => fetch(`${server.url}/api/v1/sync/push`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,x-device,content-type' },
    });
    const app = await preflight('tillvane://app');
    expect(app.status).toBe(204);
    expect(app.headers.get('access-control-allow-origin')).toBe('tillvane://app');
    expect(app.headers.get('access-control-allow-headers')).toBe('Authorization, X-Device, Content-Type, Accept, X-XSRF-TOKEN');
    expect((await preflight('http://localhost:5173')).headers.get('access-control-allow-origin')).toBe('http://localhost:5173');
    expect((await preflight('https://evil.example')).headers.get('access-control-allow-origin')).toBeNull();

    const answer = await server.request('/api/v1/me', { headers: { Origin: 'tillvane://app' } });
    expect(answer.status).toBe(401);
    expect(answer.headers.get('access-control-expose-headers')).toBe('Content-Disposition');
  });

  test('the cookie session of the browser build: sign-in page, XSRF on writes, sign-out', async () => {
    const jar = new Map();
    const browse = async (url, init = {}) => {
      const response = await fetch(`${server.url}${url}`, {
        redirect: 'manual',
        ...init,
        headers: { ...init.headers, Cookie: [...jar].map(([k, v]) => `${k}=${v}`).join('; ') },
      });
      for (const line of response.headers.getSetCookie()) {
        const [pair] = line.split(';');
        const eq = pair.indexOf('=');
        jar.set(pair.slice(0, eq), pair.slice(eq + 1));
      }
      return response;
    };
    const page = await (await browse('/login')).text();
    expect(page).toContain('Sign in to your shop');
    const form = (password, token = jar.get('XSRF-TOKEN')) => ({
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ _token: token, login: server.app.demo.login, password }).toString(),
    });
    const wrong = await browse('/login', form('wrong'));
    expect(wrong.status).toBe(422);
    expect(await wrong.text()).toContain('These details do not match our records.');
    expect((await browse('/login', form(server.app.demo.password, 'forged'))).status).toBe(419);

    const before = jar.get('tillvane_session');
    const ok = await browse('/login', form(server.app.demo.password));
    expect(ok.status).toBe(303);
    expect(jar.get('tillvane_session')).not.toBe(before);
    expect((await browse('/api/v1/me')).status).toBe(200);

    const logout = (headers) => browse('/api/v1/auth/logout', { method: 'POST', headers });
    expect((await logout({})).status).toBe(419);
    expect((await logout({ 'X-XSRF-TOKEN': 'forged' })).status).toBe(419);
    expect((await logout({ 'X-XSRF-TOKEN': jar.get('XSRF-TOKEN') })).status).toBe(204);
    expect((await browse('/api/v1/me')).status).toBe(401);

    const cookie = await browse('/sanctum/csrf-cookie');
    expect(cookie.status).toBe(204);
    expect(cookie.headers.getSetCookie().some((c) => c.startsWith('XSRF-TOKEN=') && !/HttpOnly/i.test(c))).toBe(true);
    expect(cookie.headers.getSetCookie().some((c) => c.startsWith('tillvane_session=') && /HttpOnly/i.test(c))).toBe(true);
  });

  test('the built interface is served at "/" and nothing outside its folder', async () => {
    const index = await fetch(`${server.url}/`);
    expect(index.headers.get('content-type')).toBe('text/html; charset=utf-8');
    expect(await index.text()).toContain('id="app"');
    const script = await fetch(`${server.url}/assets/main.js`);
    expect(script.headers.get('content-type')).toBe('text/javascript; charset=utf-8');
    for (const probe of ['/../devserver-outside.txt', '/%2e%2e/devserver-outside.txt', '/assets/%2e%2e%2f%2e%2e%2fdevserver-outside.txt', '/missing.js']) {
      const answer = await fetch(`${server.url}${probe}`);
      expect([probe, answer.status]).toEqual([probe, 404]);
    }
  });

  test('fault switches act on the matching requests, as many times as asked', async () => {
    const shop = await newShop(server);
    await server.request('/__test/faults', { body: [{ path: 'me', status: 503, count: 2 }, { path: 'sync/pull', non_json: true }] });
    const statuses = [];
    for (let i = 0; i < 3; i++) statuses.push((await shop.api('me')).status);
    expect(statuses).toEqual([503, 503, 200]);
    const html = await shop.api('sync/pull');
    expect([html.status, typeof html.body]).toEqual([200, 'string']);
    expect((await shop.api('sync/pull')).status).toBe(200);

    await server.request('/__test/faults', { body: { path: 'sync/push', drop_before_apply: true } });
    await expect(shop.push([{ id: shop.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: 'Never', base_version: 0 } }])).rejects.toThrow();
    expect(Object.keys(shop.shop.customers)).toHaveLength(0);

    // A rule for live pushes leaves a batch upload alone.
    await server.request('/__test/faults', { body: { path: 'sync/push', live: true, drop_before_apply: true } });
    const batch = { uuid: crypto.randomUUID(), name: 'Batch', base_version: 0 };
    await shop.push([{ id: shop.entryId(), type: 'customer', data: batch }]);
    await expect(shop.push([{ id: shop.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: 'Live', base_version: 0 } }], true)).rejects.toThrow();
    expect(Object.values(shop.shop.customers).map((c) => c.name)).toEqual(['Batch']);

    await server.request('/__test/faults', { body: { path: 'sync/push', fail_records: { retry: true, message: 'Busy' } } });
    const { results } = await shop.push([{ id: shop.entryId(), type: 'customer', data: { uuid: crypto.randomUUID(), name: 'Later', base_version: 0 } }]);
    expect(results).toEqual([{ status: 'failed', retry: true, message: 'Busy', reason: null, details: null }]);
    expect(Object.values(shop.shop.customers).map((c) => c.name)).toEqual(['Batch']);

    await server.request('/__test/faults', { body: { path: 'me', delay_ms: 300 } });
    const started = Date.now();
    expect((await shop.api('me')).status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);

    // Applied at once, answered later: the page is the one made before the
    // customer that lands meanwhile.
    await server.request('/__test/faults', { body: { path: 'sync/pull', delay_after_apply_ms: 400 } });
    const order = [];
    const held = shop.pull().then((page) => {
      order.push('page');
      return page;
    });
    await new Promise((resolve) => setTimeout(resolve, 100));
    const meanwhile = { uuid: crypto.randomUUID(), name: 'Meanwhile', base_version: 0 };
    await shop.push([{ id: shop.entryId(), type: 'customer', data: meanwhile }]);
    order.push('push');
    expect((await held).customers.map((c) => c.uuid)).not.toContain(meanwhile.uuid);
    expect(order).toEqual(['push', 'page']);
    expect((await shop.pull()).customers.map((c) => c.uuid)).toContain(meanwhile.uuid);
  });
});

describe('the server process', () => {
  test('prints its address first, keeps shops in its data folder across restarts, and has no test switches unless asked', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'devserver-data-'));
    try {
      const first = await startDevserver({ test: false, args: ['--data', folder] });
      let mobile;
      try {
        const answer = await first.api('auth/register', {
          body: { business_name: 'Kept', owner_name: 'K', mobile: '9123456780', password: 'secret-pass', email: '' },
        });
        expect(answer.status).toBe(201);
        mobile = answer.body.user.mobile;
        expect((await fetch(`${first.url}/__test/demo`)).status).toBe(404);
      } finally {
        await first.stop();
      }
      expect(fs.statSync(path.join(folder, 'devserver.json')).mode & 0o077).toBe(0);
      const second = await startDevserver({ test: false, args: ['--data', folder] });
      try {
        expect(second.demo).toEqual(first.demo);
        expect((await second.api('auth/login', { body: { login: mobile, password: 'secret-pass' } })).status).toBe(200);
        await second.signIn();
      } finally {
        await second.stop();
      }
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  test('the demo sign-in can be chosen, and a bad option stops the start', async () => {
    const chosen = await startDevserver({ env: { TILLVANE_DEMO_PASSWORD: 'open-sesame' }, args: ['--demo-login', 'owner@demo.test'] });
    try {
      expect(chosen.demo).toEqual({ login: 'owner@demo.test', password: 'open-sesame' });
      const { business, token } = await chosen.signIn();
      expect(business.name).toBe('Demo Kirana Store');
      // Tests change a shop's settings through the test switches.
      await chosen.settings(business.uuid, { allow_negative_stock: true, next_number: 40 });
      const { settings } = (await chosen.api('me', { token })).body;
      expect([settings.allow_negative_stock, settings.next_invoice]).toEqual([true, { next_number: 40, example: 'DEMO-00040' }]);
    } finally {
      await chosen.stop();
    }
    await expect(startDevserver({ args: ['--colour'] })).rejects.toThrow(/unknown option --colour/);
  });
});
