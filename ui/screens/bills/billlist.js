// The bill list's own rules, without Vue: which device bills match the
// filter, the device's pages while the server cannot be used, how server
// pages merge with bills not yet uploaded, and the lines of a bill's history.

import { sumDecimals } from '../../core/decimal.js';
import { phoneKey } from '../../core/sale.js';

// Device bills per page when the list falls back to the device.
export const DEVICE_PAGE = 30;

const PHONE_LIKE = /^[\d+\-\s()]+$/;

export function emptyFilter() {
  return { q: '', from: '', to: '', status: '', customer: '' };
}

// The search text as it is compared: trimmed, lower case, and its phone
// digits when it looks like a phone number at all.
export function searchKey(q) {
  const text = String(q ?? '').trim().toLowerCase();
  const digits = text !== '' && PHONE_LIKE.test(text) ? phoneKey(text) : null;
  return { text, digits };
}

const lower = (value) => (value == null ? '' : String(value).toLowerCase());

function statusMatches(bill, status) {
  if (!status) return true;
  if (status === 'void') return bill.status === 'void';
  if (bill.status !== 'completed') return false;
  if (status === 'due') return bill.payment_status !== 'paid';
  if (status === 'paid') return bill.payment_status === 'paid';
  return false;
}

// Plain substring tests: the search text is never read as a pattern.
export function billMatches(bill, filter, key = searchKey(filter.q)) {
  if (key.text !== '') {
    const inText = [bill.invoice_number, bill.offline_number, bill.customer_name].some((v) => lower(v).includes(key.text));
    const inPhone = key.digits != null && key.digits.length >= 3 && (phoneKey(bill.customer_phone) ?? '').includes(key.digits);
    if (!inText && !inPhone) return false;
  }
  if (filter.from && !(String(bill.sale_date ?? '') >= filter.from)) return false;
  if (filter.to && !(String(bill.sale_date ?? '') <= filter.to)) return false;
  if (filter.customer && bill.customer_uuid !== filter.customer) return false;
  return statusMatches(bill, filter.status);
}

const newestFirst = (a, b) => {
  const x = String(a.sold_at ?? '');
  const y = String(b.sold_at ?? '');
  return x < y ? 1 : x > y ? -1 : 0;
};

// The matching device bills, newest sale first.
export function matchingBills(sales, filter) {
  const key = searchKey(filter.q);
  return sales.filter((bill) => billMatches(bill, filter, key)).sort(newestFirst);
}

// The list shown from the device alone: the first page × 30 bills, and a
// summary of the completed ones.
export function devicePage(matching, page) {
  const completed = matching.filter((b) => b.status === 'completed');
  return {
    rows: matching.slice(0, page * DEVICE_PAGE),
    page,
    pages: Math.ceil(matching.length / DEVICE_PAGE),
    summary: {
      bills: completed.length,
      total: sumDecimals(completed.map((b) => b.grand_total ?? '0'), 2),
      due: sumDecimals(completed.map((b) => b.due_amount ?? '0'), 2),
    },
  };
}

// The query of GET bills; the client drops the empty members.
export function serverQuery(filter, page) {
  const query = { q: String(filter.q ?? '').trim(), from: filter.from, to: filter.to, customer: filter.customer, page };
  if (filter.status === 'void') query.status = 'void';
  else if (filter.status) query.payment_status = filter.status;
  return query;
}

// Rows after a server page. Bills still waiting to be uploaded head the
// first page and are left out of the server's rows. A later page is
// appended, without the bills already listed: a bill made elsewhere between
// two loads moves the server's pages on by one, so the new page would
// begin with the last row of the one before.
export function mergePage(shown, pending, serverRows, page) {
  const skip = new Set(pending.map((b) => b.uuid));
  if (page === 1) {
    return [...pending, ...(serverRows ?? []).filter((b) => !skip.has(b.uuid))];
  }
  for (const b of shown) skip.add(b.uuid);
  const added = [];
  for (const b of serverRows ?? []) {
    if (skip.has(b.uuid)) continue;
    skip.add(b.uuid);
    added.push(b);
  }
  return [...shown, ...added];
}

// The label of a history action.
export function actionLabel(action) {
  return action === 'bill_cancelled' ? 'Cancelled' : String(action ?? '');
}

// One history entry after its date: the action, ", " and who did it, ". "
// and why. A part the server left empty (an actor of null) is left out with
// its separator.
export function historyText(entry, label = actionLabel(entry.action)) {
  let text = label;
  const actor = entry.actor == null ? '' : String(entry.actor).trim();
  const reason = entry.reason == null ? '' : String(entry.reason).trim();
  if (actor) text += `, ${actor}`;
  if (reason) text += `. ${reason}`;
  return text;
}
