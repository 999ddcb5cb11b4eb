// The order of stock movements. Their times are kept to the second, and an
// arrival and the count after it, or the lines of one bill, often share one:
// so every movement this device stores carries `seq`, a text that sorts in
// the order the movements were made. It is kept on this device only (never
// sent) and is made from the shop's time-ordered id counter (the outbox ids'
// one), so that movements of one second from every path compare alike:
// - made here (stock in, a count): the counter when the movement is made,
//   kept when the server's copy of it is stored;
// - the provisional ones of a bill kept offline: the bill's outbox id, then
//   the line's place in the bill;
// - downloaded: the counter when the page was asked for, then the place in
//   the page, which lists the server's changes in the order it took them (an
//   upload sends the writes in the order they were made). A movement made
//   here before that moment is older than what the page brings, one made
//   after it newer; a later page places a movement again where the server
//   has it.
// Movements stored before they had one list before those that have one of
// the same second, and among themselves by key.

import { nextId } from './outbox.js';

export const movementSeq = (shop) => nextId(shop);

// The place of the movement at `index` of a list (a bill's lines, a download
// page) whose own place is `base`.
export const placeIn = (base, index) => `${base}/${String(index).padStart(6, '0')}`;

const keys = new Intl.Collator('en', { numeric: true });
const text = (value) => (typeof value === 'string' ? value : '');

// Oldest first.
export function movementOrder(a, b) {
  const at = text(a.occurred_at);
  const bt = text(b.occurred_at);
  if (at !== bt) return at < bt ? -1 : 1;
  const as = text(a.seq);
  const bs = text(b.seq);
  if (as !== bs) return as < bs ? -1 : 1;
  return keys.compare(text(a.uuid), text(b.uuid));
}

export const newestFirst = (list) => [...list].sort((a, b) => movementOrder(b, a));
