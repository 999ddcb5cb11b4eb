// The counter's function keys, heard on the whole window while the screen is
// shown. The platform's own action for them is suppressed, and none of them
// acts while a dialog is open.

import { onBeforeUnmount } from 'vue';

// `actions`: key name ("F9") to what it does.
export function useScreenKeys(actions) {
  function onKey(event) {
    if (!Object.hasOwn(actions, event.key)) return;
    event.preventDefault();
    if (document.querySelector('dialog[open]')) return;
    actions[event.key]();
  }
  window.addEventListener('keydown', onKey);
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey));
}
