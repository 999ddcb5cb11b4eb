// A copy of a shop of 100,000 records: db_backup through the command driver
// (VACUUM INTO, rename, listing and pruning) beside a plain file copy of the
// same shop file. Prints each median and the ratio.
//
//   node bench/backup/backup.js      (TILLVANE_COMMANDS names another driver)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { timedDriver } from '../driver.js';

const runs = Number(process.env.BENCH_RUNS || 5);
const records = 100000;
const shop = '0b6f2a52-8c1e-4d7a-9f3b-5e2c7d1a4b90';


const colls = ['sales', 'products', 'customers', 'movements'];
const value = (i) =>
  JSON.stringify({ uuid: `u-${i}`, total: `${i}.50`, items: [{ name: 'Tea 250 g', qty: '2', price: '45.00' }] });


const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-bench-backup-'));
  try {
    // Fill the shop, then close it so that its log is folded into the file.
    const fill = timedDriver(dir);
    await fill.call('db_open', { business: shop });
    await fill.call('db_batch', { ops: [{ coll: 'meta', key: 'profile', value: '{}' }] });
    for (let start = 0; start < records; start += 10000) {
      const ops = Array.from({ length: 10000 }, (_, j) => {
        const i = start + j;
        return { coll: colls[i % colls.length], key: `k${i}`, value: value(i), date: '2024-07-01' };
      });
      await fill.call('db_batch', { ops });
    }
    await fill.end();

    const d = timedDriver(dir);
    await d.call('db_open', { business: shop });
    const copyMs = [];
    let size = 0;
    for (let r = 0; r < runs; r++) {
      const { ms, value: entry } = await d.call('db_backup', { business: shop, kind: 'manual' });
      copyMs.push(ms);
      size = entry.size;
    }
    await d.end();

    const file = path.join(dir, 'com.tillvane.desktop', 'shops', `${shop}.db`);
    const plainMs = [];
    for (let r = 0; r < runs; r++) {
      const target = path.join(dir, `plain-${r}.db`);
      const started = process.hrtime.bigint();
      fs.copyFileSync(file, target);
      plainMs.push(Number(process.hrtime.bigint() - started) / 1e6);
    }

    const mib = (n) => (n / 1048576).toFixed(1);
    console.log(`backup: medians of ${runs} runs; shop file ${mib(fs.statSync(file).size)} MiB, copy ${mib(size)} MiB`);
    console.log(
      `backup: copy of ${records.toLocaleString('en')} records: db_backup ${median(copyMs).toFixed(1)} ms, plain file copy ${median(plainMs).toFixed(1)} ms, ratio ${(median(copyMs) / median(plainMs)).toFixed(2)}`,
    );
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`backup: ${e.message}`);
  process.exit(1);
});
