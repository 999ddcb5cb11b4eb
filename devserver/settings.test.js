import { afterAll, beforeAll, expect, test } from 'vitest';

import { inProcess, newShop } from './testing.js';

let server;
beforeAll(async () => {
  server = await inProcess();
});
afterAll(async () => {
  await server.close();
});

test('PUT settings stores the keys it knows and answers the profile; a refused value changes nothing', async () => {
  const shop = await newShop(server);
  const put = (body) => shop.api('settings', { method: 'PUT', body });
  const saved = await put({ scanner_suffix: 'tab', no_such_key: 1 });
  expect(saved.status).toBe(200);
  expect(Object.keys(saved.body)).toEqual(['business', 'settings', 'server_time']);
  expect(saved.body.settings.scanner_suffix).toBe('tab');
  expect(saved.body.settings).not.toHaveProperty('no_such_key');
  expect((await shop.api('me')).body.settings.scanner_suffix).toBe('tab');

  for (const [body, field, message] of [
    [{ scanner_suffix: 'space' }, 'scanner_suffix', 'Choose Enter, Tab or Nothing.'],
    [{ scanner_suffix: null }, 'scanner_suffix', 'Choose Enter, Tab or Nothing.'],
    [{ scanner_suffix: 'none', auto_print: 'yes' }, 'auto_print', 'This value is not valid.'],
  ]) {
    const refused = await put(body);
    expect(refused.status).toBe(422);
    expect(refused.body.errors[field]).toEqual([message]);
  }
  expect((await shop.api('me')).body.settings.scanner_suffix).toBe('tab');
});

test('PUT settings refuses a bad GST number, next number, copies and prefix under their fields, and stores the good ones', async () => {
  const shop = await newShop(server);
  const put = (body) => shop.api('settings', { method: 'PUT', body });
  for (const [body, field] of [
    [{ gstin: '27ABCDE1234F1Z' }, 'gstin'],
    [{ next_number: '12a' }, 'next_number'],
    [{ next_number: '12345678901' }, 'next_number'],
    [{ print_copies: 6 }, 'print_copies'],
    [{ print_copies: '2' }, 'print_copies'],
    [{ invoice_prefix: 'P'.repeat(16) }, 'invoice_prefix'],
  ]) {
    const refused = await put({ ...body, invoice_format: '{SEQ}' });
    expect(refused.status, JSON.stringify(body)).toBe(422);
    expect(Object.keys(refused.body.errors)).toEqual([field]);
  }
  expect(shop.shop.settings.invoice_format).toBe('{PREFIX}-{SEQ:5}');

  const saved = await put({ gstin: '27abcde1234f1z5', next_number: '0124', print_copies: 3, invoice_prefix: 'B' });
  expect(saved.status).toBe(200);
  expect(saved.body.business.gstin).toBe('27ABCDE1234F1Z5');
  expect(saved.body.settings.next_invoice).toMatchObject({ next_number: 124, example: 'B-00124' });
  expect(saved.body.settings).not.toHaveProperty('next_number');
  expect((await put({ gstin: '' })).body.business.gstin).toBeNull();
});

test('the business, its logo, the choices, the user and the password', async () => {
  const shop = await newShop(server);
  const business = await shop.api('settings/business', {
    method: 'PUT',
    body: { ...shop.business, name: ' New Name ', gstin: '', email: 'shop@example.com', country: 'XX' },
  });
  expect(business.status).toBe(200);
  expect(business.body.business).toMatchObject({ name: 'New Name', gstin: null, email: 'shop@example.com', country: 'IN' });
  const refusedBusiness = await shop.api('settings/business', { method: 'PUT', body: { ...shop.business, name: '', email: 'nope' } });
  expect(Object.keys(refusedBusiness.body.errors).sort()).toEqual(['email', 'name']);

  const options = await shop.api('options');
  expect(options.body.countries.IN).toBe('India');
  expect(options.body.timezones).toContain('Asia/Kolkata');

  const upload = async (bytes) => {
    const form = new FormData();
    form.append('image', new Blob([bytes]), 'logo');
    const response = await fetch(`${server.url}/api/v1/settings/logo`, { method: 'POST', body: form, headers: { Authorization: `Bearer ${shop.token}` } });
    return { status: response.status, body: await response.json() };
  };
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
  for (const bytes of [Buffer.from('GIF89a....'), Buffer.alloc(2 * 1024 * 1024 + 1, 0xff)]) {
    const refused = await upload(bytes);
    expect(refused.status).toBe(422);
    expect(refused.body.errors).toHaveProperty('image');
  }
  const saved = await upload(png);
  expect(saved.status).toBe(200);
  const served = await fetch(saved.body.business.logo_url, { headers: { Origin: 'tillvane://app' } });
  expect(served.headers.get('content-type')).toBe('image/png');
  expect(served.headers.get('access-control-allow-origin')).toBe('tillvane://app');
  expect(Buffer.from(await served.arrayBuffer())).toEqual(png);
  const removed = await shop.api('settings/logo', { method: 'DELETE' });
  expect(removed.body.business.logo_url).toBeNull();
  expect((await fetch(saved.body.business.logo_url)).status).toBe(404);

  const account = await shop.api('account', { method: 'PUT', body: { name: 'Asha', mobile: shop.mobile, email: 'asha@example.com' } });
  expect(account.body.user).toMatchObject({ name: 'Asha', email: 'asha@example.com' });
  expect((await shop.api('account', { method: 'PUT', body: { name: '', mobile: '', email: '' } })).status).toBe(422);

  // A second sign-in of the same user, ended by the change.
  const other = await server.request('/api/v1/auth/login', { body: { login: shop.mobile, password: 'secret-pass', device_name: 'other' } });
  const change = (body) => shop.api('account/password', { method: 'PUT', body });
  const wrong = await change({ current_password: 'not-it', password: 'long-enough' });
  expect(Object.keys(wrong.body.errors)).toEqual(['current_password']);
  expect((await change({ current_password: 'secret-pass', password: 'short' })).body.errors).toHaveProperty('password');
  expect((await server.request('/api/v1/me', { token: other.body.token })).status).toBe(200);
  expect((await change({ current_password: 'secret-pass', password: 'long-enough' })).status).toBe(200);
  expect((await server.request('/api/v1/me', { token: other.body.token })).status).toBe(401);
  expect((await shop.api('me')).status).toBe(200);
  const again = await server.request('/api/v1/auth/login', { body: { login: shop.mobile, password: 'long-enough', device_name: 'x' } });
  expect(again.status).toBe(200);
});
