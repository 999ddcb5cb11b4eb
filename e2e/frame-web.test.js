// The browser build of the interface, served by the account server itself:
// a signed-out visitor goes to the server's own sign-in page and comes back
// on the cookie session; a device never set up and offline shows the failed
// panel; a sign-in that does not stick says so instead of looping.
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, launchChromium, screenshot } from './frame-support.js';

const NOT_SET_UP = 'This device has not been set up yet, and there is no internet connection. Connect once to load your shop.';

describe('the browser build', () => {
  let ui;
  let server;
  let browser;

  before(async () => {
    ui = buildInterface();
    server = await startDevserver({ args: ['--dist', ui] });
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  async function visitor(viewport = { width: 1280, height: 800 }) {
    const context = await browser.newContext({ viewport });
    return { context, page: await context.newPage() };
  }

  test('signs in on the server page, comes back to the frame on the cookie session, and stays after a reload', async () => {
    const { context, page } = await visitor();
    await page.goto(`${server.url}/`);
    await page.waitForURL(`${server.url}/login`);
    await screenshot(page, 'web-server-sign-in-page');
    await page.locator('[name=login]').fill(server.demo.login);
    await page.locator('[name=password]').fill(server.demo.password);
    await page.locator('[name=password]').press('Enter');

    await page.waitForURL(`${server.url}/`);
    await page.waitForFunction(() => document.title === 'Home | Demo Kirana Store');
    const session = JSON.parse(await page.evaluate(() => localStorage.getItem('session')));
    assert.equal(session.token, null, 'the browser build signs in by cookie, not by token');
    assert.equal(session.server, '');
    assert.ok(session.business);
    assert.ok((await context.cookies()).some((c) => c.name === 'tillvane_session' && c.httpOnly));
    await page.locator('[data-status-box]').getByText(/^All saved, /).waitFor();
    await screenshot(page, 'web-frame-home');

    await page.reload();
    await page.waitForFunction(() => document.title === 'Home | Demo Kirana Store');
    assert.equal(page.url(), `${server.url}/`);
    await context.close();
  });

  test('a device never set up and offline shows the failed panel; "Try again" starts over', async () => {
    const { context, page } = await visitor({ width: 390, height: 844 });
    await server.fault({ path: 'me', status: 503, count: -1 });
    await page.goto(`${server.url}/`);
    await page.getByRole('heading', { name: 'The shop could not be opened' }).waitFor();
    assert.equal(await page.locator('[data-failed-message]').textContent(), NOT_SET_UP);
    assert.equal(await page.title(), 'Tillvane');
    await screenshot(page, 'web-failed-offline-narrow');

    await server.clearFaults();
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.waitForURL(`${server.url}/login`);
    await context.close();
  });

  test('coming back without a sign-in at once says to allow cookies instead of going round again', async () => {
    const { context, page } = await visitor();
    await page.goto(`${server.url}/`);
    await page.waitForURL(`${server.url}/login`);
    await page.goto(`${server.url}/`);
    await page.getByRole('heading', { name: 'The shop could not be opened' }).waitFor();
    assert.equal(await page.locator('[data-failed-message]').textContent(),
      'Your sign-in was not accepted. Allow cookies for this site, then try again.');
    assert.equal(page.url(), `${server.url}/`);
    await context.close();
  });
});
