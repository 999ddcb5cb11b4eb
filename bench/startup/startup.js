// Start-up of the real window: from process start to the page's first
// render, and the resident memory of the host and its web processes a few
// seconds later. Needs DISPLAY and a session bus (scripts/bench.sh starts them).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { Session, startDriver } from '../../e2e/webdriver.js';

const runs = Number(process.env.BENCH_RUNS || 5);
const settleMs = 3000;

function children(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

function kib(pid, file, field) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/${file}`, 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function name(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const toRender = [];
const firstPaint = [];
const memory = [];
for (let i = 0; i < runs; i++) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-bench-'));
  const driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
  const t0 = performance.now();
  const session = await Session.create(driver);
  await session.waitFor(
    "return document.querySelector('#app')?.innerText.trim().length > 0 && await new Promise((r) => requestAnimationFrame(() => r(true)))",
    { interval: 5 },
  );
  toRender.push(performance.now() - t0);
  const paint = await session.evaluate(
    "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint'); return p ? p.startTime : null;",
  );
  if (paint.resolved !== null) firstPaint.push(paint.resolved);
  await new Promise((r) => setTimeout(r, settleMs));
  const host = tree(driver.pid).filter((p) => p !== driver.pid);
  const rss = host.reduce((sum, p) => sum + kib(p, 'status', 'VmRSS'), 0);
  // Proportional set size shares the libraries the three processes map.
  const pss = host.reduce((sum, p) => sum + kib(p, 'smaps_rollup', 'Pss'), 0);
  memory.push({ rss, pss, processes: host.map(name) });
  await session.delete();
  await driver.stop();
  fs.rmSync(dataHome, { recursive: true, force: true });
}

console.log(`start-up of the window (${runs} runs)`);
console.log(`  process start to first render, median: ${median(toRender).toFixed(0)} ms (min ${Math.min(...toRender).toFixed(0)}, max ${Math.max(...toRender).toFixed(0)})`);
if (firstPaint.length) console.log(`  navigation to first contentful paint, median: ${median(firstPaint).toFixed(0)} ms`);
const mib = (k) => (k / 1024).toFixed(1);
console.log(`  memory ${settleMs / 1000} s after start, median: resident ${mib(median(memory.map((m) => m.rss)))} MiB, ` +
  `proportional ${mib(median(memory.map((m) => m.pss)))} MiB, in ${memory[0].processes.join(', ')}`);
