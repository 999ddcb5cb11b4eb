// Two tabs of one shop in Chromium: the cross-window locks and the re-read
// after a write in the other tab. The bridge, store and shop modules are
// bundled by Vite as the browser build bundles them, and served on
// 127.0.0.1 by a small static server of this test.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const SHOP = '5f0c3a2e-9b1d-4e6f-8a7b-0c1d2e3f4a5b';

let out;
let server;
let origin;
let browser;
let context;

function serve(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript' };
  return http.createServer((request, response) => {
    const name = path.normalize(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(folder, name);
    if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
}

async function openTab() {
  const page = await context.newPage();
  page.on('pageerror', (error) => console.error('page error:', error));
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => Boolean(window.tillvane));
  return page;
}

before(async () => {
  out = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-two-tabs-'));
  await build({
    configFile: false,
    root: path.join(here, 'two-tabs'),
    base: './',
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true },
  });
  server = serve(out);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
  // One context: the tabs share the origin's locks, databases and channels.
  context = await browser.newContext();
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (out) fs.rmSync(out, { recursive: true, force: true });
});

describe('two tabs of one shop', () => {
  test('the write lock is held by one tab at a time and freed when its work fails', async () => {
    const first = await openTab();
    const second = await openTab();
    assert.equal(await first.evaluate(() => typeof navigator.locks?.request), 'function');

    // The first tab takes "write" and keeps it until told to let go.
    await first.evaluate(() => {
      window.held = new Promise((resolve) => {
        window.started = window.tillvane.withLock('write', async () => {
          resolve();
          await new Promise((release) => (window.release = release));
          return 'first done';
        });
      });
      return window.held;
    });

    const whileHeld = await second.evaluate(async () => {
      const { withLock, withLockIfFree } = window.tillvane;
      const ifFree = await withLockIfFree('write', async () => 'ran anyway');
      const otherName = await withLockIfFree('sync', async () => 'sync is free');
      window.log = [];
      window.waiting = withLock('write', async () => {
        window.log.push('second in');
        return 'second done';
      });
      // Asked for and queued behind the first tab's hold.
      const queued = async () => (await navigator.locks.query()).pending.some((l) => l.name.endsWith('write'));
      for (let i = 0; i < 1000 && !(await queued()); i += 1) await new Promise((resolve) => { setTimeout(resolve, 10); });
      if (!(await queued())) throw new Error('the second tab never asked for the lock');
      return { ifFree: ifFree ?? null, otherName, log: [...window.log] };
    });
    assert.deepEqual(whileHeld, { ifFree: null, otherName: 'sync is free', log: [] });

    await first.evaluate(() => window.release());
    assert.equal(await first.evaluate(() => window.started), 'first done');
    assert.equal(await second.evaluate(() => window.waiting), 'second done');

    // A failing holder: its failure reaches its caller and the lock is free again.
    const failed = await first.evaluate(() =>
      window.tillvane
        .withLock('write', async () => {
          throw new Error('disk full');
        })
        .catch((error) => error.message),
    );
    assert.equal(failed, 'disk full');
    assert.equal(await second.evaluate(() => window.tillvane.withLockIfFree('write', async () => 'free')), 'free');
    await first.close();
    await second.close();
  });

  test('a write in one tab is re-read by the other, which keeps its own notes', async () => {
    const setUp = async (page, seed) =>
      page.evaluate(
        async ({ uuid, seed }) => {
          const { Shop, openBrowserStore, putOp } = window.tillvane;
          const store = await openBrowserStore(uuid);
          if (seed) {
            await store.batch([
              putOp('meta', 'profile', {
                business: { uuid, name: 'Asha Stores', currency: 'INR', timezone: 'Asia/Kolkata', logo_url: null },
                settings: {},
                server_time: '2025-04-01T10:00:00Z',
              }),
              putOp('meta', 'sync_notes', [{ at: '2025-04-01T09:00:00Z', uploaded: 1, failed: 0, downloaded: 0, error: null }]),
            ]);
          }
          window.shop = new Shop(store, 'web');
          const opened = await window.shop.open();
          window.shop.openChannel();
          return opened;
        },
        { uuid: SHOP, seed },
      );
    const first = await openTab();
    const second = await openTab();
    assert.equal(await setUp(first, true), true);
    assert.equal(await setUp(second, false), true);

    await first.evaluate(async () => {
      const { putOp } = window.tillvane;
      const profile = await window.shop.store.get('meta', 'profile');
      await window.shop.commit([
        putOp('products', 'p1', { uuid: 'p1', name: 'Toor Dal 1 kg', code: 'TD1', barcode: '8901725133', stock: '4.000', track_stock: true, min_stock: '5', version: 0, pending: true }),
        putOp('customers', 'c1', { uuid: 'c1', name: 'Ravi', phone: '98450 12345', version: 0, pending: true }),
        putOp('meta', 'profile', { ...profile, business: { ...profile.business, name: 'Asha Traders' } }),
        putOp('meta', 'last_sync', '2025-04-02T08:00:00Z'),
        putOp('meta', 'sync_notes', []),
      ]);
    });

    await second.waitForFunction(() => window.shop.products.length === 1, null, { timeout: 5000 });
    const seen = await second.evaluate(() => {
      const shop = window.shop;
      return {
        byCode: shop.findCode('td1')?.uuid,
        search: shop.searchProducts('dal').map((p) => p.uuid),
        customer: shop.findCustomer('+91 9845012345')?.uuid,
        lowStock: shop.lowStock().map((p) => p.uuid),
        business: shop.business.name,
        lastSync: shop.state.lastSync,
        notes: shop.notes.length,
      };
    });
    assert.deepEqual(seen, {
      byCode: 'p1',
      search: ['p1'],
      customer: 'c1',
      lowStock: ['p1'],
      business: 'Asha Traders',
      lastSync: '2025-04-02T08:00:00Z',
      notes: 1,
    });

    // A write that tells nobody sends nothing on the shop's channel, so the
    // other tab stays as it was; a write that tells does send.
    const told = (write) => first.evaluate(async (tell) => {
      const channel = window.shop.channel;
      const post = channel.postMessage;
      let posted = 0;
      channel.postMessage = (message) => {
        posted += 1;
        post.call(channel, message);
      };
      try {
        await window.shop.commit([window.tillvane.putOp('products', 'p2', { uuid: 'p2', name: 'Salt', stock: '1.000' })], tell);
      } finally {
        channel.postMessage = post;
      }
      return posted;
    }, write);
    assert.equal(await told(false), 0);
    assert.equal(await second.evaluate(() => window.shop.products.length), 1);
    assert.equal(await told(true), 1);
    await second.waitForFunction(() => window.shop.products.length === 2, null, { timeout: 5000 });
    await first.close();
    await second.close();
  });
});
