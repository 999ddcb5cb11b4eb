// The New sale screen in the real window under Xvfb: a burst of key actions
// is taken as a scan (its beep, with no sound device, raises nothing), the
// made-up camera of WebKitGTK plays and every close ends its tracks, and a
// typed draft is still there after the host has been restarted.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { Session, outputDir, startDriver } from './webdriver.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)' : false;

const DAL = '8901234567002';

const fill = (label, value) => `
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === ${JSON.stringify(label)});
  if (!label) return false;
  const box = document.getElementById(label.htmlFor);
  box.focus();
  box.value = ${JSON.stringify(value)};
  box.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;

// Key actions for a text: each key down and up with no pause between.
const keys = (text) => [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
const ENTER = '\uE007';

describe('the New sale screen in the real window', { skip: needs }, () => {
  let server;
  let driver;
  let session;
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-sale-host-'));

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

  const rows = () => session.evaluate(`return [...document.querySelectorAll('tbody tr')].map((tr) =>
    [tr.querySelector('[data-cell$=":name"]').value, tr.querySelector('[data-cell$=":quantity"]').value])`);

  before(async () => {
    server = await startDevserver();
  });

  after(async () => {
    await closeWindow();
    await server?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  test('a key burst is a scan, the mock camera plays and stops, and the draft outlives a restart', async () => {
    await openWindow();
    await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 15000 });
    for (const [label, value] of [['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]) {
      assert.deepEqual(await session.evaluate(fill(label, value)), { resolved: true }, label);
    }
    await session.evaluate("document.querySelector('form button[type=submit]').click();");
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 20000 });
    await session.evaluate(`
      window.__errors = [];
      window.addEventListener('error', (e) => window.__errors.push(String(e.message)));
      window.addEventListener('unhandledrejection', (e) => window.__errors.push(String(e.reason)));
      location.hash = '#/sale';`);
    await session.waitFor("return document.activeElement?.id === 'sale-phone'", { timeout: 10000 });

    // The scanner: a burst of keys and Enter into the first row's name. A busy
    // machine may space the keys out beyond a scanner's pace; such a try is
    // typing by the rules, and the burst is sent again.
    let gaps = [];
    for (let attempt = 0; attempt < 5; attempt++) {
      await session.evaluate(`
        window.__times = [];
        if (!window.__record) {
          window.__record = true;
          window.addEventListener('keydown', (e) => window.__times.push(e.timeStamp), true);
        }
        const box = document.querySelector('[data-cell="0:name"]');
        box.focus();`);
      await session.actions([{ type: 'key', id: 'scanner', actions: [...keys(DAL), { type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }] }]);
      // Taken as a scan, the row gets the product; else the keys were typing.
      const scanned = await session.waitFor("return document.querySelector('[data-cell=\"0:quantity\"]').value === '1'", { timeout: 5000 })
        .catch(() => false);
      if (scanned) break;
      const seen = (await session.evaluate('return { times: window.__times }')).resolved;
      gaps = seen.times.slice(1).map((t, i) => t - seen.times[i]);
      assert.ok(gaps.length > 0 && Math.max(...gaps) > 45, `a burst with gaps ${gaps} was not taken as a scan`);
      // Typed, not scanned: start again on a new draft.
      await session.evaluate(`
        const box = document.querySelector('[data-cell="0:name"]');
        box.value = '';
        box.dispatchEvent(new Event('input', { bubbles: true }));
        location.hash = '#/home';`);
      await session.waitFor("return !document.querySelector('[data-cell]')");
      await session.evaluate("location.hash = '#/sale';");
      await session.waitFor("return document.activeElement?.id === 'sale-phone'");
    }
    assert.deepEqual((await rows()).resolved, [['Toor Dal', '1'], ['', '']]);
    assert.deepEqual((await session.evaluate('return window.__errors')).resolved, []);

    // The made-up camera: its picture plays; closing the dialog ends its tracks.
    await session.evaluate(`
      window.__tracks = [];
      const media = navigator.mediaDevices;
      const real = media.getUserMedia.bind(media);
      media.getUserMedia = async (c) => { const s = await real(c); window.__tracks.push(...s.getTracks()); return s; };
      [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Scan with camera')).click();`);
    await session.waitFor("const v = document.querySelector('dialog[open] video'); return Boolean(v && v.readyState >= 2 && v.currentTime > 0)", { timeout: 20000 });
    assert.equal((await session.evaluate("return document.querySelector('dialog[open] [role=alert]')?.textContent ?? ''")).resolved, '');
    await session.screenshot(path.join(outputDir, 'frame', 'host-sale-camera.png'));
    await session.evaluate("document.querySelector('dialog[open] button[aria-label=Close]').click();");
    await session.waitFor("return !document.querySelector('dialog[open]') && window.__tracks.length > 0 && window.__tracks.every((t) => t.readyState === 'ended')", { timeout: 10000 });

    // A phone typed, and the draft stored with it.
    await session.evaluate(fill('Customer phone (optional)', '98222'));
    await session.waitFor(`const { business } = JSON.parse(localStorage.getItem('session'));
      return JSON.parse(localStorage.getItem('draft-' + business) ?? 'null')?.phone === '98222';`);
    await closeWindow();

    await openWindow();
    await session.waitFor("return document.title.endsWith('| Demo Kirana Store')", { timeout: 20000 });
    await session.evaluate("location.hash = '#/sale';");
    await session.waitFor("return document.querySelector('[data-cell=\"0:name\"]')?.value === 'Toor Dal'", { timeout: 10000 });
    assert.deepEqual((await rows()).resolved, [['Toor Dal', '1'], ['', '']]);
    assert.equal((await session.evaluate("return document.getElementById('sale-phone').value")).resolved, '98222');
  });
});
