// Exact decimal strings: every amount, quantity and rate is text, computed on
// scaled BigInt integers. No binary float ever holds a value; the one place a
// Number appears is the rewriting of exponent notation into fixed notation.

const DECIMAL = /^(-?)(\d*)(?:\.(\d*))?$/;
// Only a decimal literal with an exponent is read as a number: a hex text such
// as 0x1e would otherwise slip through as 30.
const EXPONENT = /^[+-]?(?:\d+\.?\d*|\.\d+)e[+-]?\d+$/i;

function notANumber(text) {
  return new Error(`Not a number: ${text}`);
}

// Reads a text or number into an integer of value · 10^scale, rounded half up
// on the magnitude (so -2.675 at scale 2 is -268).
export function parseDecimal(value, scale) {
  let text = value == null ? '' : String(value).trim();
  if (text === '') return 0n;
  if (/e/i.test(text)) text = EXPONENT.test(text) ? Number(text).toFixed(10) : 'NaN';
  const m = DECIMAL.exec(text);
  if (!m || (m[2] === '' && !m[3])) throw notANumber(text);
  const frac = m[3] ?? '';
  const kept = frac.length >= scale ? frac.slice(0, scale) : frac.padEnd(scale, '0');
  let magnitude = BigInt((m[2] || '0') + kept);
  if (frac.length > scale && frac.charCodeAt(scale) >= 53 /* '5' */) magnitude += 1n;
  return m[1] ? -magnitude : magnitude;
}

// Writes a scaled integer as canonical text with exactly `scale` decimals.
export function formatDecimal(integer, scale) {
  const n = BigInt(integer);
  const negative = n < 0n;
  let digits = (negative ? -n : n).toString();
  if (digits.length < scale + 1) digits = digits.padStart(scale + 1, '0');
  const body = scale > 0 ? `${digits.slice(0, -scale)}.${digits.slice(-scale)}` : digits;
  return negative ? `-${body}` : body;
}

// a / b rounded half up on the magnitude: a negative quotient rounds half away
// from zero, the mirror of the positive one.
export function divRound(a, b) {
  const negative = (a < 0n) !== (b < 0n);
  const m = a < 0n ? -a : a;
  const d = b < 0n ? -b : b;
  const q = (2n * m + d) / (2n * d);
  return negative ? -q : q;
}

export function sumDecimals(list, scale = 2) {
  let total = 0n;
  for (const item of list) total += parseDecimal(item, scale);
  return formatDecimal(total, scale);
}

export function compareDecimals(a, b) {
  const x = parseDecimal(a, 5);
  const y = parseDecimal(b, 5);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Flips the sign of a text without reformatting it; zero keeps its form.
export function negateDecimal(text) {
  const s = String(text ?? '');
  if (s.startsWith('-')) return s.slice(1);
  let zero = false;
  try {
    zero = parseDecimal(s, 5) === 0n;
  } catch {
    // Text that is no number is simply prefixed.
  }
  return zero ? text : `-${s}`;
}

// Drops trailing zeros after a point, and the point when nothing is left.
export function trimDecimal(value) {
  const s = value == null ? '' : String(value);
  if (!s.includes('.')) return s;
  return s.replace(/0+$/, '').replace(/\.$/, '');
}

// Units. The order of unitLabels is the order of every unit drop-down.
export const unitLabels = Object.freeze({
  pcs: 'Piece',
  kg: 'Kg',
  g: 'Gram',
  l: 'Litre',
  ml: 'Ml',
  box: 'Box',
  pack: 'Pack',
  dozen: 'Dozen',
  m: 'Metre',
  other: 'Other',
});

// Convertible units, with their factor to the smallest unit of the dimension.
export const unitFactors = Object.freeze({
  kg: Object.freeze({ dimension: 'weight', factor: 1000n }),
  g: Object.freeze({ dimension: 'weight', factor: 1n }),
  l: Object.freeze({ dimension: 'volume', factor: 1000n }),
  ml: Object.freeze({ dimension: 'volume', factor: 1n }),
});

// Words accepted after a typed quantity (lower-cased before the lookup).
export const unitAliases = Object.freeze({
  kg: 'kg',
  kgs: 'kg',
  k: 'kg',
  g: 'g',
  gm: 'g',
  gms: 'g',
  gram: 'g',
  l: 'l',
  ltr: 'l',
  litre: 'l',
  ml: 'ml',
});

function unitFactor(unit) {
  return typeof unit === 'string' && Object.hasOwn(unitFactors, unit) ? unitFactors[unit] : null;
}

function convertible(fromUnit, toUnit) {
  if (fromUnit === toUnit) return null;
  const from = unitFactor(fromUnit);
  const to = unitFactor(toUnit);
  return from && to && from.dimension === to.dimension ? [from.factor, to.factor] : null;
}

export function convertQuantity(quantity, fromUnit, toUnit) {
  const q = parseDecimal(quantity, 3);
  const factors = convertible(fromUnit, toUnit);
  if (!factors) return formatDecimal(q, 3);
  return formatDecimal(divRound(q * factors[0], factors[1]), 3);
}

export function convertRate(rate, fromUnit, toUnit) {
  const factors = convertible(fromUnit, toUnit);
  if (!factors || rate === '') return rate;
  const r = parseDecimal(rate, 5);
  return trimDecimal(formatDecimal(divRound(r * factors[1], factors[0]), 5));
}

const TYPED_QUANTITY = /^\s*(\d*\.?\d+)\s*([a-z]+)\s*$/i;

// What a typed quantity such as "500 g" means in a line's unit. A word that is
// no unit alias, or of another dimension, is dropped ("2 cups" gives 2).
export function parseQuantity(text, unit) {
  const s = text == null ? '' : String(text);
  const m = TYPED_QUANTITY.exec(s);
  if (!m) return s.trim();
  const word = m[2].toLowerCase();
  const code = Object.hasOwn(unitAliases, word) ? unitAliases[word] : null;
  const from = unitFactor(code);
  const to = unitFactor(unit);
  if (from && to && from.dimension === to.dimension) {
    return trimDecimal(convertQuantity(m[1], code, unit));
  }
  return m[1];
}
