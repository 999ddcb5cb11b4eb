// The real window on a 1366 × 768 screen (an X screen of its own, with no
// window manager to maximise the window), under two machine locales: the
// window fits the screen, every date box takes the day order of the shop's
// date format, the file chooser opens in the Documents folder (else home)
// without GTK criticals on the terminal, and the screens are photographed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startDevserver } from '../devserver/start.js';
import { Session, hostBinary, outputDir, startDriver } from './webdriver.js';
import { hasXdotool, visibleWindows, waitForNewWindow, waitGone, xdotool } from './xdotool.js';
import { startXvfb } from './xvfb.js';

const needs = !process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS
  ? 'needs DISPLAY and a session bus (scripts/test.sh starts them)'
  : !hasXdotool ? 'needs xdotool (scripts/deps.sh installs it)' : false;

const shots = path.join(outputDir, 'screen-1366');
const locales = execFileSync('locale', ['-a']).toString().split('\n').map((l) => l.trim().toLowerCase());
const hasLocale = (name) => locales.includes(name.toLowerCase().replace('utf-8', 'utf8'));

// A date whose day and month are both 12 or less and differ, so that a box
// laid out in the wrong order takes it as another valid date.
const DAY = '2020-11-05';
// The date as a shop keeper types it into a box in each format, with the
// separators that move on to the next part.
const formats = [
  { format: 'DD/MM/YYYY', typed: '05/11/2020' },
  { format: 'MM/DD/YYYY', typed: '11/05/2020' },
  { format: 'YYYY-MM-DD', typed: '2020/11/05' },
  { format: 'DD MMM YYYY', typed: '05/11/2020' },
  { format: 'DD-MM-YYYY', typed: '05/11/2020' },
];
// Every date box of the interface, by the screen that shows it.
const boxes = [
  { screen: 'bills', ids: ['bills-from', 'bills-to'] },
  { screen: 'reports', ids: ['report-from', 'report-to'] },
  { screen: 'stock', ids: ['stock-date'] },
  { screen: 'stock', tab: 'History', ids: ['history-from', 'history-to'] },
];

