// The bill list loaded offline over 20,000 bills on the device, as the Bills
// screen loads it (read every device bill, match the filter, sort newest
// first, cut the first page), beside the bare localSales('0000', '9999')
// read of the same bills; the goal is that the list's own work adds under
// a quarter to the read: on the shop file through the command driver and
// on IndexedDB in Debian's Chromium. Two filters: none (the list as it
// opens) and a customer's name.
//
//   node bench/bills/bills.js     (BENCH_RUNS sets the runs per case)

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../e2e/frame-support.js';
import { openNativeStore } from '../../ui/core/store.js';
import { startDriver } from '../../ui/core/testing/driver.js';
import { emptyFilter } from '../../ui/screens/bills/billlist.js';
import { goal } from '../goal.js';
import { benchList, fillStore, format, makeSales } from './run.js';
import { servePage } from '../page.js';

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
const served = await servePage(here);
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(served.url);
  await page.waitForFunction(() => typeof window.benchBills === 'function');
  report('IndexedDB in Chromium', await page.evaluate(([f, n]) => window.benchBills(f, n), [filters.map(([, f]) => f), runs]));
} finally {
  await browser.close();
  served.close();
}
