// The Sync and Settings screens in the real window under Xvfb: "Restore from
// a file" through the GTK open dialog (answered with xdotool, as there is no
// window manager to do it), which reloads the window on the restored file,
// and the update check against the plain-http account server.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { Session, startDriver } from './webdriver.js';
import { focusWindow, hasXdotool, visibleWindows, waitForNewWindow, waitGone, xdotool } from './xdotool.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/with-services.sh starts them)'
  : !hasXdotool ? 'needs xdotool (scripts/deps.sh installs it)' : false;

describe('sync and settings in the real window', { skip: needs }, () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-sync-host-'));
  const dataHome = path.join(tmp, 'data');
  let server;
  let driver;
  let session;
  let business;

  const press = (label) => session.execute(
    `const within = document.querySelector('dialog[open]') ?? document;
     const b = [...within.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
     if (!b) return false;
     setTimeout(() => b.click(), 0);
     return true;`,
    [label],
  );
  const go = (hash) => session.execute('location.hash = arguments[0]; return null;', [hash]);

  before(async () => {
    server = await startDevserver();
    ({ business } = await server.signIn());
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 30000 });
    await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 20000 });
    const fill = `
      for (const [text, value] of a[0]) {
        const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === text);
        const box = document.getElementById(label.htmlFor);
        box.focus();
        box.value = value;
        box.dispatchEvent(new Event('input', { bubbles: true }));
      }
      document.querySelector('form button[type=submit]').click();`;
    await session.evaluate(fill, [[['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]]);
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 30000 });
  });

  after(async () => {
    await session?.delete();
    await driver?.stop();
    await server?.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  test('"Restore from a file" opens the GTK dialog; the chosen copy is checked, restored, and the window reloads', async () => {
    await go('#/sync');
    await session.waitFor("return document.querySelector('[data-copies]') !== null", { timeout: 15000 });
    assert.equal(await press('Back up now'), true);
    await session.waitFor("return [...document.querySelectorAll('[data-copy]')].some((r) => r.textContent.includes('Made by you'))", { timeout: 15000 });
    const copies = (await session.evaluate("return await window.__TILLVANE__.invoke('db_backups', { business: a[0] })", [business.uuid])).resolved;
    const manual = copies.find((c) => c.kind === 'manual');
    const chosen = path.join(tmp, 'chosen-copy.db');
    fs.copyFileSync(manual.path, chosen);

    const known = new Set(visibleWindows());
    assert.equal(await press('Restore from a file'), true);
    const dialog = await waitForNewWindow(known);
    // The location box, its text replaced by the file's path; the first
    // Return may only take the box's completion, so a few more follow. A
    // dialog still being set up may miss keys: then all of it again.
    for (let tries = 0; visibleWindows().includes(dialog); tries += 1) {
      if (tries === 4) throw new Error('the open dialog did not take the path');
      await focusWindow(dialog);
      xdotool('key', '--clearmodifiers', 'ctrl+l');
      xdotool('key', '--clearmodifiers', 'ctrl+a');
      xdotool('type', '--delay', '20', chosen);
      for (let enter = 0; enter < 3 && visibleWindows().includes(dialog); enter += 1) {
        xdotool('key', '--clearmodifiers', 'Return');
        await waitGone(dialog, 2000).catch(() => {});
      }
    }

    await session.waitFor("return document.querySelector('dialog[open]')?.textContent.includes('The data on this computer is replaced by this copy.')", { timeout: 15000 });
    const text = await session.evaluate("return document.querySelector('dialog[open]').textContent");
    assert.match(text.resolved, /It holds \d+ bills, \d+ products, \d+ customers and \d+ records that were waiting to upload\./);
    await session.execute('window.beforeRestore = true; return null;');
    assert.equal(await press('Restore'), true);
    await session.waitFor("return window.beforeRestore === undefined && document.title.endsWith('Demo Kirana Store')", { timeout: 30000 });
    await go('#/sync');
    await session.waitFor("return [...document.querySelectorAll('[data-copy]')].some((r) => r.textContent.includes('Before restore'))", { timeout: 15000 });
  });

  test('"Check for an update" against the http account server shows the updater\'s refusal', async () => {
    await go('#/settings');
    await session.waitFor("return [...document.querySelectorAll('[role=tab]')].some((t) => t.textContent.trim() === 'App')", { timeout: 15000 });
    await session.execute("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === 'App').click(); return null;");
    await session.waitFor("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Check for an update')", { timeout: 15000 });
    assert.equal(await press('Check for an update'), true);
    await session.waitFor("return document.querySelector('[data-update-text]')?.textContent.trim() !== ''", { timeout: 30000 });
    const shown = await session.evaluate("return document.querySelector('[data-update-text]').textContent.trim()");
    assert.equal(shown.resolved, 'The configured updater endpoint must use a secure protocol like `https`.');
  });
});
