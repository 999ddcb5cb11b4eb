// Ending a bill on the counter: finishing it (the saved banner and its
// printing), holding it, and taking a held sale up again. While one of them
// writes, the screen is locked: its reset must not meet typing, a second
// finish or a hold. And the stored draft says what is being written, so
// that a reload halfway neither brings back a bill already recorded nor
// loses one that is not (stored-draft.js).

import { computed, nextTick, ref, shallowRef, toRaw } from 'vue';
import { errorText, toast } from '../../core/ui.js';
import { uiText } from '../../core/text.js';
import { readSetting } from '../../core/settings.js';
import { DraftError, isEmptyLine, newDraft } from '../../core/sale.js';
import { printBill } from '../../core/print/print.js';
import { commitQuantity, ensureEmptyRow, firstFreeRow } from './rows.js';

// `screen`: the shop, the reactive draft, refs of the settings, totals and
// item count, the message refs (error, badCell, badField), the focus helpers,
// the stored draft, `clearInputs` (suggestions, auto name, note box),
// `heldOpen`, and `settled`, called when a finish or hold ends on a screen
// still shown.
export function useFinishing(screen) {
  const { shop, draft, settings, totals, items, error, badCell, badField, focus, stored } = screen;

  const saving = ref(false);
  // A hold or a Continue writing to the store.
  const parking = ref(false);
  const locked = computed(() => saving.value || parking.value);
  // The last finished sale ({ sale, offline }); the saved banner reads it.
  const lastSaved = shallowRef(null);

  const plainCopy = () => structuredClone(toRaw(draft));
  const newId = () => globalThis.crypto.randomUUID();

  // A fresh draft after a finish or a hold. Saved at once: the draft being
  // empty now, a window that owns the stored draft removes it.
  function reset(next = newDraft(settings.value)) {
    for (const key of Object.keys(draft)) delete draft[key];
    Object.assign(draft, next);
    screen.clearInputs();
    stored.save();
  }

  // The end of a finish, hold or Continue. A screen left meanwhile writes what
  // came of it (an empty draft removes the key, a kept one is stored) and only
  // then lets the lock go.
  function settle() {
    if (stored.closed) {
      stored.leave();
      return;
    }
    screen.settled();
  }

  function showRefusal(failure) {
    error.value = errorText(failure);
    if (!(failure instanceof DraftError)) return;
    badField.value = failure.field ?? '';
    if (failure.field === 'items' && failure.line != null) {
      const column = failure.column ?? 'name';
      badCell.value = `${failure.line}:${column}`;
      focus.cell(failure.line, column);
    } else if (failure.field === 'phone') {
      focus.phone(true);
    } else if (failure.field === 'name') {
      focus.name();
    }
  }

  async function printSale(sale) {
    try {
      await printBill(sale);
    } catch (failure) {
      toast(uiText('The bill is saved, but it could not be printed: {why}', { why: errorText(failure) }), 'bad');
    } finally {
      focus.phone();
    }
  }

  function printLastBill() {
    if (lastSaved.value) printSale(lastSaved.value.sale);
  }

  async function finishSale() {
    if (locked.value) return;
    saving.value = true;
    error.value = '';
    badCell.value = '';
    badField.value = '';
    try {
      for (const line of draft.lines) if (!isEmptyLine(line)) commitQuantity(line);
      // The watcher clears the messages for the quantities just converted: let
      // it run now, not over the result of this finish.
      await nextTick();
      const saleUuid = newId();
      stored.recording({ sale: saleUuid });
      const result = await shop.finishSale(plainCopy(), saleUuid);
      stored.recorded();
      lastSaved.value = result;
      reset();
      focus.phone();
      if (readSetting(settings.value, 'auto_print')) printSale(result.sale);
    } catch (failure) {
      // Not recorded: the draft stays, and is stored as it is.
      stored.recorded();
      stored.save();
      showRefusal(failure);
    } finally {
      saving.value = false;
      settle();
    }
  }

  async function holdSale() {
    if (locked.value) return;
    if (items.value === 0) {
      error.value = uiText('Add an item before holding the sale.');
      return;
    }
    parking.value = true;
    try {
      const id = newId();
      stored.recording({ held: id });
      await shop.hold(plainCopy(), totals.value.grand_total, id);
      stored.recorded();
      reset();
      focus.phone();
      toast(uiText('Sale held. Open it again from Held sales.'));
    } catch (failure) {
      stored.recorded();
      stored.save();
      error.value = errorText(failure);
    } finally {
      parking.value = false;
      settle();
    }
  }

  async function continueHeld(entry) {
    if (locked.value) return;
    parking.value = true;
    try {
      // The bill on screen is parked first; one without items is let go.
      let parked = null;
      if (items.value > 0) {
        const id = newId();
        stored.recording({ held: id });
        parked = await shop.hold(plainCopy(), totals.value.grand_total, id);
      }
      // From here the stored draft is the one taken up, standing once it
      // has left the held list.
      stored.recording({ taken: entry.id }, entry.draft);
      let taken;
      try {
        taken = await shop.takeHeld(entry);
      } catch (failure) {
        // Keep the bill on screen only once: not also in the held list.
        if (parked) {
          stored.recording({ held: parked.id });
          await shop.dropHeld(parked).catch(() => {});
        }
        throw failure;
      }
      stored.recorded();
      reset({ ...newDraft(settings.value), ...taken });
      ensureEmptyRow(draft, settings.value);
      screen.heldOpen.value = false;
      lastSaved.value = null;
      focus.cell(firstFreeRow(draft.lines), 'name');
    } catch (failure) {
      stored.recorded();
      stored.save();
      screen.heldOpen.value = false;
      error.value = errorText(failure);
    } finally {
      parking.value = false;
      settle();
    }
  }

  async function dropHeldSale(entry) {
    try {
      await shop.dropHeld(entry);
    } catch (failure) {
      toast(errorText(failure), 'bad');
    }
  }

  return { saving, parking, locked, lastSaved, finishSale, holdSale, continueHeld, dropHeldSale, printLastBill };
}
