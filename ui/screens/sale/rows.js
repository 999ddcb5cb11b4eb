// The rules of the New sale rows, apart from the screen: which row is free,
// what linking a product fills in, when a row is over stock, what a scan
// adds, what Enter on a name finds, and the stored draft's text.

import { compareDecimals, convertQuantity, convertRate, formatDecimal, parseDecimal, parseQuantity, trimDecimal } from '../../core/decimal.js';
import { isEmptyLine, newDraft, newLine, rekeyLines } from '../../core/sale.js';
import { readSetting } from '../../core/settings.js';

const PLAIN_NUMBER = /^\d*\.?\d+$/;

// Appends an empty row when there is none at the end; answers the row added.
export function ensureEmptyRow(draft, settings) {
  const lines = draft.lines;
  if (lines.length > 0 && isEmptyLine(lines[lines.length - 1])) return null;
  const line = newLine(settings);
  lines.push(line);
  return line;
}

// The first empty row, or the last row when none is empty.
export function firstFreeRow(lines) {
  const i = lines.findIndex(isEmptyLine);
  return i >= 0 ? i : lines.length - 1;
}

export const itemCount = (draft) => draft.lines.filter((line) => !isEmptyLine(line)).length;

// A row, a phone or a name: a note, a discount or a paid amount alone is
// nothing worth keeping.
export function hasContent(draft) {
  return itemCount(draft) > 0 || String(draft.phone ?? '').trim() !== '' || String(draft.name ?? '').trim() !== '';
}

// Links a row to a product and fills what the product knows.
export function applyProduct(line, product, settings, quantity) {
  line.product_uuid = product.uuid;
  line.name = product.name;
  line.unit = product.unit;
  if (product.selling_price != null && product.selling_price !== '') line.rate = trimDecimal(product.selling_price);
  line.gst_rate = product.gst_rate != null && product.gst_rate !== '' ? trimDecimal(product.gst_rate) : newLine(settings).gst_rate;
  line.hsn_code = product.hsn_code ?? null;
  line.barcode = product.barcode ?? null;
  if (quantity !== undefined) line.quantity = quantity;
}

// Applies the product and keeps an empty row at the end.
export function applyToRow(draft, line, product, settings, quantity) {
  applyProduct(line, product, settings, quantity);
  ensureEmptyRow(draft, settings);
}

export function isOverStock(line, product, settings) {
  if (!product || !product.track_stock || readSetting(settings, 'allow_negative_stock')) return false;
  const quantity = String(line.quantity ?? '');
  if (!PLAIN_NUMBER.test(quantity)) return false;
  return compareDecimals(convertQuantity(quantity, line.unit, product.unit), product.stock ?? '0') > 0;
}

// A found scan: one more on the row that has the product in its own unit,
// else the product on the first free row. Answers the row's index.
export function addScanned(draft, product, settings) {
  const i = draft.lines.findIndex((line) => line.product_uuid === product.uuid && line.unit === product.unit);
  if (i >= 0) {
    const line = draft.lines[i];
    const had = PLAIN_NUMBER.test(String(line.quantity ?? '')) ? parseDecimal(line.quantity, 3) : 0n;
    line.quantity = trimDecimal(formatDecimal(had + 1000n, 3));
    return i;
  }
  const at = firstFreeRow(draft.lines);
  applyToRow(draft, draft.lines[at], product, settings, '1');
  return at;
}

// A scan no product has: its code waits on the first free row, so that the
// product made from that row at the finish carries it.
export function addUnknownCode(draft, code) {
  const at = firstFreeRow(draft.lines);
  draft.lines[at].barcode = code;
  return at;
}

// The product that Enter on a name cell links: an exact code or barcode beats
// the highlighted suggestion, which beats an exact name. A linked row keeps
// its product.
export function productForEnter(line, shop, highlighted) {
  if (line.product_uuid) return null;
  return shop.findCode(line.name) ?? highlighted ?? shop.findProduct(null, line.name) ?? null;
}

