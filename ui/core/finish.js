// Finishing a sale: the sale is on the device (as a "sending" outbox entry)
// before anything is sent; then it is accepted live with the server's invoice
// number, refused, or kept offline under a provisional number of this device.

import { withLock } from './bridge.js';
import { negateDecimal, parseDecimal, formatDecimal } from './decimal.js';
import { placeIn } from './movements.js';
import { buildSale } from './sale.js';
import { deleteOp, putOp } from './store.js';
import {
  aliasOps,
  canUseServer,
  clean,
  commit,
  entry,
  mayHaveLanded,
  pushOnce,
  startSync,
  storedEntry,
  storedOutbox,
  storedRecords,
  storedStockOps,
  tracked,
  unreachable,
  waiting,
  withOwnId,
} from './outbox.js';

const SYNC_WAIT = 3000;
// Twice the live push time-out: an older "sending" entry has no push left.
const RECOVER_AGE = 16000;
const RESYNC_REASONS = new Set(['insufficient_stock', 'settings_changed']);

const randomUuid = () => globalThis.crypto.randomUUID();

export function saleLabel(shop, local) {
  const who = local.customer_name || local.customer_phone || 'Walk-in';
  return `${who}, ${shop.format.money(local.grand_total, true)}`;
}

// The products the bill created that the shop does not know yet, and the
// customer to store. Records under `skip` (merged away by the server) are left
// out so that no ghost copy is written back.
export function newRecords(shop, saleEntry, skip = new Set()) {
  const ops = [];
  for (const product of saleEntry.data?._products ?? []) {
    if (skip.has(product.uuid) || shop.findProduct(product.uuid, product.name)) continue;
    ops.push(putOp('products', product.uuid, product));
  }
  const customer = saleEntry.data?._customer;
  if (customer && !skip.has(customer.uuid)) ops.push(putOp('customers', customer.uuid, customer));
  return ops;
}

export function offlineNumber(device, count) {
  const part = device?.code ? String(device.code) : device?.uuid ? String(device.uuid).slice(0, 4).toUpperCase() : 'X';
  return `OFF-${part}-${String(count).padStart(4, '0')}`;
}

// Keeps a "sending" sale entry offline, all under "shop:write". The entry is
// read again from the store inside the lock: one that stopped being "sending"
// (kept offline by another window, or settled) is left alone, and the sale as
// stored is given back.
// `pushed`: whether a push of the entry may have reached the server (false
// only when none was tried); the kept entry is then marked `unsure`.
export async function keepOffline(shop, saleEntry, pushed = true) {
  return withLock('write', async () => {
    const current = await storedEntry(shop, saleEntry.id);
    if (!current || current.state !== 'sending') return (await shop.store.get('sales', saleEntry.data.uuid)) ?? null;
    return keptInLock(shop, current, pushed);
  });
}

