// The timed part of the finishing benchmark, shared by the Node run (native
// store, fake IndexedDB) and the page run (the browser's own IndexedDB): a
// shop of 20 tracked products, offline, finishing a 20-line bill from the
// draft to its committed batch, again and again.

import '../../ui/core/finish.js';
import { newDraft, newLine } from '../../ui/core/sale.js';
import { Shop } from '../../ui/core/shop.js';
import { putOp } from '../../ui/core/store.js';

const LINES = 20;

export function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

export async function benchFinish(store, { runs = 200, warmup = 20 } = {}) {
  const shop = new Shop(store, 'linux');
  const profile = {
    business: { uuid: crypto.randomUUID(), name: 'Bench shop', currency: 'INR', timezone: 'Asia/Kolkata', logo_url: null },
    settings: { gst_enabled: true, default_gst_rate: '5' },
    server_time: new Date().toISOString(),
  };
  const products = Array.from({ length: LINES }, (_, i) => ({
    uuid: crypto.randomUUID(),
    name: `Product ${i + 1}`,
    code: `P${i + 1}`,
    barcode: null,
    category: null,
    unit: 'pcs',
    purchase_price: '8.00',
    selling_price: '12.50',
    stock: '1000000.000',
    track_stock: true,
    min_stock: null,
    gst_rate: '5.00',
    hsn_code: null,
    image_url: null,
    version: 1,
    deleted: false,
  }));
  await store.batch([
    putOp('meta', 'profile', profile),
    putOp('meta', 'device', { uuid: crypto.randomUUID(), code: 'B1' }),
    ...products.map((p) => putOp('products', p.uuid, p)),
  ]);
  await shop.open();
  shop.state.online = false;

  const draft = () => {
    const d = newDraft(shop.settings);
    d.lines = products.map((p, i) => ({
      ...newLine(shop.settings),
      product_uuid: p.uuid,
      name: p.name,
      quantity: String((i % 3) + 1),
      rate: p.selling_price,
      gst_rate: '5',
    }));
    d.phone = '9812345678';
    d.name = 'Bench customer';
    return d;
  };

  const times = [];
  for (let i = 0; i < warmup + runs; i += 1) {
    const d = draft();
    const started = performance.now();
    const done = await shop.finishSale(d);
    const ms = performance.now() - started;
    if (!done.offline || done.sale.items.length !== LINES) throw new Error('the bill was not kept offline whole');
    if (i >= warmup) times.push(ms);
  }
  times.sort((a, b) => a - b);
  return { runs, median: percentile(times, 50), p95: percentile(times, 95) };
}

export const format = (label, r) =>
  `${label}: median ${r.median.toFixed(2)} ms, p95 ${r.p95.toFixed(2)} ms (${r.runs} bills of ${LINES} lines)`;
