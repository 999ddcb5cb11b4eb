// The Settings screen's rules: which keys each tab sends, the forms made
// from the profile, the body of a tab's save, and where a refusal shows.

import { invoiceFormats } from '../../core/settings.js';

export const tabs = Object.freeze([
  ['business', 'Business'],
  ['gst', 'GST'],
  ['billing', 'Billing'],
  ['printing', 'Printing'],
  ['app', 'App'],
  ['account', 'Account'],
]);

// Exactly the keys a tab sends with PUT "settings" (GST adds `gstin`).
export const tabKeys = Object.freeze({
  gst: ['gst_enabled', 'default_gst_rate', 'tax_mode', 'tax_inclusive'],
  billing: [
    'invoice_prefix', 'invoice_format', 'next_number', 'default_unit', 'default_discount_type',
    'default_discount', 'customer_requirement', 'allow_negative_stock', 'round_off',
  ],
  printing: [
    'printer_format', 'print_phone', 'print_email', 'print_address', 'invoice_header', 'invoice_footer',
    'invoice_terms', 'thank_you_message', 'show_logo', 'show_gst', 'show_customer', 'show_discount',
    'show_tax_details', 'show_footer', 'auto_print', 'print_copies',
  ],
  app: ['date_format', 'currency_format'],
});

const NULL_WHEN_BLANK = ['default_gst_rate', 'default_discount'];

const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
const asText = (value) => (value === undefined || value === null ? '' : String(value));

// A deep copy of the settings without `next_invoice`, with `next_number`
// holding the next sequence number as text.
export function settingsForm(settings) {
  const { next_invoice: next, ...rest } = copy(settings ?? {});
  return { ...rest, next_number: asText(next?.next_number) };
}

// Puts one tab's keys of the saved settings back into the form.
export function refillTab(form, tab, settings) {
  const fresh = settingsForm(settings);
  for (const key of tabKeys[tab] ?? []) form[key] = fresh[key];
  return form;
}

// The body of a tab's save: exactly its keys, from the form.
export function tabBody(tab, form, settings, business) {
  const body = {};
  for (const key of tabKeys[tab] ?? []) {
    if (key === 'next_number') {
      if (asText(form.next_number) !== asText(settings?.next_invoice?.next_number)) body.next_number = form.next_number;
      continue;
    }
    let value = form[key];
    if (NULL_WHEN_BLANK.includes(key) && (value == null || String(value).trim() === '')) value = null;
    if (key === 'print_copies' && typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) value = Number(value);
    body[key] = value === undefined ? null : value;
  }
  if (tab === 'gst') body.gstin = business?.gstin ?? null;
  return body;
}

// The five offered patterns, and the saved one when it is none of them.
export function formatChoices(saved) {
  const list = [...invoiceFormats];
  if (typeof saved === 'string' && saved !== '' && !list.includes(saved)) list.push(saved);
  return list;
}

// The fields with a box of their own on each tab (GST's number only while
// GST is charged).
export function fieldsShown(tab, form) {
  switch (tab) {
    case 'business': return ['name', 'owner_name', 'mobile', 'email', 'address', 'gstin'];
    case 'gst': return form?.gst_enabled ? ['gstin', 'default_gst_rate'] : [];
    case 'billing': return ['invoice_prefix', 'invoice_format', 'next_number', 'default_discount'];
    case 'printing': return ['print_copies'];
    case 'account': return ['name', 'mobile', 'email', 'current_password', 'password'];
    default: return [];
  }
}

// The errors as the open tab shows them: a message for a field without a
// box there goes to the form error, so that a refused save never reads as
// done.
export function shownErrors(errors, shown) {
  const out = {};
  const elsewhere = [];
  for (const [field, message] of Object.entries(errors ?? {})) {
    const text = Array.isArray(message) ? message[0] : message;
    if (field === 'form' || shown.includes(field)) out[field] = text;
    else elsewhere.push(text);
  }
  if (!out.form && elsewhere.length > 0) out.form = elsewhere[0];
  return out;
}
