// The catalogue screens' rules, apart from the components: which products
// the list shows, the product form's values, and the picker's moves.

import { compareDecimals, trimDecimal } from '../../core/decimal.js';

export const FIRST_ROWS = 60;
export const MORE_ROWS = 120;
export const SEARCH_LIMIT = 500;

// Counted, and not above its alert level (none set counts as 0).
export function isLow(product) {
  return product.track_stock === true && compareDecimals(product.stock ?? '0', product.min_stock ?? '0') <= 0;
}

// The distinct non-empty categories, in plain character-code order.
export function categoriesOf(products) {
  const set = new Set();
  for (const p of products) if (typeof p.category === 'string' && p.category !== '') set.add(p.category);
  return [...set].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// Every product the list matches: a search ranks (at most 500), else the
// shop's name order; then the category and the stock filter.
export function matchingProducts(shop, { search = '', category = '', stock = '' } = {}) {
  const list = search.trim() === '' ? shop.products : shop.searchProducts(search, SEARCH_LIMIT);
  return list.filter((p) => (category === '' || p.category === category) && (stock !== 'low' || isLow(p)));
}

const stored = (value) => (value == null ? '' : String(value));
const number = (value) => (value == null ? '' : trimDecimal(value));

// The form's values when it opens, for a product or for a new one.
export function formValues(product, barcode, defaultUnit) {
  if (!product) {
    return {
      name: '', selling_price: '', unit: defaultUnit, opening_stock: '', min_stock: '', barcode: barcode ?? '',
      code: '', category: '', purchase_price: '', gst_rate: '', hsn_code: '',
    };
  }
  return {
    name: stored(product.name),
    selling_price: number(product.selling_price),
    unit: product.unit,
    opening_stock: '',
    min_stock: number(product.min_stock),
    barcode: stored(product.barcode),
    code: stored(product.code),
    category: stored(product.category),
    purchase_price: number(product.purchase_price),
    gst_rate: number(product.gst_rate),
    hsn_code: stored(product.hsn_code),
  };
}

// What the save sends: every value but the opening quantity (the uuid when
// editing), and the opening quantity apart.
export function saveArguments(values, product) {
  const { opening_stock: opening, ...rest } = values;
  return product ? [{ ...rest, uuid: product.uuid }, ''] : [rest, opening];
}

// The picture request after a save: a chosen file is sent; "Remove" clears
// only a picture the product had stored.
export function pictureRequest({ file, removed, storedUrl }) {
  if (file) return 'upload';
  if (removed && storedUrl) return 'delete';
  return null;
}

// Up and Down go round the rows.
export function moveActive(active, count, step) {
  if (count <= 0) return 0;
  return (((active + step) % count) + count) % count;
}

// Leaving the picker with nothing chosen: the product of that exact name,
// else of that code or barcode.
export function productForText(shop, text) {
  const typed = String(text ?? '').trim();
  if (typed === '') return undefined;
  return shop.findProduct(null, typed) ?? shop.findCode(typed);
}
