import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDevserver } from '../devserver/start.js';
import { Session, startDriver } from './webdriver.js';
import { startXvfb } from './xvfb.js';

const lang = process.argv[2] || 'C.UTF-8';
const tz = process.argv[3] || '';
const x = await startXvfb(1366, 768);
const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'h6-explore-'));
const env = { XDG_DATA_HOME: dataHome, DISPLAY: x.display, LANG: lang, LC_ALL: lang, ...(process.env.XLANGUAGE ? { LANGUAGE: process.env.XLANGUAGE } : {}) };
if (tz) env.TZ = tz;
const driver = await startDriver({ env });
const session = await Session.create(driver);
await session.setTimeouts({ script: 20000 });
const run = async (b) => { const a = await session.evaluate(b); if (a.rejected) throw new Error(a.rejected); return a.resolved; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 15000 });
  await run(`document.body.insertAdjacentHTML('afterbegin', '<div id=t style="position:fixed;top:0;left:0;z-index:99;background:#fff;padding:8px">' +
   ['en','en-US','en-GB','en-IN','en-CA','en-NL','nl-NL','sv-SE','en-ZA','de-DE', 'ja-JP'].map((l,i) => '<label>'+l+' <input type=date id=d'+i+' lang='+l+'></label><br>').join('') + '</div>'); return null;`);
  await sleep(500);
  await session.screenshot(`/tmp/h6/langs-${lang}-${tz}.png`);
  console.log(await run('return { now: new Date().toString(), lang: navigator.language }'));
  for (const id of ['d0', 'd2', 'd4', 'd5']) {
    await run(`document.querySelector('#${id}').focus();`);
    for (const c of '03012027') {
      await session.actions([{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }] }]);
      await sleep(50);
    }
    console.log(id, 'typed', await run(`return document.querySelector('#${id}').value`));
  }
  // burst
  await run(`document.querySelector('#d6').focus();`);
  await session.actions([{ type: 'key', id: 'k', actions: [...'03012027'].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }]);
  console.log('d6 burst', await run(`return document.querySelector('#d6').value`));
  await session.screenshot(`/tmp/h6/langs-typed-${lang}-${tz}.png`);
} finally {
  await session.delete(); await driver.stop(); await x.stop();
}
