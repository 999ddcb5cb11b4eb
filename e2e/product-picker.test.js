// The product picker in Chromium, on a small page that mounts it over a shop
// held in memory: its combobox roles, the keys, the mouse pick before the
// blur, and the pick on leaving the box.
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';
import tailwindcss from '@tailwindcss/vite';

import { launchChromium, root, screenshot, serveFolder } from './frame-support.js';

const harness = `
import { createApp, h, ref } from 'vue';
import '${root}/ui/style.css';
import { Shop } from '${root}/ui/core/shop.js';
import { currentShop } from '${root}/ui/core/session.js';
import ProductPicker from '${root}/ui/screens/catalogue/ProductPicker.vue';

const product = (uuid, name, fields = {}) => ({ uuid, name, code: null, barcode: null, unit: 'pcs', stock: '0.000', track_stock: false, ...fields });
const shop = new Shop(null, 'web');
shop.useProfile({ business: { currency: 'INR', timezone: 'Asia/Kolkata' }, settings: {} });
shop.rebuild([
  ...Array.from({ length: 10 }, (_, i) => product('r' + i, 'Rice ' + String(i + 1).padStart(2, '0'))),
  product('dal', 'Toor Dal', { code: 'D1', track_stock: true, stock: '4.500', unit: 'kg' }),
  product('oil', 'Oil', { barcode: '8901' }),
], []);
currentShop.value = shop;

const value = ref('');
window.picked = [];
window.value = () => value.value;
window.setValue = (v) => { value.value = v; };
// What reached the page after the picker had its go at a key.
window.keys = [];
window.addEventListener('keydown', (e) => window.keys.push([e.key, e.defaultPrevented]));

createApp({
  render: () => h('div', { class: 'page grid gap-4' }, [
    h('label', { for: 'pick' }, 'Product'),
    h(ProductPicker, {
      inputId: 'pick',
      modelValue: value.value,
      'onUpdate:modelValue': (v) => { value.value = v; },
      onPicked: (p) => window.picked.push(p.name),
    }),
    h(ProductPicker, { inputId: 'second', placeholder: 'Another' }),
    h('button', { id: 'elsewhere' }, 'Elsewhere'),
  ]),
}).mount('#app');
`;

describe('the product picker', () => {
  let browser;
  let site;
  let page;
  const folder = path.join(root, 'test-output', 'picker-harness');

  before(async () => {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html><html lang="en"><body><div id="app"></div><script type="module" src="./main.js"></script></body></html>');
    fs.writeFileSync(path.join(folder, 'main.js'), harness);
    await build({
      root: folder,
      configFile: false,
      base: './',
      logLevel: 'warn',
      plugins: [vue(), tailwindcss()],
      build: { outDir: path.join(folder, 'dist'), emptyOutDir: true, assetsInlineLimit: 0 },
    });
    site = await serveFolder(path.join(folder, 'dist'));
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await site?.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  // A new page; with `clock`, its timers run only when the test says, so that
  // what the picker does once the focus has left is done when it is checked.
  async function fresh({ clock = false } = {}) {
    await page?.close();
    page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    if (clock) await page.clock.install();
    await page.goto(`${site.url}/`);
    await page.locator('#pick').waitFor();
  }
  const box = () => page.locator('#pick');
  const selected = () => page.locator('#pick + [role=listbox] [aria-selected=true]').textContent();
  const value = () => page.evaluate(() => window.value());

  test('a combobox over at most 8 rows; Up and Down go round, Enter picks, Escape closes', async () => {
    await fresh();
    const list = page.locator('#pick + [role=listbox]');
    assert.equal(await box().getAttribute('role'), 'combobox');
    assert.equal(await box().getAttribute('aria-expanded'), 'false');
    assert.equal(await box().getAttribute('placeholder'), 'Name, code or barcode');
    const controls = await box().getAttribute('aria-controls');
    assert.equal(await list.getAttribute('id'), controls);
    assert.notEqual(await page.locator('#second').getAttribute('aria-controls'), controls);

    await box().pressSequentially('rice');
    assert.equal(await box().getAttribute('aria-expanded'), 'true');
    assert.equal(await list.getByRole('option').count(), 8);
    assert.equal(await selected(), 'Rice 01');
    await screenshot(page, 'product-picker-open');
    const keys = [['ArrowDown', 'Rice 02'], ['ArrowUp', 'Rice 01'], ['ArrowUp', 'Rice 08'], ['ArrowDown', 'Rice 01'], ['ArrowUp', 'Rice 08']];
    for (const [key, row] of keys) {
      await box().press(key);
      assert.equal(await selected(), row, key);
    }
    await page.evaluate(() => { window.keys = []; });
    await box().press('Enter');
    assert.equal(await value(), 'r7');
    assert.equal(await box().inputValue(), 'Rice 08');
    assert.equal(await list.isVisible(), false);
    assert.deepEqual(await page.evaluate(() => window.picked), ['Rice 08']);

    // Typing over the choice clears it and keeps the text.
    await box().press('Backspace');
    assert.equal(await value(), '');
    assert.equal(await box().inputValue(), 'Rice 0');
    await box().press('Escape');
    assert.equal(await list.isVisible(), false);
    // Closed, the keys act as usual again.
    await box().press('ArrowDown');
    await box().press('Enter');
    assert.deepEqual(await page.evaluate(() => window.keys), [
      ['Enter', true], ['Backspace', false], ['Escape', true], ['ArrowDown', false], ['Enter', false],
    ]);
    assert.equal(await value(), '');
  });

  test('pressing the mouse on a row picks it before the box loses the focus', async () => {
    await fresh({ clock: true });
    await box().pressSequentially('toor');
    const row = page.locator('#pick + [role=listbox]').getByRole('option', { name: /Toor Dal/ });
    assert.deepEqual(await row.locator('span').allTextContents(), ['Toor Dal', '4.5 Kg']);
    await row.click();
    assert.equal(await value(), 'dal');
    assert.equal(await box().inputValue(), 'Toor Dal');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pick');
    await page.locator('#elsewhere').click();
    await page.clock.runFor(1000);
    assert.deepEqual(await page.evaluate(() => window.picked), ['Toor Dal']);
  });

  test('leaving the box picks by exact name, else by code or barcode; other text picks nothing', async () => {
    await fresh({ clock: true });
    for (const [typed, uuid] of [['  toor   dal ', 'dal'], ['d1', 'dal'], ['8901', 'oil'], ['rice', '']]) {
      await page.evaluate(() => window.setValue(''));
      await box().fill('');
      await box().pressSequentially(typed);
      // The open list covers the button: the focus moves without a click.
      await page.locator('#elsewhere').focus();
      await page.clock.runFor(1000);
      assert.equal(await value(), uuid, typed);
      assert.equal(await page.locator('#pick + [role=listbox]').isVisible(), false);
    }
    // A value set from outside shows that product's name, or nothing.
    await page.evaluate(() => window.setValue('oil'));
    await page.waitForFunction(() => document.querySelector('#pick').value === 'Oil');
    await page.evaluate(() => window.setValue(''));
    await page.waitForFunction(() => document.querySelector('#pick').value === '');
  });
});