// The writes of a sale kept offline, in one commit; the caller holds
// "shop:write" and `current` is its "sending" entry as stored (or, for a bill
// finished offline, the entry not stored yet).
async function keptInLock(shop, current, pushed) {
  const landed = current.landed === true;
  const [counted, products, downloaded] = await Promise.all([
    shop.store.get('meta', 'offline_count'),
    storedRecords(shop, 'products', [
      ...(current.data._local.items ?? []).map((item) => item.product_uuid),
      ...Object.keys(current.deltas ?? {}),
    ]),
    landed ? shop.store.get('sales', current.data.uuid) : undefined,
  ]);
  const count = Number(counted ?? 0) + 1;
  const number = offlineNumber(shop.state.device, count);
  // A bill that a download already showed on the server (`landed`) keeps the
  // server's copy, its stock and its movements as downloaded; it still goes
  // up again, to tell the server the number it is printed under.
  const local = downloaded
    ? { ...downloaded, offline_number: number }
    : { ...current.data._local, pending: true, offline_number: number };
  const skip = landedStock(current);

  const movements = [];
  const balance = new Map();
  for (const [index, item] of (landed ? [] : (local.items ?? [])).entries()) {
    const uuid = item.product_uuid;
    const product = products.get(uuid);
    if (!product || product.track_stock !== true) continue;
    const quantity = parseDecimal(item.stock_quantity ?? '0', 3);
    const after = (balance.has(uuid) ? balance.get(uuid) : parseDecimal(product.stock, 3)) - quantity;
    balance.set(uuid, after);
    movements.push(
      putOp('movements', `${local.uuid}:${index}`, {
        uuid: `${local.uuid}:${index}`,
        product_uuid: uuid,
        product_name: product.name,
        type: 'sale',
        quantity: negateDecimal(formatDecimal(quantity, 3)),
        balance_after: formatDecimal(after, 3),
        purchase_price: null,
        supplier: null,
        notes: number,
        moved_on: local.sale_date,
        occurred_at: local.sold_at,
        pending: true,
        seq: placeIn(current.id, index),
      }),
    );
  }

  const kept = { ...current, state: 'pending', data: { ...clean(current.data), offline_number: number } };
  if (pushed) kept.unsure = true;
  await commit(shop, [
    putOp('meta', 'offline_count', count),
    putOp('outbox', kept.id, kept),
    putOp('sales', local.uuid, local),
    ...movements,
    ...(await storedStockOps(shop, current.deltas, skip, products)),
    ...newRecords(shop, current),
  ]);
  return local;
}

// The products whose stock must not take the bill's change: all of them once
// a download showed the bill on the server (the entry is `landed`), since
// the figures it stored then already held the bill.
function landedStock(saleEntry) {
  return new Set(saleEntry.landed === true ? Object.keys(saleEntry.deltas ?? {}) : []);
}

async function waitForSync(shop) {
  if (!canUseServer(shop) || waiting(shop).length === 0 || typeof shop.sync !== 'function') return;
  let timer;
  const run = Promise.resolve()
    .then(() => shop.sync())
    .catch(() => {});
  await Promise.race([run, new Promise((resolve) => (timer = setTimeout(resolve, SYNC_WAIT)))]);
  clearTimeout(timer);
}

async function accept(shop, saleEntry, result, aliases) {
  const record = result.record ?? { ...saleEntry.data._local };
  const merged = new Set(Object.keys(aliases ?? {}));
  try {
    await withLock('write', async () => {
      const current = await storedEntry(shop, saleEntry.id);
      // Kept offline meanwhile by another window: that sale, its stock and
      // its entry stand, and the upload settles the entry with the server's
      // answer for the same id.
      if (!current || current.state !== 'sending') return;
      await commit(shop, [
        deleteOp('outbox', saleEntry.id),
        putOp('sales', record.uuid, record),
        ...(await storedStockOps(shop, saleEntry.deltas, landedStock(current))),
        ...newRecords(shop, saleEntry, merged),
        ...aliasOps(aliases, merged.size > 0 ? await storedOutbox(shop) : []),
      ]);
    });
  } catch {
    // The server holds the bill and the "sending" entry stays in the store
    // (the next sync pass keeps it offline, the upload resends the same id):
    // the storage banner is up, and "not saved" would invite a second bill.
    shop.stranded?.add(saleEntry.id);
  }
  startSync(shop);
  return { sale: record, offline: false };
}

async function refuse(shop, saleEntry, failure) {
  try {
    await withLock('write', async () => {
      const current = await storedEntry(shop, saleEntry.id);
      if (current && current.state === 'sending') await commit(shop, [deleteOp('outbox', saleEntry.id)]);
    });
  } catch {
    // The refusal is what the counter must show.
  }
  if (RESYNC_REASONS.has(failure?.reason)) startSync(shop);
  throw failure;
}

