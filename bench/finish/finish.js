// Finishing a 20-line sale offline, from the draft to the committed batch
// (sale, entry, offline count, provisional movements, stock), with the sync
// pass each bill starts: on the native store through the command driver (a
// real shop file holding 100,000 earlier records, so that a copy of it would
// show), on IndexedDB in Debian's Chromium (the browser build's store, on
// disk), and on fake-indexeddb in Node (in memory: the interface's own cost
// without a disk). Prints the median and the 95th percentile of each, and the
// copies of the shop file made meanwhile.
//
//   node bench/finish/finish.js     (BENCH_RUNS sets the number of bills;
//                                    TILLVANE_COMMANDS_BIN names another driver)

import 'fake-indexeddb/auto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { openBrowserStore, openNativeStore, putOp } from '../../ui/core/store.js';
import { startDriver } from '../../ui/core/testing/driver.js';
import { goal } from '../goal.js';
import { benchFinish, format } from './run.js';
import { servePage } from '../page.js';

const runs = Number(process.env.BENCH_RUNS || 200);
const HISTORY = 100000;

// A year of earlier bills: two of every five records a bill, the rest its
// stock movements.
async function fillHistory(store) {
  const CHUNK = 5000;
  for (let start = 0; start < HISTORY; start += CHUNK) {
    const ops = [];
    for (let i = start; i < start + CHUNK; i += 1) {
      const day = `2025-${String((i % 12) + 1).padStart(2, '0')}-${String((i % 28) + 1).padStart(2, '0')}`;
      const uuid = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
      if (i % 5 < 2) {
        ops.push(putOp('sales', uuid, {
          uuid, invoice_number: `INV-${i}`, sale_date: day, sold_at: `${day}T06:00:00Z`, status: 'paid',
          customer_name: 'Walk-in', total: '262.50', paid_amount: '262.50', balance: '0.00', version: 1,
          items: [
            { product_name: 'Tea 250 g', quantity: '2', rate: '45.00', gst_rate: '5.00', amount: '90.00' },
            { product_name: 'Sugar 1 kg', quantity: '3', rate: '57.50', gst_rate: '5.00', amount: '172.50' },
          ],
        }));
      } else {
        ops.push(putOp('movements', uuid, {
          uuid, product_uuid: `p-${i % 500}`, product_name: `Product ${i % 500}`, type: 'sale',
          quantity: '-2.000', moved_on: day, created_at: `${day}T06:00:00Z`,
        }));
      }
    }
    await store.batch(ops);
  }
}

const driver = startDriver();
try {
  const business = crypto.randomUUID();
  const native = await openNativeStore(business, driver.invoke);
  await fillHistory(native);
  const result = await benchFinish(native, { runs });
  console.log(format(`finish offline, native store of ${HISTORY.toLocaleString('en')} records`, result));
  const copies = (await driver.invoke('db_backups', { business })).filter((c) => c.kind === 'before-sync');
  console.log(`finish offline, native store: ${copies.length} before-sync copies of the shop file made`);
  goal('finish: a 20-line sale offline on a shop file of 100,000 records, p95', result.p95, 20, { unit: ' ms' });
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
