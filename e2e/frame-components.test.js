// The shared components and the style layer in Chromium, on a small page
// that mounts Modal, Field and Icon from the interface's own sources.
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
import Modal from '${root}/ui/shell/Modal.vue';
import Field from '${root}/ui/shell/Field.vue';
import Icon from '${root}/ui/shell/Icon.vue';
import Columns from '${root}/ui/shell/Columns.vue';
import { currentShop } from '${root}/ui/core/session.js';

// A shop profile in rupees for the money texts.
currentShop.value = { profile: { business: { currency: 'INR', timezone: 'Asia/Kolkata' }, settings: { date_format: 'DD/MM/YYYY' } } };
const days = Array.from({ length: 14 }, (_, i) => ({ date: '2025-04-' + String(i + 1).padStart(2, '0'), total: '0.00', bills: 0 }));
const mixed = days.map((d, i) => (i === 3 ? { ...d, total: '100000.00', bills: 40 } : i === 9 ? { ...d, total: '1.00', bills: 1 } : d));

window.closes = 0;
window.removeOnClose = false;
const open = ref(true);
window.openModal = () => { open.value = true; };

createApp({
  render: () => h('div', { class: 'page' }, [
    h('h1', 'Products'),
    h('button', { class: 'btn btn-blue', id: 'blue' }, 'Save'),
    h(Field, { label: 'Name', error: 'Enter a name.' }, { default: ({ id, invalid }) => h('input', { id, class: 'field', 'data-invalid': String(invalid) }) }),
    h(Field, { label: 'Phone', hint: 'Ten digits.' }, { default: ({ id, invalid }) => h('input', { id, class: 'field', 'data-invalid': String(invalid) }) }),
    h(Field, { label: 'Notes' }, { default: ({ id }) => h('input', { id, class: 'field' }) }),
    h('span', { id: 'icons' }, [h(Icon, { name: 'home' }), h(Icon, { name: 'no-such-icon', size: 30 })]),
    h('div', { id: 'zeros', style: 'width: 360px' }, [h(Columns, { points: days })]),
    h('div', { id: 'mixed', style: 'width: 360px' }, [h(Columns, { points: mixed })]),
    open.value ? h(Modal, { title: 'Edit product', onClose: () => { window.closes += 1; if (window.removeOnClose) open.value = false; } },
      () => [h('p', { id: 'body' }, 'Inside the dialog'), h('div', { style: 'height: 1500px' })]) : null,
  ]),
}).mount('#app');
`;

describe('shared components', () => {
  let browser;
  let site;
  let page;
  // Inside the work tree, so that the page's imports resolve to its packages.
  const folder = path.join(root, 'test-output', 'frame-harness');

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

  async function fresh(viewport = { width: 1280, height: 800 }) {
    page = await browser.newPage({ viewport });
    await page.goto(`${site.url}/`);
    await page.waitForSelector('dialog[open]');
  }

  test('the modal asks to close on Escape, the close button and the backdrop, and stays open until removed', async () => {
    await fresh();
    const open = () => page.evaluate(() => document.querySelector('dialog').open);
    const closes = () => page.evaluate(() => window.closes);
    assert.equal(await page.evaluate(() => document.querySelector('dialog').matches(':modal')), true);
    assert.equal(await page.locator('dialog h2').textContent(), 'Edit product');

    await page.keyboard.press('Escape');
    assert.equal(await closes(), 1);
    assert.equal(await open(), true);

    await page.locator('#body').click();
    assert.equal(await closes(), 1, 'a press inside the body never closes');

    await page.getByRole('button', { name: 'Close' }).click();
    assert.equal(await closes(), 2);

    // The backdrop: the corner of the window, outside the dialog box.
    await page.mouse.click(5, 5);
    assert.equal(await closes(), 3);
    assert.equal(await open(), true);

    await page.evaluate(() => { window.removeOnClose = true; });
    await page.getByRole('button', { name: 'Close' }).click();
    await page.waitForSelector('dialog', { state: 'detached' });
    await page.close();
  });

  test('the modal is sized to the window, scrolls inside, and sits at the bottom on narrow screens', async () => {
    await fresh();
    let box = await page.locator('dialog').boundingBox();
    assert.equal(Math.round(box.width), 512);
    assert.ok(box.height <= 800 * 0.92 + 1, JSON.stringify(box));
    await screenshot(page, 'modal-wide-window');
    await page.close();

    await fresh({ width: 390, height: 844 });
    box = await page.locator('dialog').boundingBox();
    assert.equal(Math.round(box.width), 390 - 24);
    assert.equal(Math.round(844 - (box.y + box.height)), 12);
    const header = await page.evaluate(() => {
      const dialog = document.querySelector('dialog');
      dialog.scrollTop = 600;
      return Math.round(dialog.querySelector('header').getBoundingClientRect().top - dialog.getBoundingClientRect().top);
    });
    assert.equal(header, 0, 'the header stays at the top while the body scrolls');
    await screenshot(page, 'modal-narrow-window');
    await page.close();
  });

  test('fields label their own control and show the error, else the hint', async () => {
    await fresh();
    await page.evaluate(() => document.querySelector('dialog').close());
    const rows = await page.evaluate(() => [...document.querySelectorAll('label.label')].map((label) => {
      const control = document.getElementById(label.htmlFor);
      const row = label.parentElement;
      return {
        label: label.textContent,
        labelled: control?.labels?.[0] === label,
        invalid: control?.dataset.invalid ?? null,
        err: row.querySelector('.err')?.textContent ?? null,
        alert: row.querySelector('.err')?.getAttribute('role') ?? null,
        hint: row.querySelector('.hint')?.textContent ?? null,
      };
    }));
    assert.deepEqual(rows, [
      { label: 'Name', labelled: true, invalid: 'true', err: 'Enter a name.', alert: 'alert', hint: null },
      { label: 'Phone', labelled: true, invalid: 'false', err: null, alert: null, hint: 'Ten digits.' },
      { label: 'Notes', labelled: true, invalid: null, err: null, alert: null, hint: null },
    ]);
    const ids = await page.evaluate(() => [...document.querySelectorAll('label.label')].map((l) => l.htmlFor));
    assert.equal(new Set(ids).size, 3);
    await page.close();
  });

  test('icons draw their path at their size; an unknown name draws an empty box', async () => {
    await fresh();
    const icons = await page.evaluate(() => [...document.querySelectorAll('#icons svg')].map((svg) => ({
      box: [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height],
      d: svg.querySelector('path')?.getAttribute('d') ?? null,
      hidden: svg.getAttribute('aria-hidden'),
      stroke: svg.getAttribute('stroke-width'),
    })));
    assert.deepEqual(icons, [
      { box: [20, 20], d: 'M4 11l8-7 8 7v9h-5v-6H9v6H4z', hidden: 'true', stroke: '1.8' },
      { box: [30, 30], d: null, hidden: 'true', stroke: '1.8' },
    ]);
    await page.close();
  });

  test('columns: bars in proportion, never under 2% for a day with sales, a caption that follows the pointer, a table view', async () => {
    await fresh({ width: 390, height: 844 });
    await page.evaluate(() => document.querySelector('dialog').close());
    const zeros = page.locator('#zeros');
    assert.equal(await zeros.locator('[data-bar]').count(), 0);
    assert.equal(await zeros.locator('[data-caption]').textContent(), 'Highest day: ₹0.00');
    assert.equal(await zeros.getByRole('img').getAttribute('aria-label'), 'Sales in the last 14 days');

    const mixed = page.locator('#mixed');
    const heights = await mixed.locator('[data-column]').evaluateAll((cols) => cols.map((c) => {
      const bar = c.querySelector('[data-bar]');
      return bar ? Math.round((bar.getBoundingClientRect().height / c.getBoundingClientRect().height) * 1000) / 10 : null;
    }));
    assert.deepEqual(heights, [null, null, null, 100, null, null, null, null, null, 2, null, null, null, null]);
    assert.equal(await mixed.locator('[data-caption]').textContent(), 'Highest day: ₹100,000.00');

    await mixed.locator('[data-column]').nth(9).hover();
    assert.equal((await mixed.locator('[data-caption]').textContent()).replace(/\s+/g, ' ').trim(), '10/04/2025: ₹1.00, 1 bill');
    assert.equal(await mixed.locator('[data-caption] strong').textContent(), '10/04/2025');
    await page.mouse.move(380, 830);
    assert.match(await mixed.locator('[data-caption]').textContent(), /^Highest day/);

    const labels = await mixed.locator('[aria-hidden=true] span').evaluateAll((ls) => ls.map((l) => (getComputedStyle(l).visibility === 'visible' ? l.textContent : '')));
    assert.deepEqual(labels, ['', '02', '', '', '05', '', '', '08', '', '', '11', '', '', '14']);

    await mixed.getByRole('button', { name: 'Show as table' }).click();
    const table = mixed.locator('table.tbl');
    assert.deepEqual(await table.locator('th').allTextContents(), ['Date', 'Bills', 'Total']);
    assert.deepEqual(await table.locator('tbody tr').nth(3).locator('td').allTextContents(), ['04/04/2025', '40', '100,000.00']);
    assert.equal(await table.locator('tbody tr').count(), 14);
    await mixed.getByRole('button', { name: 'Show chart' }).click();
    assert.equal(await mixed.locator('[data-bar]').count(), 2);
    await screenshot(page, 'columns-narrow');
    await page.close();
  });

  test('the style layer: theme colours, packed fonts, headings and focus ring', async () => {
    await fresh();
    await page.evaluate(() => document.querySelector('dialog').close());
    const looks = await page.evaluate(async () => {
      await document.fonts.ready;
      const style = (el) => getComputedStyle(el);
      const h1 = style(document.querySelector('h1'));
      const blue = style(document.querySelector('#blue'));
      return {
        body: [style(document.body).backgroundColor, style(document.body).color],
        blue: [blue.backgroundColor, blue.color, blue.minHeight, blue.borderRadius],
        h1: [h1.fontFamily.split(',')[0], h1.fontWeight, h1.fontStretch, h1.letterSpacing],
        // Each weight loads from the packed files, not from the system.
        plex: await Promise.all([400, 500, 600].map(async (w) => (await document.fonts.load(`${w} 16px "IBM Plex Sans"`)).length > 0)),
        anek: (await document.fonts.load('700 16px "Anek Latin Variable"')).length > 0,
        loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
      };
    });
    assert.deepEqual(looks.body, ['rgb(245, 247, 252)', 'rgb(19, 26, 51)']);
    assert.deepEqual(looks.blue, ['rgb(35, 64, 176)', 'rgb(255, 255, 255)', '44px', '8px']);
    assert.deepEqual(looks.h1.slice(0, 3), ['"Anek Latin Variable"', '700', '88%']);
    assert.match(looks.h1[3], /^-0\.\d+px$/);
    assert.deepEqual(looks.plex, [true, true, true]);
    assert.equal(looks.anek, true);
    assert.ok(looks.loaded.includes('IBM Plex Sans') && looks.loaded.includes('Anek Latin Variable'), looks.loaded.join());

    await page.keyboard.press('Tab');
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.activeElement.id, s.outlineStyle, s.outlineWidth, s.outlineOffset];
    });
    assert.deepEqual(ring, ['blue', 'solid', '3px', '2px']);
    await page.close();
  });
});
