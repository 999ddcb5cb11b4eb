// The New sale screen laid out at the sizes shops have, in Chromium on the
// browser build: at 1366 × 768 and 1280 × 800 the items and the totals
// stand side by side, every label of the panel on one line and "Hold" and
// "Finish sale" in the window with 8 rows, a discount, either tax type, a
// round-off and the saved banner; at 1024 × 768 the panel follows the items
// with nothing cut; at 400 px the banner keeps the bill number whole. The
// screenshots go to test-output/frame.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { startDevserver } from '../devserver/start.js';
import { buildInterface, launchChromium, screenshot, signInOnWebPage } from './frame-support.js';

// Typed codes of the demo products (a scan would hide the saved banner).
const CODES = ['RICE1', 'DAL1', 'SUG1', 'OIL1', 'TEA1', 'MILK', 'SOAP', 'BISC'];
// What a drop-down's own arrow takes inside its padding: about 22 px in
// WebKitGTK, less in Chromium.
const ARROW = 24;

// Runs in the page: what the layout rules look at.
function measure() {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  // The lines an element's text is laid out on, from the boxes of its text.
  const lines = (el) => {
    const rects = [];
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) if (rect.width > 0) rects.push(rect);
    }
    rects.sort((a, b) => a.top - b.top);
    let count = 0;
    let bottom = -Infinity;
    for (const rect of rects) {
      if (rect.top >= bottom - 2) count += 1;
      bottom = Math.max(bottom, rect.bottom);
    }
    return count;
  };
  const context = document.createElement('canvas').getContext('2d');
  const textWidth = (el, text) => {
    const style = getComputedStyle(el);
    context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    return context.measureText(text).width;
  };
  // The room for text inside a box, between its paddings.
  const room = (el) => {
    const style = getComputedStyle(el);
    return el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  };

  const panel = document.querySelector('aside[aria-label="Bill total"]');
  const items = document.querySelector('table.sale-rows').closest('section');
  // Below the large breakpoint the button bar is fixed to the window's foot.
  const bar = panel.querySelector('.bar');
  const barFixed = getComputedStyle(bar).position === 'fixed';
  const inPanel = [...panel.querySelectorAll('*')]
    .filter((el) => el.getClientRects().length > 0 && !(barFixed && bar.contains(el)));
  const placeholder = document.querySelector('[data-cell$=":name"]:not([placeholder=""])');
  return {
    viewport: { width: innerWidth, height: innerHeight },
    panel: box(panel),
    items: box(items),
    labels: [...panel.querySelectorAll('dt'), ...document.querySelectorAll('.sale-rows th')]
      .filter((el) => el.textContent.trim() !== '' && el.getClientRects().length > 0)
      .map((el) => ({ text: el.textContent.trim(), lines: lines(el) })),
    buttons: ['Hold', 'Finish sale'].map((name) => {
      const button = [...panel.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(name));
      return { name, ...box(button) };
    }),
    // Anything of the panel reaching past its padding edge.
    sticking: inPanel
      .filter((el) => box(el).right > box(panel).right - 1 || box(el).left < box(panel).left + 1)
      .map((el) => el.id || el.textContent.trim().slice(0, 30)),
    placeholder: { text: placeholder.placeholder, need: textWidth(placeholder, placeholder.placeholder), room: room(placeholder) },
    units: [...document.querySelectorAll('.sale-rows select')].map((select) => ({
      need: Math.max(...[...select.options].map((o) => textWidth(select, o.text))),
      room: room(select),
    })),
    names: [...document.querySelectorAll('[data-cell$=":name"]')]
      .filter((input) => input.value !== '')
      .map((input) => ({ text: input.value, need: textWidth(input, input.value), room: room(input) })),
    totalsCut: [...document.querySelectorAll('.sale-rows td.total')].filter((td) => td.scrollWidth > td.clientWidth).length,
  };
}

