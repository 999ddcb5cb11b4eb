// The Stock screen in the real window under Xvfb: a date after the shop's
// day is refused by the web view's own form check, so Save stock saves
// nothing until the date is mended.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { addDays } from '../ui/core/format.js';
import { Session, outputDir, startDriver } from './webdriver.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)' : false;

const shots = path.join(outputDir, 'frame');
const shopDay = () => new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Kolkata' }).format(new Date());

// Sets a box's value as typing would, so that the page's bindings see it.
const setValue = (selector, value) => `
  const box = document.querySelector(${JSON.stringify(selector)});
  if (!box) return false;
  box.focus();
  box.value = ${JSON.stringify(value)};
  box.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;

describe('the Stock screen in the real window', { skip: needs }, () => {
  let server;
  let driver;
  let session;
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-stock-host-'));

  before(async () => {
    server = await startDevserver();
    driver = await startDriver({ env: { XDG_DATA_HOME: dataHome } });
    session = await Session.create(driver);
    await session.setTimeouts({ script: 20000 });
  });

  after(async () => {
    await session?.delete();
    await driver?.stop();
    await server?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  });

  async function run(body) {
    const answer = await session.evaluate(body);
    assert.equal(answer.rejected, undefined, answer.rejected);
    return answer.resolved;
  }

  test('a date after the shop\'s day blocks Save stock', async () => {
    await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 15000 });
    const fill = (label, value) => `
      const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === ${JSON.stringify(label)});
      const box = label && document.getElementById(label.htmlFor);
      if (!box) return false;
      box.value = ${JSON.stringify(value)};
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return true;`;
    for (const [label, value] of [['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]) {
      assert.equal(await run(fill(label, value)), true, label);
    }
    await run("document.querySelector('form button[type=submit]').click();");
    await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 20000 });
    // The catalogue has arrived when Sugar is on the Products screen.
    await run("location.hash = '#/products';");
    await session.waitFor("return [...document.querySelectorAll('[data-product-row]')].some((r) => r.textContent.includes('Sugar'))", { timeout: 20000 });

    await run("location.hash = '#/stock';");
    await session.waitFor("return Boolean(document.querySelector('#p1'))");
    // The name typed and the box left: the picker takes the product of that name.
    assert.equal(await run(setValue('#p1', 'Sugar')), true);
    await run("document.querySelector('#p1').blur();");
    await session.waitFor("return document.querySelector('[data-stock-row]')?.textContent.includes('In stock: 40 Kg')");
    assert.equal(await run(setValue('#q1', '2')), true);
    const tomorrow = addDays(shopDay(), 1);
    assert.equal(await run(setValue('#stock-date', tomorrow)), true);
    const state = await run(`
      const date = document.querySelector('#stock-date');
      return { max: date.max, value: date.value, overflow: date.validity.rangeOverflow };`);
    assert.deepEqual(state, { max: shopDay(), value: tomorrow, overflow: true });

    // The press meets the browser's own check: the date box is reported
    // invalid and the form is never submitted.
    const pressed = await run(`
      const form = document.querySelector('[data-stock-in]');
      const seen = [];
      form.addEventListener('submit', () => seen.push('submit'), { once: true });
      document.querySelector('#stock-date').addEventListener('invalid', () => seen.push('invalid'), { once: true });
      [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save stock').click();
      return seen;`);
    assert.deepEqual(pressed, ['invalid']);
    await session.screenshot(path.join(shots, 'host-stock-late-date.png'));
    const blocked = await run(`return {
      toast: document.querySelector('[role=status]')?.textContent ?? '',
      stock: document.querySelector('[data-stock-row]').textContent.includes('In stock: 40 Kg'),
      quantity: document.querySelector('#q1').value,
    }`);
    assert.doesNotMatch(blocked.toast, /stock entries saved/);
    assert.equal(blocked.stock, true);
    assert.equal(blocked.quantity, '2');

    // The same form with the shop's day saves.
    assert.equal(await run(setValue('#stock-date', shopDay())), true);
    await run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save stock').click();");
    await session.waitFor("return document.querySelector('[role=status]')?.textContent.includes('1 stock entries saved.')", { timeout: 15000 });
  });
});
