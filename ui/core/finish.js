// Finishing a sale: the sale is on the device (as a "sending" outbox entry)
// before anything is sent; then it is accepted live with the server's invoice
// number, refused, or kept offline under a provisional number of this device.
//
// Importing this module also gives `Shop` its write members (those of
// outbox.js and the ones below); outbox.js cannot do it itself, as shop.js
// imports its `commit`.

import { withLock } from './bridge.js';
import { negateDecimal, parseDecimal, formatDecimal } from './decimal.js';
import { buildSale } from './sale.js';
import { deleteOp, putOp } from './store.js';
import {
  addPayment,
  aliasOps,
  bill,
  canUseServer,
  cancelBill,
  clean,
  commit,
  dropHeld,
  entries,
  entry,
  failed,
  hold,
  nextId,
  pushLive,
  pushOnce,
  saveRecord,
  startSync,
  stockOps,
  storedEntry,
  storedOutbox,
  storedRecords,
  storedStockOps,
  submit,
  takeHeld,
  unreachable,
  waiting,
} from './outbox.js';
import { Shop } from './shop.js';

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
export async function keepOffline(shop, saleEntry) {
  return withLock('write', async () => {
    const current = await storedEntry(shop, saleEntry.id);
    if (!current || current.state !== 'sending') return (await shop.store.get('sales', saleEntry.data.uuid)) ?? null;

    const local = { ...current.data._local, pending: true };
    const [counted, products] = await Promise.all([
      shop.store.get('meta', 'offline_count'),
      storedRecords(shop, 'products', [
        ...(local.items ?? []).map((item) => item.product_uuid),
        ...Object.keys(current.deltas ?? {}),
      ]),
    ]);
    const count = Number(counted ?? 0) + 1;
    const number = offlineNumber(shop.state.device, count);
    local.offline_number = number;
    const skip = await downloadedMeanwhile(shop, current.data, products);

    const movements = [];
    const balance = new Map();
    for (const [index, item] of (local.items ?? []).entries()) {
      const uuid = item.product_uuid;
      const product = products.get(uuid);
      if (!product || product.track_stock !== true) continue;
      const quantity = parseDecimal(item.stock_quantity ?? '0', 3);
      // A stored figure that already holds the bill is where the walk ends.
      const start = () =>
        parseDecimal(product.stock, 3) - (skip.has(uuid) ? parseDecimal(current.deltas?.[uuid] ?? '0', 3) : 0n);
      const after = (balance.has(uuid) ? balance.get(uuid) : start()) - quantity;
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
        }),
      );
    }

    const kept = { ...current, state: 'pending', data: { ...clean(current.data), offline_number: number } };
    await commit(shop, [
      putOp('meta', 'offline_count', count),
      putOp('outbox', kept.id, kept),
      putOp('sales', local.uuid, local),
      ...movements,
      ...(await storedStockOps(shop, current.deltas, skip, products)),
      ...newRecords(shop, current),
    ]);
    return local;
  });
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

// The bill's products' stock and the download cursors as the store holds
// them when the "sending" entry is stored; kept in the entry's private
// fields, so that they outlive a window closed halfway.
async function stockSnapshot(shop, deltas) {
  const [products, cursors] = await Promise.all([
    storedRecords(shop, 'products', Object.keys(deltas ?? {})),
    shop.store.get('meta', 'cursors'),
  ]);
  const stock = {};
  for (const [uuid, product] of products) stock[uuid] = product?.stock ?? null;
  return { _stock: stock, _cursors: JSON.stringify(cursors ?? null) };
}

