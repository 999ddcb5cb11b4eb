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
