// Finishing a bill on the New sale screen, in Chromium, offline: from the F9
// key to the saved banner drawn for a 20-line draft (the screen restored
// from its stored draft each time), beside the shop's finishSale alone for
// the same bill on the same IndexedDB (bench/finish's figure), median and
// p95 of each.
//
//   node bench/counter/counter.js     (BENCH_RUNS sets the number of bills)

import fs from 'node:fs';
import path from 'node:path';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';

import { launchChromium, root, serveFolder } from '../../e2e/frame-support.js';
import { median, percentile } from '../goal.js';

const runs = Number(process.env.BENCH_RUNS || 60);

const harness = `
import { createApp, h } from 'vue';
import '${root}/ui/style.css';
import { Shop } from '${root}/ui/core/shop.js';
import { currentShop } from '${root}/ui/core/session.js';
import { newDraft, newLine } from '${root}/ui/core/sale.js';
import { openBrowserStore, putOp } from '${root}/ui/core/store.js';
import { benchFinish } from '${root}/bench/finish/run.js';
import Billing from '${root}/ui/screens/sale/Billing.vue';

// The shop of bench/finish: 20 tracked products, offline.
const store = await openBrowserStore(crypto.randomUUID());
const profile = {
  business: { uuid: crypto.randomUUID(), name: 'Bench shop', currency: 'INR', timezone: 'Asia/Kolkata', logo_url: null },
  settings: { gst_enabled: true, default_gst_rate: '5' },
  server_time: new Date().toISOString(),
};
const products = Array.from({ length: 20 }, (_, i) => ({
  uuid: crypto.randomUUID(), name: 'Product ' + (i + 1), code: 'P' + (i + 1), barcode: null, category: null, unit: 'pcs',
  purchase_price: '8.00', selling_price: '12.50', stock: '1000000.000', track_stock: true, min_stock: null,
  gst_rate: '5.00', hsn_code: null, image_url: null, version: 1, deleted: false,
}));
await store.batch([
  putOp('meta', 'profile', profile),
  putOp('meta', 'device', { uuid: crypto.randomUUID(), code: 'B1' }),
  ...products.map((p) => putOp('products', p.uuid, p)),
]);
const shop = new Shop(store, 'web');
await shop.open();
shop.state.online = false;
currentShop.value = shop;

const draft = () => {
  const d = newDraft(shop.settings);
  d.lines = products.map((p, i) => ({
    ...newLine(shop.settings), product_uuid: p.uuid, name: p.name, quantity: String((i % 3) + 1), rate: p.selling_price, gst_rate: '5',
  }));
  d.lines.push(newLine(shop.settings));
  d.phone = '9812345678';
  d.name = 'Bench customer';
  return d;
};

const appear = (selector) => new Promise((resolve) => {
  if (document.querySelector(selector)) return resolve();
  const seen = new MutationObserver(() => {
    if (document.querySelector(selector)) {
      seen.disconnect();
      resolve();
    }
  });
  seen.observe(document.body, { childList: true, subtree: true });
});

// One bill: the screen opened on the stored draft, then F9 until the banner
// is in the page and laid out.
window.finishOnce = async () => {
  localStorage.setItem('draft-' + profile.business.uuid, JSON.stringify(draft()));
  const host = document.createElement('div');
  document.body.append(host);
  const app = createApp({ render: () => h(Billing) });
  app.mount(host);
  await appear('[data-cell="19:name"]');
  await new Promise((r) => setTimeout(r, 20));
  const t = performance.now();
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F9', bubbles: true }));
  await appear('[data-saved]');
  void document.body.offsetHeight;
  const ms = performance.now() - t;
  const text = document.querySelector('[data-saved]').textContent;
  app.unmount();
  host.remove();
  return [ms, text];
};

window.finishAlone = async (n) => {
  const other = await openBrowserStore(crypto.randomUUID());
  try {
    return await benchFinish(other, { runs: n });
  } finally {
    await other.close();
  }
};
window.ready = true;
`;

const ms = (x) => `${x.toFixed(2)} ms`;
const folder = path.join(root, 'test-output', 'bench-counter');
fs.rmSync(folder, { recursive: true, force: true });
fs.mkdirSync(folder, { recursive: true });
fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html><html lang="en"><body><script type="module" src="./main.js"></script></body></html>');
fs.writeFileSync(path.join(folder, 'main.js'), harness);
await build({
  root: folder, configFile: false, base: './', logLevel: 'warn', plugins: [vue(), tailwindcss()],
  build: { outDir: path.join(folder, 'dist'), emptyOutDir: true, assetsInlineLimit: 0, target: 'es2022' },
});
const site = await serveFolder(path.join(folder, 'dist'));
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.ready === true, null, { timeout: 60000 });
  const times = [];
  for (let i = 0; i < runs + 5; i += 1) {
    const [t, text] = await page.evaluate(() => window.finishOnce());
    if (!/Bill OFF-\S+ saved/.test(text)) throw new Error(`the banner read ${JSON.stringify(text)}`);
    if (i >= 5) times.push(t);
  }
  const alone = await page.evaluate((n) => window.finishAlone(n), runs);
  console.log('New sale, a 20-line bill finished offline on IndexedDB in Chromium');
  console.log(`F9 to the saved banner: median ${ms(median(times))}, p95 ${ms(percentile(times, 95))} (${times.length} bills)`);
  console.log(`finishSale alone for that bill: median ${ms(alone.median)}, p95 ${ms(alone.p95)} (${alone.runs} bills)`);
  console.log(`the screen's share: median ${ms(median(times) - alone.median)}`);
} finally {
  await browser.close();
  await site.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
