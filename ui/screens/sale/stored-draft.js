// The counter's draft kept in web storage, so that it outlives a reload. Only
// the window that holds the web lock named like the storage key restores and
// writes it; any other window of the same shop keeps its draft in memory.
//
// A reload or a closed window never unmounts the screen, so a finish or a
// hold cut short leaves the draft stored as it was. While one runs, the
// stored draft therefore says what is being recorded (`recording`): the
// sale's uuid, the id of the held sale being made, or the id of the held
// sale being taken up (then the stored draft is that held sale's). On
// restore the store tells whether that write landed, and the draft comes
// back only where it is not also recorded elsewhere: no bill twice, none
// lost.

import { toRaw } from 'vue';
import { hasContent, restoredDraft } from './rows.js';

const SAVE_DELAY = 250; // ms after the last change

// Whether a draft stored with `recording` still stands after a reload:
// - { sale }: the sale is neither in the outbox (being pushed or waiting) nor
//   among the sales, so the finish never reached the store;
// - { held }: no held sale of that id, so the hold never reached the store;
// - { taken }: the held sale of that id is gone, so the draft left the held
//   list and lives only here.
// The outbox is read before the sales: a push accepted meanwhile moves the
// sale from one to the other in one write.
export async function stillStands(shop, recording) {
  if (recording.sale) {
    const outbox = await shop.store.all('outbox');
    if (outbox.some((entry) => entry?.type === 'sale' && entry.data?.uuid === recording.sale)) return false;
    return (await shop.store.get('sales', recording.sale)) === undefined;
  }
  if (recording.held) return (await shop.store.get('held', recording.held)) === undefined;
  if (recording.taken) return (await shop.store.get('held', recording.taken)) === undefined;
  return true;
}

// The `recording` of a stored text, or null.
export function recordingOf(text) {
  try {
    const stored = JSON.parse(text);
    const recording = stored?.recording;
    return recording && typeof recording === 'object' ? recording : null;
  } catch {
    return null;
  }
}

// `draft` is the screen's reactive draft; `settings` a ref of the shop's.
export function useStoredDraft(draft, { key, settings, shop }) {
  let owner = false;
  let closed = false;
  let releaseLock = () => {};
  let timer = null;
  // The text stored while a finish or a hold runs (see above).
  let recordingText = null;

  async function restore() {
    let text = null;
    try {
      text = localStorage.getItem(key);
    } catch {
      return;
    }
    const recording = recordingOf(text);
    if (recording) {
      let stands = true;
      try {
        stands = await stillStands(shop, recording);
      } catch {
        // The store cannot tell: keeping the draft loses nothing.
      }
      if (closed) return;
      if (!stands) {
        try {
          localStorage.removeItem(key);
        } catch {
          // The next save replaces it.
        }
        return;
      }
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
      if (recordingText !== null) localStorage.setItem(key, recordingText);
      else if (hasContent(draft)) localStorage.setItem(key, JSON.stringify(draft));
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
        const held = new Promise((resolve) => {
          releaseLock = resolve;
        });
        // Writing starts once the stored draft is taken in: a save before
        // that would replace it unread.
        restore().finally(() => {
          owner = true;
        });
        return held;
      })
      .catch(() => {});
  } else {
    restore().finally(() => {
      owner = true;
    });
  }

  return {
    save,
    // Saves once the typing pauses.
    later() {
      clearTimeout(timer);
      timer = setTimeout(save, SAVE_DELAY);
    },
    // Stored at once, before the write starts: `fields` (the draft, or the
    // held sale's draft being taken up) with what is being recorded. Kept so
    // until `recorded`.
    recording(what, fields = draft) {
      recordingText = JSON.stringify({ ...toRaw(fields), recording: what });
      save();
    },
    // The write has ended; the caller saves what follows (a reset does).
    recorded() {
      recordingText = null;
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
