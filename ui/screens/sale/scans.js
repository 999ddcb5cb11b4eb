// Codes from the keyboard-wedge scanner and the camera on the counter: a
// known product is added (or counted once more), an unknown code waits on
// the first free row for the product that the bill will create.

import { ref } from 'vue';
import { toast } from '../../core/ui.js';
import { uiText } from '../../core/text.js';
import { readSetting } from '../../core/settings.js';
import { listenForScans } from '../../core/scan/wedge.js';
import { beep } from '../../core/scan/beep.js';
import { addScanned, addUnknownCode } from './rows.js';

// `hideSuggestions` hides the rows' product suggestions; `lastSaved` is the
// saved banner's sale, hidden by a known product.
export function useScans({ shop, draft, settings, locked, lastSaved, hideSuggestions, focus }) {
  const cameraOpen = ref(false);
  const cameraNote = ref('');
  // Codes heard while the draft is being finished or parked, in order: they
  // belong on the draft that follows.
  let heard = [];

  function onScan(code) {
    if (locked.value) {
      heard.push(code);
      return;
    }
    const product = shop?.findCode(code);
    beep(Boolean(product));
    if (product) {
      lastSaved.value = null;
      addScanned(draft, product, settings.value);
      hideSuggestions();
      cameraNote.value = uiText('Added {name}', { name: product.name });
      focus.cell(draft.lines.length - 1, 'name');
    } else {
      cameraOpen.value = false;
      const at = addUnknownCode(draft, code);
      toast(uiText('Barcode {code} is new. Type the product name once and it will be remembered.', { code }), 'bad');
      focus.cell(at, 'name');
    }
  }

  listenForScans(onScan, () => readSetting(settings.value, 'scanner_suffix'));

  // Takes up the codes heard while the screen was locked.
  function takeHeard() {
    const codes = heard;
    heard = [];
    for (const code of codes) onScan(code);
  }

  function openCamera() {
    cameraNote.value = '';
    cameraOpen.value = true;
  }

  return { cameraOpen, cameraNote, onScan, takeHeard, openCamera };
}
