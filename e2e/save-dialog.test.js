// The desktop commands in the real window under Xvfb: the native save dialog
// (answered with xdotool, as there is no window manager to do it) and the
// desktop's handler for web links.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { Session, startDriver } from './webdriver.js';
import { focusWindow, hasXdotool, keysUntilGone, visibleWindows, waitForNewWindow, waitGone, xdotool } from './xdotool.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)'
  : !hasXdotool ? 'needs xdotool (scripts/deps.sh installs it)' : false;

describe('desktop commands in the host window', { skip: needs }, () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-desktop-'));
  const dataHome = path.join(tmp, 'data');
  const configHome = path.join(tmp, 'config');
  const linkLog = path.join(tmp, 'links.log');
  let driver;
  let session;

  before(async () => {
    // A stand-in browser, the default for web links in this session's folders.
    fs.mkdirSync(path.join(dataHome, 'applications'), { recursive: true });
    fs.mkdirSync(configHome, { recursive: true });
    const handler = path.join(tmp, 'browser.sh');
    fs.writeFileSync(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${linkLog}'\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(dataHome, 'applications', 'tillvane-test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${handler} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
    fs.writeFileSync(path.join(configHome, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/http=tillvane-test-browser.desktop\n' +
      'x-scheme-handler/https=tillvane-test-browser.desktop\n');

    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 20000 });
    await session.waitFor("return typeof window.__TILLVANE__?.invoke === 'function'");
  });

  after(async () => {
    await session?.delete();
    await driver?.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  });

  // Starts save_file without waiting; its answer lands in window.__saved.
  async function startSaving(name, base64) {
    const before = new Set(visibleWindows());
    await session.execute(
      `window.__saved = window.__TILLVANE__.invoke('save_file', arguments[0])
         .then((v) => ({ value: v }), (e) => ({ error: String(e) }));
       return null;`,
      [{ name, base64 }]);
    const dialog = await waitForNewWindow(before);
    await focusWindow(dialog);
    return dialog;
  }

  test('other commands answer while the dialog is open, and Escape answers false', async () => {
    const dialog = await startSaving('bill.pdf', 'aGk=');
    const listed = await session.evaluate("return await window.__TILLVANE__.invoke('printers')");
    if (process.env.CUPS_SERVER) assert.ok(Array.isArray(listed.resolved), JSON.stringify(listed));
    else assert.ok('resolved' in listed || 'rejected' in listed);
    assert.ok(visibleWindows().includes(dialog), 'the dialog closed too early');

    await keysUntilGone(dialog, ['Escape']);
    assert.deepEqual(await session.evaluate('return await window.__saved'), { resolved: { value: false } });
  });

  test('the dialog proposes the cleaned name and the file is written where the user chose', async () => {
    const folder = path.join(tmp, 'saved');
    fs.mkdirSync(folder);
    // "AP8KYmlsbA==" is 00 FF 0A "bill"
    const dialog = await startSaving('bill/7: final?.pdf', 'AP8KYmlsbA==');
    // Keep the proposed name and put the folder in front of it.
    xdotool('key', '--clearmodifiers', 'Home');
    xdotool('type', '--delay', '15', `${folder}/`);
    xdotool('key', '--clearmodifiers', 'Return');
    await waitGone(dialog);
    assert.deepEqual(await session.evaluate('return await window.__saved'), { resolved: { value: true } });
    assert.deepEqual(fs.readdirSync(folder), ['bill-7- final-.pdf']);
    assert.deepEqual(fs.readFileSync(path.join(folder, 'bill-7- final-.pdf')),
      Buffer.from([0x00, 0xff, 0x0a, ...Buffer.from('bill')]));
  });

  test('a web link reaches the default browser as one argument, never through a shell', async () => {
    const marker = path.join(tmp, 'p');
    const url = `HTTPS://Tillvane-Test.invalid/$(touch\${IFS}${marker})`;
    const r = await session.evaluate('return await window.__TILLVANE__.invoke("open_url", { url: a[0] })', [url]);
    assert.deepEqual(r, { resolved: null });
    const end = Date.now() + 10000;
    while (!fs.existsSync(linkLog) && Date.now() < end) await sleep(100);
    assert.equal(fs.readFileSync(linkLog, 'utf8'), `https://tillvane-test.invalid/$(touch\${IFS}${marker})\n`);
    assert.equal(fs.existsSync(marker), false, 'a shell ran the link');

    const refused = await session.evaluate('return await window.__TILLVANE__.invoke("open_url", { url: "mailto:shop@example.com" })');
    assert.deepEqual(refused, { rejected: 'Only web links can be opened.' });
  });
});
