// The one write path of a shop: every business change lands in the local store
// in one atomic batch, and reaches the server either at once (a live push) or
// later through an outbox entry that the background sync uploads.
//
// Decisions taken under "shop:write" read the outbox and the stock from the
// store, never from memory: another window may have committed a moment ago
// and its broadcast may not have reached this window yet.

import { withLock } from './bridge.js';
import { apiRequest, ApiError, LIVE_PUSH_TIMEOUT, OfflineError, SignedOutError, invalidInput } from './api.js';
import { compareDecimals, formatDecimal, parseDecimal, sumDecimals } from './decimal.js';
import { timestamp } from './format.js';
import { rekeyLines } from './sale.js';
import { deleteOp, pendingStock, putOp } from './store.js';

export const storageBanner = 'This device could not save to its local storage. Check that the disk is not full.';

const randomUuid = () => globalThis.crypto.randomUUID();
const byId = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

// ---- the outbox as the store holds it ----

// Every outbox entry in the store, in id order. Use it for every decision
// taken inside "shop:write" that depends on the outbox.
export async function storedOutbox(shop) {
  const list = await shop.store.all('outbox');
  return list.sort(byId);
}

export async function storedEntry(shop, id) {
  return shop.store.get('outbox', id);
}

// The outbox views of a shop.
export function entries(shop) {
  return [...shop.outbox.values()];
}

export function waiting(shop) {
  return entries(shop).filter((e) => e.state !== 'failed');
}

export function failed(shop) {
  return entries(shop).filter((e) => e.state === 'failed');
}

export function canUseServer(shop) {
  return Boolean(shop.state.online) && !shop.state.signedOut;
}

// ---- ids and entries ----

// Sixteen digits of a counter that never goes below the clock (ms × 100), so
// ids of one window strictly increase and sort as text in creation order;
// four random characters keep two windows of the same millisecond apart.
export function nextId(shop) {
  shop.lastId = Math.max((shop.lastId ?? 0) + 1, Date.now() * 100);
  return `${String(shop.lastId).padStart(16, '0')}-${randomUuid().slice(0, 4)}`;
}

// The entry as it may first be stored, under "shop:write": another window of
// this device may have made the same id (the same millisecond and the same
// four random characters), and one entry would take the other's place.
export async function withOwnId(shop, item) {
  let id = item.id;
  while (await storedEntry(shop, id)) id = nextId(shop);
  return id === item.id ? item : { ...item, id };
}

export function entry(shop, type, data, label, deltas, state = 'pending') {
  const made = { id: nextId(shop), type, data, state, rev: 1, attempts: 0, label, created_at: timestamp() };
  if (deltas && Object.keys(deltas).length > 0) made.deltas = deltas;
  return made;
}

// Private fields ("_" first) never leave the device.
export function clean(data) {
  const out = {};
  for (const [key, value] of Object.entries(data ?? {})) if (!key.startsWith('_')) out[key] = value;
  return out;
}

// ---- commit ----

function applyRecords(list, ops) {
  const map = new Map(list.map((r) => [r.uuid, r]));
  for (const op of ops) {
    if (op.value == null) map.delete(op.key);
    else map.set(op.key, op.value);
  }
  return [...map.values()];
}

// Puts the product and customer ops of the commits stored so far, in order,
// into the shop's lists and indexes.
export function holdRecords(shop) {
  const ops = (shop.laterRecords ?? []).splice(0);
  const products = ops.filter((op) => op.coll === 'products');
  const customers = ops.filter((op) => op.coll === 'customers');
  if ((products.length > 0 || customers.length > 0) && !shop.replaceInPlace(products, customers)) {
    const nextProducts = products.length > 0 ? applyRecords(shop.products, products) : shop.products;
    const nextCustomers = customers.length > 0 ? applyRecords(shop.customers, customers) : shop.customers;
    shop.rebuild(nextProducts, nextCustomers);
  }
}

// A new random value in meta with every commit that changes the outbox, so
// that a reader holding the outbox as it read it can tell, from this one
// record, whether any window changed it since.
export const OUTBOX_STAMP = 'outbox_stamp';

