// The counter's draft kept in web storage, so that it outlives a reload. Only
// the window that holds the web lock named like the storage key restores and
// writes it; any other window of the same shop keeps its draft in memory.

import { hasContent, restoredDraft } from './rows.js';

const SAVE_DELAY = 250; // ms after the last change

// `draft` is the screen's reactive draft; `settings` a ref of the shop's.
export function useStoredDraft(draft, { key, settings }) {
  let owner = false;
  let closed = false;
  let releaseLock = () => {};
  let timer = null;

  function restore() {
    let text = null;
    try {
      text = localStorage.getItem(key);
    } catch {
      return;
    }
    const stored = restoredDraft(draft, text, settings.value);
    if (!stored) return;
    for (const field of Object.keys(draft)) delete draft[field];
    Object.assign(draft, stored);
  }

  function save() {
    clearTimeout(timer);
    timer = null;
    if (!owner) return;
    try {
      if (hasContent(draft)) localStorage.setItem(key, JSON.stringify(draft));
      else localStorage.removeItem(key);
    } catch {
      // Storage full or refused: the draft still lives on this page.
    }
  }

  if (globalThis.navigator?.locks) {
    navigator.locks
      .request(key, { mode: 'exclusive', ifAvailable: true }, (lock) => {
        // Another window of this shop shows its own sale: keep to memory.
        if (!lock || closed) return undefined;
        owner = true;
        restore();
        return new Promise((resolve) => {
          releaseLock = resolve;
        });
      })
      .catch(() => {});
  } else {
    owner = true;
    restore();
  }

  return {
    save,
    // Saves once the typing pauses.
    later() {
      clearTimeout(timer);
      timer = setTimeout(save, SAVE_DELAY);
    },
    get closed() {
      return closed;
    },
    // The screen goes away. With a finish or hold in flight (`busy`) the
    // stored draft and the lock stay as they are until it settles and calls
    // `leave`: saving now would store a bill that is being recorded or parked.
    close(busy) {
      closed = true;
      if (busy) {
        clearTimeout(timer);
        return;
      }
      save();
      releaseLock();
    },
    leave() {
      save();
      releaseLock();
    },
  };
}
