// The counter's customer boxes: phone suggestions from the shop's customers,
// the name filled in from a found customer (and taken back when the phone no
// longer finds one), and their keys.

import { computed, ref, shallowRef } from 'vue';
import { uiText } from '../../core/text.js';
import { readSetting } from '../../core/settings.js';
import { firstFreeRow } from './rows.js';

const HIDE_DELAY = 150; // ms after the phone box is left, so that a mouse pick still lands

export function useCustomer({ shop, draft, settings, locked, focus }) {
  const suggestions = shallowRef([]);
  const highlight = ref(-1);
  // The name last filled in from a found customer.
  const autoName = ref('');

  const found = computed(() => {
    void shop?.customers; // follow the list
    return draft.phone.trim() !== '' ? (shop?.findCustomer(draft.phone) ?? null) : null;
  });

  const phoneLabel = computed(() =>
    readSetting(settings.value, 'customer_requirement') === 'optional'
      ? `${uiText('Customer phone')} (${uiText('optional')})`
      : uiText('Customer phone'),
  );

  function hide() {
    suggestions.value = [];
    highlight.value = -1;
  }

  function onPhoneInput() {
    suggestions.value = shop?.searchCustomers(draft.phone) ?? [];
    highlight.value = -1;
    const customer = found.value;
    if (customer && customer.name && (draft.name === '' || draft.name === autoName.value)) {
      draft.name = customer.name;
      autoName.value = customer.name;
    } else if (!customer && autoName.value !== '' && draft.name === autoName.value) {
      draft.name = '';
      autoName.value = '';
    }
    if (customer && suggestions.value.length === 1) hide();
  }

  function pick(customer) {
    if (locked.value) return;
    draft.phone = customer.phone ?? '';
    draft.name = customer.name ?? '';
    autoName.value = customer.name ?? '';
    draft.customer_uuid = customer.uuid;
    hide();
    if (customer.name) focus.cell(firstFreeRow(draft.lines), 'name');
    else focus.name();
  }

  function onPhoneKey(event) {
    const list = suggestions.value;
    const n = list.length;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (n === 0) return;
      const at = highlight.value;
      if (event.key === 'ArrowDown') highlight.value = (at + 1) % n;
      // Up from no highlight goes to the last suggestion.
      else highlight.value = at < 0 ? n - 1 : (at - 1 + n) % n;
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (highlight.value >= 0 && highlight.value < n) {
        pick(list[highlight.value]);
        return;
      }
      if (draft.name.trim() !== '' || draft.phone.trim() === '') focus.cell(firstFreeRow(draft.lines), 'name');
      else focus.name();
      hide();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      hide();
    }
  }

  function onPhoneBlur() {
    setTimeout(hide, HIDE_DELAY);
  }

  function onNameKey(event) {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    focus.cell(firstFreeRow(draft.lines), 'name');
  }

  // After a finish or a hold: nothing of the last customer lingers.
  function clear() {
    autoName.value = '';
    hide();
  }

  return { found, phoneLabel, suggestions, highlight, onPhoneInput, pick, onPhoneKey, onPhoneBlur, onNameKey, clear };
}