// Gives the outbox stamp it stored when the ops changed the outbox. With
// `records` false the products and customers are put into memory later, with
// those of the commits after it, by the next commit that does, or by
// `holdRecords` (a settled batch rebuilds the indexes once, not once per
// result); memory always takes them in the order the store did.
export async function commit(shop, ops, tell = true, { records = true } = {}) {
  if (!ops || ops.length === 0) return undefined;
  const stamp = ops.some((op) => op.coll === 'outbox') ? randomUuid() : undefined;
  try {
    await shop.store.batch(stamp ? [...ops, putOp('meta', OUTBOX_STAMP, stamp)] : ops);
  } catch (failure) {
    shop.state.storageProblem = storageBanner;
    throw failure;
  }
  // A successful save clears a failed save's banner; the notice that the
  // shop file was repaired stays until the page is reloaded.
  if (shop.state.storageProblem === storageBanner) shop.state.storageProblem = null;

  const later = (shop.laterRecords ??= []);
  for (const op of ops) if (op.coll === 'products' || op.coll === 'customers') later.push(op);
  if (records) holdRecords(shop);
  for (const op of ops) {
    if (op.coll === 'outbox') {
      if (op.value == null) shop.outbox.delete(op.key);
      else shop.outbox.set(op.key, op.value);
    } else if (op.coll === 'held') {
      const rest = shop.held.filter((h) => h.id !== op.key);
      shop.held = op.value == null ? rest : [op.value, ...rest];
    }
  }
  if (tell) shop.channel?.postMessage(1);
  return stamp;
}

// ---- stock ----

// The writes that add each delta to the product's stock, from the products in
// memory. Inside "shop:write" use storedStockOps.
export function stockOps(shop, deltas) {
  const ops = [];
  for (const [uuid, delta] of Object.entries(deltas ?? {})) {
    const product = shop.product(uuid);
    if (product) ops.push(putOp('products', uuid, { ...product, stock: sumDecimals([product.stock, delta], 3), track_stock: true }));
  }
  return ops;
}

// Records as the store holds them, read together: key to value.
export async function storedRecords(shop, coll, keys) {
  const unique = [...new Set(keys)].filter((key) => key != null);
  const values = await Promise.all(unique.map((key) => shop.store.get(coll, key)));
  return new Map(unique.map((key, i) => [key, values[i]]));
}

// The same writes from the products as the store holds them (read here, or
// given as a map already read inside the lock): a window whose memory is a
// moment behind another window's sale must not write back the older figure.
export async function storedStockOps(shop, deltas, skip = new Set(), products = null) {
  const uuids = Object.keys(deltas ?? {}).filter((uuid) => !skip.has(uuid));
  const stored = products ?? (await storedRecords(shop, 'products', uuids));
  const ops = [];
  for (const uuid of uuids) {
    const product = stored.get(uuid);
    if (product) ops.push(putOp('products', uuid, { ...product, stock: sumDecimals([product.stock, deltas[uuid]], 3), track_stock: true }));
  }
  return ops;
}

// ---- the server ----

export function startSync(shop) {
  if (typeof shop.sync !== 'function') return undefined;
  return Promise.resolve()
    .then(() => shop.sync())
    .catch(() => {});
}

export function unreachable(shop, failure) {
  if (failure instanceof SignedOutError) {
    shop.state.signedOut = true;
    return true;
  }
  if (failure instanceof OfflineError) return true;
  if (failure instanceof ApiError) return failure.status >= 500 || failure.status === 429;
  return false;
}

const RECORD_TYPES = new Set(['product', 'product_delete', 'customer', 'customer_delete']);

