// Typing into the counter's rows: the product suggestions of the row being
// typed in, linking a product by Enter, by a picked suggestion or by its
// exact name, the cell keys, the unit drop-down and removing rows. The rules
// themselves are in rows.js.

import { ref, shallowRef } from 'vue';
import { isScanRestore } from '../../core/scan/wedge.js';
import {
  applyToRow,
  changeUnit,
  commitQuantity,
  ensureEmptyRow,
  productForEnter,
  productForName,
  typeName,
  undoTyping,
} from './rows.js';

const LEAVE_DELAY = 150; // ms after a name cell is left, so that a mouse pick still lands

export function useRowEditing({ shop, draft, settings, totals, items, locked, focus }) {
  const suggestions = shallowRef([]);
  const suggestRow = ref(null); // the row object whose suggestions show
  const highlight = ref(0);

  // What the keystrokes in the name cell being typed in changed, for a
  // scanner's restore to take back.
  let typing = { line: null, steps: [] };
  const historyOf = (line) => {
    if (typing.line !== line) typing = { line, steps: [] };
    return typing.steps;
  };

  const indexOf = (line) => draft.lines.indexOf(line);

  function hideSuggestions() {
    suggestions.value = [];
    suggestRow.value = null;
    highlight.value = 0;
  }

  const showing = (line) => suggestRow.value === line && suggestions.value.length > 0;

  function apply(line, product, quantity) {
    applyToRow(draft, line, product, settings.value, quantity);
    hideSuggestions();
  }

  function onNameInput(line, event) {
    const value = event.target.value;
    if (isScanRestore()) {
      // The scanner typed here and put the old name back: undo its keystrokes.
      undoTyping(draft, line, value, historyOf(line), settings.value);
      hideSuggestions();
      return;
    }
    typeName(draft, line, value, settings.value, historyOf(line));
    suggestRow.value = line;
    highlight.value = 0;
    suggestions.value = shop?.searchProducts(value) ?? [];
  }

  function moveTo(line, column, step) {
    const i = indexOf(line) + step;
    if (i >= 0 && i < draft.lines.length) focus.cell(i, column);
  }

  function removeRow(i) {
    draft.lines.splice(i, 1);
    ensureEmptyRow(draft, settings.value);
    focus.cell(Math.min(i, draft.lines.length - 1), 'name');
  }

  function cellKeys(line, column, event) {
    if (locked.value) {
      if (event.key === 'Enter') event.preventDefault();
      return;
    }
    if (event.ctrlKey && (event.key === 'Delete' || event.key === 'Backspace')) {
      event.preventDefault();
      removeRow(indexOf(line));
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      moveTo(line, column, event.key === 'ArrowDown' ? 1 : -1);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const i = indexOf(line);
      if (column === 'quantity') {
        commitQuantity(line);
        if (line.rate !== '' && line.rate != null) focus.cell(i + 1, 'name');
        else focus.cell(i, 'rate');
      } else {
        ensureEmptyRow(draft, settings.value);
        focus.cell(i + 1, 'name');
      }
    }
  }

  function onNameKey(line, event) {
    if (locked.value) {
      if (event.key === 'Enter') event.preventDefault();
      return;
    }
    const shown = showing(line);
    const n = suggestions.value.length;
    if (shown && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      event.preventDefault();
      highlight.value = (highlight.value + (event.key === 'ArrowDown' ? 1 : -1) + n) % n;
      return;
    }
    if (shown && event.key === 'Escape') {
      event.preventDefault();
      hideSuggestions();
      return;
    }
    if (event.key === 'Enter' && !event.ctrlKey) {
      event.preventDefault();
      if (String(line.name).trim() === '') {
        if (items.value > 0) focus.paid();
        return;
      }
      const product = productForEnter(line, shop, shown ? suggestions.value[highlight.value] : null);
      if (product) apply(line, product);
      hideSuggestions();
      focus.cell(indexOf(line), 'quantity');
      return;
    }
    cellKeys(line, 'name', event);
  }

  function onNameBlur(line) {
    // The timer holds the row itself: a row removed meanwhile shifts the others.
    setTimeout(() => {
      if (suggestRow.value === line) hideSuggestions();
      if (!draft.lines.includes(line) || locked.value) return;
      const product = productForName(line, shop.findProduct);
      if (product) apply(line, product);
    }, LEAVE_DELAY);
  }

  function onUnit(line, event) {
    if (!locked.value) changeUnit(line, event.target.value);
    // The drop-down shows the row's unit, whatever the change did.
    event.target.value = line.unit;
  }

  // What each row calls back; one object for all rows, so that a row is drawn
  // again only when its own props change.
  const rowApi = {
    settings: () => settings.value,
    product: (uuid) => {
      void shop?.products; // follow the list: stock and names change with a sync
      return uuid ? shop?.product(uuid) : undefined;
    },
    nameInput: onNameInput,
    nameKey: onNameKey,
    nameBlur: onNameBlur,
    cellKeys,
    unit: onUnit,
    remove: (line) => {
      if (!locked.value) removeRow(indexOf(line));
    },
    pick: (line, product) => {
      if (locked.value) return;
      apply(line, product);
      focus.cell(indexOf(line), 'quantity');
    },
  };

  function addItem() {
    ensureEmptyRow(draft, settings.value);
    focus.cell(draft.lines.length - 1, 'name');
  }

  const lineTotal = (i) => totals.value.lines[i]?.gross ?? '0.00';

  return { suggestions, suggestRow, highlight, hideSuggestions, rowApi, addItem, lineTotal };
}
