// The real executable under Xvfb, driven through WebKitWebDriver: window,
// packed start page, security policy, bridge and single instance.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { Session, hostBinary, outputDir, startDriver } from './webdriver.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)' : false;

describe('the host window', { skip: needs }, () => {
  let driver;
  let session;
  let server;
  let serverUrl;
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-window-'));

  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
      res.end('local');
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    serverUrl = `http://127.0.0.1:${server.address().port}/`;
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 15000 });
    // The interface has mounted once #app holds its first screen.
    await session.waitFor("return document.querySelector('#app')?.innerText.trim().length > 0");
  });

  after(async () => {
    await session?.delete();
    await driver?.stop();
    server?.close();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  test('opens one window titled Tillvane on the packed start page', async () => {
    assert.equal(await session.title(), 'Tillvane');
    assert.equal(await session.url(), 'tillvane://app/index.html');
    const rect = await session.windowRect();
    assert.ok(rect.width >= 360 && rect.height >= 520, JSON.stringify(rect));
    const page = await session.evaluate(`return {
      lang: document.documentElement.lang,
      noscript: document.querySelector('noscript')?.textContent,
      viewport: document.querySelector('meta[name=viewport]')?.content,
      font: getComputedStyle(document.body.firstElementChild).fontFamily,
      secure: window.isSecureContext,
      uuid: typeof crypto.randomUUID === 'function',
      locks: typeof navigator.locks?.request === 'function',
      channel: typeof BroadcastChannel === 'function',
    }`);
    assert.deepEqual(page.resolved, {
      lang: 'en',
      noscript: 'Please turn on JavaScript to use billing.',
      viewport: 'width=device-width, initial-scale=1, viewport-fit=cover',
      font: page.resolved.font,
      secure: true,
      uuid: true,
      locks: true,
      channel: true,
    });
    assert.match(page.resolved.font, /IBM Plex Sans/);
    await session.screenshot(path.join(outputDir, 'host-window', 'start-page.png'));
  });

  test('serves the start page with the security policy and unknown paths with the start page', async () => {
    const r = await session.evaluate(`
      const page = await fetch(location.href);
      const other = await fetch('/no/such/page?x=1');
      const css = [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href)[0];
      const js = document.querySelector('script[type=module]').src;
      const jsType = (await fetch(js)).headers.get('content-type');
      return { csp: page.headers.get('content-security-policy'), otherIsStart: (await other.text()).includes('id="app"'),
               jsType, cssType: css ? (await fetch(css)).headers.get('content-type') : null };`);
    assert.equal(r.resolved.csp,
      "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* http://127.0.0.1:*; " +
      "img-src 'self' data: blob: https: http://localhost:* http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; " +
      "font-src 'self' data:; media-src 'self' blob:; object-src 'none'; base-uri 'self'");
    assert.equal(r.resolved.otherIsStart, true);
    assert.equal(r.resolved.jsType, 'text/javascript');
    assert.equal(r.resolved.cssType, 'text/css');
  });

  test('the policy refuses plain HTTP away from this computer and admits 127.0.0.1', async () => {
    // A name under .invalid never resolves, so nothing leaves the machine even
    // if the policy were missing; the violation event tells a policy refusal apart.
    const r = await session.evaluate(`
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
      let far;
      try { await fetch('http://tillvane-test.invalid/x'); far = 'fetched'; } catch (e) { far = 'refused'; }
      // The violation is reported by an event of its own, a moment later.
      for (let i = 0; i < 250 && violations.length === 0; i += 1) await new Promise((r) => setTimeout(r, 20));
      const near = await (await fetch(${JSON.stringify(serverUrl)})).text();
      return { far, near, violations };`);
    assert.equal(r.resolved.far, 'refused');
    assert.equal(r.resolved.near, 'local');
    assert.ok(r.resolved.violations.some((u) => u.includes('tillvane-test.invalid')), JSON.stringify(r.resolved));
  });

  test('the bridge answers with the host texts and ignores calls without the key', async () => {
    const unknown = await session.evaluate("return await window.__TILLVANE__.invoke('db_Open', {})");
    assert.deepEqual(unknown, { rejected: 'Command db_Open not found' });
    const acl = await session.evaluate("return await window.__TILLVANE__.invoke('plugin:dialog|open', {})");
    assert.deepEqual(acl, { rejected: 'Command plugin:dialog|open not allowed by ACL' });
    const args = await session.evaluate("return await window.__TILLVANE__.invoke('db_range', {coll: 'sales', from: 5, to: 'x'})");
    assert.deepEqual(args, {
      rejected: 'invalid args `from` for command `db_range`: invalid type: integer `5`, expected a string',
    });
    const keyless = await session.evaluate(`
      const handler = window.webkit.messageHandlers.tillvane;
      const calls = [
        handler.postMessage(JSON.stringify({ cmd: 'db_get', args: {} })),
        handler.postMessage(JSON.stringify({ key: 'guess', cmd: 'db_get', args: {} })),
        handler.postMessage({ cmd: 'db_get' }),
      ].map((p) => p.then(() => 'answered', () => 'answered'));
      const timeout = new Promise((r) => setTimeout(() => r('no answer'), 1500));
      return Promise.all(calls.map((c) => Promise.race([c, timeout])));`);
    assert.deepEqual(keyless, { resolved: ['no answer', 'no answer', 'no answer'] });
  });

  test('the page cannot be navigated away from its own origin', async () => {
    await session.evaluate(`location.href = ${JSON.stringify(serverUrl)}; return null;`);
    await new Promise((r) => setTimeout(r, 800));
    assert.equal(await session.url(), 'tillvane://app/index.html');
    const still = await session.evaluate("return typeof window.__TILLVANE__?.invoke");
    assert.deepEqual(still, { resolved: 'function' });
  });

  test('a second start hands over to the running window and ends with 0', async () => {
    const child = spawn(hostBinary, ['--some', 'argument'], {
      env: { ...process.env, XDG_DATA_HOME: dataHome },
      stdio: 'ignore',
    });
    const [code] = await Promise.race([
      once(child, 'exit'),
      new Promise((_, reject) => setTimeout(() => reject(new Error('second start did not end')), 15000)),
    ]);
    assert.equal(code, 0);
    // The first window is still there and still answers.
    assert.equal(await session.title(), 'Tillvane');
    const again = await session.evaluate("return await window.__TILLVANE__.invoke('nope', {}).catch((e) => e)");
    assert.deepEqual(again, { resolved: 'Command nope not found' });
  });
});
