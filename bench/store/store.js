// Record commands against the shop file: a db_batch of 10,000 puts, a db_all
// and a db_range of 50,000 records through the command driver, beside the same work
// done by the sqlite3 shell on a file with the same schema and pragmas (one
// transaction for the writes). Prints each figure and the ratio.
//
//   node bench/store/store.js      (TILLVANE_COMMANDS names another driver)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { timedDriver } from '../driver.js';
import { goal } from '../goal.js';

const runs = Number(process.env.BENCH_RUNS || 5);
const shop = '0b6f2a52-8c1e-4d7a-9f3b-5e2c7d1a4b90';
const schema = `PRAGMA journal_mode = WAL;
PRAGMA synchronous = FULL;
PRAGMA application_id = 1178944834;
CREATE TABLE IF NOT EXISTS records (coll TEXT NOT NULL, key TEXT NOT NULL, date TEXT, value TEXT NOT NULL, PRIMARY KEY (coll, key)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS records_date ON records (coll, date) WHERE date IS NOT NULL;
CREATE TABLE IF NOT EXISTS info (key TEXT PRIMARY KEY, value TEXT NOT NULL);
PRAGMA user_version = 1;
`;


const value = (i) => JSON.stringify({ uuid: `u-${i}`, total: `${i}.50`, items: [{ name: 'Tea 250 g', qty: '2' }] });
const puts = (coll, prefix, n) =>
  Array.from({ length: n }, (_, i) => ({ coll, key: `${prefix}${i}`, value: value(i), date: '2024-07-01' }));


function sqliteMs(file, sql) {
  const started = process.hrtime.bigint();
  const r = spawnSync('sqlite3', [file], { input: sql, maxBuffer: 1 << 30 });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return { ms, out: r.stdout };
}

const quote = (s) => `'${s.replaceAll("'", "''")}'`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// Bills over 100 days, 500 a day; the range asks for all of them.
const billDate = (i) => new Date(Date.UTC(2024, 6, 1) + Math.floor(i / 500) * 86400000).toISOString().slice(0, 10);
const bills = (b) =>
  Array.from({ length: 10000 }, (_, j) => ({ coll: 'movements', key: `m${b}-${j}`, value: value(j), date: billDate(b * 10000 + j) }));
const FROM = '2024-07-01';
const TO = '2024-12-31';

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-bench-store-'));
  try {
    const d = timedDriver(dir);
    await d.call('db_open', { business: shop });

    const batchMs = [];
    for (let r = 0; r < runs; r++) batchMs.push((await d.call('db_batch', { ops: puts('sales', `r${r}-`, 10000) })).ms);
    for (let b = 0; b < 5; b++) await d.call('db_batch', { ops: puts('products', `b${b}-`, 10000) });
    const allMs = [];
    for (let r = 0; r < runs; r++) {
      const { ms, value: list } = await d.call('db_all', { coll: 'products' });
      if (list.length !== 50000) throw new Error(`db_all answered ${list.length} records`);
      allMs.push(ms);
    }
    for (let b = 0; b < 5; b++) await d.call('db_batch', { ops: bills(b) });
    const rangeMs = [];
    for (let r = 0; r < runs; r++) {
      const { ms, value: list } = await d.call('db_range', { coll: 'movements', from: FROM, to: TO });
      if (list.length !== 50000) throw new Error(`db_range answered ${list.length} records`);
      rangeMs.push(ms);
    }
    await d.end();

    // The same work in the sqlite3 shell; its start-up is measured and taken off.
    const file = path.join(dir, 'direct.db');
    sqliteMs(file, schema);
    const startup = median(Array.from({ length: runs }, () => sqliteMs(file, 'SELECT 1;').ms));
    const upsert = (op) =>
      `INSERT INTO records (coll, key, date, value) VALUES (${quote(op.coll)}, ${quote(op.key)}, ${quote(op.date)}, ${quote(op.value)}) ON CONFLICT (coll, key) DO UPDATE SET date = excluded.date, value = excluded.value;\n`;
    const script = (ops) => `PRAGMA synchronous = FULL;\nBEGIN;\n${ops.map(upsert).join('')}COMMIT;\n`;
    const directBatch = [];
    for (let r = 0; r < runs; r++) directBatch.push(sqliteMs(file, script(puts('sales', `r${r}-`, 10000))).ms - startup);
    for (let b = 0; b < 5; b++) sqliteMs(file, script(puts('products', `b${b}-`, 10000)));
    const directAll = [];
    for (let r = 0; r < runs; r++) {
      const { ms, out } = sqliteMs(file, "SELECT value FROM records WHERE coll = 'products';");
      if (out.toString().split('\n').length - 1 !== 50000) throw new Error('sqlite3 read the wrong count');
      directAll.push(ms - startup);
    }
    for (let b = 0; b < 5; b++) sqliteMs(file, script(bills(b)));
    const directRange = [];
    for (let r = 0; r < runs; r++) {
      const { ms, out } = sqliteMs(
        file,
        `SELECT value FROM records WHERE coll = 'movements' AND date >= '${FROM}' AND date <= '${TO}';`,
      );
      if (out.toString().split('\n').length - 1 !== 50000) throw new Error('sqlite3 read the wrong count');
      directRange.push(ms - startup);
    }

    const row = (label, ours, direct) => {
      console.log(
        `store: ${label}: driver ${median(ours).toFixed(1)} ms, sqlite3 ${median(direct).toFixed(1)} ms, ratio ${(median(ours) / median(direct)).toFixed(2)}`,
      );
      return median(ours) / median(direct);
    };
    console.log(`store: medians of ${runs} runs (sqlite3 shell start-up of ${startup.toFixed(1)} ms taken off)`);
    row('db_batch of 10,000 puts', batchMs, directBatch);
    const all = row('db_all of 50,000 records', allMs, directAll);
    const range = row('db_range of 50,000 records', rangeMs, directRange);
    goal('store: db_all of 50,000 records, driver / sqlite3 shell', all, 1.5, { unit: '×' });
    goal('store: db_range of 50,000 records, driver / sqlite3 shell', range, 1.5, { unit: '×' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`store: ${e.message}`);
  process.exit(1);
});