// `saleUuid`, when given, is the uuid the sale is recorded under: the caller
// can then tell later whether the sale reached the store.
export function finishSale(shop, draft, saleUuid) {
  return tracked(shop, () => finishing(shop, draft, saleUuid));
}

async function finishing(shop, draft, saleUuid) {
  await waitForSync(shop);

  const built = buildSale(draft, {
    settings: shop.settings,
    format: shop.format,
    findProduct: shop.findProduct,
    findCustomer: shop.findCustomer,
    uuid: randomUuid,
    saleUuid,
  });
  const local = { ...built.local, source: shop.platform };
  const saleEntry = entry(
    shop,
    'sale',
    { ...built.data, _local: local, _products: built.newProducts, _customer: built.customer },
    saleLabel(shop, local),
    built.deltas,
    'sending',
  );

  // Offline from the start, the bill is kept offline in one write: no push
  // was tried, so nothing needs the "sending" entry stored first. A failed
  // write stores nothing and reports the failure.
  if (!canUseServer(shop)) {
    const sale = await withLock('write', async () => keptInLock(shop, await withOwnId(shop, saleEntry), false));
    startSync(shop);
    return { sale, offline: true };
  }

  await withLock('write', async () => {
    saleEntry.id = (await withOwnId(shop, saleEntry)).id;
    await commit(shop, [putOp('outbox', saleEntry.id, saleEntry)]);
  });

  let landed = false;
  if (canUseServer(shop)) {
    let pushed = null;
    try {
      pushed = await pushOnce(shop, saleEntry);
    } catch (failure) {
      if (!unreachable(shop, failure)) return refuse(shop, saleEntry, failure);
      landed = mayHaveLanded(failure);
    }
    if (pushed) return accept(shop, saleEntry, pushed.result, pushed.aliases);
  }

  let sale;
  try {
    sale = await keepOffline(shop, saleEntry, landed);
  } catch {
    // The "sending" entry is stored: the next sync pass keeps it offline with
    // its number as soon as the store writes again, then uploads it. The
    // storage banner is up; reporting the bill as not saved would invite a
    // second, duplicate bill.
    shop.stranded?.add(saleEntry.id);
    sale = null;
  }
  sale ??= { ...local, pending: true };
  startSync(shop);
  return { sale, offline: true };
}

// Keeps offline every sale entry left "sending" by a push that was cut short.
// An entry older than twice the push time-out is handled now; a younger one
// may still be in flight in another window and is looked at again later.
export async function recover(shop) {
  const sending = (await storedOutbox(shop)).filter((e) => e.state === 'sending');
  for (const item of sending) {
    if (Date.now() - Date.parse(item.created_at) > RECOVER_AGE) {
      try {
        await keepOffline(shop, item);
      } catch {
        // Left "sending" in the store for the next sync pass; the banner is up.
      }
    } else {
      // Kept with the shop, so that a stopped shop never runs it.
      const timer = setTimeout(() => {
        shop.recoveries?.delete(timer);
        if (shop.stopped) return;
        tracked(shop, () => keepOffline(shop, item))
          .catch(() => {})
          .then(() => startSync(shop));
      }, RECOVER_AGE);
      shop.recoveries?.add(timer);
    }
  }
}

// Before an upload: keeps offline the "sending" entries that no push can
// settle any more, those older than twice the push time-out and those whose
// push in this window ended without its local save. Each stays "sending"
// while the store still fails.
export async function recoverStranded(shop) {
  const now = Date.now();
  const stuck = (await storedOutbox(shop)).filter(
    (e) => e.state === 'sending' && (shop.stranded?.has(e.id) || now - Date.parse(e.created_at) > RECOVER_AGE),
  );
  for (const item of stuck) {
    try {
      await keepOffline(shop, item);
      shop.stranded?.delete(item.id);
    } catch {
      // The store still fails: the next pass tries again.
    }
  }
  for (const id of shop.stranded ?? []) if (!stuck.some((e) => e.id === id)) shop.stranded.delete(id);
}
