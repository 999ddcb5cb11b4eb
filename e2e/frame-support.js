// Shared pieces of the frame and sign-in browser tests: the interface build,
// Debian's Chromium, the account server, and a page bridge that forwards
// every host command to the real command driver.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { once } from 'node:events';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const shots = path.join(root, 'test-output', 'frame');

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tillvane-${prefix}-`));
}

// The browser build of the interface, made once per test file.
export function buildInterface() {
  const out = tempDir('frame-ui');
  const run = () => execFileSync('npx', ['vite', 'build', '--config', 'ui/vite.config.js', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: root,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  try {
    run();
  } catch {
    run(); // two builds at once can trip over Vite's shared cache; once more alone
  }
  return out;
}

export async function launchChromium() {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args });
}

// The development account server on a free loopback port, in test mode.
export async function startAccountServer(options = {}) {
  const { startServer } = await import('../devserver/start.js');
  return startServer({ test: true, ...options });
}

// Serves a folder on 127.0.0.1 (unknown paths answer index.html).
export async function serveFolder(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    const wanted = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = path.join(folder, wanted);
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(folder, 'index.html');
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// Makes the page believe it runs inside the desktop host: window.__TILLVANE__
// exists before the interface loads, and each call goes to `invoke` (the
// command driver), rejecting with the host's plain message text.
export async function useDriverBridge(context, invoke, calls = []) {
  await context.exposeFunction('__tillvaneHost', async (name, args) => {
    calls.push({ name, args });
    try {
      return { ok: await invoke(name, args) };
    } catch (error) {
      return { error: typeof error === 'string' ? error : String(error?.message ?? error) };
    }
  });
  await context.addInitScript(() => {
    window.__TILLVANE__ = {
      async invoke(name, args) {
        const answer = await window.__tillvaneHost(name, args ?? {});
        if (Object.hasOwn(answer, 'error')) throw answer.error;
        return answer.ok;
      },
    };
  });
}

export async function screenshot(page, name) {
  fs.mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, `${name}.png`) });
}

// One desktop computer: its own shop files (a command driver with its own
// data folder) and its own web storage. `remembered` is the server address
// kept from an earlier sign-in, if any. `wrap` may put its own steps around
// every host command; `contextOptions` go to the browser context;
// `driverEnv` to the command driver.
export async function desktopDevice(browser, siteUrl, { viewport, remembered, wrap, contextOptions, driverEnv } = {}) {
  const { startDriver } = await import('../ui/core/testing/driver.js');
  const driver = startDriver({ env: driverEnv });
  const context = await browser.newContext({ viewport, ...contextOptions });
  const calls = [];
  await useDriverBridge(context, wrap ? wrap(driver.invoke) : driver.invoke, calls);
  const page = await context.newPage();
  if (process.env.FRAME_DEBUG) {
    page.on('console', (m) => console.error('page:', m.text()));
    page.on('pageerror', (e) => console.error('page error:', e.message));
  }
  await page.goto(`${siteUrl}/`);
  if (remembered) {
    await page.evaluate((address) => localStorage.setItem('server', address), remembered);
    await page.reload();
  }
  await page.getByRole('heading', { name: 'Sign in to your shop' }).waitFor();
  return {
    page,
    calls,
    driver,
    context,
    async close() {
      await context.close();
      await driver.stop();
    },
  };
}

// Signs a device in through its sign-in screen and waits for the frame.
export async function signInThroughScreen(page, server) {
  await page.getByLabel('Mobile number or email').fill(server.demo.login);
  await page.getByLabel('Password').fill(server.demo.password);
  const address = page.getByLabel('Web address');
  if (await address.count()) await address.fill(server.url);
  await page.locator('form').getByRole('button', { name: 'Sign in' }).click();
  await page.waitForFunction(() => document.title.endsWith(' | Demo Kirana Store'));
  await firstSync(page);
}

// Waits until the shop's first sync has ended and stored its time, so that
// the catalogue, customers and bills of the account are on the device: the
// frame shows before they are, and a busy machine takes its time over them.
// (Polled from here: page.waitForFunction takes the promise an async check
// gives for a truthy answer, so it would never wait.)
export async function firstSync(page) {
  const stored = () => page.evaluate(async () => {
    const { business } = JSON.parse(localStorage.getItem('session') ?? '{}');
    if (!business) return false;
    if (window.__TILLVANE__) return (await window.__TILLVANE__.invoke('db_get', { coll: 'meta', key: 'last_sync' })) != null;
    // Never opened here before the interface has made it: that would make it
    // without its stores.
    if (!(await indexedDB.databases()).some((d) => d.name === `shop-${business}`)) return false;
    return new Promise((resolve) => {
      const open = indexedDB.open(`shop-${business}`);
      open.onerror = () => resolve(false);
      open.onsuccess = () => {
        const db = open.result;
        if (!db.objectStoreNames.contains('meta')) {
          db.close();
          resolve(false);
          return;
        }
        const read = db.transaction('meta').objectStore('meta').get('last_sync');
        read.onsuccess = () => {
          db.close();
          resolve(read.result != null);
        };
        read.onerror = () => {
          db.close();
          resolve(false);
        };
      };
    });
  }).catch(() => false); // a page between two loads answers nothing
  for (const end = Date.now() + 60000; !(await stored());) {
    if (Date.now() > end) throw new Error('waited in vain for the first sync to be stored');
    await new Promise((resolve) => { setTimeout(resolve, 200); });
  }
}

// The device's bearer token, wherever the session keeps it: inside the host
// in the host's token store, else in the stored session.
export async function storedToken(device) {
  const session = JSON.parse(await device.page.evaluate(() => localStorage.getItem('session')));
  return session?.token ?? (await device.driver.invoke('token_get', {}).catch(() => null));
}

// Polls `check` every 100 ms until it gives a truthy value, which it answers;
// after 30 s it fails naming `what`.
export async function until(check, what) {
  for (let i = 0; i < 300; i += 1) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
  throw new Error(`waited in vain for ${what}`);
}

// Shows a route the way a link does, and resolves once the app has handled
// the hash change and drawn a frame: location.hash changes at once, while the
// route, the title and the page follow only after the "hashchange" event.
export function goTo(page, fragment) {
  return page.evaluate((f) => new Promise((resolve) => {
    const drawn = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
    if (location.hash === (f === '#' ? '' : f)) {
      drawn();
      return;
    }
    window.addEventListener('hashchange', drawn, { once: true });
    location.hash = f;
  }), fragment);
}

// A keyboard-wedge scanner's burst, typed where the focus is: each character's
// key-down and, unless a listener prevents it, the character put into the
// focused text box as typing puts it; then the end key (none: the scanner
// sends nothing after the code), whose Enter submits the box's form unless
// prevented. Sent in one go inside the page, so that the keys come as close
// together as a scanner's on a machine of any speed or load; it resolves a
// task later, once the page has done what the keys made it do (a burst that
// ends by silence is taken only after the scanner's pause).
export function wedgeScan(page, code, end = 'Enter') {
  return page.evaluate(async ([text, last]) => {
    const press = (key) => {
      const target = document.activeElement ?? document.body;
      const down = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, composed: true });
      const typed = target.dispatchEvent(down);
      if (typed && key.length === 1) document.execCommand('insertText', false, key);
      if (typed && key === 'Enter' && target.form && target.tagName === 'INPUT') target.form.requestSubmit();
      target.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, composed: true }));
    };
    // Between two keys the page's reactions to the first (microtasks, as the
    // interface's updates are) run, as they do between real key events; no
    // timer can, within one task, so a scanner's pause is never taken early.
    const settle = async () => {
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    };
    for (const key of text) {
      press(key);
      await settle();
    }
    if (last) press(last);
    const at = Date.now();
    await new Promise((resolve) => { setTimeout(resolve, 0); });
    return at;
  }, [code, end]);
}

// Text typed where the focus is with its keys as close together as a page
// can have them, whatever the machine's load; answers the page's clock
// (Date.now) at the last key.
export const typeAtOnce = (page, text) => wedgeScan(page, text, null);

// From now on the page counts its web requests that are not yet done with:
// one is done a task after its answer's body was read (or after it failed),
// so that whatever the interface does with the answer has been done.
// `requestsSettled` then waits until none is open: a check that an answer
// was dropped need not guess how long the page takes to drop it.
export function watchRequests(page) {
  return page.evaluate(() => {
    if (window.openRequests !== undefined) return;
    window.openRequests = 0;
    const done = () => setTimeout(() => { window.openRequests -= 1; }, 0);
    const fetched = window.fetch;
    window.fetch = function watchedFetch(...args) {
      window.openRequests += 1;
      return fetched.apply(this, args).then(
        (response) => {
          if (!response.body) {
            done();
            return response;
          }
          let read = false;
          for (const name of ['text', 'json', 'blob', 'arrayBuffer']) {
            const body = response[name].bind(response);
            response[name] = (...more) => {
              const reading = body(...more);
              if (!read) {
                read = true;
                reading.then(done, done);
              }
              return reading;
            };
          }
          return response;
        },
        (error) => {
          done();
          throw error;
        },
      );
    };
  });
}

export async function requestsSettled(page, timeout = 30000) {
  await page.waitForFunction(() => window.openRequests === 0, null, { timeout });
}

// Waits for the window title that a route gives; the failure names the title
// that was there instead.
export async function titleIs(page, expected, timeout = 30000) {
  try {
    await page.waitForFunction((t) => document.title === t, expected, { timeout });
  } catch {
    throw new Error(`the title stayed ${JSON.stringify(await page.title())}, not ${JSON.stringify(expected)}`);
  }
}

// The browser build sends the shop keeper to the account server's own
// sign-in page; the demo shop's details bring the page back to Home.
export async function signInOnWebPage(page, server) {
  await page.goto(`${server.url}/`);
  await page.waitForURL(`${server.url}/login`);
  await page.locator('[name=login]').fill(server.demo.login);
  await page.locator('[name=password]').fill(server.demo.password);
  await page.locator('[name=password]').press('Enter');
  await page.waitForFunction(() => document.title === 'Home | Demo Kirana Store');
  await firstSync(page);
}
