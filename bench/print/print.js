// Making receipt printer bytes in Chromium (the interface's own canvas and
// fonts): receiptBytes of 100- and 300-line bills on 58 mm and 80 mm paper,
// in text mode (plain ASCII) and in raster mode (a shop name in Devanagari),
// each raster case beside a bare canvas of the same size that is only filled
// and read back. Prints the median and the 95th percentile of each.
//
//   node bench/print/print.js      (BENCH_RUNS sets the runs per case)

import { launchChromium } from '../../e2e/frame-support.js';
import { openPrintPage, servePrintPage } from '../../e2e/print-support.js';

const runs = Number(process.env.BENCH_RUNS || 20);

const site = await servePrintPage();
const browser = await launchChromium();
try {
  const context = await browser.newContext();
  const page = await openPrintPage(context, site.url);
  for (const items of [100, 300]) {
    for (const paper of ['58mm', '80mm']) {
      for (const mode of ['text', 'raster']) {
        const r = await page.evaluate(
          async ({ items, paper, mode, runs }) => {
            const { fixtures, receipt, format, escpos } = window.printing;
            const business = { ...fixtures.business, name: mode === 'raster' ? 'शर्मा जनरल स्टोर' : fixtures.business.name };
            const f = format.makeFormat(business, fixtures.settings);
            const lines = receipt.receiptLines(fixtures.longBill(items), business, fixtures.settings, f, false);
            const times = [];
            let bytes;
            for (let i = 0; i < runs + 3; i += 1) {
              const started = performance.now();
              bytes = await escpos.receiptBytes(lines, paper, null);
              if (i >= 3) times.push(performance.now() - started);
            }
            const isRaster = bytes[2] === 29;
            if (isRaster !== (mode === 'raster')) throw new Error(`expected ${mode} mode`);
            // The bare baseline: a canvas of the same size, filled and read back.
            let bare = null;
            if (isRaster) {
              const width = paper === '80mm' ? 576 : 384;
              let height = 0;
              for (let at = 2; bytes[at] === 29; ) {
                const rows = bytes[at + 6] + 256 * bytes[at + 7];
                height += rows;
                at += 8 + (width / 8) * rows;
              }
              const bareTimes = [];
              for (let i = 0; i < runs + 3; i += 1) {
                const started = performance.now();
                const canvas = document.createElement('canvas');
                canvas.width = width;
                canvas.height = height;
                const ctx = canvas.getContext('2d', { willReadFrequently: true });
                ctx.fillStyle = '#fff';
                ctx.fillRect(0, 0, width, height);
                const data = ctx.getImageData(0, 0, width, height).data;
                if (data.length !== width * height * 4) throw new Error('short read');
                if (i >= 3) bareTimes.push(performance.now() - started);
              }
              bare = { height, times: bareTimes.sort((a, b) => a - b) };
            }
            return { times: times.sort((a, b) => a - b), size: bytes.length, bare };
          },
          { items, paper, mode, runs },
        );
        const at = (list, p) => list[Math.min(list.length - 1, Math.ceil((p / 100) * list.length) - 1)];
        let line = `receipt bytes, ${items} lines, ${paper}, ${mode}: median ${at(r.times, 50).toFixed(2)} ms, p95 ${at(r.times, 95).toFixed(2)} ms (${r.size} bytes)`;
        if (r.bare) line += `; bare fill and read of ${r.bare.height} rows: median ${at(r.bare.times, 50).toFixed(2)} ms`;
        console.log(line);
      }
    }
  }
} finally {
  await browser.close();
  await site.close();
}
