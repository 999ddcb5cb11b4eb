// @vitest-environment happy-dom
// The browser build's path: a page served by the account server itself, no
// server address set, the cookie session and its XSRF token.
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';

import { startDevserver } from '../../devserver/start.js';
import { SignedOutError, apiRequest, connection } from './api.js';

let server;

beforeAll(async () => {
  server = await startDevserver();
  window.happyDOM.setURL(`${server.url}/app/index.html`);
});
afterAll(() => server.stop());
beforeEach(() => {
  Object.assign(connection, { server: '', token: null, device: null, onResult: () => {} });
});

const since = async (count) => (await server.requests()).slice(count).map((r) => `${r.method} ${r.path} ${r.status}`);

test('signed out, then signed in through the web sign-in page, then a write with the XSRF token', async () => {
  await expect(apiRequest('me')).rejects.toBeInstanceOf(SignedOutError);

  // The web sign-in page posts its form with the session's token.
  await fetch('../login', { credentials: 'same-origin' });
  const xsrf = decodeURIComponent(/XSRF-TOKEN=([^;]+)/.exec(document.cookie)[1]);
  const signed = await fetch('../login', {
    method: 'POST',
    credentials: 'same-origin',
    redirect: 'manual',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ _token: xsrf, login: server.demo.login, password: server.demo.password }).toString(),
  });
  expect(signed.status).toBe(303);

  const me = await apiRequest('me');
  expect(me.user.mobile).toBe(server.demo.login);

  // Signing in renewed the session and its token; the write sends the new one.
  const renewed = decodeURIComponent(/XSRF-TOKEN=([^;]+)/.exec(document.cookie)[1]);
  expect(renewed).not.toBe(xsrf);
  const count = (await server.requests()).length;
  await apiRequest('auth/logout', { method: 'POST' });
  const [logout] = (await server.requests()).slice(count);
  expect(logout).toMatchObject({ path: '/api/v1/auth/logout', status: 204, headers: { cookie: true, x_xsrf_token: renewed } });
  await expect(apiRequest('me')).rejects.toBeInstanceOf(SignedOutError);
});

test('a write without a cookie first fetches one; an expired session is answered 419, refreshed and tried once more', async () => {
  document.cookie = 'XSRF-TOKEN=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/';
  let count = (await server.requests()).length;
  await apiRequest('auth/forgot', { body: { email: 'owner@shop.in' } });
  expect(await since(count)).toEqual(['GET /sanctum/csrf-cookie 204', 'POST /api/v1/auth/forgot 200']);

  // The server forgets every session: the page's cookie has expired.
  await server.reset();
  count = (await server.requests()).length;
  const answer = await apiRequest('auth/forgot', { body: { email: 'owner@shop.in' } });
  expect(answer.message).toMatch(/reset the password/);
  expect(await since(count)).toEqual(['POST /api/v1/auth/forgot 419', 'GET /sanctum/csrf-cookie 204', 'POST /api/v1/auth/forgot 200']);
});

test('with a token the request carries no cookies', async () => {
  const { token } = await server.signIn();
  connection.token = token;
  const count = (await server.requests()).length;
  await apiRequest('me');
  const [sent] = (await server.requests()).slice(count);
  expect(sent.headers).toMatchObject({ cookie: false, authorization: 'Bearer', x_xsrf_token: null });
});
