// The Stock screen's rules, apart from the component: the stock-in rows and
// what a save or a scan does to them, the count correction's difference,
// and the history's order, filters and newest-load-wins loading.

import { compareDecimals, negateDecimal, sumDecimals, trimDecimal } from '../../core/decimal.js';
import { signedDecimal } from '../../core/catalogue.js';

export const FIRST_MOVEMENTS = 80;
export const MORE_MOVEMENTS = 200;

const filled = (text) => String(text ?? '').trim() !== '';

// A row is used when it has a product or a quantity.
export const isUsed = (row) => filled(row.product) || filled(row.quantity);

// Rows are made with keys from one counter per screen, so that the boxes'
// ids ("p", "q", "c" + key) stay unique for the screen's life.
export function rowMaker(start = 1) {
  let next = start;
  return (product = '', quantity = '') => ({ key: next++, product, quantity, price: '', error: '' });
}

// There is always a free row to fill: one is appended when there is no row
// or the last one has both a product and a quantity.
export function keepFreeRow(rows, newRow) {
  const last = rows[rows.length - 1];
  if (!last || (filled(last.product) && filled(last.quantity))) rows.push(newRow());
  return rows;
}

// Marks each used row before a save; true when any row is marked.
export function markRows(used) {
  let marked = false;
  for (const row of used) {
    if (!filled(row.product)) row.error = 'Choose a product from the list.';
    else if (!filled(row.quantity)) row.error = 'Enter a quantity.';
    else row.error = '';
    if (row.error) marked = true;
  }
  return marked;
}

// What one row sends to the stock rules.
export function stockInForm(row, shared) {
  return {
    product_uuid: row.product,
    type: 'stock_in',
    quantity: String(row.quantity ?? '').trim(),
    purchase_price: String(row.price ?? '').trim(),
    supplier: shared.supplier,
    notes: shared.note,
    moved_on: shared.date,
  };
}

// A scanned product in the stock-in rows, changed in place: the row holding
// it counts one more, else the first free row takes it with "1". Answers
// false when nothing changed (every row used, or a quantity that is not a
// number, which is left for the user to see rather than overwritten).
export function scanIntoRows(rows, uuid) {
  const holding = rows.find((r) => r.product === uuid);
  if (holding) {
    const typed = String(holding.quantity ?? '').trim();
    if (typed !== '' && !signedDecimal.test(typed)) return false;
    holding.quantity = trimDecimal(sumDecimals([typed === '' ? '0' : typed, '1'], 3));
    return true;
  }
  const free = rows.find((r) => !isUsed(r));
  if (!free) return false;
  free.product = uuid;
  free.quantity = '1';
  free.error = '';
  return true;
}

// Counted minus the stock at 3 decimals, or null when no product is chosen
// or the count is not a signed decimal.
export function correctionDifference(product, counted) {
  const typed = String(counted ?? '').trim();
  if (!product || !signedDecimal.test(typed)) return null;
  return sumDecimals([typed, negateDecimal(product.stock ?? '0')], 3);
}

// "+" before a change above zero.
export const signed = (quantity) => (compareDecimals(quantity, '0') > 0 ? '+' : '');

// ---- history ----

export function historyRange(from, to) {
  return [from || '0000', to || '9999'];
}

// Newest first; movements of one second in the order they were made.
export { newestFirst } from '../../core/movements.js';

export function filterMovements(list, type, product) {
  return list.filter((m) => (!type || m.type === type) && (!product || m.product_uuid === product));
}

export function movementDetails(movement) {
  return [movement.supplier, movement.notes].filter(filled).join(', ');
}

// Runs loads one after another may overlap: only the newest one's result is
// handed to `show`; an older load that ends later is dropped.
export function latestLoader(load, show) {
  let number = 0;
  return async (...args) => {
    number += 1;
    const mine = number;
    const result = await load(...args);
    if (mine === number) show(result);
  };
}