describe('the New sale layout', () => {
  let ui;
  let server;
  let browser;
  let page;
  let business;

  before(async () => {
    ui = buildInterface();
    server = await startDevserver({ args: ['--dist', ui] });
    business = (await server.signIn()).business.uuid;
    await server.settings(business, { round_off: true });
    browser = await launchChromium();
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    page = await context.newPage();
    await signInOnWebPage(page, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (ui) fs.rmSync(ui, { recursive: true, force: true });
  });

  const layout = () => page.evaluate(measure);
  const scrollPage = (to) => page.evaluate((y) => document.getElementById('page').scrollTo(0, y), to);

  async function size(width, height) {
    await page.setViewportSize({ width, height });
    await scrollPage(0);
    await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height]);
  }

  // A new, empty draft.
  async function openSale() {
    await page.evaluate(() => { location.hash = '#/home'; });
    await page.waitForFunction(() => !document.querySelector('[data-cell]'));
    await page.evaluate((b) => {
      localStorage.removeItem(`draft-${b}`);
      location.hash = '#/sale';
    }, business);
    await page.waitForFunction(() => document.activeElement?.id === 'sale-phone');
    assert.equal(await page.locator('tbody tr').count(), 1);
  }

  // Row i by its typed code, then its quantity; Enter walks on.
  async function typeRow(i, code, quantity) {
    await page.keyboard.type(code, { delay: 70 });
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.activeElement?.dataset?.cell === `${n}:quantity`, i);
    await page.keyboard.type(quantity, { delay: 70 });
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.activeElement?.dataset?.cell === `${n + 1}:name`, i);
  }

  // A bill finished (the banner shows), then 8 rows and a 5 % discount.
  async function fullBill() {
    await openSale();
    await page.locator('[data-cell="0:name"]').focus();
    await typeRow(0, 'TEA1', '1');
    await page.keyboard.press('F9');
    await page.locator('[data-saved]').getByText(/^Bill \S+ saved$/).waitFor();
    await page.locator('[data-cell="0:name"]').focus();
    for (const [i, code] of CODES.entries()) await typeRow(i, code, i === 0 ? '1.5' : '2');
    await page.locator('#sale-discount').fill('5');
    await page.getByRole('group', { name: 'Discount type' }).getByRole('button', { name: '%' }).click();
    await page.locator('[data-total="round"]').waitFor();
    assert.equal(await page.locator('[data-saved]').count(), 1, 'the banner still shows');
  }

  // The rules every size keeps: labels on one line, nothing past the panel's
  // edge or the window's sides, whole unit names, a readable placeholder,
  // product names and row totals shown whole.
  function nothingCut(seen, what) {
    for (const label of seen.labels) assert.equal(label.lines, 1, `${what}: "${label.text}" on ${label.lines} lines`);
    assert.deepEqual(seen.sticking, [], `${what}: past the panel's edge`);
    assert.ok(seen.panel.left >= 0 && seen.panel.right <= seen.viewport.width, `${what}: panel ${JSON.stringify(seen.panel)}`);
    assert.ok(seen.placeholder.need <= seen.placeholder.room, `${what}: placeholder ${JSON.stringify(seen.placeholder)}`);
    for (const unit of seen.units) assert.ok(unit.need + ARROW <= unit.room, `${what}: unit box ${JSON.stringify(unit)}`);
    for (const name of seen.names) assert.ok(name.need <= name.room, `${what}: ${JSON.stringify(name)}`);
    assert.equal(seen.totalsCut, 0, `${what}: row totals cut`);
  }

  function inWindow(rect, viewport) {
    return rect.top >= 0 && rect.left >= 0 && rect.bottom <= viewport.height && rect.right <= viewport.width;
  }

  const wide = [[1366, 768], [1280, 800]];

  test('side by side at 1366 × 768 and 1280 × 800: labels on one line, Hold and Finish sale in the window with every part of the panel showing', async () => {
    await openSale();
    for (const [width, height] of wide) {
      await size(width, height);
      const seen = await layout();
      nothingCut(seen, `empty ${width}`);
      assert.ok(seen.panel.left >= seen.items.right, `side by side at ${width}`);
      await screenshot(page, `sale-layout-empty-${width}x${height}`);
    }

    await size(1366, 768);
    await fullBill();
    const states = [
      { name: 'CGST + SGST, a balance due and a note', mode: 'intra', paid: '500', note: 'Deliver by 6 pm', shown: ['cgst', 'sgst', 'due'] },
      { name: 'IGST', mode: 'inter', paid: '', note: '', shown: ['igst'] },
    ];
    for (const { name, mode, paid, note, shown } of states) {
      await page.locator('#sale-tax').selectOption(mode);
      await page.locator('#sale-paid').fill(paid);
      if (note) await page.getByRole('button', { name: 'Add a note' }).click();
      if (note) await page.locator('#sale-note').fill(note);
      for (const part of ['subtotal', 'discount', 'round', 'grand', ...shown]) await page.locator(`[data-total="${part}"]`).waitFor();
      assert.equal(await page.locator('[data-total="due"]').count(), shown.includes('due') ? 1 : 0, name);
      for (const [width, height] of wide) {
        await size(width, height);
        const what = `${name} at ${width}`;
        let seen = await layout();
        nothingCut(seen, what);
        assert.ok(seen.panel.left >= seen.items.right, `${what}: side by side`);
        for (const button of seen.buttons) assert.ok(inWindow(button, seen.viewport), `${what}: ${JSON.stringify(button)}`);
        await screenshot(page, `sale-layout-8-rows-${mode}-${width}x${height}`);
        // Scrolled to the end of the items, the panel is still in view.
        await scrollPage(1e6);
        await page.waitForFunction(() => document.getElementById('page').scrollTop > 0);
        seen = await layout();
        assert.ok(inWindow(seen.panel, seen.viewport), `${what}, scrolled: panel ${JSON.stringify(seen.panel)}`);
        await scrollPage(0);
      }
    }
  });

  test('at 1024 × 768 the panel follows the items, nothing cut, its buttons at the end of the page', async () => {
    await openSale();
    await size(1024, 768);
    nothingCut(await layout(), 'empty 1024');
    await screenshot(page, 'sale-layout-empty-1024x768');

    await size(1366, 768);
    await fullBill();
    await size(1024, 768);
    let seen = await layout();
    nothingCut(seen, '8 rows at 1024');
    assert.ok(seen.panel.top >= seen.items.bottom, `stacked: ${JSON.stringify([seen.items, seen.panel])}`);
    assert.ok(seen.panel.right - seen.panel.left >= seen.items.right - seen.items.left - 1, 'the panel as wide as the items');
    await screenshot(page, 'sale-layout-8-rows-1024x768');
    await scrollPage(1e6);
    await page.waitForFunction(() => document.getElementById('page').scrollTop > 0);
    seen = await layout();
    for (const button of seen.buttons) assert.ok(inWindow(button, seen.viewport), `scrolled to the end: ${JSON.stringify(button)}`);
    await screenshot(page, 'sale-layout-8-rows-1024x768-end');
  });

  test('at 400 px the banner keeps the bill number on one line, and nothing of the panel is cut', async () => {
    await openSale();
    await size(400, 800);
    nothingCut(await layout(), 'empty 400');
    await screenshot(page, 'sale-layout-empty-400x800');

    await size(1366, 768);
    await fullBill();
    await size(400, 800);
    nothingCut(await layout(), '8 rows at 400');
    const number = await page.locator('[data-saved] b').evaluate((b) => {
      const text = b.firstChild;
      const match = /Bill (\S+) saved/.exec(text.textContent);
      const range = document.createRange();
      range.setStart(text, match.index + 5);
      range.setEnd(text, match.index + 5 + match[1].length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      return { number: match[1], lines: tops.size };
    });
    assert.match(number.number, /^DEMO-\d+$/);
    assert.equal(number.lines, 1, `the bill number ${number.number} is broken`);
    await screenshot(page, 'sale-layout-8-rows-400x800');
    await scrollPage(1e6);
    await page.waitForFunction(() => document.getElementById('page').scrollTop > 0);
    await screenshot(page, 'sale-layout-8-rows-400x800-end');
  });
});
