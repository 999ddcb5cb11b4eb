// The background sync of a shop: waiting outbox entries go up in batches and
// each answer is settled into the local records; then what changed on the
// server comes down page by page by the server's cursors, without overwriting
// anything that still waits to be uploaded. One run at a time per window
// (`running`/`again`) and one pass at a time across all windows ("shop:sync",
// taken only when free).
//
// Every decision taken under "shop:write" reads the outbox from the store:
// another window may have edited an entry a moment ago, and its broadcast may
// not have reached this window yet.

import { withLock, withLockIfFree } from './bridge.js';
import { OfflineError, SignedOutError, SYNC_TIMEOUT, apiRequest, connect, connection } from './api.js';
import { timestamp } from './format.js';
import { recoverStranded } from './finish.js';
import {
  OUTBOX_STAMP,
  aliasOps,
  clean,
  commit,
  holdRecords,
  mayHaveLanded,
  storedOutbox,
  waiting,
  withPending,
} from './outbox.js';
import { movementSeq, placeIn } from './movements.js';
import { deleteOp, putOp } from './store.js';

export { withPending };

export const BATCH_SIZE = 50;
export const NOTES_KEPT = 50;
export const OFTEN = 20000;
export const SELDOM = 180000;

const byId = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
const keyOf = (item) => `${item.id}/${item.rev}`;
const messageOf = (failure) => (typeof failure === 'string' ? failure : (failure?.message ?? String(failure)));
const sameJson = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

// Waiting entries, "sending" included, "failed" not.
export function pendingCount(shop) {
  return waiting(shop).length;
}

// ---- the outbox as a pass knows it ----

// Every stored entry by id, in id order, with the entries that name each
// bill (`sale_uuid`) and that owe stock to each product (`deltas`). A pass
// reads the outbox whole once and then keeps this in step with its own
// commits; it reads it whole again only when the stamp in meta says that
// another window (or another write of this one) changed the outbox since.
// So a batch costs its own entries, not the whole outbox again.
export class OutboxView {
  constructor(list, stamp) {
    this.stamp = stamp;
    this.byId = new Map([...list].sort(byId).map((e) => [e.id, e]));
    this.bySale = new Map();
    this.byProduct = new Map();
    for (const item of this.byId.values()) this.#index(item, 1);
  }

  // The stamp first: a commit landing between the two reads then shows as a
  // changed stamp at the next look, never as a current one.
  static async read(shop) {
    const stamp = await shop.store.get('meta', OUTBOX_STAMP);
    return new OutboxView(await shop.store.all('outbox'), stamp);
  }

  // Whether the store's outbox is still the one held here.
  async current(shop) {
    return (await shop.store.get('meta', OUTBOX_STAMP)) === this.stamp;
  }

  #index(item, change) {
    const add = (map, key) => {
      if (key == null) return;
      let ids = map.get(key);
      if (change > 0) {
        if (!ids) map.set(key, (ids = new Set()));
        ids.add(item.id);
      } else if (ids) {
        ids.delete(item.id);
        if (ids.size === 0) map.delete(key);
      }
    };
    add(this.bySale, item.data?.sale_uuid);
    for (const uuid of Object.keys(item.deltas ?? {})) add(this.byProduct, uuid);
  }

  get(id) {
    return this.byId.get(id);
  }

  get size() {
    return this.byId.size;
  }

  // Takes in the outbox ops of a commit and the stamp it stored.
  apply(ops, stamp) {
    let changed = false;
    for (const op of ops) {
      if (op.coll !== 'outbox') continue;
      changed = true;
      const old = this.byId.get(op.key);
      if (old) this.#index(old, -1);
      if (op.value == null) {
        this.byId.delete(op.key);
        continue;
      }
      if (!old) {
        // A new id stays in order only when it sorts last.
        const last = [...this.byId.keys()].pop();
        this.byId.set(op.key, op.value);
        if (last != null && op.key < last) this.byId = new Map([...this.byId.values()].sort(byId).map((e) => [e.id, e]));
      } else this.byId.set(op.key, op.value);
      this.#index(op.value, 1);
    }
    if (changed) this.stamp = stamp;
  }

  // Up to `count` pending entries in id order whose key is not in `sent`.
  next(sent, count) {
    const out = [];
    for (const item of this.byId.values()) {
      if (item.state === 'pending' && !sent.has(keyOf(item))) out.push(item);
      if (out.length >= count) break;
    }
    return out;
  }

  // Whether an entry after `id` (any state) names the bill.
  laterFor(saleUuid, id) {
    for (const other of this.bySale.get(saleUuid) ?? []) if (other > id) return true;
    return false;
  }

  // The entries, but `leftOut`, that still owe the product stock.
  owing(productUuid, leftOut) {
    return [...(this.byProduct.get(productUuid) ?? [])].filter((id) => id !== leftOut).map((id) => this.byId.get(id));
  }
}

