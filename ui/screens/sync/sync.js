// The Sync and backup screen's rules: labels, the conflict comparison, copy
// sizes and the name of a saved local backup.

export const WAITING_SHOWN = 50;

export const entryLabels = Object.freeze({
  sale: 'Bill',
  void: 'Cancelled bill',
  payment: 'Payment',
  product: 'Product',
  product_delete: 'Deleted product',
  customer: 'Customer',
  customer_delete: 'Deleted customer',
  stock: 'Stock',
});

// In the order of the comparison table's rows.
export const conflictFields = Object.freeze([
  ['name', 'Name'],
  ['selling_price', 'Selling price'],
  ['purchase_price', 'Purchase price'],
  ['unit', 'Unit'],
  ['barcode', 'Barcode'],
  ['code', 'Product code'],
  ['category', 'Category'],
  ['min_stock', 'Alert level'],
  ['gst_rate', 'GST'],
  ['hsn_code', 'HSN code'],
  ['phone', 'Phone'],
  ['email', 'Email'],
  ['address', 'Address'],
  ['gstin', 'GSTIN'],
]);

const kindLabels = { daily: 'Daily', manual: 'Made by you', 'before-sync': 'Before upload', 'before-restore': 'Before restore' };

export function entryLabel(type) {
  return Object.hasOwn(entryLabels, type) ? entryLabels[type] : type;
}

export function kindLabel(kind) {
  return Object.hasOwn(kindLabels, kind) ? kindLabels[kind] : kind;
}

const missing = (value) => value === undefined || value === null;
const asText = (value) => (missing(value) ? '' : String(value));

// Equal texts (missing counts as empty), or both given, neither empty, and
// equal as numbers: 10 and 10.00 are the same price, 0 and "" are not.
export function sameValue(a, b) {
  const x = asText(a);
  const y = asText(b);
  if (x === y) return true;
  if (x.trim() === '' || y.trim() === '') return false;
  const [p, q] = [Number(x), Number(y)];
  return Number.isFinite(p) && Number.isFinite(q) && p === q;
}

// The rows that differ: { field, label, online, device }, a missing value as "–".
export function comparisonRows(conflict) {
  if (conflict?.can_use_device !== true) return [];
  const device = conflict.client_data ?? {};
  const online = conflict.server_data ?? {};
  const shown = (value) => (missing(value) ? '–' : String(value));
  return conflictFields
    .filter(([field]) => Object.hasOwn(device, field) && !sameValue(device[field], online[field]))
    .map(([field, label]) => ({ field, label, online: shown(online[field]), device: shown(device[field]) }));
}

export function sizeText(bytes) {
  return `${(Number(bytes) / 1048576).toFixed(1)} MB`;
}

// {code}-device-{UTC time, ":" as "-"}.json
export function backupFileName(code, now = new Date()) {
  const stamp = now.toISOString().replace(/\.\d+Z$/, 'Z').replaceAll(':', '-');
  return `${code ?? 'shop'}-device-${stamp}.json`;
}

// The small line of a conflict: its device and time, leaving out what is empty.
export function conflictSource(conflict, when) {
  return [conflict.device, conflict.created_at ? when(conflict.created_at) : '']
    .filter((part) => part != null && part !== '')
    .join(', ');
}