// The products whose stock must not take the bill's delta again: a download
// page applied while the entry was "sending" stored the server's figure for
// them, and the server may have applied the bill before it answered (or
// without an answer reaching the device). Their figure stays as downloaded;
// the server's figure after the bill reaches the device with a later
// download either way, whereas adding the delta again would lower the stock
// twice for good. `products` holds the stored products, read in the lock.
async function downloadedMeanwhile(shop, data, products) {
  const skip = new Set();
  if (!data?._stock || data._cursors === JSON.stringify((await shop.store.get('meta', 'cursors')) ?? null)) return skip;
  for (const [uuid, stock] of Object.entries(data._stock)) {
    if ((products.get(uuid)?.stock ?? null) !== stock) skip.add(uuid);
  }
  return skip;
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
      const products = await storedRecords(shop, 'products', Object.keys(saleEntry.deltas ?? {}));
      const skip = await downloadedMeanwhile(shop, current.data, products);
      await commit(shop, [
        deleteOp('outbox', saleEntry.id),
        putOp('sales', record.uuid, record),
        ...(await storedStockOps(shop, saleEntry.deltas, skip, products)),
        ...newRecords(shop, saleEntry, merged),
        ...aliasOps(shop, aliases),
      ]);
    });
  } catch {
    // The server holds the bill and the "sending" entry stays in the store
    // (the next recover keeps it offline, the upload resends the same id): the
    // storage banner is up, and "not saved" would invite a second bill.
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

export async function finishSale(shop, draft) {
  await waitForSync(shop);

  const built = buildSale(draft, {
    settings: shop.settings,
    format: shop.format,
    findProduct: shop.findProduct,
    findCustomer: shop.findCustomer,
    uuid: randomUuid,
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

  await withLock('write', async () => {
    Object.assign(saleEntry.data, await stockSnapshot(shop, built.deltas));
    await commit(shop, [putOp('outbox', saleEntry.id, saleEntry)]);
  });

  if (canUseServer(shop)) {
    let pushed = null;
    try {
      pushed = await pushOnce(shop, saleEntry);
    } catch (failure) {
      if (!unreachable(shop, failure)) return refuse(shop, saleEntry, failure);
    }
    if (pushed) return accept(shop, saleEntry, pushed.result, pushed.aliases);
  }

  let sale;
  try {
    sale = await keepOffline(shop, saleEntry);
  } catch {
    // The "sending" entry is stored and the next recover keeps it offline;
    // the storage banner is up. Reporting the bill as not saved would invite
    // a second, duplicate bill.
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
    const age = Date.now() - Date.parse(item.created_at);
    if (age > RECOVER_AGE) {
      try {
        await keepOffline(shop, item);
      } catch {
        // Left "sending" in the store for the next recover; the banner is up.
      }
    } else {
      setTimeout(() => {
        keepOffline(shop, item)
          .catch(() => {})
          .then(() => startSync(shop));
      }, RECOVER_AGE);
    }
  }
}

// ---- the members of a shop ----

const writes = {
  nextId() {
    return nextId(this);
  },
  entry(type, data, label, deltas, state = 'pending') {
    return entry(this, type, data, label, deltas, state);
  },
  stockOps(deltas) {
    return stockOps(this, deltas);
  },
  submit(item, localWrites) {
    return submit(this, item, localWrites);
  },
  pushLive(item) {
    return pushLive(this, item);
  },
  unreachable(failure) {
    return unreachable(this, failure);
  },
  clean(data) {
    return clean(data);
  },
  saveRecord(kind, record, data, label) {
    return saveRecord(this, kind, record, data, label);
  },
  bill(uuid) {
    return bill(this, uuid);
  },
  cancelBill(sale, reason) {
    return cancelBill(this, sale, reason);
  },
  addPayment(sale, amount, method) {
    return addPayment(this, sale, amount, method);
  },
  hold(draft, total) {
    return hold(this, draft, total);
  },
  takeHeld(held) {
    return takeHeld(this, held);
  },
  dropHeld(held) {
    return dropHeld(this, held);
  },
  finishSale(draft) {
    return finishSale(this, draft);
  },
  keepOffline(saleEntry) {
    return keepOffline(this, saleEntry);
  },
  recover() {
    return recover(this);
  },
  saleLabel(local) {
    return saleLabel(this, local);
  },
  newRecords(saleEntry) {
    return newRecords(this, saleEntry);
  },
};

Object.assign(Shop.prototype, writes);
Object.defineProperties(Shop.prototype, {
  entries: { get() { return entries(this); }, configurable: true },
  waiting: { get() { return waiting(this); }, configurable: true },
  failed: { get() { return failed(this); }, configurable: true },
  pendingCount: { get() { return waiting(this).length; }, configurable: true },
  canUseServer: { get() { return canUseServer(this); }, configurable: true },
});
