import http from 'node:http';
import { once } from 'node:events';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';

vi.mock('../core/session.js', async () => {
  const { shallowRef } = await import('vue');
  return { currentShop: shallowRef(null) };
});

const { AddressError, addressMessage, cleanAddress, formErrors, requestPasswordReset } = await import('./signin.js');
const { ApiError, OfflineError, connection } = await import('../core/api.js');

describe('cleanAddress', () => {
  test.each([
    ['billing.example.com', 'https://billing.example.com'],
    ['billing.example.com/shop///', 'https://billing.example.com/shop'],
    ['https://billing.example.com:8443/a/b/?x=1#top', 'https://billing.example.com:8443/a/b'],
    ['https://billing.example.com/', 'https://billing.example.com'],
    ['  https://billing.example.com  ', 'https://billing.example.com'],
    ['http://localhost:8787/', 'http://localhost:8787'],
    ['http://127.0.0.1:41234', 'http://127.0.0.1:41234'],
    ['localhost:8787', 'https://localhost:8787'],
  ])('%j gives %j', (typed, cleaned) => {
    expect(cleanAddress(typed)).toBe(cleaned);
  });

  test('plain http away from this computer is refused', () => {
    expect(() => cleanAddress('http://billing.example.com')).toThrow('The address must start with https.');
    expect(() => cleanAddress('http://192.168.1.5:8000')).toThrow('The address must start with https.');
  });

  test.each(['', 'https://', 'billing.example.com:port', 'https://[::1'])('%j is not a web address', (typed) => {
    expect(() => cleanAddress(typed)).toThrow(AddressError);
  });
});

describe('formErrors', () => {
  test('field messages stand under the fields the mode shows', () => {
    const refusal = new ApiError('Wrong password.', 422, null, null, { password: 'Wrong password.' });
    expect(formErrors(refusal, 'login')).toEqual({ password: 'Wrong password.' });
  });

  test('messages for fields the mode does not show become the form error', () => {
    const refusal = new ApiError('Email taken.', 422, null, null, {
      email: 'Email taken.',
      mobile: 'Mobile already registered.',
      login: 'Email taken.',
    });
    expect(formErrors(refusal, 'register')).toEqual({ mobile: 'Mobile already registered.', form: 'Email taken.' });
  });

  test('other failures go under form; an address that is not one under server', () => {
    expect(formErrors(new OfflineError(), 'forgot')).toEqual({ form: 'You are offline. This needs an internet connection.' });
    expect(formErrors(new AddressError(), 'login')).toEqual({ server: addressMessage });
    expect(addressMessage).toMatch(/^Enter the web address you use for billing, for example https:\/\//);
  });
});

describe('requestPasswordReset', () => {
  let server;
  let base;
  const seen = [];
  let reply = { status: 200, body: '{"message":"Check your email for a link."}' };

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        seen.push({ url: req.url, method: req.method, auth: req.headers.authorization, body });
        res.writeHead(reply.status, { 'Content-Type': 'application/json' });
        res.end(reply.body);
      });
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    base = `http://127.0.0.1:${server.address().port}`;
  });
  afterAll(() => server.close());

  test('goes to the typed server without the open shop token, leaving the connection alone', async () => {
    connection.server = 'https://shop-server.example.com';
    connection.token = 'secret-token';
    const answer = await requestPasswordReset(base, 'asha@example.com');
    expect(answer).toEqual({ message: 'Check your email for a link.' });
    expect(seen.at(-1)).toEqual({
      url: '/api/v1/auth/forgot',
      method: 'POST',
      auth: undefined,
      body: '{"email":"asha@example.com"}',
    });
    expect(connection.server).toBe('https://shop-server.example.com');
    expect(connection.token).toBe('secret-token');
  });

  test.each([
    [{ status: 422, body: '{"message":"Bad","errors":{"email":["No account uses this email.","x"]}}' },
      ApiError, 'No account uses this email.', { email: 'No account uses this email.' }],
    [{ status: 429, body: '{"message":"Slow down"}' }, ApiError, 'Too many requests in a short time. Wait a minute and try again.', {}],
    [{ status: 500, body: '' }, ApiError, 'Something went wrong on the server. Please try again.', {}],
    [{ status: 503, body: '{"message":"down"}' }, OfflineError, 'You are offline. This needs an internet connection.', undefined],
    [{ status: 200, body: '<html>' }, OfflineError, 'You are offline. This needs an internet connection.', undefined],
  ])('answer %j', async (answer, kind, message, fields) => {
    reply = answer;
    const failure = await requestPasswordReset(base, 'a@b.c').catch((e) => e);
    expect(failure).toBeInstanceOf(kind);
    expect(failure.message).toBe(message);
    if (fields) expect(failure.fields).toEqual(fields);
  });

  test('no server at the address is offline', async () => {
    const closed = http.createServer();
    closed.listen(0, '127.0.0.1');
    await once(closed, 'listening');
    const gone = `http://127.0.0.1:${closed.address().port}`;
    closed.close();
    await expect(requestPasswordReset(gone, 'a@b.c')).rejects.toBeInstanceOf(OfflineError);
  });
});
