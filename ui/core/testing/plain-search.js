// The product and customer rankings written out as plainly as they read: the
// tests check the quick searches against them, the search benchmark times them
// as the baseline.
import { phoneKey } from '../sale.js';

export function plainProductSearch(products, query, limit = 8) {
  const q = query.trim().toLowerCase();
  if (!q) return [];
  const words = q.split(/\s+/);
  const ranked = [];
  for (const p of products) {
    const name = (p.name ?? '').toLowerCase();
    const code = (p.code ?? '').toLowerCase();
    const barcode = (p.barcode ?? '').toLowerCase();
    let rank = null;
    if (code === q || barcode === q) rank = 0;
    else if (name.startsWith(q)) rank = 1;
    else if (` ${name}`.includes(` ${q}`)) rank = 2;
    else if (words.every((w) => name.includes(w))) rank = 3;
    else if (code.startsWith(q)) rank = 4;
    else if (q.length > 3 && barcode.startsWith(q)) rank = 5;
    if (rank !== null) ranked.push({ p, rank });
  }
  return ranked
    .sort((a, b) => a.rank - b.rank)
    .slice(0, limit)
    .map((r) => r.p);
}

export function plainCustomerSearch(customers, query, limit = 6) {
  const digits = query.replace(/\D/g, '');
  const text = query.trim().toLowerCase();
  if (!text) return [];
  const ranked = [];
  for (const c of customers) {
    const key = phoneKey(c.phone) ?? '';
    let rank = null;
    if (digits && key.startsWith(digits)) rank = 0;
    else if (digits.length >= 3 && key.includes(digits)) rank = 1;
    else if (!digits && (c.name ?? '').toLowerCase().includes(text)) rank = 2;
    if (rank !== null) ranked.push({ c, rank });
  }
  return ranked
    .sort((a, b) => a.rank - b.rank)
    .slice(0, limit)
    .map((r) => r.c);
}
