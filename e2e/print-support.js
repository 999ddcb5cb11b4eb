// Shared pieces of the printing tests and the printing benchmark: the page
// that bundles the printing modules (e2e/print-page), the private CUPS
// queues' captured jobs, and P4 bitmaps of raster receipts to look at.
import fs from 'node:fs';
import path from 'node:path';
import { build } from 'vite';
import { root, serveFolder, tempDir } from './frame-support.js';

export const printShots = path.join(root, 'test-output', 'print');

// Builds e2e/print-page once and serves it on 127.0.0.1.
export async function servePrintPage() {
  const out = tempDir('print-page');
  await build({
    configFile: false,
    root: path.join(root, 'e2e', 'print-page'),
    base: './',
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true },
  });
  const site = await serveFolder(out);
  return {
    url: site.url,
    async close() {
      await site.close();
      fs.rmSync(out, { recursive: true, force: true });
    },
  };
}

export async function openPrintPage(context, url) {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(`${url}/index.html`);
  await page.waitForFunction(() => Boolean(window.printing));
  await page.evaluate(() => document.fonts.ready);
  return page;
}

// The raster picture inside an ESC/POS job: its width in bytes, its rows and
// the bit rows, with the bands' headers checked on the way.
export function rasterOf(bytes) {
  const data = Buffer.from(bytes);
  if (data[0] !== 27 || data[1] !== 64 || data[2] !== 29 || data[3] !== 118) throw new Error('not a raster job');
  const rows = [];
  let at = 2;
  let perRow = 0;
  while (data[at] === 29 && data[at + 1] === 118) {
    const header = [...data.subarray(at, at + 8)];
    if (header[2] !== 48 || header[3] !== 0) throw new Error(`unexpected band header ${header}`);
    perRow = header[4] + 256 * header[5];
    const count = header[6] + 256 * header[7];
    at += 8;
    for (let y = 0; y < count; y += 1, at += perRow) rows.push(data.subarray(at, at + perRow));
  }
  const tail = [...data.subarray(at)];
  return { perRow, height: rows.length, rows, tail };
}

// Whether dot x of a bit row is black.
export const dot = (row, x) => (row[x >> 3] & (0x80 >> (x & 7))) !== 0;

// Writes the picture as a P4 bitmap (the same bit rows) to look at.
export function savePbm(name, bytes) {
  const { perRow, rows } = rasterOf(bytes);
  fs.mkdirSync(printShots, { recursive: true });
  const file = path.join(printShots, `${name}.pbm`);
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P4\n${perRow * 8} ${rows.length}\n`), ...rows]));
  return file;
}

// The captured job of the private CUPS whose title is `title`, once its
// title file (written last) is there.
export async function capturedJob(title, { timeout = 30000 } = {}) {
  const folder = process.env.TILLVANE_CAPTURE_DIR;
  if (!folder) throw new Error('TILLVANE_CAPTURE_DIR is not set: run under scripts/with-services.sh');
  const until = Date.now() + timeout;
  for (;;) {
    const jobs = capturedJobs().filter((job) => job.title === title);
    if (jobs.length > 0) return jobs[0];
    if (Date.now() > until) throw new Error(`no job titled ${title} reached the queue`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Every finished job of the private CUPS: id, queue, title and bytes.
export function capturedJobs() {
  const folder = process.env.TILLVANE_CAPTURE_DIR;
  return fs
    .readdirSync(folder)
    .filter((name) => /^job-\d+\.title$/.test(name))
    .map((name) => {
      const id = Number(name.slice(4, -6));
      const read = (ext) => fs.readFileSync(path.join(folder, `job-${id}.${ext}`));
      return { id, title: read('title').toString(), queue: read('queue').toString(), data: read('data') };
    })
    .sort((a, b) => a.id - b.id);
}
