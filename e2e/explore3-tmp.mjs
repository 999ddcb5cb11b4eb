import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Session, startDriver } from './webdriver.js';
import { startXvfb } from './xvfb.js';
const x = await startXvfb(1366, 768);
const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'h6-explore-'));
const env = { XDG_DATA_HOME: dataHome, DISPLAY: x.display, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', XLANG1: process.argv[2], XLANG2: process.argv[3] ?? '' };
if (!process.argv[3]) delete env.XLANG2;
const driver = await startDriver({ env });
const session = await Session.create(driver);
await session.setTimeouts({ script: 20000 });
const run = async (b) => { const a = await session.evaluate(b); if (a.rejected) throw new Error(a.rejected); return a.resolved; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 15000 });
  await run(`document.body.insertAdjacentHTML('afterbegin', '<div id=t style="position:fixed;top:0;left:0;z-index:99;background:#fff;padding:8px"><input type=date id=a><input type=date id=b value=2027-01-03><input type=number id=n value=1234.5 step=any></div>'); return null;`);
  await sleep(500);
  console.log(await run('return { lang: navigator.language, langs: navigator.languages, intl: Intl.DateTimeFormat().resolvedOptions().locale, nums: (1234.5).toLocaleString() }'));
  await session.screenshot(`/tmp/h6/pl-1.png`);
  if (process.argv[3]) {
    await sleep(9000);
    console.log(await run('return { lang: navigator.language, langs: navigator.languages }'));
    await session.screenshot(`/tmp/h6/pl-2.png`);
    await run(`document.querySelector('#t').insertAdjacentHTML('beforeend', '<input type=date id=c value=2027-01-03>'); return null;`);
    await sleep(500);
    await session.screenshot(`/tmp/h6/pl-3.png`);
  }
} finally {
  await session.delete(); await driver.stop(); await x.stop();
}
