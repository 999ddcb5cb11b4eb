// Search benchmark: product search per keystroke over 50,000 products and
// customer search over 20,000 customers, each beside a plain linear scan of
// the same lists (lower-casing every record on every query, ranking all
// matches, sorting and cutting) in the same run. Prints the median and the
// 95th percentile in milliseconds per query. The aim is under 2 ms at the
// 95th percentile.
//
//   node bench/search/search.js

import { Shop } from '../../ui/core/shop.js';
import { goal } from '../goal.js';
import { plainCustomerSearch, plainProductSearch } from '../../ui/core/testing/plain-search.js';

const PRODUCTS = 50000;
const CUSTOMERS = 20000;

// A small seeded generator (mulberry32), so every run measures the same shop.
let seed = 11;
function next(n) {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) % n;
}
const pick = (list) => list[next(list.length)];

const brands = ['Aashirvaad', 'Tata', 'Fortune', 'Amul', 'Britannia', 'Parle', 'Haldiram', 'Dabur', 'Everest', 'MDH', 'Patanjali', 'Saffola'];
const goods = ['Atta', 'Basmati Rice', 'Sona Masoori', 'Toor Dal', 'Moong Dal', 'Sugar', 'Salt', 'Milk', 'Ghee', 'Butter', 'Biscuits', 'Namkeen', 'Tea', 'Coffee', 'Turmeric', 'Chilli Powder', 'Cumin', 'Mustard Oil', 'Sunflower Oil', 'Soap', 'Shampoo', 'Toothpaste', 'Poha', 'Besan', 'Jaggery', 'Almond Milk', 'Soya Chunks'];
const sizes = ['100 g', '200 g', '500 g', '1 kg', '5 kg', '10 kg', '250 ml', '500 ml', '1 l', 'Pack of 6'];
const first = ['Asha', 'Ravi', 'Meena', 'Suresh', 'Lakshmi', 'Arjun', 'Priya', 'Imran', 'Kavita', 'Joseph', 'Farhan', 'Deepa'];
const last = ['Sharma', 'Patel', 'Reddy', 'Iyer', 'Khan', 'Das', 'Nair', 'Gupta', 'Singh', 'Menon'];

const products = Array.from({ length: PRODUCTS }, (_, i) => ({
  uuid: `p${i}`,
  name: `${pick(brands)} ${pick(goods)} ${pick(sizes)}`,
  code: next(3) ? `P${i}` : null,
  barcode: next(4) ? `890${String(next(1e9)).padStart(10, '0')}` : null,
  unit: 'pcs',
  stock: '1.000',
  track_stock: true,
  version: 1,
}));
const customers = Array.from({ length: CUSTOMERS }, (_, i) => ({
  uuid: `c${i}`,
  name: next(10) ? `${pick(first)} ${pick(last)}` : null,
  phone: next(8) ? `${pick(['98', '97', '91', '88', '70'])}${String(next(1e8)).padStart(8, '0')}` : null,
  version: 1,
}));

// Every prefix of what a user types, one query per keystroke.
const keystrokes = (typed) => Array.from({ length: typed.length }, (_, i) => typed.slice(0, i + 1)).filter((q) => q.trim());

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function measure(fn, runs) {
  for (let i = 0; i < 5; i += 1) fn();
  const samples = [];
  for (let i = 0; i < runs; i += 1) {
    const t = performance.now();
    fn();
    samples.push(performance.now() - t);
  }
  samples.sort((a, b) => a - b);
  return { median: percentile(samples, 50), p95: percentile(samples, 95) };
}

const ms = (x) => x.toFixed(3).padStart(8);

function run(title, typedList, fast, plain, same) {
  console.log(`\n${title}`);
  console.log(`${'query'.padEnd(22)} ${'median'.padStart(8)} ${'p95'.padStart(8)}   ${'plain med'.padStart(9)} ${'plain p95'.padStart(9)}`);
  const all = [];
  for (const typed of typedList) {
    for (const query of keystrokes(typed)) {
      const ours = fast(query);
      const theirs = plain(query);
      if (!same(ours, theirs)) throw new Error(`The results differ from the plain scan for ${JSON.stringify(query)}`);
      const a = measure(() => fast(query), 100);
      const b = measure(() => plain(query), 10);
      all.push(a.p95);
      console.log(`${JSON.stringify(query).padEnd(22)} ${ms(a.median)} ${ms(a.p95)}   ${ms(b.median)}  ${ms(b.p95)}`);
    }
  }
  all.sort((x, y) => x - y);
  console.log(`worst p95 over ${all.length} queries: ${all[all.length - 1].toFixed(3)} ms`);
  return all[all.length - 1];
}

const shop = new Shop(null, 'web');
let t = performance.now();
shop.rebuild(products, customers);
const built = performance.now() - t;
// What a write that touches products pays: the lists come back nearly sorted.
t = performance.now();
shop.rebuild(shop.products, shop.customers);
const rebuilt = performance.now() - t;
console.log(`search benchmark: ${PRODUCTS} products, ${CUSTOMERS} customers`);
console.log(`indexes built from store order in ${built.toFixed(1)} ms, rebuilt from sorted lists in ${rebuilt.toFixed(1)} ms`);
const sameUuids = (a, b) => a.length === b.length && a.every((r, i) => r.uuid === b[i].uuid);

const productWorst = run(
  `product search per keystroke, ${PRODUCTS} products (ms)`,
  ['basmati rice', 'milk', 'amul ghee 1 kg', 'P4242', '8901234', 'xqzw', 'cumin'],
  (q) => shop.searchProducts(q),
  (q) => plainProductSearch(shop.products, q),
  sameUuids,
);
const customerWorst = run(
  `customer search per keystroke, ${CUSTOMERS} customers (ms)`,
  ['9876543', 'priya nair', '+91 98', '4321'],
  (q) => shop.searchCustomers(q),
  (q) => plainCustomerSearch(shop.customers, q),
  sameUuids,
);
goal('search: product search per keystroke, worst p95', productWorst, 2, { unit: ' ms' });
goal('search: customer search per keystroke, worst p95', customerWorst, 2, { unit: ' ms' });
