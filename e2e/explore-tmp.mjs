import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDevserver } from '../devserver/start.js';
import { Session, startDriver } from './webdriver.js';
import { startXvfb } from './xvfb.js';

const lang = process.argv[2] || 'C.UTF-8';
const x = await startXvfb(1366, 768);
const server = await startDevserver();
const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'h6-explore-'));
const driver = await startDriver({ env: { XDG_DATA_HOME: dataHome, DISPLAY: x.display, LANG: lang, LC_ALL: lang } });
const session = await Session.create(driver);
await session.setTimeouts({ script: 20000 });
const run = async (b) => { const a = await session.evaluate(b); if (a.rejected) throw new Error(a.rejected); return a.resolved; };
try {
  console.log('rect', await session.windowRect());
  console.log(await run('return { w: innerWidth, h: innerHeight, sw: screen.width, sh: screen.height, lang: navigator.language, langs: navigator.languages }'));
  await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 15000 });
  const fill = (label, value) => `
      const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === ${JSON.stringify(label)});
      const box = label && document.getElementById(label.htmlFor);
      if (!box) return false;
      box.value = ${JSON.stringify(value)};
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return true;`;
  for (const [label, value] of [['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]) await run(fill(label, value));
  await run("document.querySelector('form button[type=submit]').click();");
  await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 20000 });
  for (const r of ['bills', 'reports', 'stock', 'settings']) {
    await run(`location.hash = '#/${r}';`);
    await session.waitFor(`return document.querySelector('h1')?.textContent.trim().length > 0 && location.hash === '#/${r}'`);
    await new Promise((res) => setTimeout(res, 1500));
    await session.screenshot(`/tmp/h6/host-${r}-${lang}.png`);
  }
  await run("location.hash = '#/bills';");
  await session.waitFor("return Boolean(document.querySelector('#bills-from'))");
  await run("document.querySelector('#bills-from').focus();");
  await session.actions([{ type: 'key', id: 'k', actions: [...'03012027'].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }]);
  console.log('typed', await run("return document.querySelector('#bills-from').value"));
  await session.screenshot(`/tmp/h6/host-bills-typed-${lang}.png`);
} finally {
  await session.delete(); await driver.stop(); await server.stop(); await x.stop();
}
