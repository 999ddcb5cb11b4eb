// Small pieces every screen shares: the toast, failures as text, the action
// wrapper against double presses, and reactive views of the current shop's
// format, settings and business.

import { computed, ref, shallowRef } from 'vue';
import { makeFormat } from './format.js';
import { currentShop } from './session.js';

// The one toast on show ({ text, kind }), or null. The frame draws it.
export const currentToast = shallowRef(null);
let toastTimer = null;

// Shows a toast in place of any other; each toast gets its full time.
export function toast(text, kind = 'ok') {
  clearTimeout(toastTimer);
  const shown = { text, kind };
  currentToast.value = shown;
  toastTimer = setTimeout(() => {
    if (currentToast.value === shown) currentToast.value = null;
  }, kind === 'bad' ? 6000 : 3500);
}

// The message of an error object (of any kind), else the value as text.
export function errorText(thrown) {
  if (thrown instanceof Error) return thrown.message;
  if (thrown && typeof thrown === 'object' && typeof thrown.message === 'string') return thrown.message;
  return String(thrown);
}

// Field name → message for a form. A failure without field messages lands
// under `form`, so nothing is ever lost.
export function fieldErrors(thrown) {
  const fields = thrown && typeof thrown === 'object' ? thrown.fields : null;
  if (fields && typeof fields === 'object' && Object.keys(fields).length > 0) return fields;
  return { form: errorText(thrown) };
}

// Wraps asynchronous work for a button: a press while it runs is ignored, and
// its failure is kept as text beside the button rather than thrown.
export function busyAction(work) {
  const busy = ref(false);
  const error = ref('');
  async function run(...args) {
    if (busy.value) return;
    busy.value = true;
    error.value = '';
    try {
      await work(...args);
    } catch (thrown) {
      error.value = errorText(thrown);
    } finally {
      busy.value = false;
    }
  }
  return { busy, error, run };
}

// The current shop's profile: the reactive holder when it has one, else the
// profile the shop was built with.
function currentProfile() {
  const shop = currentShop.value;
  if (!shop) return null;
  return shop.profileRef?.value ?? shop.profile ?? null;
}

const blankFormat = makeFormat(null, null);

export const currentFormat = computed(() => {
  const shop = currentShop.value;
  // Reading the holder makes this follow every new profile.
  const profile = currentProfile();
  return shop?.format ?? (profile ? makeFormat(profile.business, profile.settings) : blankFormat);
});

export const currentMoney = computed(() => currentFormat.value.money);

export const currentSettings = computed(() => currentProfile()?.settings ?? {});

export const currentBusiness = computed(() => currentProfile()?.business ?? null);
