// New sale benchmark, in Chromium: the Billing screen over 50,000 products
// with a 100-line draft. A keystroke in a quantity cell until the bill's
// total shows the new figure, and a keystroke in a name cell until its
// suggestions are drawn, beside a keystroke into a bare input that only
// echoes its text (median and p95 of each).
//
//   node bench/sale/sale.js

import fs from 'node:fs';
import path from 'node:path';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';

import { launchChromium, root, serveFolder } from '../../e2e/frame-support.js';
import { goal, median, percentile } from '../goal.js';

const PRODUCTS = 50000;
const LINES = 100;

const harness = `
import { createApp, h } from 'vue';
import '${root}/ui/style.css';
import { Shop } from '${root}/ui/core/shop.js';
import { currentShop } from '${root}/ui/core/session.js';
import { newDraft, newLine } from '${root}/ui/core/sale.js';
import Billing from '${root}/ui/screens/sale/Billing.vue';

const words = ['Basmati Rice', 'Toor Dal', 'Milk', 'Sugar', 'Atta', 'Ghee', 'Tea', 'Soap', 'Salt', 'Poha'];
const brands = ['Amul', 'Tata', 'Fortune', 'Dabur', 'Parle', 'Everest'];
const list = Array.from({ length: ${PRODUCTS} }, (_, i) => ({
  uuid: 'p' + i, name: brands[i % 6] + ' ' + words[(i * 7) % 10] + ' ' + i, code: 'P' + i, barcode: '89' + String(i).padStart(11, '0'),
  category: null, unit: i % 3 ? 'pcs' : 'kg', stock: String(i % 30), track_stock: true, min_stock: '5',
  selling_price: String(10 + (i % 90)) + '.50', gst_rate: ['0', '5', '12', '18'][i % 4], hsn_code: null, image_url: null,
}));
const settings = { gst_enabled: true, tax_inclusive: true, default_gst_rate: '5', round_off: true };
const shop = new Shop(null, 'web');
shop.useProfile({ business: { uuid: 'bench', currency: 'INR', timezone: 'Asia/Kolkata' }, settings });
shop.rebuild(list, []);
currentShop.value = shop;

// The stored draft the screen restores: 100 linked rows and an empty one.
const draft = newDraft(settings);
draft.lines = list.slice(0, ${LINES}).map((p, i) => ({
  ...newLine(settings), product_uuid: p.uuid, name: p.name, unit: p.unit, quantity: String(1 + (i % 5)),
  rate: p.selling_price, gst_rate: p.gst_rate, barcode: p.barcode,
}));
draft.lines.push(newLine(settings));
draft.phone = '9812345678';
localStorage.setItem('draft-bench', JSON.stringify(draft));
createApp({ render: () => h(Billing) }).mount('#app');

const settle = async () => {
  await Promise.resolve();
  await new Promise((resolve) => { setTimeout(resolve, 0); });
  void document.body.offsetHeight;
};

// One keystroke: the box's new text, the screen's update, then the layout;
// answers the time and whether the expected change showed.
async function keystroke(box, text, shown) {
  const t = performance.now();
  box.value = text;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
  return [performance.now() - t, shown()];
}

window.quantityKey = (text) => {
  const box = document.querySelector('[data-cell="50:quantity"]');
  const before = document.querySelector('[data-total="grand"]').textContent;
  return keystroke(box, text, () => document.querySelector('[data-total="grand"]').textContent !== before);
};
window.nameKey = (text) => {
  const box = document.querySelector('[data-cell="${LINES}:name"]');
  return keystroke(box, text, () => document.querySelectorAll('[data-row="${LINES}"] [role=option]').length > 0);
};
const bare = document.createElement('input');
const echo = document.createElement('p');
document.body.append(bare, echo);
bare.addEventListener('input', () => { echo.textContent = bare.value; });
window.bareKey = (text) => keystroke(bare, text, () => echo.textContent === text);
`;

const ms = (x) => `${x.toFixed(2)} ms`;

const folder = path.join(root, 'test-output', 'bench-sale');
fs.rmSync(folder, { recursive: true, force: true });
fs.mkdirSync(folder, { recursive: true });
fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html><html lang="en"><body><div id="app"></div><script type="module" src="./main.js"></script></body></html>');
fs.writeFileSync(path.join(folder, 'main.js'), harness);
await build({
  root: folder, configFile: false, base: './', logLevel: 'warn', plugins: [vue(), tailwindcss()],
  build: { outDir: path.join(folder, 'dist'), emptyOutDir: true, assetsInlineLimit: 0 },
});
const site = await serveFolder(path.join(folder, 'dist'));
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(`${site.url}/`);
  await page.locator(`[data-cell="${LINES}:name"]`).waitFor({ timeout: 60000 });

  async function run(fn, texts) {
    const times = [];
    for (const text of texts) {
      const [t, shown] = await page.evaluate(([f, q]) => window[f](q), [fn, text]);
      if (!shown) throw new Error(`${fn}(${JSON.stringify(text)}) did not show its change`);
      times.push(t);
    }
    return times;
  }
  const quantities = Array.from({ length: 60 }, (_, i) => String(2 + (i % 7) + (i % 2 ? '.5' : '')));
  const names = [];
  for (const word of ['amul', 'tata sugar', 'p4242', 'basmati', 'ghee 1']) for (let i = 1; i <= word.length; i += 1) names.push(word.slice(0, i));

  // A first round warms the page up; the second is measured.
  await run('quantityKey', quantities.slice(0, 10));
  await run('bareKey', ['a', 'ab']);
  const quantity = await run('quantityKey', quantities);
  const name = await run('nameKey', names);
  const bare = await run('bareKey', names);
  const line = (what, xs) => console.log(`${what}: median ${ms(median(xs))}, p95 ${ms(percentile(xs, 95))} (${xs.length} keystrokes)`);
  console.log(`New sale over ${PRODUCTS} products with a ${LINES}-line draft`);
  line('keystroke in a quantity cell to the total shown', quantity);
  line('keystroke in a name cell to the suggestions shown', name);
  line('keystroke into a bare input', bare);
  goal('quantity keystroke p95', percentile(quantity, 95), 16, { unit: ' ms' });
  goal('name keystroke p95', percentile(name, 95), 16, { unit: ' ms' });
} finally {
  await browser.close();
  await site.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
