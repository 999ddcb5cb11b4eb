// The bill list loaded offline over 20,000 bills on the device, as the Bills
// screen loads it (read every device bill, match the filter, sort newest
// first, cut the first page), beside the bare localSales('0000', '9999')
// read of the same bills; the goal is that the list's own work adds under
// a quarter to the read: on the shop file through the command driver and
// on IndexedDB in Debian's Chromium. Two filters: none (the list as it
// opens) and a customer's name.
//
//   node bench/bills/bills.js     (BENCH_RUNS sets the runs per case)

import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium } from '../../e2e/frame-support.js';
import { openNativeStore } from '../../ui/core/store.js';
import { startDriver } from '../../ui/core/testing/driver.js';
import { emptyFilter } from '../../ui/screens/bills/billlist.js';
import { goal } from '../goal.js';
import { benchList, fillStore, format, makeSales } from './run.js';

const runs = Number(process.env.BENCH_RUNS || 15);
const filters = [['no filter', emptyFilter()], ['search "ravi"', { ...emptyFilter(), q: 'ravi' }]];

function report(store, results) {
  results.forEach((r, i) => {
    const [label] = filters[i];
    console.log(format(`bill list, ${label}, ${store}`, r));
    goal(`bill list's own work over the bare read, ${label}, ${store}`, r.work.median / r.bare.median, 0.25, { unit: '×' });
  });
}

const driver = startDriver();
try {
  const native = await openNativeStore(crypto.randomUUID(), driver.invoke);
  await fillStore(native, makeSales());
  const results = [];
  for (const [, filter] of filters) results.push(await benchList(native, filter, { runs }));
  report('shop file', results);
} finally {
  await driver.stop();
}

const here = path.dirname(fileURLToPath(import.meta.url));
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-bench-bills-'));
await build({
  root: here,
  configFile: false,
  logLevel: 'warn',
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: path.join(here, 'page.html') } },
});
const server = http.createServer((req, res) => {
  const wanted = new URL(req.url, 'http://x').pathname;
  const file = path.resolve(out, wanted === '/' ? 'page.html' : wanted.slice(1));
  if (!file.startsWith(out + path.sep) || !fs.existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': file.endsWith('.js') ? 'text/javascript' : 'text/html' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => typeof window.benchBills === 'function');
  report('IndexedDB in Chromium', await page.evaluate(([f, n]) => window.benchBills(f, n), [filters.map(([, f]) => f), runs]));
} finally {
  await browser.close();
  server.close();
  fs.rmSync(out, { recursive: true, force: true });
}