for (const lang of ['C.UTF-8', 'en_US.UTF-8']) {
  const skip = needs || (!hasLocale(lang) && `needs the locale ${lang} (scripts/deps.sh makes it)`);

  describe(`the window on a 1366 × 768 screen under ${lang}`, { skip }, () => {
    let screen;
    let server;
    let driver;
    let session;
    let business;
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-screen-host-'));
    const home = path.join(tmp, 'home');
    const documents = path.join(home, 'Papers');
    const configHome = path.join(tmp, 'config');
    let servicesDisplay;
    // The driver keeps nothing the host writes: a wrapper keeps its stderr.
    const stderr = path.join(tmp, 'stderr');
    const wrapper = path.join(tmp, 'host.sh');
    const sleep = (ms) => new Promise((r) => { setTimeout(r, ms); });

    async function run(body, args) {
      const answer = await session.evaluate(body, args);
      assert.equal(answer.rejected, undefined, answer.rejected);
      return answer.resolved;
    }

    const goTo = async (screenName) => {
      await run(`location.hash = '#/${screenName}';`);
      await session.waitFor(`return location.hash === '#/${screenName}' && document.querySelector('h1')?.textContent.trim().length > 0`);
    };

    const press = (keys) => session.actions([{ type: 'key', id: 'keys', actions: [...keys].flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]) }]);

    before(async () => {
      fs.mkdirSync(documents, { recursive: true });
      fs.mkdirSync(configHome, { recursive: true });
      fs.writeFileSync(path.join(configHome, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
      screen = await startXvfb(1366, 768);
      // xdotool and the window both use this screen.
      servicesDisplay = process.env.DISPLAY;
      process.env.DISPLAY = screen.display;
      server = await startDevserver();
      ({ business } = await server.signIn());
      driver = await startDriver({
        env: {
          LANG: lang,
          LC_ALL: lang,
          HOME: home,
          XDG_CONFIG_HOME: configHome,
          XDG_DATA_HOME: path.join(tmp, 'data'),
        },
      });
      fs.writeFileSync(wrapper, `#!/bin/sh\nexec '${hostBinary}' "$@" 2>>'${stderr}'\n`, { mode: 0o755 });
      session = await Session.create(driver, { binary: wrapper });
      await session.setTimeouts({ script: 20000 });
      await session.waitFor("return document.querySelector('h1')?.textContent === 'Sign in to your shop'", { timeout: 20000 });
      const fill = `
        const [name, value] = a;
        const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === name);
        const box = label && document.getElementById(label.htmlFor);
        if (!box) return false;
        box.value = value;
        box.dispatchEvent(new Event('input', { bubbles: true }));
        return true;`;
      for (const pair of [['Mobile number or email', server.demo.login], ['Password', server.demo.password], ['Web address', server.url]]) {
        assert.equal(await run(fill, pair), true, pair[0]);
      }
      await run("document.querySelector('form button[type=submit]').click();");
      await session.waitFor("return document.title === 'Home | Demo Kirana Store'", { timeout: 20000 });
    });

    after(async () => {
      await session?.delete();
      await driver?.stop();
      await server?.stop();
      await screen?.stop();
      if (servicesDisplay) process.env.DISPLAY = servicesDisplay;
      fs.rmSync(tmp, { recursive: true, force: true });
    });

    test('the window opens inside the screen at the restored size cut to it', async () => {
      const rect = await session.windowRect();
      assert.deepEqual({ width: rect.width, height: rect.height }, { width: 1280, height: 768 });
      assert.ok(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= 1366 && rect.y + rect.height <= 768, JSON.stringify(rect));
      const inner = await run('return { width: innerWidth, height: innerHeight }');
      assert.ok(inner.height <= 768, JSON.stringify(inner));
    });

    for (const { format, typed } of formats) {
      test(`every date box takes ${typed} as 5 November 2020 with the format ${format}`, async () => {
        await server.settings(business.uuid, { date_format: format });
        // The new format arrives with the next sync; the boxes are made anew
        // once the window has it.
        await run('window.__before = true; location.reload();');
        await session.waitFor("return !window.__before && document.title.endsWith(' | Demo Kirana Store')", { timeout: 20000 });
        for (const { screen: name, tab, ids } of boxes) {
          await goTo(name);
          if (tab) {
            await run(`[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === a[0]).click();`, [tab]);
          }
          for (const id of ids) {
            await session.waitFor(`return document.getElementById('${id}')?.dataset.dateOrder === '${format}'`, { timeout: 20000 });
            await run(`document.getElementById('${id}').focus();`);
            await press(typed);
            const value = await run(`return document.getElementById('${id}').value`);
            assert.equal(value, DAY, `${name} ${id}: ${typed} typed in the ${format} box`);
          }
          if (name === 'bills' && format === 'DD/MM/YYYY') await session.screenshot(path.join(shots, `bills-dates-${lang}.png`));
        }
      });
    }

    test('an empty date box shows no made-up day until it has the focus', async () => {
      await goTo('bills');
      await run("const b = document.getElementById('bills-to'); b.value = ''; b.dispatchEvent(new Event('input', { bubbles: true })); b.blur();");
      const looks = await run("const b = document.getElementById('bills-to'); return { value: b.value, color: getComputedStyle(b).color };");
      assert.equal(looks.value, '');
      assert.equal(looks.color, 'rgba(0, 0, 0, 0)');
      await run("document.getElementById('bills-to').focus();");
      const focused = await run("return getComputedStyle(document.getElementById('bills-to')).color");
      assert.notEqual(focused, 'rgba(0, 0, 0, 0)');
    });

    test('the file dialogs open in the Documents folder, else in home, and leave no GTK criticals', async () => {
      const cases = [
        { folder: documents, name: 'in-documents.csv' },
        { folder: home, name: 'in-home.csv', before: () => fs.rmSync(documents, { recursive: true, force: true }) },
      ];
      for (const { folder, name, before: prepare } of cases) {
        prepare?.();
        const known = new Set(visibleWindows());
        await run("window.__saved = window.__TILLVANE__.invoke('save_file', { name: a[0], base64: 'aGk=' }).then((v) => ({ value: v }), (e) => ({ error: String(e) })); return null;", [name]);
        const dialog = await waitForNewWindow(known);
        // The proposed name alone, answered with Return: the file lands in
        // the folder the dialog opened in.
        xdotool('windowfocus', '--sync', dialog);
        xdotool('key', '--clearmodifiers', 'Return');
        await waitGone(dialog);
        assert.deepEqual(await run('return await window.__saved'), { value: true });
        assert.equal(fs.readFileSync(path.join(folder, name), 'utf8'), 'hi');
      }

      // The open dialog answered through its location box, whose first
      // Return may only take the box's completion: the answer of a dialog
      // freed during its own key press used to print GTK criticals.
      const known = new Set(visibleWindows());
      await run("window.__checked = window.__TILLVANE__.invoke('db_backup_check', { business: a[0], path: null }).then((v) => ({ value: v }), (e) => ({ error: String(e) })); return null;", [business.uuid]);
      const dialog = await waitForNewWindow(known);
      xdotool('windowfocus', '--sync', dialog);
      // The dialog's own widgets take keys only once it is drawn.
      await sleep(500);
      xdotool('key', '--clearmodifiers', 'ctrl+l');
      xdotool('key', '--clearmodifiers', 'ctrl+a');
      xdotool('type', '--delay', '20', path.join(home, 'in-home.csv'));
      for (let tries = 0; visibleWindows().includes(dialog); tries += 1) {
        if (tries === 5) throw new Error('the open dialog did not take the path');
        xdotool('key', '--clearmodifiers', 'Return');
        await waitGone(dialog, 2000).catch(() => {});
      }
      // A file that is no copy of a shop: refused, but chosen (not cancelled).
      const checked = await run('return await window.__checked');
      assert.ok(checked.error, JSON.stringify(checked));
      assert.doesNotMatch(fs.readFileSync(stderr, 'utf8'), /Gtk-CRITICAL/);
    });

    test('Bills, Reports, Stock and Settings at 1366 × 768: labels 0.25rem above their boxes, photographed', async () => {
      await server.settings(business.uuid, { date_format: 'DD/MM/YYYY' });
      for (const name of ['bills', 'reports', 'stock', 'settings']) {
        await goTo(name);
        const gaps = await run(`
          return [...document.querySelectorAll('#page label.label')]
            .filter((l) => l.getClientRects().length > 0 && document.getElementById(l.htmlFor))
            .map((l) => [l.textContent.trim(), Math.round(document.getElementById(l.htmlFor).getBoundingClientRect().top - l.getBoundingClientRect().bottom)]);`);
        assert.ok(gaps.length > 0, name);
        for (const [label, gap] of gaps) assert.equal(gap, 4, `${name}: the gap under "${label}"`);
        if (name === 'bills') {
          // The search row's boxes (text, dates, a choice) stand level.
          const tops = await run("return [...document.querySelectorAll('form[role=search] .field')].map((b) => [b.id, b.getBoundingClientRect().top, b.getBoundingClientRect().height])");
          assert.equal(new Set(tops.map(([, top, height]) => `${Math.round(top)} ${Math.round(height)}`)).size, 1, JSON.stringify(tops));
        }
        await session.screenshot(path.join(shots, `${name}-${lang}.png`));
      }
    });
  });
}
