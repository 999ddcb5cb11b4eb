// The scanner test screen in the real window under Xvfb: a burst of key
// presses sent through WebKitWebDriver, as a keyboard-wedge scanner types,
// reaches the result card and the facts.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { Session, outputDir, startDriver } from './webdriver.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)' : false;

const fill = (label, value) => `
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === ${JSON.stringify(label)});
  if (!label) return false;
  const box = document.getElementById(label.htmlFor);
  box.focus();
  box.value = ${JSON.stringify(value)};
  box.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;

// One key press per character, then Enter, with no pause between them.
const burst = (code) => [{
  type: 'key',
  id: 'scanner',
  actions: [...code, '\uE007'].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]),
}];

describe('the scanner screen in the real window', { skip: needs }, () => {
  let server;
  let driver;
  let session;
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-scanner-host-'));

  before(async () => {
    server = await startDevserver();
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 20000 });
  });

  after(async () => {
    await session?.delete();
    await driver?.stop();
    await server?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  test('a burst of WebDriver key presses is a scan: the card shows the product, the facts the scanner', async () => {
    await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 15000 });
    for (const [label, value] of [['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]) {
      assert.deepEqual(await session.evaluate(fill(label, value)), { resolved: true }, label);
    }
    await session.evaluate("document.querySelector('form button[type=submit]').click();");
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 20000 });
    const { business } = await server.signIn();
    const known = Object.values((await server.shop(business.uuid)).products).find((p) => p.barcode && !p.deleted);
    // The device has the product once its first download is in.
    await session.waitFor("return /^All saved, /.test(document.querySelector('[data-status-box] span')?.textContent ?? '')", { timeout: 20000 });

    await session.evaluate("location.hash = '#/scanner';");
    await session.waitFor("return document.querySelector('[data-fact=scanner]')?.textContent.trim() === 'Not detected yet'");
    await session.evaluate('document.activeElement?.blur();');
    await session.actions(burst(known.barcode));
    const shown = await session.waitFor(`
      const card = document.querySelector('[data-scan-card]');
      if (!card?.textContent.includes('Scan worked')) return false;
      return {
        code: card.querySelector('[data-scan-code]').textContent.trim(),
        text: card.querySelector('[data-scan-text]')?.textContent.trim() ?? '',
        scanner: document.querySelector('[data-fact=scanner]').textContent.trim(),
        ends: document.querySelector('[data-fact=ends]').textContent.trim(),
      };`);
    assert.deepEqual(shown, { code: known.barcode, text: shown.text, scanner: 'Detected', ends: 'Enter' });
    assert.ok(shown.text.startsWith(known.name), shown.text);
    await session.screenshot(path.join(outputDir, 'frame', 'host-scanner.png'));
  });
});
