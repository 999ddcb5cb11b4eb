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