// The deletions of the local products and customers that the server merged
// into others. Every key is deleted whatever this window holds in memory:
// another window may have stored the record a moment ago, and the server
// never knew its uuid, so no download would ever remove it. Deleting a
// missing key changes nothing.
// The writes of a merged record waiting in `outbox` (the stored entries,
// read under "shop:write") are settled with the merge: the server holds the
// record under its own uuid and refuses another copy (the phone or the name
// is taken), and the device no longer has the record to edit or retry.
export function aliasOps(aliases = {}, outbox = []) {
  const merged = new Set(Object.keys(aliases ?? {}));
  const ops = [];
  for (const uuid of merged) ops.push(deleteOp('products', uuid), deleteOp('customers', uuid));
  for (const item of outbox) {
    if (RECORD_TYPES.has(item.type) && merged.has(item.data?.uuid)) ops.push(deleteOp('outbox', item.id));
  }
  return ops;
}

export async function useAliases(shop, aliases = {}) {
  if (Object.keys(aliases ?? {}).length === 0) return;
  await withLock('write', async () => commit(shop, aliasOps(aliases, await storedOutbox(shop))));
}

// The server's product with the stock that waiting entries still owe it.
// `list` is the outbox to count (the stored one inside "shop:write").
export function withPending(shop, product, leftOut = null, list = entries(shop)) {
  const owed = pendingStock(
    list.filter((e) => e.id !== leftOut),
    product.uuid,
  );
  if (compareDecimals(owed, '0') === 0) return product;
  return { ...product, stock: sumDecimals([product.stock ?? '0', owed], 3), track_stock: true };
}

// Runs a write that the shop must see end before its store is closed or
// forgotten (signing out, switching shops): a live push, then what it stores.
export function tracked(shop, work) {
  const running = work();
  const writing = shop.writing;
  if (writing) {
    writing.add(running);
    running.then(
      () => writing.delete(running),
      () => writing.delete(running),
    );
  }
  return running;
}

// A server that answered "not now" did not apply the write; a request that
// got no answer at all (the connection broke, a time-out, a server error) may
// have been applied all the same.
const ANSWERED = Symbol('answered');
const answered = (failure) => Object.assign(failure, { [ANSWERED]: true });

export function mayHaveLanded(failure) {
  return failure instanceof OfflineError && failure[ANSWERED] !== true;
}

// One live push; gives the server's result and the answer's aliases, which
// the caller applies.
export async function pushOnce(shop, item) {
  const answer = await apiRequest('sync/push', {
    body: {
      live: true,
      pending: waiting(shop).length,
      records: [{ id: item.id, type: item.type, data: clean(item.data) }],
    },
    timeout: LIVE_PUSH_TIMEOUT,
  });
  const result = answer?.results?.[0];
  // No result for the one record sent: the server did not settle it, so the
  // entry waits for the upload, which sends the same id again.
  if (!result) throw answered(new OfflineError());
  if (result.status === 'failed') {
    if (result.retry) throw answered(new OfflineError());
    const message = result.message || 'The server refused this.';
    const details = result.details ?? null;
    const fields = details && details.field ? { [details.field]: message } : {};
    throw new ApiError(message, 422, result.reason ?? null, details, fields);
  }
  return { result, aliases: answer.aliases ?? {} };
}

export async function pushLive(shop, item) {
  const { result, aliases } = await pushOnce(shop, item);
  await useAliases(shop, aliases);
  return result;
}

function relatedIds(data) {
  return [data?.uuid, data?.sale_uuid, data?.product_uuid].filter((id) => id != null);
}

function isBlocked(list, data) {
  const related = new Set(relatedIds(data));
  return list.some((e) => related.has(e.data?.uuid) || (e.data?.sale_uuid != null && related.has(e.data.sale_uuid)));
}