// ---- settling one upload result ----

const isProductType = (type) => type.startsWith('product');
const recordTypes = new Set(['product', 'product_delete', 'customer', 'customer_delete']);

// The ops of one accepted or refused result, decided against the outbox as
// the store holds it now (`outbox`, an OutboxView checked under the lock).
// Gives { ops, accepted } (accepted: true/false).
async function settleOps(shop, sent, result, outbox) {
  const current = outbox.get(sent.id);
  const ops = [];
  if (result?.status === 'failed') {
    if (current && current.rev === sent.rev) {
      const changed = {
        ...current,
        state: result.retry === true ? 'pending' : 'failed',
        attempts: (current.attempts ?? 0) + 1,
        message: result.message ?? '',
      };
      // A server that refuses an id for good never applied it (an applied id
      // is answered as before); "try again later" says nothing about an
      // earlier send whose answer was lost.
      if (result.retry !== true) delete changed.unsure;
      ops.push(putOp('outbox', changed.id, changed));
    }
    return { ops, accepted: false };
  }

  const record = result?.record ?? null;
  const edited = Boolean(current && current.rev !== sent.rev);
  if (edited) {
    const { opening_stock: _dropped, ...data } = current.data ?? {};
    const { unsure: _known, ...rest } = current;
    const kept = { ...rest, data: { ...data, base_version: record?.version ?? 0 } };
    ops.push(putOp('outbox', kept.id, kept));
  } else if (current) {
    ops.push(deleteOp('outbox', sent.id));
  }

  const uuid = record?.uuid;
  if (uuid == null) return { ops, accepted: true };
  const type = sent.type;
  if (type === 'sale' || type === 'void' || type === 'payment') {
    const later = outbox.laterFor(uuid, sent.id);
    const local = later ? await shop.store.get('sales', uuid) : undefined;
    ops.push(putOp('sales', uuid, local ? { ...local, invoice_number: record.invoice_number } : record));
    if (type === 'sale') {
      const items = sent.data?.items ?? [];
      for (let index = 0; index < items.length; index += 1) ops.push(deleteOp('movements', `${sent.data.uuid}:${index}`));
    }
  } else if (type === 'stock') {
    if (uuid !== sent.data?.uuid && sent.data?.uuid) ops.push(deleteOp('movements', sent.data.uuid));
    // The server's copy keeps the place the movement made here had.
    const made = sent.data?.uuid ? await shop.store.get('movements', sent.data.uuid) : undefined;
    ops.push(putOp('movements', uuid, { ...record, seq: made?.seq ?? movementSeq(shop) }));
  } else if (recordTypes.has(type) && !edited) {
    const coll = isProductType(type) ? 'products' : 'customers';
    if (uuid !== sent.data?.uuid && sent.data?.uuid) ops.push(deleteOp(coll, sent.data.uuid));
    if (record.deleted === true) ops.push(deleteOp(coll, uuid));
    else ops.push(putOp(coll, uuid, coll === 'products' ? withPending(shop, record, sent.id, outbox.owing(uuid, sent.id)) : record));
  }
  return { ops, accepted: true };
}

