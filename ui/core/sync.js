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
import { formatDecimal, parseDecimal, sumDecimals } from './decimal.js';
import {
  OUTBOX_STAMP,
  aliasOps,
  clean,
  commit,
  holdRecords,
  mayHaveLanded,
  storedOutbox,
  storedRecords,
  storedStockOps,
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
const refusedPayment = (item) => item?.type === 'payment' && item.state === 'failed';
// The records an entry writes, and those its write depends on.
const ownIds = (data) => [data?.uuid, data?.sale_uuid].filter((id) => id != null);
const relatedIds = (data) => [data?.uuid, data?.sale_uuid, data?.product_uuid].filter((id) => id != null);
// A copy older than the one the device holds from the server: a page made
// before a change whose answer reached the device first (a live payment).
const older = (incoming, stored) =>
  Number.isInteger(incoming?.version) && Number.isInteger(stored?.version) && incoming.version < stored.version;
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
  // An entry behind an earlier write of the same record that this pass
  // holds back (sent already and put off by the server, or being pushed
  // live) waits with it for the next pass: the server takes the writes of one
  // record in the order they were made, never a payment before its bill.
  next(sent, count) {
    const out = [];
    const held = new Set();
    for (const item of this.byId.values()) {
      const waits = item.state === 'sending' || (item.state === 'pending' && sent.has(keyOf(item)));
      if (waits || (item.state === 'pending' && relatedIds(item.data).some((id) => held.has(id)))) {
        for (const id of ownIds(item.data)) held.add(id);
        continue;
      }
      if (item.state === 'pending') out.push(item);
      if (out.length >= count) break;
    }
    return out;
  }

  // Whether an entry after `id` (any state) names the bill. A refused
  // payment does not: it no longer stands in the local bill.
  laterFor(saleUuid, id) {
    for (const other of this.bySale.get(saleUuid) ?? []) if (other > id && !refusedPayment(this.byId.get(other))) return true;
    return false;
  }

  // Whether an entry other than `leftOut` changes the bill on the device:
  // the bill's own entry, or a cancellation or payment that still stands.
  namesSale(saleUuid, leftOut) {
    for (const item of this.byId.values()) {
      if (item.id === leftOut) continue;
      if (item.type === 'sale' && item.data?.uuid === saleUuid) return true;
      if (item.data?.sale_uuid === saleUuid && !refusedPayment(item)) return true;
    }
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
async function settleOps(shop, sent, result, outbox, known) {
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
      // A payment refused for good no longer stands in the bill: the device
      // shows what the server holds, never a bill paid that is not.
      if (result.retry !== true && sent.type === 'payment') {
        if (current.undone !== true) ops.push(...undoPayment(current, outbox, known));
        changed.undone = true;
        delete changed.refreshed;
      }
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
    const local = known.sales.get(uuid);
    // The number printed on a bill kept offline stays on it, whether or not
    // the answer (the first one, to a push whose answer was lost) carries it.
    const number = type === 'sale' && !record.offline_number ? (sent.data?.offline_number ?? null) : null;
    const server = number ? { ...record, offline_number: number } : record;
    if (later && local) ops.push(putOp('sales', uuid, { ...local, invoice_number: record.invoice_number }));
    else if (!older(server, local)) ops.push(putOp('sales', uuid, server));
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
    else if (coll === 'customers') ops.push(putOp(coll, uuid, record));
    else {
      // An edit owes no stock, so settling it leaves the stored figure as it
      // is: the answer's figure may be older than a download's (the answer
      // to an edit applied earlier) or already hold a bill whose answer was
      // lost; downloads alone bring the server's stock.
      const stored = uuid === sent.data?.uuid ? known.products.get(uuid) : undefined;
      ops.push(
        putOp(
          coll,
          uuid,
          stored
            ? { ...record, stock: stored.stock, track_stock: stored.track_stock }
            : withPending(shop, record, sent.id, outbox.owing(uuid, sent.id)),
        ),
      );
    }
  }
  return { ops, accepted: true };
}

// The stored bill without a refused payment: what it paid is owed again.
function undoPayment(payment, outbox, known) {
  const uuid = payment.data?.sale_uuid;
  const local = uuid ? known.sales.get(uuid) : undefined;
  if (!local) return [];
  const amount = payment.data?.amount ?? '0';
  const paid = parseDecimal(local.paid_amount ?? '0', 2) - parseDecimal(amount, 2);
  const due = parseDecimal(local.due_amount ?? '0', 2) + parseDecimal(amount, 2);
  const sale = {
    ...local,
    paid_amount: formatDecimal(paid > 0n ? paid : 0n, 2),
    due_amount: formatDecimal(due, 2),
    payment_status: due <= 0n ? 'paid' : paid > 0n ? 'partial' : 'unpaid',
  };
  // Nothing else of this device waits for the bill: it is the server's again.
  if (!outbox.namesSale(uuid, payment.id)) delete sale.pending;
  return [putOp('sales', uuid, sale)];
}

// The stored bills and products that settling a batch reads, read together
// once (its own commits keep them up to date): those of entries whose first
// send may have been applied without its answer (`unsure`: the answer now is
// to that first send, and may be older than what the device downloaded
// since), the bills that later entries still change, and those of payments
// refused for good.
async function storedFor(shop, batch, results, outbox) {
  const sales = [];
  const products = [];
  batch.forEach((item, at) => {
    const bill = item.type === 'sale' ? item.data?.uuid : item.data?.sale_uuid;
    const refused = item.type === 'payment' && results[at]?.status === 'failed' && results[at]?.retry !== true;
    if (bill != null && (item.unsure === true || refused || outbox.laterFor(bill, item.id))) sales.push(bill);
    else if (item.type === 'product' && item.unsure === true) products.push(item.data?.uuid);
  });
  const [storedSales, storedProducts] = await Promise.all([
    storedRecords(shop, 'sales', sales),
    storedRecords(shop, 'products', products),
  ]);
  return { sales: storedSales, products: storedProducts };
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
    const known = await storedFor(shop, batch.slice(0, results.length), results, outbox);
    // The records of writes that the server put off in this batch: a later
    // write of the same record that it refused because of that (a payment of
    // a bill it has not taken yet) is put off with them.
    const putOff = new Set();
    // The products and customers the commits stored reach the lists in
    // memory together, even when a later commit fails.
    try {
      for (let at = 0; at < batch.length && at < results.length; at += 1) {
        let result = results[at];
        if (result?.status === 'failed' && result.retry !== true && relatedIds(batch[at].data).some((id) => putOff.has(id))) {
          result = { ...result, retry: true };
        }
        if (result?.status === 'failed' && result.retry === true) for (const id of ownIds(batch[at].data)) putOff.add(id);
        const { ops, accepted } = await settleOps(shop, batch[at], result, outbox, known);
        if (accepted) note.uploaded += 1;
        else note.failed += 1;
        outbox.apply(ops, await commit(shop, ops, true, { records: false }));
        for (const op of ops) {
          if (op.coll === 'sales' || op.coll === 'products') known[op.coll].set(op.key, op.value ?? undefined);
        }
      }
    } finally {
      holdRecords(shop);
    }
    const aliases = answer?.aliases ?? {};
    const aliasing = aliasOps(aliases, Object.keys(aliases).length > 0 ? [...outbox.byId.values()] : []);
    outbox.apply(aliasing, await commit(shop, aliasing));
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

// The bills whose payment the server refused for good, as the server holds
// them now: the local copy may be older than the server's (the download left
// it alone while the payment waited), and its balance is what the next
// payment is checked against. Until a bill could be read, the local copy
// shows it with the refused amount taken out, and the next pass asks again.
async function refreshBills(shop) {
  const stale = [...shop.outbox.values()].filter((e) => refusedPayment(e) && e.undone === true && e.refreshed !== true);
  for (const uuid of new Set(stale.map((e) => e.data?.sale_uuid))) {
    if (!uuid) continue;
    let bill;
    try {
      bill = await apiRequest(`bills/${encodeURIComponent(uuid)}`);
    } catch {
      continue;
    }
    if (bill?.uuid !== uuid) continue;
    const { payments: _payments, history: _history, ...record } = bill;
    await withLock('write', async () => {
      const outbox = await OutboxView.read(shop);
      const ops = [];
      for (const item of outbox.byId.values()) {
        if (refusedPayment(item) && item.undone === true && item.data?.sale_uuid === uuid && item.refreshed !== true) {
          ops.push(putOp('outbox', item.id, { ...item, refreshed: true }));
        }
      }
      if (!outbox.namesSale(uuid, null) && !older(record, await shop.store.get('sales', uuid))) ops.push(putOp('sales', uuid, record));
      await commit(shop, ops);
    });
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

// What a download page says about the entries that owe stock. An entry
// whose record the page carries (its bill, its bill cancelled, its movement)
// was applied by the server before it made the page, so the page's figures
// hold its change: it becomes `landed` and owes nothing from then on. An
// entry that may have reached the server without its answer reaching the
// device (being pushed, or `unsure`) and whose record the page lacks: on the
// last page (no `more`) the server had not applied it when it made the page;
// with more pages to come its record may be on one of them while this page's
// figure of its product already holds its change, so the page waits (null)
// until the entry's own answer tells.
function judgeOwed(outbox, page) {
  const sales = new Map((page.sales ?? []).map((sale) => [sale.uuid, sale]));
  const movements = new Set((page.movements ?? []).map((movement) => movement.uuid));
  const products = new Set((page.products ?? []).map((product) => product.uuid));
  const landed = [];
  for (const item of outbox) {
    const owes = Object.keys(item.deltas ?? {});
    if (owes.length === 0 || item.landed === true) continue;
    if (appliedIn(item, sales, movements)) landed.push(item);
    else if (page.more === true && (item.state === 'sending' || item.unsure === true) && owes.some((uuid) => products.has(uuid))) {
      return null;
    }
  }
  return landed;
}

function appliedIn(item, sales, movements) {
  if (item.type === 'sale') return sales.has(item.data?.uuid);
  if (item.type === 'void') return sales.get(item.data?.sale_uuid)?.status === 'void';
  if (item.type === 'stock') return movements.has(item.data?.uuid);
  return false;
}

// Applies one page under "shop:write". The page's cursors are stored only
// when the stored cursors are still the ones this download started from (or
// last stored): when they were forgotten meanwhile (download again, a
// restore), the page is dropped and false is given so that the download
// starts over from the beginning. A page that must wait (judgeOwed) is
// dropped with 'held'.
async function applyPage(shop, page, expected, note, asked) {
  return withLock('write', async () => {
    if (!sameJson(await shop.store.get('meta', 'cursors'), expected)) return false;
    const stored = await storedOutbox(shop);
    const landed = judgeOwed(stored, page);
    if (landed === null) return 'held';
    const landedIds = new Set(landed.map((item) => item.id));
    const outbox = stored.map((item) => (landedIds.has(item.id) ? { ...item, landed: true } : item));

    // Records and bills changed on the device that the server has not
    // confirmed stay as they are. A bill the page shows landed is the
    // server's, with the number it was printed under when kept offline; a
    // refused payment no longer stands in its bill, which follows the
    // server's again.
    const records = new Set();
    const sales = new Set();
    const numbers = new Map();
    for (const item of outbox) {
      if (recordTypes.has(item.type) && item.data?.uuid != null) records.add(item.data.uuid);
      if (item.type === 'sale' && item.data?.uuid != null) {
        if (item.landed === true) numbers.set(item.data.uuid, item.data.offline_number ?? null);
        else sales.add(item.data.uuid);
      } else if (item.data?.sale_uuid != null && !refusedPayment(item)) sales.add(item.data.sale_uuid);
    }
    const uuids = (list) => (list ?? []).map((record) => record.uuid);
    // Bills are read from the store; products and customers are compared
    // with the versions in memory, which a moment's lag of another window
    // leaves older, never newer, than the store's.
    const [localProducts, localSales] = await Promise.all([
      storedRecords(shop, 'products', uuids(page.products).filter((uuid) => records.has(uuid))),
      storedRecords(shop, 'sales', uuids(page.sales).filter((uuid) => !sales.has(uuid))),
    ]);
    const customerVersions = new Map(shop.customers.map((c) => [c.uuid, c]));

    const ops = [];
    for (const item of landed) ops.push(putOp('outbox', item.id, { ...item, landed: true }));
    // A bill landed while its push was out has not lowered the stock on the
    // device yet: the page's products take the server's figure, which holds
    // it, and the bill's other products take its change now.
    const inPage = new Set(uuids(page.products));
    const owedNow = {};
    for (const item of landed) {
      if (item.state !== 'sending') continue;
      for (const [uuid, delta] of Object.entries(item.deltas)) {
        if (!inPage.has(uuid)) owedNow[uuid] = sumDecimals([owedNow[uuid] ?? '0', delta], 3);
      }
    }
    ops.push(...(await storedStockOps(shop, owedNow)));

    let written = 0;
    for (const product of page.products ?? []) {
      const local = localProducts.get(product.uuid);
      if (records.has(product.uuid)) {
        if (!local) continue;
        const owed = withPending(shop, product, null, outbox);
        ops.push(
          putOp('products', product.uuid, {
            ...local,
            stock: owed.stock,
            track_stock: local.track_stock === true || owed.track_stock === true,
          }),
        );
      } else if (older(product, shop.product(product.uuid))) continue;
      else if (product.deleted === true) ops.push(deleteOp('products', product.uuid));
      else ops.push(putOp('products', product.uuid, withPending(shop, product, null, outbox)));
      written += 1;
    }
    for (const customer of page.customers ?? []) {
      if (records.has(customer.uuid) || older(customer, customerVersions.get(customer.uuid))) continue;
      ops.push(customer.deleted === true ? deleteOp('customers', customer.uuid) : putOp('customers', customer.uuid, customer));
      written += 1;
    }
    for (const sale of page.sales ?? []) {
      if (sales.has(sale.uuid) || older(sale, localSales.get(sale.uuid))) continue;
      // The number this device printed stays, whether the server knows it
      // or not.
      const number = sale.offline_number ? null : (numbers.get(sale.uuid) ?? localSales.get(sale.uuid)?.offline_number);
      ops.push(putOp('sales', sale.uuid, number ? { ...sale, offline_number: number } : sale));
      written += 1;
    }
    for (const [index, movement] of (page.movements ?? []).entries()) {
      ops.push(putOp('movements', movement.uuid, { ...movement, seq: placeIn(asked, index) }));
    }
    written += (page.movements ?? []).length;

    note.downloaded += written;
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

async function download(shop, note) {
  // The cursors as the store holds them: another window's pass, a forgotten
  // set or a restore may have changed them since this window read them.
  let expected = await shop.store.get('meta', 'cursors');
  for (;;) {
    // Where the page's movements stand among those made here (see movements.js).
    const asked = movementSeq(shop);
    const page = await apiRequest('sync/pull', { query: pullQuery(expected ?? {}), timeout: SYNC_TIMEOUT });
    await shop.applyProfile(page);
    const applied = await applyPage(shop, page, expected, note, asked);
    // Asked again by the pass that follows the entry's answer.
    if (applied === 'held') return;
    if (!applied) {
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
    await refreshBills(shop);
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