// Sends the entry live or queues it with its local writes; gives the live
// result, or null when queued. `writes` is called inside the lock. `queued`,
// also called inside the lock with the stored outbox, may give the ops to
// commit in place of the new entry (a merge into a waiting entry).
export async function submit(shop, item, writes, queued) {
  // Read from the store: a waiting write that another window made a moment
  // ago must keep this one behind it.
  let queuedItem = item;
  if (canUseServer(shop) && !isBlocked(await storedOutbox(shop), item.data)) {
    try {
      return await pushLive(shop, item);
    } catch (failure) {
      if (!unreachable(shop, failure)) throw failure;
      if (mayHaveLanded(failure)) queuedItem = { ...item, unsure: true };
    }
  }
  await withLock('write', async () => {
    const merged = queued ? await queued(await storedOutbox(shop)) : null;
    if (merged) await commit(shop, merged);
    else {
      const stored = await withOwnId(shop, queuedItem);
      await commit(shop, [...((await writes?.()) ?? []), putOp('outbox', stored.id, stored)]);
    }
  });
  startSync(shop);
  return null;
}

// ---- products and customers ----

const collectionOf = (kind) => (kind === 'product' ? 'products' : 'customers');

// The record kept on the device, decided inside "shop:write". A product's
// stock moves only through stock writes: an edit takes the figure as stored,
// which another window's sale may have lowered a moment ago.
async function keptRecord(shop, kind, record) {
  const kept = { ...record, pending: true };
  if (kind !== 'product') return kept;
  const stored = await shop.store.get('products', record.uuid);
  if (stored) {
    kept.stock = stored.stock;
    kept.track_stock = stored.track_stock;
  }
  return kept;
}

function mergeOps(kind, kept, data, label, waitingEntry) {
  const merged = { ...data };
  if (waitingEntry.data && 'opening_stock' in waitingEntry.data) merged.opening_stock = waitingEntry.data.opening_stock;
  merged.base_version = waitingEntry.data?.base_version ?? 0;
  const { message, ...rest } = waitingEntry;
  const updated = { ...rest, state: 'pending', rev: waitingEntry.rev + 1, label, data: merged };
  return [putOp(collectionOf(kind), kept.uuid, kept), putOp('outbox', updated.id, updated)];
}

const findWaiting = (list, kind, uuid) => list.find((e) => e.type === kind && e.data?.uuid === uuid);

export function saveRecord(shop, kind, record, data, label) {
  return tracked(shop, async () => {
    const coll = collectionOf(kind);
    let kept = { ...record, pending: true };
    const merged = await withLock('write', async () => {
      const target = findWaiting(await storedOutbox(shop), kind, record.uuid);
      if (!target) return false;
      kept = await keptRecord(shop, kind, record);
      await commit(shop, mergeOps(kind, kept, data, label, target));
      return true;
    });
    if (merged) {
      startSync(shop);
      return kept;
    }
    const made = entry(shop, kind, { ...data, base_version: record.version ?? 0 }, label);
    const result = await submit(
      shop,
      made,
      async () => {
        kept = await keptRecord(shop, kind, record);
        return [putOp(coll, record.uuid, kept)];
      },
      // Another window may have queued an edit of this record since the look
      // above: fold into it rather than make a second entry.
      async (list) => {
        const target = findWaiting(list, kind, record.uuid);
        if (!target) return null;
        kept = await keptRecord(shop, kind, record);
        return mergeOps(kind, kept, data, label, target);
      },
    );
    if (result) {
      let server = result.record;
      if (server?.uuid) {
        // The server's stock lacks what this device's waiting writes owe it.
        if (coll === 'products') server = withPending(shop, server, null, await storedOutbox(shop));
        await commit(shop, [putOp(coll, server.uuid, server)]);
      }
      return server ?? kept;
    }
    return kept;
  });
}

// ---- bills ----

export async function bill(shop, uuid) {
  const local = await shop.store.get('sales', uuid);
  const waits = entries(shop).some((e) => e.data?.uuid === uuid || e.data?.sale_uuid === uuid);
  if (canUseServer(shop) && !waits) {
    try {
      return await apiRequest(`bills/${encodeURIComponent(uuid)}`);
    } catch (failure) {
      if (unreachable(shop, failure) && local) return local;
      throw failure;
    }
  }
  return local;
}

const billNumber = (sale) => sale.invoice_number || sale.offline_number || '';

export function cancelBill(shop, sale, reason) {
  return tracked(shop, () => cancelling(shop, sale, reason));
}