// Settles a batch's answer under "shop:write": one commit per result, in the
// order sent, then the aliases. A result missing from the answer leaves its
// entry pending for the next pass. The outbox as the pass holds it is read
// again first when another window changed it; while the lock is held only
// these commits change it, and they are applied to it. Gives the outbox view.
async function settleBatch(shop, batch, answer, note, view) {
  const results = Array.isArray(answer?.results) ? answer.results : [];
  return withLock('write', async () => {
    const outbox = (await view.current(shop)) ? view : await OutboxView.read(shop);
    // The products and customers the commits stored reach the lists in
    // memory together, even when a later commit fails.
    try {
      for (let at = 0; at < batch.length && at < results.length; at += 1) {
        const { ops, accepted } = await settleOps(shop, batch[at], results[at], outbox);
        if (accepted) note.uploaded += 1;
        else note.failed += 1;
        outbox.apply(ops, await commit(shop, ops, true, { records: false }));
      }
    } finally {
      holdRecords(shop);
    }
    await commit(shop, aliasOps(answer?.aliases ?? {}));
    return outbox;
  });
}

// The entries of a request that got no answer: the server may have applied
// them. Until one of its answers arrives, what they owe a product may be in
// the server's stock already.
async function markUnsure(shop, batch) {
  try {
    await withLock('write', async () => {
      const ops = [];
      for (const item of batch) {
        const current = await shop.store.get('outbox', item.id);
        if (current && current.rev === item.rev && current.unsure !== true) {
          ops.push(putOp('outbox', item.id, { ...current, unsure: true }));
        }
      }
      await commit(shop, ops, false);
    });
  } catch {
    // The request's own failure is what the pass reports.
  }
}

// The copy of the shop file before the first batch of a pass; the host
// decides whether one is due, and a failed copy never stops a sync. While
// the server was last out of reach, one light request first tells whether it
// is back: a pass that cannot send makes no copy, so bills made offline do
// not each copy the shop file (holding it from the next bill meanwhile).
async function copyBeforeUpload(shop) {
  if (typeof shop.store.beforeUpload !== 'function') return;
  if (!shop.state.online) {
    try {
      await apiRequest('me');
    } catch (failure) {
      // Any other answer came from the server: it can be reached.
      if (failure instanceof OfflineError || failure instanceof SignedOutError) throw failure;
    }
  }
  try {
    await shop.store.beforeUpload();
  } catch {
    // ignored
  }
}

async function upload(shop, note) {
  const sent = new Set();
  let copied = false;
  let outbox = await OutboxView.read(shop);
  for (;;) {
    let batch = outbox.next(sent, BATCH_SIZE);
    if (batch.length === 0) {
      // Nothing left as this pass knows the outbox: one look at the store
      // for entries that other windows added or changed meanwhile.
      if (await outbox.current(shop)) return;
      outbox = await OutboxView.read(shop);
      batch = outbox.next(sent, BATCH_SIZE);
      if (batch.length === 0) return;
    }
    if (!copied) {
      copied = true;
      await copyBeforeUpload(shop);
    }
    for (const item of batch) sent.add(keyOf(item));
    let answer;
    try {
      answer = await apiRequest('sync/push', {
        body: {
          live: false,
          pending: pendingCount(shop),
          records: batch.map((item) => ({ id: item.id, type: item.type, data: clean(item.data) })),
        },
        timeout: SYNC_TIMEOUT,
      });
    } catch (failure) {
      if (mayHaveLanded(failure)) await markUnsure(shop, batch);
      throw failure;
    }
    outbox = await settleBatch(shop, batch, answer, note, outbox);
  }
}

// ---- download ----

function pullQuery(cursors) {
  const query = {};
  for (const [coll, value] of Object.entries(cursors ?? {})) {
    if (value === null || value === undefined || value === '') continue;
    query[`cursors[${coll}]`] = value;
  }
  return query;
}

