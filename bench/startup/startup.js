// Start-up and memory of the real window beside Chromium's app mode on the
// same interface build, in one run. No WebDriver in the timed starts: each
// program is started directly, and the page's own console line for its first
// painted frame (ui/main.js) carries the wall-clock time, compared with the
// moment just before the program was started. The host writes console lines
// out with TILLVANE_CONSOLE set; Chromium with --enable-logging=stderr.
//
//   cold: a fresh data folder / profile; warm: the second start of it.
//   memory: a signed-in shop of 20,000 products and 50,000 bills (the shop
//   file for the host, its IndexedDB twin for Chromium), 5 s after the shop
//   shows, resident and proportional, per process and in all; and again 5 s
//   after 20 searches typed on New sale (the typing needs WebDriver and the
//   DevTools protocol, whose own costs are then inside both figures).
//
// Needs DISPLAY and a session bus with a keyring (scripts/bench.sh starts
// them). BENCH_RUNS sets the number of starts of each kind (10).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { startDevserver } from '../../devserver/start.js';
import { Session, hostBinary, startDriver } from '../../e2e/webdriver.js';
import { timedDriver } from '../driver.js';
import { goal, median, percentile } from '../goal.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runs = Number(process.env.BENCH_RUNS || 10);
const memoryRuns = Number(process.env.BENCH_MEMORY_RUNS || 3);
const settleMs = 5000;
const PRODUCTS = 20000;
const BILLS = 50000;
const dist = path.join(root, 'build', 'dist');
const chromiumBinary = process.env.CHROMIUM || '/usr/bin/chromium';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now();
const tempDir = (tag) => fs.mkdtempSync(path.join(os.tmpdir(), `tillvane-bench-${tag}-`));

// ---- processes -------------------------------------------------------------

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function tree(pid) {
  const all = [pid];
  const procs = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number);
  for (let i = 0; i < all.length; i++) for (const p of procs) if (parentOf(p) === all[i]) all.push(p);
  return all;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0] !== 'Z';
  } catch {
    return false;
  }
};

