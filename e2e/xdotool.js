// Answering GTK's own dialogs in the real window under Xvfb, where no window
// manager does it: xdotool finds the dialog's window and types into it.
import { execFileSync, spawnSync } from 'node:child_process';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const hasXdotool = spawnSync('xdotool', ['version']).status === 0;
export const xdotool = (...args) => execFileSync('xdotool', args).toString().trim();
export const visibleWindows = () => spawnSync('xdotool', ['search', '--onlyvisible', '--name', '']).stdout.toString().split('\n').filter(Boolean);
export const windowName = (id) => spawnSync('xdotool', ['getwindowname', id]).stdout.toString().trim();

// A dialog is the named window that was not among `known` before it opened.
export async function waitForNewWindow(known, timeout = 15000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const fresh = visibleWindows().find((w) => !known.has(w) && windowName(w));
    if (fresh) return fresh;
    await sleep(100);
  }
  throw new Error('no dialog window appeared');
}

export async function waitGone(id, timeout = 10000) {
  const end = Date.now() + timeout;
  while (visibleWindows().includes(id)) {
    if (Date.now() > end) throw new Error(`window ${id} is still shown`);
    await sleep(100);
  }
}

// The window that has the keyboard focus.
export const focusedWindow = () => spawnSync('xdotool', ['getwindowfocus', '-f']).stdout.toString().trim();

// Gives window `id` the keyboard focus and waits until it has it, so that the
// keys sent next reach it.
export async function focusWindow(id, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    spawnSync('xdotool', ['windowfocus', '--sync', id]);
    if (focusedWindow() === id) return;
    if (Date.now() > end) throw new Error(`window ${id} never took the focus (${focusedWindow()} has it)`);
    await sleep(100);
  }
}

// Sends keys to a dialog until it is gone: a dialog still being set up may
// let the first ones pass (its button not yet ready, say). For keys that do
// the same however often they come (Escape, or Return on a default button).
export async function keysUntilGone(id, keys, { tries = 6, each = 3000 } = {}) {
  for (let i = 0; i < tries; i += 1) {
    if (!visibleWindows().includes(id)) return;
    try {
      await focusWindow(id, each);
    } catch (error) {
      if (!visibleWindows().includes(id)) return;
      throw error;
    }
    xdotool('key', '--clearmodifiers', ...keys);
    try {
      await waitGone(id, each);
      return;
    } catch {
      // still shown: again
    }
  }
  throw new Error(`window ${id} was still shown after ${tries} tries of ${keys.join(' ')}`);
}