// Applies one page under "shop:write". The page's cursors are stored only
// when the stored cursors are still the ones this download started from (or
// last stored): when they were forgotten meanwhile (download again, a
// restore), the page is dropped and false is given so that the download
// starts over from the beginning.
async function applyPage(shop, page, expected, note, asked) {
  return withLock('write', async () => {
    if (!sameJson(await shop.store.get('meta', 'cursors'), expected)) return false;
    const outbox = await storedOutbox(shop);
    const records = new Set();
    const sales = new Set();
    for (const item of outbox) {
      if (recordTypes.has(item.type) && item.data?.uuid != null) records.add(item.data.uuid);
      if (item.type === 'sale' && item.data?.uuid != null) sales.add(item.data.uuid);
      else if (item.data?.sale_uuid != null) sales.add(item.data.sale_uuid);
    }

    const ops = [];
    for (const product of page.products ?? []) {
      if (records.has(product.uuid)) {
        const local = await shop.store.get('products', product.uuid);
        if (!local) continue;
        const owed = withPending(shop, product, null, outbox);
        ops.push(
          putOp('products', product.uuid, {
            ...local,
            stock: owed.stock,
            track_stock: local.track_stock === true || owed.track_stock === true,
          }),
        );
      } else if (product.deleted === true) ops.push(deleteOp('products', product.uuid));
      else ops.push(putOp('products', product.uuid, withPending(shop, product, null, outbox)));
    }
    for (const customer of page.customers ?? []) {
      if (records.has(customer.uuid)) continue;
      ops.push(customer.deleted === true ? deleteOp('customers', customer.uuid) : putOp('customers', customer.uuid, customer));
    }
    for (const sale of page.sales ?? []) {
      if (!sales.has(sale.uuid)) ops.push(putOp('sales', sale.uuid, sale));
    }
    for (const [index, movement] of (page.movements ?? []).entries()) {
      ops.push(putOp('movements', movement.uuid, { ...movement, seq: placeIn(asked, index) }));
    }

    note.downloaded += ops.length;
    const cursors = page.cursors ?? {};
    const conflicts = page.open_conflicts ?? 0;
    await commit(
      shop,
      [...ops, putOp('meta', 'cursors', cursors), putOp('meta', 'open_conflicts', conflicts)],
      ops.length > 0,
    );
    shop.cursors = cursors;
    shop.state.openConflicts = conflicts;
    return true;
  });
}

// A waiting entry that owes stock and may already be applied on the server
// (its answer was lost): a download now would add what it owes to a server
// figure that may hold it already, and once it is settled nothing would
// bring the product down again. The download waits for its answer.
async function owedUnsure(shop) {
  return (await storedOutbox(shop)).some(
    (e) => e.unsure === true && e.state !== 'failed' && Object.keys(e.deltas ?? {}).length > 0,
  );
}

async function download(shop, note) {
  if (await owedUnsure(shop)) return;
  // The cursors as the store holds them: another window's pass, a forgotten
  // set or a restore may have changed them since this window read them.
  let expected = await shop.store.get('meta', 'cursors');
  for (;;) {
    // Where the page's movements stand among those made here (see movements.js).
    const asked = movementSeq(shop);
    const page = await apiRequest('sync/pull', { query: pullQuery(expected ?? {}), timeout: SYNC_TIMEOUT });
    await shop.applyProfile(page);
    if (!(await applyPage(shop, page, expected, note, asked))) {
      expected = await shop.store.get('meta', 'cursors');
      continue;
    }
    if (page.more !== true) return;
    expected = page.cursors ?? {};
  }
}

// ---- one pass, and the run of passes ----

function keepNote(shop, note, waitedAtStart) {
  const counted = note.uploaded > 0 || note.failed > 0;
  const repeated = note.error != null && shop.notes[0]?.error === note.error;
  if (!counted && !(note.error != null && waitedAtStart > 0 && !repeated)) return null;
  shop.notes = [note, ...shop.notes].slice(0, NOTES_KEPT);
  return shop.store.batch([putOp('meta', 'sync_notes', shop.notes)]);
}

async function pass(shop) {
  const note = { at: timestamp(), uploaded: 0, failed: 0, downloaded: 0, error: null };
  const waitedAtStart = pendingCount(shop);
  try {
    // A bill whose push can no longer settle it gets its offline number
    // first, so that this upload already takes it.
    await recoverStranded(shop);
    await upload(shop, note);
    await download(shop, note);
    const now = timestamp();
    shop.state.lastSync = now;
    shop.state.lastError = null;
    shop.state.loadedOnce = true;
    await shop.store.batch([putOp('meta', 'last_sync', now)]);
  } catch (failure) {
    if (failure instanceof SignedOutError) shop.state.signedOut = true;
    note.error = messageOf(failure);
    shop.state.lastError = failure instanceof OfflineError ? null : note.error;
  }
  try {
    await keepNote(shop, note, waitedAtStart);
  } catch {
    // The log is kept in memory; the store failure shows at the next write.
  }
}

