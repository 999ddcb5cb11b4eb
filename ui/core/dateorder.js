// Date boxes in the shop's day order. Inside the desktop host the web view
// lays a date box out in the order of its language, whatever the element's
// own `lang`; the host sets that language from the shop's date format. A box
// keeps the order it was laid out with, so date boxes are keyed by
// `dateBoxOrder` and made anew once the host has a new format. The browser
// build keeps the browser's own date boxes.
import { ref, watch } from 'vue';
import { invoke, isNative } from './bridge.js';
import { readSetting } from './settings.js';
import { currentSettings } from './ui.js';

// The format the host's date boxes follow; the host starts with the format
// that a shop without the setting has.
export const dateBoxOrder = ref(readSetting(null, 'date_format'));

let following = false;

// Tells the host the shop's date format now and after every change of it.
export function followDateFormat() {
  if (!isNative || following) return;
  following = true;
  let latest = null;
  watch(
    () => readSetting(currentSettings.value, 'date_format'),
    (format) => {
      latest = format;
      invoke('set_date_format', { format }).then(
        () => {
          if (latest === format) dateBoxOrder.value = format;
        },
        () => {},
      );
    },
    { immediate: true },
  );
}
