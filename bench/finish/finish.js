// Finishing a 20-line sale offline, from the draft to the committed batch
// (sale, entry, offline count, provisional movements, stock): on the native
// store through the command driver (a real shop file), on IndexedDB in
// Debian's Chromium (the browser build's store, on disk), and on
// fake-indexeddb in Node (in memory: the interface's own cost without a
// disk). Prints the median and the 95th percentile of each.
//
//   node bench/finish/finish.js     (BENCH_RUNS sets the number of bills;
//                                    TILLVANE_COMMANDS_BIN names another driver)

import 'fake-indexeddb/auto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { openBrowserStore, openNativeStore } from '../../ui/core/store.js';
import { startDriver } from '../../ui/core/testing/driver.js';
import { goal } from '../goal.js';
import { benchFinish, format } from './run.js';
import { servePage } from '../page.js';

const runs = Number(process.env.BENCH_RUNS || 200);

const driver = startDriver();
try {
  const native = await openNativeStore(crypto.randomUUID(), driver.invoke);
  const result = await benchFinish(native, { runs });
  console.log(format('finish offline, native store', result));
  goal('finish: a 20-line sale offline on the shop file, p95', result.p95, 20, { unit: ' ms' });
} finally {
  await driver.stop();
}

// The page run: bench/finish/page.html built with its modules, served on
// the loopback address, and timed inside the page.
const here = path.dirname(fileURLToPath(import.meta.url));
const served = await servePage(here);
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
try {
  const page = await browser.newPage();
  await page.goto(served.url);
  await page.waitForFunction(() => typeof window.benchFinish === 'function');
  const result = await page.evaluate((n) => window.benchFinish(n), runs);
  console.log(format('finish offline, IndexedDB in Chromium', result));
} finally {
  await browser.close();
  served.close();
}

const memory = await openBrowserStore(crypto.randomUUID());
console.log(format('finish offline, fake-indexeddb in Node', await benchFinish(memory, { runs })));
await memory.close();
