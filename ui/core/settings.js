// The shop settings keys: the one list every reader uses. The settings come
// from the server's profile; a key that is missing, or holds a value outside
// its choices, is read as its stated fallback here. Nothing is ever written
// back into the profile.

import { unitLabels } from './decimal.js';

const UNSIGNED_DECIMAL = /^(?=.*\d)\d*\.?\d*$/;

const flag = (value) => value === true;
const text = (value) => (typeof value === 'string' ? value : '');
const oneOf = (choices, fallback) => (value) => (choices.includes(value) ? value : fallback);

// A decimal setting as the text the server sent, or null.
function decimalOrNull(value) {
  if (value == null || typeof value === 'boolean') return null;
  const s = String(value).trim();
  return UNSIGNED_DECIMAL.test(s) ? s : null;
}

// A text that falls back to a field of the business when empty.
const textOr = (field) => (value, business) => text(value) || text(business?.[field]);

function copies(value) {
  let n = 1;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && /^\s*-?\d+(\.\d*)?\s*$/.test(value)) n = Number(value);
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(5, Math.trunc(n));
}

export const gstRateSuggestions = Object.freeze(['0', '5', '12', '18', '28', '40']);
export const invoiceFormats = Object.freeze([
  '{PREFIX}-{SEQ:5}',
  '{PREFIX}/{FY}/{SEQ:4}',
  '{PREFIX}-{YYYY}-{SEQ:4}',
  '{PREFIX}-{YY}{MM}-{SEQ:4}',
  '{SEQ}',
]);
export const dateFormats = Object.freeze(['DD/MM/YYYY', 'DD-MM-YYYY', 'MM/DD/YYYY', 'YYYY-MM-DD', 'DD MMM YYYY']);

const unitCodes = Object.freeze(Object.keys(unitLabels));

function key(tab, read, extra = {}) {
  if (extra.choices) extra.choices = Object.freeze(extra.choices);
  return Object.freeze({ tab, read, ...extra });
}

// Every key with the tab that edits it, its choices or longest length, and its
// reading. `tab` is null for the scanner suffix, which the scanner test page
// edits; `next_number` is only ever written, so it has no reading.
export const settingKeys = Object.freeze({
  gst_enabled: key('gst', flag),
  default_gst_rate: key('gst', decimalOrNull, { suggestions: gstRateSuggestions }),
  tax_mode: key('gst', oneOf(['intra', 'inter'], 'intra'), { choices: ['intra', 'inter'] }),
  tax_inclusive: key('gst', flag),
  invoice_prefix: key('billing', text, { max: 15 }),
  // Any pattern the server holds is accepted; these are the offered ones.
  invoice_format: key('billing', text, { suggestions: invoiceFormats }),
  next_invoice: key('billing', (v) => (v && typeof v === 'object' ? v : null)),
  next_number: key('billing', null, { max: 10, writeOnly: true }),
  // The server always sends a unit; without one a line is in pieces.
  default_unit: key('billing', oneOf(unitCodes, 'pcs'), { choices: unitCodes }),
  default_discount_type: key('billing', oneOf(['fixed', 'percent'], 'fixed'), { choices: ['fixed', 'percent'] }),
  default_discount: key('billing', decimalOrNull),
  // Anything but "optional" asks for a phone number.
  customer_requirement: key('billing', oneOf(['optional', 'phone', 'phone_name'], 'phone'), {
    choices: ['optional', 'phone', 'phone_name'],
  }),
  allow_negative_stock: key('billing', flag),
  round_off: key('billing', flag),
  // Anything but "a4" prints a receipt, on the narrow roll unless told otherwise.
  printer_format: key('printing', oneOf(['58mm', '80mm', 'a4'], '58mm'), { choices: ['58mm', '80mm', 'a4'] }),
  print_copies: key('printing', copies),
  print_phone: key('printing', textOr('mobile'), { max: 60 }),
  print_email: key('printing', textOr('email'), { max: 150 }),
  print_address: key('printing', textOr('address'), { max: 500 }),
  invoice_header: key('printing', text, { max: 300 }),
  thank_you_message: key('printing', text, { max: 200 }),
  invoice_footer: key('printing', text, { max: 300 }),
  invoice_terms: key('printing', text, { max: 1000 }),
  show_logo: key('printing', flag),
  show_gst: key('printing', flag),
  show_customer: key('printing', flag),
  show_discount: key('printing', flag),
  show_tax_details: key('printing', flag),
  show_footer: key('printing', flag),
  auto_print: key('printing', flag),
  date_format: key('app', oneOf(dateFormats, 'DD/MM/YYYY'), { choices: dateFormats }),
  currency_format: key('app', oneOf(['indian', 'international'], 'international'), {
    choices: ['indian', 'international'],
  }),
  scanner_suffix: key(null, oneOf(['enter', 'tab', 'none'], 'enter'), { choices: ['enter', 'tab', 'none'] }),
});

// The reading of one key. `business` is needed only for the printed phone,
// e-mail and address, which fall back to the shop's own.
export function readSetting(settings, name, business) {
  const entry = Object.hasOwn(settingKeys, name) ? settingKeys[name] : null;
  if (!entry || !entry.read) return undefined;
  const value = settings && Object.hasOwn(settings, name) ? settings[name] : undefined;
  return entry.read(value, business);
}

// Every readable key at once, as a new record.
export function readSettings(settings, business) {
  const out = {};
  for (const name of Object.keys(settingKeys)) {
    if (settingKeys[name].read) out[name] = readSetting(settings, name, business);
  }
  return out;
}
