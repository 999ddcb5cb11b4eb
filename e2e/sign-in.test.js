// The sign-in screen as the desktop host shows it: the interface runs in
// Chromium with a page bridge that forwards every host command to the real
// command driver (its own data folder per device), against the account
// server on 127.0.0.1.
import http from 'node:http';
import { once } from 'node:events';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, desktopDevice, launchChromium, screenshot, serveFolder, storedToken } from './frame-support.js';

const WIDE = { width: 1280, height: 800 };
const NARROW = { width: 390, height: 844 };
const OFFLINE = 'You are offline. This needs an internet connection.';

describe('the sign-in screen inside the desktop host', () => {
  let ui;
  let site;
  let server;
  let browser;
  const devices = [];

  before(async () => {
    ui = buildInterface();
    site = await serveFolder(ui);
    server = await startDevserver();
    browser = await launchChromium();
  });

  after(async () => {
    for (const d of devices) await d.close();
    await browser?.close();
    await server?.stop();
    await site?.close();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  async function device(options = {}) {
    const d = await desktopDevice(browser, site.url, { viewport: WIDE, ...options });
    devices.push(d);
    return d;
  }

  const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
  const fieldError = (page, label) => page.locator('div', { has: page.getByLabel(label, { exact: true }) }).locator('.err').last();

  test('signs in to the demo shop, lands on Home in the frame, and a reload keeps the session', async () => {
    const first = await device();
    const { page, calls } = first;
    assert.equal(await page.title(), 'Tillvane');
    assert.equal(await page.evaluate(() => document.activeElement?.name), 'login');
    assert.equal(await page.getByRole('button', { name: 'Not now' }).count(), 0);
    // This build names no server of its own, so the address box is shown.
    await page.getByLabel('Web address').fill(`${server.url}/`);
    await page.getByLabel('Mobile number or email').fill(server.demo.login);
    await page.getByLabel('Password').fill(server.demo.password);
    const form = await page.locator('form').boundingBox();
    assert.deepEqual([Math.round(form.width), Math.round(form.x + form.width / 2)], [384, 640], 'at most 24rem wide, centred');
    await screenshot(page, 'sign-in-wide');
    await page.getByRole('button', { name: 'Sign in' }).click();

    await page.getByRole('navigation', { name: 'Main' }).first().waitFor();
    await page.waitForFunction(() => document.title === 'Home | Demo Kirana Store');
    assert.equal(await page.evaluate(() => location.hash), '#/home');
    assert.equal(await stored(page, 'server'), server.url);
    assert.equal(await stored(page, 'login'), server.demo.login);
    const session = JSON.parse(await stored(page, 'session'));
    assert.equal(session.server, server.url);
    assert.ok(session.business, JSON.stringify(session));
    assert.ok(await storedToken(first));
    assert.ok(calls.some((c) => c.name === 'db_open' && c.args.business === session.business));
    await screenshot(page, 'frame-home-wide');

    const before = (await server.requests()).filter((r) => r.path.endsWith('/auth/login')).length;
    await page.reload();
    await page.waitForFunction(() => document.title === 'Home | Demo Kirana Store');
    assert.equal(await page.getByRole('heading', { name: 'Sign in to your shop' }).count(), 0);
    assert.equal((await server.requests()).filter((r) => r.path.endsWith('/auth/login')).length, before);
  });

  test('a wrong password shows the server message under its field, one request at a time, nothing stored', async () => {
    const { page } = await device({ viewport: NARROW, remembered: server.url });
    // An address is remembered: its box stays hidden.
    assert.equal(await page.getByLabel('Web address').count(), 0);
    assert.equal(await page.getByLabel('Mobile number or email').inputValue(), '');
    await page.getByLabel('Mobile number or email').fill(server.demo.login);
    await page.getByLabel('Password').fill('not-the-password');
    await server.fault({ path: 'auth/login', delay_ms: 700 });
    await page.getByLabel('Password').press('Enter');
    const button = page.getByRole('button', { name: 'Please wait…' });
    await button.waitFor();
    assert.equal(await button.isDisabled(), true);
    await page.getByLabel('Password').press('Enter');

    const message = fieldError(page, 'Mobile number or email');
    await message.waitFor();
    assert.equal(await message.textContent(), 'These details do not match our records.');
    assert.equal(await message.getAttribute('role'), 'alert');
    assert.equal(await page.locator('.note-bad').count(), 0);
    const logins = (await server.requests()).filter((r) => r.path.endsWith('/auth/login') && r.status === 422);
    assert.equal(logins.length, 1);
    assert.equal(await page.getByLabel('Password').inputValue(), 'not-the-password');
    assert.equal(await stored(page, 'session'), null);
    assert.equal(await stored(page, 'login'), null);
    await screenshot(page, 'sign-in-wrong-password-narrow');
  });

  test('an unreachable server, an http address away from this computer and a text that is no address', async () => {
    const closed = http.createServer().listen(0, '127.0.0.1');
    await once(closed, 'listening');
    const gone = `http://127.0.0.1:${closed.address().port}`;
    await new Promise((r) => closed.close(r));

    const { page, calls } = await device({ viewport: NARROW });
    await page.getByLabel('Web address').fill(gone);
    await page.getByLabel('Mobile number or email').fill(server.demo.login);
    await page.getByLabel('Password').fill(server.demo.password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    const note = page.locator('.note-bad');
    await note.waitFor();
    assert.equal(await note.textContent(), OFFLINE);
    assert.equal(await note.getAttribute('role'), 'alert');
    assert.equal(await page.getByRole('heading', { name: 'Sign in to your shop' }).count(), 1);
    assert.equal(await page.getByLabel('Password').inputValue(), server.demo.password);
    assert.equal(calls.filter((c) => c.name === 'db_open').length, 0);
    await screenshot(page, 'sign-in-unreachable-narrow');

    await page.getByLabel('Web address').fill('http://billing.example.com');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('.note-bad', { hasText: 'The address must start with https.' }).waitFor();

    await page.getByLabel('Web address').fill('billing.example.com:port');
    await page.getByRole('button', { name: 'Sign in' }).click();
    const under = fieldError(page, 'Web address');
    await under.waitFor();
    assert.match(await under.textContent(), /^Enter the web address you use for billing, for example https:\/\//);
    assert.equal(await page.locator('.note-bad').count(), 0);
  });

  test('creating a shop opens New sale and remembers the mobile number; a refusal for a hidden field still shows', async () => {
    const { page } = await device({ viewport: WIDE, remembered: `${server.url}///` });
    // An e-mail typed in the reset mode travels with the registration form,
    // whose own fields do not include it.
    await page.getByRole('button', { name: 'Forgot password' }).click();
    await page.getByLabel('Email').fill('demo@shop.test');
    await page.getByRole('button', { name: 'I already have a shop' }).click();
    await page.getByRole('button', { name: 'Create a new shop' }).click();
    await page.getByRole('heading', { name: 'Create your shop' }).waitFor();
    assert.equal(await page.getByLabel('Email').count(), 0);
    await page.getByLabel('Shop name').fill('Lakshmi Provisions');
    await page.getByLabel('Your name').fill('Lakshmi');
    await page.getByLabel('Mobile number').fill('9876501234');
    await page.getByLabel('Password').fill('counter-2025');
    assert.equal(await page.getByText('At least 8 characters.').count(), 1);
    await page.getByRole('button', { name: 'Create shop' }).click();
    await page.locator('.note-bad', { hasText: 'This email already has an account.' }).waitFor();
    await screenshot(page, 'register-hidden-field-refusal');

    await page.getByRole('button', { name: 'I already have a shop' }).click();
    await page.getByRole('button', { name: 'Forgot password' }).click();
    await page.getByLabel('Email').fill('');
    await page.getByRole('button', { name: 'I already have a shop' }).click();
    await page.getByRole('button', { name: 'Create a new shop' }).click();
    assert.equal(await page.getByLabel('Shop name').inputValue(), 'Lakshmi Provisions');
    await page.getByRole('button', { name: 'Create shop' }).click();

    await page.waitForFunction(() => document.title === 'New sale | Lakshmi Provisions');
    assert.equal(await page.evaluate(() => location.hash), '#/sale');
    assert.equal(await stored(page, 'login'), '9876501234');
    // The stored address is the cleaned one.
    assert.equal(await stored(page, 'server'), server.url);
    await screenshot(page, 'register-new-sale');
  });

  test('a reset request shows the server text, stays in its mode, and the text stays when going back', async () => {
    const { page } = await device({ viewport: NARROW, remembered: server.url });
    await page.getByRole('button', { name: 'Forgot password' }).click();
    await page.getByRole('heading', { name: 'Reset your password' }).waitFor();
    assert.equal(await page.getByText('We will email you a link.').count(), 1);
    await page.getByRole('button', { name: 'Send link' }).click();
    await fieldError(page, 'Email').waitFor();
    assert.equal(await fieldError(page, 'Email').textContent(), 'Enter your email address.');

    await page.getByLabel('Email').fill('someone@shop.test');
    await page.getByRole('button', { name: 'Send link' }).click();
    const ok = page.locator('.note-ok');
    await ok.waitFor();
    const text = 'If an account uses this email, we have sent it a link to reset the password.';
    assert.equal(await ok.textContent(), text);
    assert.equal(await ok.getAttribute('role'), 'status');
    assert.equal(await page.getByRole('heading', { name: 'Reset your password' }).count(), 1);
    await screenshot(page, 'reset-sent-narrow');
    await page.getByRole('button', { name: 'I already have a shop' }).click();
    assert.equal(await page.locator('.note-ok').textContent(), text);
    assert.equal(await stored(page, 'session'), null);
  });

  test('signed out inside the frame: the banner leads to sign-in with "Not now"; a reset sent elsewhere gets no token', async () => {
    const signedIn = await device({ viewport: NARROW, remembered: server.url });
    const { page } = signedIn;
    await page.getByLabel('Mobile number or email').fill(server.demo.login);
    await page.getByLabel('Password').fill(server.demo.password);
    await page.locator('form').getByRole('button', { name: 'Sign in' }).click();
    await page.waitForFunction(() => document.title === 'Home | Demo Kirana Store');
    const { business } = JSON.parse(await stored(page, 'session'));
    const token = await storedToken(signedIn);
    assert.ok(token);
    await server.api('auth/logout', { method: 'POST', token });
    // With no remembered address the screen asks for one.
    await page.evaluate(() => localStorage.removeItem('server'));

    await page.reload();
    const banner = page.locator('[data-signed-out-banner]');
    await banner.waitFor();
    assert.equal(await banner.getAttribute('role'), 'alert');
    assert.match(await banner.textContent(), /You are signed out\. Sign in again to keep your account up to date\./);
    await screenshot(page, 'frame-signed-out-narrow');
    await banner.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Sign in to your shop' }).waitFor();
    assert.equal(await page.evaluate(() => location.hash), '#/sign-in');
    assert.equal(await page.title(), 'Home | Demo Kirana Store');
    assert.equal(await page.getByRole('button', { name: 'Not now' }).count(), 1);
    await screenshot(page, 'sign-in-inside-frame-narrow');

    // A reset asked of another address: the open shop's token never goes there.
    const seen = [];
    const other = http.createServer((req, res) => {
      if (req.method === 'POST') seen.push({ path: req.url, auth: req.headers.authorization ?? null });
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Content-Type': 'application/json' });
      res.end(req.method === 'OPTIONS' ? '' : '{"message":"Sent elsewhere."}');
    }).listen(0, '127.0.0.1');
    await once(other, 'listening');
    await page.getByRole('button', { name: 'Forgot password' }).click();
    await page.getByLabel('Email').fill('demo@shop.test');
    await page.getByLabel('Web address').fill(`http://127.0.0.1:${other.address().port}`);
    await page.getByRole('button', { name: 'Send link' }).click();
    await page.locator('.note-ok', { hasText: 'Sent elsewhere.' }).waitFor();
    await new Promise((r) => other.close(r));
    assert.deepEqual(seen, [{ path: '/api/v1/auth/forgot', auth: null }]);

    await page.getByRole('button', { name: 'Not now' }).click();
    // Home is shown again, and the banner with it.
    await page.getByRole('heading', { name: 'Home', exact: true, level: 1 }).waitFor();
    assert.equal(await banner.count(), 1);

    // Signing in again to the same shop keeps it open and clears the banner.
    await banner.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Web address').fill(server.url);
    await page.getByLabel('Password').fill(server.demo.password);
    await page.locator('form').getByRole('button', { name: 'Sign in' }).click();
    await page.waitForFunction(() => location.hash === '#/home');
    await banner.waitFor({ state: 'detached' });
    assert.equal(JSON.parse(await stored(page, 'session')).business, business);
    assert.notEqual(await storedToken(signedIn), token);
  });
});