// The product a row links to when its name cell is left: the same name but
// for letter case and outer spaces (inner spaces must match).
export function productForName(line, findProduct) {
  if (line.product_uuid) return null;
  const typed = String(line.name ?? '').trim();
  if (typed === '') return null;
  const product = findProduct(null, typed);
  return product && String(product.name).trim().toLowerCase() === typed.toLowerCase() ? product : null;
}

// A typed quantity in the row's unit ("500 g" in a kg row is 0.5); text that
// is no quantity stays as typed, for the sale builder to refuse.
export function commitQuantity(line) {
  if (line.quantity === '' || line.quantity == null) return;
  line.quantity = parseQuantity(line.quantity, line.unit);
}

// Another unit: the rate follows it (100 a kg is 0.1 a g), the quantity
// stays. A rate that is no number stays as typed, and the unit still changes.
export function changeUnit(line, unit) {
  try {
    line.rate = convertRate(line.rate, line.unit, unit);
  } catch {
    // keeps the text
  }
  line.unit = unit;
}

// Typing in a name cell. `history` collects what each keystroke changed, so
// that a scanner's restore can take its keystrokes back (undoTyping).
export function typeName(draft, line, value, settings, history) {
  const step = { before: line.name, product_uuid: line.product_uuid, barcode: line.barcode, appended: null };
  line.name = value;
  if (line.product_uuid) {
    // The barcode came with the product: kept on an edited row it would give
    // the new product another product's barcode.
    line.product_uuid = null;
    line.barcode = null;
  }
  if (draft.lines[draft.lines.length - 1] === line && value.trim() !== '') step.appended = ensureEmptyRow(draft, settings);
  history.push(step);
  if (history.length > 500) history.splice(0, history.length - 500);
}

// A scanner typed into the name cell and then put its old value back: undo
// what its keystrokes did (the link, the barcode, the rows they appended)
// instead of taking the restore for typing.
export function undoTyping(draft, line, value, history, settings) {
  line.name = value;
  let at = -1;
  for (let i = history.length - 1; i >= 0; i--) {
    if (history[i].before === value) {
      at = i;
      break;
    }
  }
  if (at < 0) return false;
  const steps = history.splice(at);
  line.product_uuid = steps[0].product_uuid;
  line.barcode = steps[0].barcode;
  for (const step of steps) {
    const i = step.appended ? draft.lines.indexOf(step.appended) : -1;
    if (i >= 0 && isEmptyLine(step.appended)) draft.lines.splice(i, 1);
  }
  ensureEmptyRow(draft, settings);
  return true;
}

// The draft kept in web storage, laid over a new one, or null when the text
// holds none (or the screen's draft already has content).
export function restoredDraft(current, text, settings) {
  if (text == null || hasContent(current)) return null;
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    return null;
  }
  if (!stored || typeof stored !== 'object' || !Array.isArray(stored.lines)) return null;
  // What a finish or hold cut short was recording is no part of the draft.
  const { recording, ...fields } = stored;
  const draft = { ...newDraft(settings), ...fields };
  draft.lines = rekeyLines(stored.lines.filter((l) => l && typeof l === 'object').map((l) => ({ ...newLine(settings), ...l })));
  ensureEmptyRow(draft, settings);
  return draft;
}

// Which parts of the totals panel show.
export function panelParts(draft, settings, totals) {
  const gst = readSetting(settings, 'gst_enabled') && draft.gst_enabled === true;
  return {
    gst,
    gstSwitch: readSetting(settings, 'gst_enabled'),
    subtotalLabel: gst && readSetting(settings, 'tax_inclusive') ? 'Subtotal (incl. GST)' : 'Subtotal',
    discountAmount: draft.discount_type === 'percent' && compareDecimals(totals.discount_amount, '0') > 0,
    roundOff: compareDecimals(totals.round_off, '0') !== 0,
    due: compareDecimals(totals.due_amount, '0') > 0,
  };
}