async function cancelling(shop, sale, reason) {
  const why = String(reason ?? '').trim();
  if (why.length < 3) throw invalidInput('reason', 'Write why this bill is being cancelled.');
  const now = timestamp();
  const owed = new Map();
  for (const item of sale.items ?? []) {
    const product = shop.product(item.product_uuid);
    if (!product || product.track_stock !== true) continue;
    owed.set(item.product_uuid, (owed.get(item.product_uuid) ?? 0n) + parseDecimal(item.stock_quantity ?? '0', 3));
  }
  const deltas = {};
  for (const [uuid, quantity] of owed) deltas[uuid] = formatDecimal(quantity, 3);

  const voided = { ...sale, status: 'void', void_reason: why, voided_at: now, pending: true };
  const made = entry(
    shop,
    'void',
    { uuid: randomUuid(), sale_uuid: sale.uuid, reason: why, voided_at: now },
    `Cancel ${billNumber(sale)}`,
    deltas,
  );
  const result = await submit(shop, made, async () => [putOp('sales', sale.uuid, voided), ...(await storedStockOps(shop, deltas))]);
  if (result) {
    // A put without a value would delete the bill.
    if (result.record) await commit(shop, [putOp('sales', sale.uuid, result.record)]);
    startSync(shop);
    return result.record ?? voided;
  }
  return voided;
}

const AMOUNT = /^(?:\d+\.?\d*|\.\d+)$/;

export function addPayment(shop, sale, amount, method) {
  return tracked(shop, () => paying(shop, sale, amount, method));
}

async function paying(shop, sale, amount, method) {
  const text = String(amount ?? '');
  // An amount that rounds to 0.00 would record an empty payment.
  if (!AMOUNT.test(text) || parseDecimal(text, 2) <= 0n) throw invalidInput('amount', 'Enter the amount received.');
  const paid = sumDecimals([text], 2);
  // The amount as typed: 10.004 is more than 10.00 due, though it rounds to it.
  if (compareDecimals(text, sale.due_amount ?? '0') > 0) {
    throw invalidInput('amount', `The balance on this bill is ${shop.format.money(sale.due_amount ?? '0', true)}.`);
  }
  const due = formatDecimal(parseDecimal(sale.due_amount ?? '0', 2) - parseDecimal(paid, 2), 2);
  const updated = {
    ...sale,
    paid_amount: sumDecimals([sale.paid_amount ?? '0', paid], 2),
    due_amount: due,
    payment_status: parseDecimal(due, 2) === 0n ? 'paid' : 'partial',
    pending: true,
  };
  const made = entry(
    shop,
    'payment',
    { uuid: randomUuid(), sale_uuid: sale.uuid, amount: paid, method, paid_at: timestamp() },
    `Payment for ${billNumber(sale)}`,
  );
  const result = await submit(shop, made, () => [putOp('sales', sale.uuid, updated)]);
  if (result) {
    if (result.record) await commit(shop, [putOp('sales', sale.uuid, result.record)]);
    return result.record ?? updated;
  }
  return updated;
}

// ---- held sales (this device only) ----

function heldLabel(draft) {
  const name = String(draft.name ?? '').trim();
  if (name) return name;
  const phone = String(draft.phone ?? '').trim();
  if (phone) return phone;
  const line = (draft.lines ?? []).find((l) => String(l.name ?? '').trim() !== '');
  return line ? line.name : 'Sale';
}

// `id`, when given, is the held sale's id: the caller can then tell later
// whether the hold reached the store.
export async function hold(shop, draft, total, id = randomUuid()) {
  const held = { id, held_at: timestamp(), total, label: heldLabel(draft), draft };
  await commit(shop, [putOp('held', held.id, held)]);
  return held;
}

export async function takeHeld(shop, held) {
  await commit(shop, [deleteOp('held', held.id)]);
  return { ...held.draft, lines: rekeyLines(held.draft.lines ?? []) };
}

export async function dropHeld(shop, held) {
  await commit(shop, [deleteOp('held', held.id)]);
}