function kib(pid, file, field) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// What a process is: the host's processes by name, Chromium's by --type.
function role(pid) {
  try {
    // Chromium rewrites its command line as one text with spaces.
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
    const type = args.find((a) => a.startsWith('--type='))?.slice(7);
    if (type) return type === 'utility' ? `utility ${args.find((a) => a.startsWith('--utility-sub-type='))?.split('.').pop() ?? ''}`.trim() : type;
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

function memoryOf(pid) {
  const processes = tree(pid).map((p) => ({
    role: role(p),
    rss: kib(p, 'status', 'VmRSS'),
    pss: kib(p, 'smaps_rollup', 'Pss'),
  }));
  return {
    processes,
    rss: processes.reduce((s, p) => s + p.rss, 0),
    pss: processes.reduce((s, p) => s + p.pss, 0),
  };
}

// Starts one program and reads the page's frame lines from its output.
function launch(kind, dataDir, url, extra = []) {
  const env = { ...process.env };
  let command;
  let args;
  if (kind === 'host') {
    command = hostBinary;
    args = [];
    env.XDG_DATA_HOME = dataDir;
    env.TILLVANE_CONSOLE = '1';
  } else {
    command = chromiumBinary;
    args = [
      `--app=${url}/`,
      `--user-data-dir=${dataDir}`,
      '--window-size=1280,800',
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-crash-reporter',
      '--password-store=basic',
      '--enable-logging=stderr',
      '--v=0',
    ];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    args.push(...extra);
  }
  const frames = {};
  let navigation;
  const waiters = [];
  const read = (chunk) => {
    for (const m of String(chunk).matchAll(/tillvane frame (\S+) (\d+(?:\.\d+)?) (\d+(?:\.\d+)?)/g)) {
      frames[m[1]] ??= Number(m[2]);
      navigation ??= Number(m[3]);
      for (const w of waiters.splice(0)) w();
    }
  };
  const started = now();
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', read);
  child.stderr.on('data', read);
  return {
    pid: child.pid,
    started,
    // The time from the start to the named frame, in ms.
    async frame(name, timeout = 60000) {
      const end = Date.now() + timeout;
      while (frames[name] === undefined) {
        if (Date.now() > end || child.exitCode !== null) {
          throw new Error(`${kind}: no "${name}" frame (seen: ${Object.keys(frames).join(', ') || 'none'})`);
        }
        await Promise.race([new Promise((r) => waiters.push(r)), sleep(200)]);
      }
      return frames[name] - started;
    },
    // The time from the start to the page's navigation, in ms.
    navigation: () => navigation - started,
    // Ends the program and every process it started, and waits for them.
    async stop() {
      const all = tree(child.pid);
      try {
        process.kill(child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      for (let i = 0; i < 100 && all.some(alive); i++) await sleep(100);
      for (const p of all.filter(alive)) {
        try {
          process.kill(p, 'SIGKILL');
        } catch {
          // gone meanwhile
        }
      }
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
}

// ---- the signed-in shop ----------------------------------------------------

let seed = 17;
function next(n) {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) % n;
}
const brands = ['Aashirvaad', 'Tata', 'Fortune', 'Amul', 'Britannia', 'Parle', 'Haldiram', 'Dabur', 'Everest', 'MDH'];
const goods = ['Atta', 'Basmati Rice', 'Toor Dal', 'Sugar', 'Salt', 'Milk', 'Ghee', 'Biscuits', 'Tea', 'Turmeric', 'Soap'];
const sizes = ['100 g', '500 g', '1 kg', '5 kg', '500 ml', '1 l', 'Pack of 6'];
const pick = (list) => list[next(list.length)];

function products() {
  return Array.from({ length: PRODUCTS }, (_, i) => ({
    uuid: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
    name: `${pick(brands)} ${pick(goods)} ${pick(sizes)} ${i}`,
    code: `P${i}`,
    barcode: `890${String(next(1e9)).padStart(10, '0')}`,
    category: pick(['Grocery', 'Dairy', 'Snacks', 'Home']),
    unit: 'pcs',
    purchase_price: '40.00',
    selling_price: '45.00',
    stock: '100.000',
    track_stock: true,
    min_stock: null,
    gst_rate: '5.00',
    hsn_code: null,
    image_url: null,
    version: 1,
    deleted: false,
  }));
}

function bills() {
  const start = Date.UTC(2025, 0, 1);
  return Array.from({ length: BILLS }, (_, i) => {
    const day = new Date(start + Math.floor(i / 150) * 86400000).toISOString().slice(0, 10);
    return {
      uuid: `10000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      number: `B1-${i + 1}`,
      sale_date: day,
      customer_uuid: null,
      items: Array.from({ length: 3 }, (_, j) => ({
        product_uuid: `00000000-0000-4000-8000-${String((i * 3 + j) % PRODUCTS).padStart(12, '0')}`,
        name: `Item ${j}`,
        quantity: '1.000',
        rate: '45.00000',
        gst_rate: '5.00',
        total: '47.25',
      })),
      grand_total: '141.75',
      paid_amount: '141.75',
      status: 'completed',
      version: 1,
    };
  });
}

async function register(server) {
  const mobile = `97${String(process.pid % 10000).padStart(4, '0')}${String(next(10000)).padStart(4, '0')}`;
  const password = 'bench-pass-1';
  const { status, body } = await server.api('auth/register', {
    body: { login: mobile, password, business_name: 'Bench Stores', owner_name: 'Bench', mobile, email: '', device_name: 'bench' },
  });
  if (status !== 201) throw new Error(`register answered ${status}`);
  return { ...body, login: mobile, password };
}

// The host's data folder: signed in once through the window (WebDriver, not
// timed), then the records written into its shop file.
async function prepareHost(server, account) {
  const dir = tempDir('host-shop');
  const driver = await startDriver({ env: { XDG_DATA_HOME: dir } });
  try {
    const session = await Session.create(driver);
    await session.setTimeouts({ script: 30000 });
    const set = await session.evaluate(
      `localStorage.setItem('session', JSON.stringify({ business: a[0], token: null, server: a[1] }));
       await window.__TILLVANE__.invoke('token_set', { token: a[2] });
       location.reload();
       return true;`,
      [account.business.uuid, server.url, account.token],
    );
    if (!set.resolved) throw new Error(`host sign-in: ${set.rejected}`);
    await session.waitFor("return document.title.startsWith('Home |')", { timeout: 30000 });
    await session.delete();
  } finally {
    await driver.stop();
  }
  const d = timedDriver(dir);
  try {
    await d.call('db_open', { business: account.business.uuid });
    const write = async (coll, list, dateField) => {
      for (let at = 0; at < list.length; at += 5000) {
        const ops = list.slice(at, at + 5000).map((v) => ({
          coll, key: v.uuid, value: JSON.stringify(v), date: dateField ? v[dateField] : null,
        }));
        await d.call('db_batch', { ops });
      }
    };
    await write('products', products());
    await write('sales', bills(), 'sale_date');
  } finally {
    await d.end();
  }
  return dir;
}

function chromiumArgs() {
  const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--password-store=basic'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

// Chromium's profile: signed in on the server's page, then the same records
// written into the shop's IndexedDB twin.
async function prepareChromium(server, account) {
  const dir = tempDir('chromium-shop');
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: chromiumBinary,
    headless: false,
    args: chromiumArgs(),
    viewport: null,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`${server.url}/`);
    await page.waitForURL(`${server.url}/login`);
    await page.locator('[name=login]').fill(account.login);
    await page.locator('[name=password]').fill(account.password);
    await page.locator('[name=password]').press('Enter');
    await page.waitForFunction(() => document.title.startsWith('Home |'), null, { timeout: 30000 });
    // The server's cookies last for the browser session only; kept for a
    // day, they sign the later starts in as a remembered browser would.
    const expires = Math.floor(Date.now() / 1000) + 86400;
    await context.addCookies((await context.cookies()).map((c) => ({ ...c, expires })));
    const all = { products: products(), sales: bills() };
    for (const [coll, list] of Object.entries(all)) {
      for (let at = 0; at < list.length; at += 5000) {
        await page.evaluate(
          ({ business, coll, list }) =>
            new Promise((resolve, reject) => {
              const opening = indexedDB.open(`shop-${business}`);
              opening.onerror = () => reject(opening.error);
              opening.onsuccess = () => {
                const db = opening.result;
                const tx = db.transaction(coll, 'readwrite');
                const store = tx.objectStore(coll);
                for (const v of list) store.put({ value: v, date: v.sale_date ?? null }, v.uuid);
                tx.oncomplete = () => (db.close(), resolve());
                tx.onabort = () => reject(tx.error);
              };
            }),
          { business: account.business.uuid, coll, list: list.slice(at, at + 5000) },
        );
      }
    }
  } finally {
    await context.close();
  }
  return dir;
}

// ---- 20 searches typed on New sale ------------------------------------------

const QUERIES = ['atta', 'basmati', 'toor dal', 'sugar 1 kg', 'milk', 'ghee', 'biscuits', 'tea 500', 'turmeric', 'soap',
  'amul', 'tata salt', 'parle', 'dabur', 'mdh', 'fortune', 'P1234', '8901', 'haldiram', 'everest'];

// Page script: opens New sale and types each query into the first row's
// product box one key at a time, as input events the screen answers; resolves
// with the number of suggestion lists that came up.
const typeSearches = `
  location.hash = '#/sale';
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  let box;
  for (let i = 0; i < 200 && !(box = document.querySelector('[data-cell="0:name"]')); i++) await wait(50);
  if (!box) throw new Error('New sale shows no product box');
  let shown = 0;
  for (const query of a[0]) {
    box.focus();
    for (let n = 1; n <= query.length; n++) {
      box.value = query.slice(0, n);
      box.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
    await wait(100);
    if (document.querySelector('[role="listbox"], [role="option"]')) shown += 1;
    box.value = '';
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }
  return shown;`;

// The window under WebDriver (the only way to type into it here): its own
// processes are measured, not the driver's.
async function hostSearchMemory(dir) {
  const driver = await startDriver({ env: { XDG_DATA_HOME: dir } });
  try {
    const session = await Session.create(driver);
    await session.setTimeouts({ script: 120000 });
    await session.waitFor("return document.title.startsWith('Home |')", { timeout: 60000 });
    const typed = await session.evaluate(typeSearches, [QUERIES]);
    if (typed.rejected) throw new Error(`typing in the window: ${typed.rejected}`);
    await sleep(settleMs);
    const host = tree(driver.pid).find((p) => p !== driver.pid && role(p) === 'tillvane');
    const m = memoryOf(host);
    await session.delete();
    return { ...m, shown: typed.resolved };
  } finally {
    await driver.stop();
  }
}

// Chromium in app mode, typed into over the DevTools protocol.
async function chromiumSearchMemory(dir, url) {
  const p = launch('chromium', dir, url, ['--remote-debugging-port=0']);
  try {
    await p.frame('ready');
    let port;
    for (let i = 0; i < 100 && !port; i++) {
      try {
        port = fs.readFileSync(path.join(dir, 'DevToolsActivePort'), 'utf8').split('\n')[0];
      } catch {
        await sleep(100);
      }
    }
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    try {
      const page = browser.contexts()[0].pages().find((pg) => pg.url().startsWith(url));
      const shown = await page.evaluate(`(async (a) => { ${typeSearches} })(${JSON.stringify([QUERIES])})`);
      await sleep(settleMs);
      return { ...memoryOf(p.pid), shown };
    } finally {
      await browser.close().catch(() => {});
    }
  } finally {
    await p.stop();
  }
}

// ---- the runs --------------------------------------------------------------

const stats = (xs) => ({ median: median(xs), p95: percentile(xs, 95), min: Math.min(...xs), max: Math.max(...xs) });
const ms = (s) => `median ${s.median.toFixed(0)} ms, p95 ${s.p95.toFixed(0)} ms (min ${s.min.toFixed(0)}, max ${s.max.toFixed(0)})`;
const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;

async function coldAndWarm(kind, url) {
  const starts = [];
  const dir = tempDir(`${kind}-cold`);
  try {
    for (let i = 0; i < 2; i++) {
      const p = launch(kind, dir, url);
      try {
        starts.push({ frame: await p.frame('first'), navigation: p.navigation() });
      } finally {
        await p.stop();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return { cold: starts[0], warm: starts[1] };
}

async function shopMemory(kind, dir, url) {
  const p = launch(kind, dir, url);
  try {
    const ready = await p.frame('ready');
    await sleep(settleMs);
    return { ready, ...memoryOf(p.pid) };
  } finally {
    await p.stop();
  }
}

function printMemory(label, samples) {
  // The sample whose proportional total is the median one, shown whole.
  const sorted = [...samples].sort((a, b) => a.pss - b.pss);
  const m = sorted[Math.floor((sorted.length - 1) / 2)];
  console.log(`startup: ${label}: resident ${mib(m.rss)}, proportional ${mib(m.pss)} in ${m.processes.length} processes (median of ${samples.length})`);
  const byRole = new Map();
  for (const p of m.processes) {
    const r = byRole.get(p.role) ?? { n: 0, rss: 0, pss: 0 };
    byRole.set(p.role, { n: r.n + 1, rss: r.rss + p.rss, pss: r.pss + p.pss });
  }
  for (const [name, r] of byRole) console.log(`startup:     ${r.n > 1 ? `${r.n}× ` : ''}${name}: resident ${mib(r.rss)}, proportional ${mib(r.pss)}`);
  return m;
}

async function main() {
  if (!process.env.DISPLAY) throw new Error('needs DISPLAY and a session bus (scripts/bench.sh starts them)');
  if (!fs.existsSync(path.join(dist, 'index.html'))) throw new Error(`the interface is not built: ${dist}`);
  const server = await startDevserver({ args: ['--dist', dist] });
  const made = [];
  try {
    // Interleaved, so that a busy moment of the machine falls on both.
    const host = { cold: [], warm: [] };
    const browser = { cold: [], warm: [] };
    for (let i = 0; i < runs; i++) {
      for (const [kind, into] of [['host', host], ['chromium', browser]]) {
        const r = await coldAndWarm(kind, server.url);
        into.cold.push(r.cold);
        into.warm.push(r.warm);
      }
    }
    console.log(`startup: from the program's start to the page's first painted frame, ${runs} starts each (no WebDriver)`);
    const frames = (list) => stats(list.map((s) => s.frame));
    const before = (list) => median(list.map((s) => s.navigation)).toFixed(0);
    for (const when of ['cold', 'warm']) {
      const h = frames(host[when]);
      const c = frames(browser[when]);
      console.log(`startup: ${when}: window ${ms(h)} | Chromium app mode ${ms(c)} | ratio ${(h.median / c.median).toFixed(2)}`);
      console.log(`startup: ${when}: of which before the page's navigation began, median: window ${before(host[when])} ms, Chromium ${before(browser[when])} ms`);
    }
    const coldRatio = frames(host.cold).median / frames(browser.cold).median;
    if (process.env.BENCH_STARTUP_ONLY) return;

    // The signed-in shop.
    const account = await register(server);
    const hostDir = await prepareHost(server, account);
    made.push(hostDir);
    const chromiumDir = await prepareChromium(server, account);
    made.push(chromiumDir);
    const hostMemory = [];
    const chromiumMemory = [];
    for (let i = 0; i < memoryRuns; i++) {
      hostMemory.push(await shopMemory('host', hostDir, server.url));
      chromiumMemory.push(await shopMemory('chromium', chromiumDir, server.url));
    }
    const hr = stats(hostMemory.map((m) => m.ready));
    const cr = stats(chromiumMemory.map((m) => m.ready));
    console.log(`startup: signed in, ${PRODUCTS.toLocaleString('en')} products and ${BILLS.toLocaleString('en')} bills stored: start to the shop's first frame: window ${ms(hr)} | Chromium ${ms(cr)} | ratio ${(hr.median / cr.median).toFixed(2)}`);
    const h = printMemory(`window, ${settleMs / 1000} s after the shop shows`, hostMemory);
    const c = printMemory(`Chromium app mode, ${settleMs / 1000} s after the shop shows`, chromiumMemory);
    console.log(`startup: memory ratio window / Chromium: resident ${(h.rss / c.rss).toFixed(2)}, proportional ${(h.pss / c.pss).toFixed(2)}`);

    // After 20 searches typed on New sale, driven by WebDriver and by the
    // DevTools protocol: both carry their automation, so these two figures
    // compare with each other and not with the ones above.
    const hs = await hostSearchMemory(hostDir);
    const cs = await chromiumSearchMemory(chromiumDir, server.url);
    console.log(`startup: after 20 searches typed on New sale (${hs.shown} and ${cs.shown} of 20 showed suggestions), under automation, 5 s later:`);
    printMemory('window', [hs]);
    printMemory('Chromium app mode', [cs]);
    console.log(`startup: memory ratio window / Chromium after the searches: resident ${(hs.rss / cs.rss).toFixed(2)}, proportional ${(hs.pss / cs.pss).toFixed(2)}`);

    goal('startup: cold start to first frame, window / Chromium app mode', coldRatio, 0.8, { unit: '×' });
    goal('startup: cold start to first frame, window / Chromium app mode (aim)', coldRatio, 0.5, { unit: '×' });
    goal('startup: proportional memory of the signed-in shop, window / Chromium app mode', h.pss / c.pss, 0.5, { unit: '×' });
  } finally {
    await server.stop();
    for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`startup: ${e.stack ?? e.message}`);
  process.exit(1);
});
