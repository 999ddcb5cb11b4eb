// Keyboard-wedge scanners type a code's characters very fast and usually end
// it with Enter or Tab. The listener tells such a burst from a person typing,
// hands the code to the screen, takes the characters back out of the text box
// they fell into, and keeps the last scan for the scanner page.
//
// The detection is a plain function of the key, its time and its target so
// that exact timings can be tested without a browser.

import { getCurrentScope, onScopeDispose, reactive } from 'vue';

export const KEY_GAP = 45; // largest gap between two keys of one burst (ms)
export const MIN_LENGTH = 4; // fewest characters of a code
export const SUFFIX_WAIT = 135; // longest wait for Enter or Tab after the last key (ms)
export const SILENCE = 90; // silence that ends a burst when the scanner sends nothing (ms)

// The last accepted scan, shared by the whole interface. `at` is ms since 1970.
export const lastScan = reactive({ code: '', at: null, speed: 0, suffix: '' });

export function newBurst() {
  return { code: '', first: 0, last: 0, box: null, before: '' };
}

function empty(burst) {
  burst.code = '';
  burst.box = null;
  burst.before = '';
}

const TEXT_TYPES = new Set(['text', 'search', 'tel', 'url', 'email', 'password']);

// The element as a text box whose value a scan may be taken back out of, or
// null: read-only boxes, drop-downs and buttons are never restored.
export function textBox(el) {
  if (!el || el.readOnly || el.disabled) return null;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return el;
  if (tag === 'INPUT' && TEXT_TYPES.has((el.type || 'text').toLowerCase())) return el;
  return null;
}

// Ends the burst: the scan it makes ({ code, speed, suffix, box, before }) when
// it is fast and long enough, else null. The burst is empty afterwards.
export function endBurst(burst, suffix) {
  const { code, first, last, box, before } = burst;
  empty(burst);
  const mean = code.length > 1 ? (last - first) / (code.length - 1) : 999;
  if (code.length < MIN_LENGTH || mean > KEY_GAP) return null;
  return { code, speed: Math.round(mean), suffix, box, before };
}

// One key-down. `key` holds the event's facts: { key, t, ctrl, alt, meta,
// composing, repeat, target }. Answers what the listener must do:
//   { scan }            a burst ended by Enter or Tab was accepted (swallow the key)
//   { silence: true }   a character under "none": (re)start the silence timer
//   {}                  nothing; the key goes on as usual
export function readKey(burst, key, suffixSetting) {
  // A held-down key repeats far faster than a person types: like any named
  // key it ends the burst, or a held letter would pass for a scan.
  if (key.ctrl || key.alt || key.meta || key.composing || key.repeat) {
    empty(burst);
    return {};
  }
  if ((key.key === 'Enter' || key.key === 'Tab') && burst.code && key.t - burst.last < SUFFIX_WAIT) {
    const scan = endBurst(burst, key.key);
    return scan ? { scan } : {};
  }
  if (key.key.length > 1) {
    if (key.key !== 'Shift') empty(burst);
    return {};
  }
  if (!burst.code || key.t - burst.last > KEY_GAP) {
    empty(burst);
    burst.first = key.t;
    const box = textBox(key.target);
    burst.box = box;
    burst.before = box ? box.value : '';
  }
  burst.code += key.key;
  burst.last = key.t;
  return suffixSetting === 'none' ? { silence: true } : {};
}

let restoring = false;

// True only while the listener sends the input event that puts a box's value
// back after a scan, so that a screen can tell that event from typing.
export function isScanRestore() {
  return restoring;
}

function accept(scan, onCode) {
  if (scan.box) {
    scan.box.value = scan.before;
    restoring = true;
    try {
      scan.box.dispatchEvent(new Event('input', { bubbles: true }));
    } finally {
      restoring = false;
    }
  }
  lastScan.code = scan.code;
  lastScan.at = Date.now();
  lastScan.speed = scan.speed;
  lastScan.suffix = scan.suffix;
  onCode(scan.code);
}

// Listens on the whole window, in the capture phase, until the calling
// screen's scope ends (or the returned stop is called). `suffix()` gives the
// current `scanner_suffix` setting and is asked at every key.
export function listenForScans(onCode, suffix, target = window) {
  const burst = newBurst();
  let timer = null;

  const onKey = (event) => {
    clearTimeout(timer);
    timer = null;
    const answer = readKey(
      burst,
      {
        key: event.key ?? '',
        t: event.timeStamp,
        ctrl: event.ctrlKey,
        alt: event.altKey,
        meta: event.metaKey,
        composing: event.isComposing || event.key === 'Process',
        repeat: event.repeat,
        target: event.target,
      },
      suffix(),
    );
    if (answer.scan) {
      event.preventDefault();
      event.stopImmediatePropagation();
      accept(answer.scan, onCode);
    } else if (answer.silence) {
      timer = setTimeout(() => {
        timer = null;
        const scan = endBurst(burst, 'none');
        if (scan) accept(scan, onCode);
      }, SILENCE);
    }
  };

  target.addEventListener('keydown', onKey, true);
  const stop = () => {
    target.removeEventListener('keydown', onKey, true);
    clearTimeout(timer);
    timer = null;
  };
  if (getCurrentScope()) onScopeDispose(stop);
  return stop;
}
