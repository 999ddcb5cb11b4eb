// The real host under Xvfb, driven through WebKitWebDriver: a first start
// signs in to the account server and reaches the frame; after a restart of
// the application the shop opens at once, still signed in.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { Session, outputDir, startDriver } from './webdriver.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)' : false;

const shots = path.join(outputDir, 'frame');

// Types into the control of a labelled field as a person would, so that the
// page's own input handling sees it.
const fill = (label, value) => `
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === ${JSON.stringify(label)});
  if (!label) return false;
  const box = document.getElementById(label.htmlFor);
  box.focus();
  box.value = ${JSON.stringify(value)};
  box.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;

describe('signing in in the real window', { skip: needs }, () => {
  let server;
  let driver;
  let session;
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-sign-in-host-'));

  async function openWindow() {
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 20000 });
  }

  async function closeWindow() {
    await session?.delete();
    await driver?.stop();
    session = null;
    driver = null;
  }

  before(async () => {
    server = await startDevserver();
  });

  after(async () => {
    await closeWindow();
    await server?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  test('signs in to the account server, reaches the frame, and is still signed in after a restart', async () => {
    await openWindow();
    await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 15000 });
    assert.equal(await session.title(), 'Tillvane');
    for (const [label, value] of [
      ['Mobile number or email', server.demo.login],
      ['Password', server.demo.password],
      ['Web address', server.url],
    ]) {
      assert.deepEqual(await session.evaluate(fill(label, value)), { resolved: true }, label);
    }
    await session.screenshot(path.join(shots, 'host-sign-in.png'));
    await session.evaluate("document.querySelector('form button[type=submit]').click();");
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 20000 });
    const page = await session.evaluate(`return {
      hash: location.hash,
      nav: document.querySelectorAll('nav[aria-label=Main]').length,
      server: localStorage.getItem('server'),
      login: localStorage.getItem('login'),
    }`);
    assert.deepEqual(page.resolved, { hash: '#/home', nav: 2, server: server.url, login: server.demo.login });
    await session.waitFor("return /^All saved, /.test(document.querySelector('[data-status-box] span')?.textContent ?? '')", { timeout: 20000 });
    await session.screenshot(path.join(shots, 'host-frame.png'));
    await closeWindow();

    const before = (await server.requests()).filter((r) => r.path.endsWith('/auth/login')).length;
    await openWindow();
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 20000 });
    const again = await session.evaluate(`return {
      signIn: document.querySelectorAll('form').length,
      signedOut: document.querySelectorAll('[data-signed-out-banner]').length,
    }`);
    assert.deepEqual(again.resolved, { signIn: 0, signedOut: 0 });
    // Opened from the stored session: the account server was not asked to sign in again.
    assert.equal((await server.requests()).filter((r) => r.path.endsWith('/auth/login')).length, before);
    await session.waitFor("return document.querySelector('[data-status-box] strong')?.textContent === 'Online'");
    await session.screenshot(path.join(shots, 'host-frame-after-restart.png'));
  });
});
