// Closing the real window while a command still runs: the process ends at
// once with code 0, and the shop file it was writing is left as SQLite's
// transaction rules leave it, holding all of the batch or none of it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { Session, hostBinary, root, startDriver } from './webdriver.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)' : false;

const business = '0b6f2a52-8c1e-4d7a-9f3b-5e2c7d1a4b90';
const puts = 200000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The window-free command driver on the same data folder.
function commands(dataHome, lines) {
  const out = execFileSync(path.join(root, 'build', 'tillvane-commands'), {
    input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n',
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    maxBuffer: 64 * 1024 * 1024,
  });
  return out.toString().trim().split('\n').map((l) => JSON.parse(l));
}

describe('closing the window', { skip: needs }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-close-'));
  const dataHome = path.join(dir, 'data');
  const status = path.join(dir, 'status');
  // The driver starts this wrapper, which writes down how the host ended.
  const wrapper = path.join(dir, 'host.sh');
  fs.writeFileSync(wrapper, `#!/bin/sh\n'${hostBinary}' "$@"\necho $? > '${status}'\n`, { mode: 0o755 });
  let driver;

  after(async () => {
    await driver?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('during a long write batch ends the process at once, and the shop file stays whole', async () => {
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    const session = await Session.create(driver, { binary: wrapper });
    await session.setTimeouts({ script: 20000 });
    await session.waitFor("return document.querySelector('#app')?.innerText.trim().length > 0");
    const opened = await session.evaluate(`return await window.__TILLVANE__.invoke('db_open', { business: ${JSON.stringify(business)} })`);
    assert.deepEqual(opened, { resolved: null });

    const started = await session.evaluate(`
      localStorage.setItem('kept-across-close', 'yes');
      const ops = [];
      for (let i = 0; i < ${puts}; i++) ops.push({ coll: 'sales', key: 'k' + i, date: '2026-12-26', value: '{}' });
      window.__TILLVANE__.invoke('db_batch', { ops }).then(() => {}, () => {});
      // Handed to the host before the window is asked to close.
      await new Promise((r) => setTimeout(r, 50));
      return ops.length;`);
    assert.deepEqual(started, { resolved: puts });

    await session.closeWindow();
    const closed = Date.now();
    while (!fs.existsSync(status) && Date.now() - closed < 10000) await sleep(20);
    const ended = Date.now() - closed;
    assert.ok(fs.existsSync(status), 'the host did not end');
    // 0, not a signal: no crash and no core.
    assert.equal(fs.readFileSync(status, 'utf8').trim(), '0');
    assert.ok(ended < 2000, `the host took ${ended} ms to end`);
    await driver.stop();
    driver = null;

    // The file opens without being taken for damaged, and holds all of the
    // batch or none of it.
    const [open, all] = commands(dataHome, [
      { cmd: 'db_open', args: { business } },
      { cmd: 'db_all', args: { coll: 'sales' } },
    ]);
    assert.deepEqual(open, { ok: null });
    assert.ok(all.ok.length === 0 || all.ok.length === puts, `${all.ok.length} of ${puts} records`);
    const shops = fs.readdirSync(path.join(dataHome, 'com.tillvane.desktop', 'shops'));
    assert.deepEqual(shops.filter((n) => n.includes('damaged')), []);

    // What the page kept in its web storage was saved on the way out.
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    const again = await Session.create(driver);
    await again.setTimeouts({ script: 20000 });
    await again.waitFor("return document.querySelector('#app')?.innerText.trim().length > 0");
    assert.deepEqual(await again.evaluate("return localStorage.getItem('kept-across-close')"), { resolved: 'yes' });
    await again.delete();
  });
});
