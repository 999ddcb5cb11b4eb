// The scanner test screen's rules: what the result card and the three facts
// say, from the last tested code and the last keyboard-wedge scan.

import { timestamp } from '../../core/format.js';

// The card for the last tested code: waiting, found, or no product.
export function resultCard(result, format) {
  if (!result) return { tone: 'waiting', title: 'Waiting for a scan…', text: 'Scan a barcode now.' };
  const { code, product } = result;
  if (!product) return { tone: 'missing', title: 'Scan worked, but no product has this barcode.', code };
  const price = product.selling_price == null ? '' : `, ${format.money(product.selling_price, true)}`;
  return { tone: 'found', title: 'Scan worked. Product found.', code, text: `${product.name}${price}` };
}

// The facts describe keyboard-wedge scans only; `lastScan.at` is in ms.
export function scanFacts(lastScan, format) {
  const seen = lastScan.at != null;
  let ends = 'Not known yet';
  if (seen) ends = lastScan.suffix === 'none' ? 'Nothing' : lastScan.suffix;
  return {
    detected: seen,
    scanner: seen ? 'Detected' : 'Not detected yet',
    last: seen ? format.time(timestamp(new Date(lastScan.at))) : 'None yet',
    ends,
  };
}

// The input test takes its text when Enter is pressed; blank is nothing.
export function typedCode(text) {
  const code = String(text ?? '').trim();
  return code === '' ? null : code;
}

// After the form saved a product for a new barcode.
export const savedResult = (product) => ({ code: product.barcode || '', product });