export function sync(shop) {
  if (shop.state.signedOut || shop.stopped) return Promise.resolve();
  if (shop.running) {
    shop.again = true;
    return shop.running;
  }
  shop.state.syncing = true;
  const run = (async () => {
    try {
      do {
        shop.again = false;
        await withLockIfFree('sync', () => pass(shop));
      } while (shop.again && shop.state.online && !shop.state.signedOut && !shop.stopped);
    } finally {
      shop.running = null;
      shop.state.syncing = false;
    }
  })();
  shop.running = run;
  return run;
}

// Starts a sync without waiting for it.
function kick(shop) {
  sync(shop).catch(() => {});
}

export async function retryFailed(shop) {
  // Under "shop:write" with the stored entries, so that an edit another
  // window folded into a failed entry a moment ago is not written over.
  await withLock('write', async () => {
    const ops = [];
    for (const item of await storedOutbox(shop)) {
      if (item.state !== 'failed') continue;
      const { message: _message, ...rest } = item;
      ops.push(putOp('outbox', item.id, { ...rest, state: 'pending', rev: item.rev + 1 }));
    }
    await commit(shop, ops);
  });
  await sync(shop);
}

export async function downloadAgain(shop) {
  // Forgotten under "shop:write", so that it cannot fall between a running
  // pass's check of the stored cursors and its commit of the next page; that
  // pass then starts its download over instead of storing its old cursors.
  await withLock('write', async () => {
    shop.cursors = {};
    await shop.store.batch([deleteOp('meta', 'cursors')]);
  });
  await sync(shop);
}

// ---- background work ----

// The API client's one listener, told after every request whether the server
// was reached; it reaches every shop started in this page.
const started = new Set();
const background = new WeakMap();

function tellShops(reached) {
  for (const shop of started) background.get(shop)?.onResult(reached);
}

export function start(shop) {
  if (background.has(shop)) return;
  shop.stopped = false;
  const work = {
    onResult(reached) {
      const wasOffline = !shop.state.online;
      shop.state.online = reached;
      if (reached && wasOffline) kick(shop);
    },
    online: () => kick(shop),
    offline: () => {
      shop.state.online = false;
    },
    visible: () => {
      if (globalThis.document?.visibilityState !== 'visible') return;
      if (shop.state.signedOut) {
        connect(shop).then(
          () => kick(shop),
          () => {},
        );
      } else kick(shop);
    },
  };
  background.set(shop, work);
  started.add(shop);
  connection.onResult = tellShops;

  globalThis.window?.addEventListener?.('online', work.online);
  globalThis.window?.addEventListener?.('offline', work.offline);
  globalThis.document?.addEventListener?.('visibilitychange', work.visible);
  shop.openChannel?.();

  shop.timers = [
    setInterval(() => {
      if (!shop.state.online || pendingCount(shop) > 0) kick(shop);
    }, OFTEN),
    setInterval(() => kick(shop), SELDOM),
  ];
  kick(shop);
}

// Ends the shop's background work and waits for what still runs: the pass in
// progress and the writes in flight. Nothing of the shop runs after it, so its
// store may then be closed or forgotten.
export async function halt(shop) {
  shop.stopped = true;
  for (const timer of shop.timers ?? []) clearInterval(timer);
  shop.timers = [];
  for (const timer of shop.recoveries ?? []) clearTimeout(timer);
  shop.recoveries?.clear();
  const work = background.get(shop);
  if (work) {
    globalThis.window?.removeEventListener?.('online', work.online);
    globalThis.window?.removeEventListener?.('offline', work.offline);
    globalThis.document?.removeEventListener?.('visibilitychange', work.visible);
    background.delete(shop);
    started.delete(shop);
  }
  if (started.size === 0) connection.onResult = () => {};
  shop.closeChannel?.();
  // A write that ends may start a sync, which now does nothing; wait until
  // neither is left.
  while (shop.running || shop.writing?.size > 0) {
    await Promise.allSettled([shop.running, ...(shop.writing ?? [])]);
  }
}

export async function stop(shop) {
  await halt(shop);
  await shop.store?.close?.();
}
