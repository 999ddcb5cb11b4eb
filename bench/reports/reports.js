// Reports over a year of 100,000 bills: each type for the whole year on the
// shop file through the command driver and on IndexedDB in Debian's
// Chromium, each beside the bare range read it starts with and the account
// server's own computation of the same report; the engine's own work (the
// records already in memory) must stay under a second in Node. The home
// figures (localDashboard) too.
//
//   node bench/reports/reports.js     (BENCH_RUNS sets the runs per case)

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { serverDashboard, serverReport } from '../../devserver/routes/reports.js';
import { makeFormat } from '../../ui/core/format.js';
import { launchChromium } from '../../e2e/frame-support.js';
import { reportTypes } from '../../ui/core/reports/engine.js';
import { openNativeStore } from '../../ui/core/store.js';
import { startDriver } from '../../ui/core/testing/driver.js';
import { goal, percentile } from '../goal.js';
import { BILLS, FROM, TO, benchReports, fillStore, lines, makeShop, shopOver } from './run.js';
import { servePage } from '../page.js';

const runs = Number(process.env.BENCH_RUNS || 3);
const data = makeShop();

// The account server's side: its records by uuid, as it keeps them.
const byUuid = (list) => Object.fromEntries(list.map((r) => [r.uuid, r]));
const format = makeFormat({ timezone: 'Asia/Kolkata', currency: 'INR' }, {});
const serverShop = {
  sales: byUuid(data.sales), products: byUuid(data.products), customers: byUuid(data.customers), movements: byUuid(data.movements),
  format, business: { name: 'Bench' }, today: () => format.day(),
};
for (const { type } of reportTypes) {
  const times = [];
  let rows = 0;
  for (let i = 0; i < runs + 1; i += 1) {
    const started = performance.now();
    rows = serverReport(serverShop, type, { from: FROM, to: TO, product: '', customer: '', payment_status: '', sort: '' }).rows.length;
    if (i > 0) times.push(performance.now() - started);
  }
  console.log(`report ${type}, account server's own code: ${percentile(times, 50).toFixed(0)} ms, ${rows} rows`);
}
{
  const started = performance.now();
  serverDashboard(serverShop);
  console.log(`home figures, account server's own code: ${(performance.now() - started).toFixed(0)} ms over every bill`);
}

const driver = startDriver();
try {
  const native = await openNativeStore(crypto.randomUUID(), driver.invoke);
  await fillStore(native, data);
  const shop = shopOver(native, data);
  // The same shop with its records already read: only the engine's work.
  const inMemory = shopOver(native, data);
  inMemory.localSales = async (from, to) => data.sales.filter((s) => s.sale_date >= from && s.sale_date <= to);
  inMemory.localMovements = async (from, to) => data.movements.filter((m) => m.moved_on >= from && m.moved_on <= to);
  const result = await benchReports(shop, { runs, inMemory });
  for (const line of lines(`shop file, ${BILLS} bills`, result)) console.log(line);
  const slowest = Math.max(...result.reports.map((r) => r.own.median));
  goal("slowest report's own work in Node, a year of 100,000 bills", slowest, 1000, { unit: ' ms' });
} finally {
  await driver.stop();
}

const here = path.dirname(fileURLToPath(import.meta.url));
const served = await servePage(here);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(served.url);
  await page.waitForFunction(() => typeof window.benchReports === 'function');
  const result = await page.evaluate((n) => window.benchReports(n), runs);
  for (const line of lines(`IndexedDB in Chromium, ${BILLS} bills`, result)) console.log(line);
} finally {
  await browser.close();
  served.close();
}
