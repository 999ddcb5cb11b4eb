// The shop's local record store behind one small interface (LocalStore):
// the host's record commands over the shop's SQLite file, or the browser
// build's IndexedDB twin. Also the writes of a batch and the stock that
// waiting writes still owe a product.

import { sumDecimals } from './decimal.js';

export const collections = Object.freeze(['products', 'customers', 'sales', 'movements', 'held', 'outbox', 'meta']);

// The field whose value a dated collection stores beside the record.
const dateFields = Object.freeze({ sales: 'sale_date', movements: 'moved_on' });

export function putOp(coll, key, value) {
  const field = Object.hasOwn(dateFields, coll) ? dateFields[coll] : null;
  const date = field && value != null ? (value[field] ?? null) : null;
  return { coll, key, value, date };
}

export function deleteOp(coll, key) {
  return { coll, key, value: null, date: null };
}

// The stock change that waiting writes still owe the product; an entry being
// pushed live is left out, since the server's answer will carry it, and so is
// one the server is known to have applied already (`landed`: its record came
// down with a download), whose change the server's figures hold.
export function pendingStock(entries, productUuid) {
  const owed = [];
  for (const entry of entries) {
    if (entry.state === 'sending' || entry.landed === true) continue;
    const delta = entry.deltas?.[productUuid];
    if (delta != null) owed.push(delta);
  }
  return sumDecimals(owed, 3);
}

// The host's store. Values travel as JSON text both ways; the host never
// parses them.
export async function openNativeStore(business, invoke) {
  const notice = await invoke('db_open', { business });
  const parseAll = (texts) => texts.map((text) => JSON.parse(text));
  return {
    kind: 'sqlite',
    notice: notice ?? null,
    beforeUpload: () => invoke('db_backup', { business, kind: 'before-sync' }),
    all: async (coll) => parseAll(await invoke('db_all', { coll })),
    get: async (coll, key) => {
      const text = await invoke('db_get', { coll, key });
      return text == null ? undefined : JSON.parse(text);
    },
    range: async (coll, from, to) => parseAll(await invoke('db_range', { coll, from, to })),
    batch: async (ops) => {
      await invoke('db_batch', {
        ops: ops.map((op) => ({
          coll: op.coll,
          key: op.key,
          value: op.value == null ? null : JSON.stringify(op.value),
          date: op.date ?? null,
        })),
      });
    },
    close: async () => {
      // The host keeps the shop open until another one is opened or forgotten.
    },
  };
}

const SAVE_FAILED = 'The browser could not save to local storage.';

function requested(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// The browser twin: one IndexedDB database per shop, one object store per
// collection, records kept as { value, date } under their key.
export async function openBrowserStore(business) {
  const opening = indexedDB.open(`shop-${business}`, 1);
  opening.onupgradeneeded = () => {
    const db = opening.result;
    for (const coll of collections) {
      if (db.objectStoreNames.contains(coll)) continue;
      const store = db.createObjectStore(coll);
      if (Object.hasOwn(dateFields, coll)) store.createIndex('date', 'date');
    }
  };
  const db = await requested(opening);
  // Let a page with a newer version of the database take over.
  db.onversionchange = () => db.close();

  const reading = (coll, read) => requested(read(db.transaction(coll, 'readonly').objectStore(coll)));

  return {
    kind: 'indexeddb',
    notice: null,
    all: async (coll) => (await reading(coll, (store) => store.getAll())).map((record) => record.value),
    get: async (coll, key) => (await reading(coll, (store) => store.get(key)))?.value,
    range: async (coll, from, to) =>
      (await reading(coll, (store) => store.index('date').getAll(IDBKeyRange.bound(from, to)))).map(
        (record) => record.value,
      ),
    batch: (ops) =>
      new Promise((resolve, reject) => {
        if (ops.length === 0) {
          resolve();
          return;
        }
        const fail = (error) => reject(error ?? new Error(SAVE_FAILED));
        let tx;
        try {
          tx = db.transaction([...new Set(ops.map((op) => op.coll))], 'readwrite', { durability: 'strict' });
          for (const op of ops) {
            const store = tx.objectStore(op.coll);
            if (op.value == null) store.delete(op.key);
            else store.put({ value: JSON.parse(JSON.stringify(op.value)), date: op.date ?? null }, op.key);
          }
        } catch (error) {
          // A write that could not even be queued: nothing of the list stays.
          try {
            tx?.abort();
          } catch {
            // Nothing was queued yet.
          }
          fail(error);
          return;
        }
        tx.oncomplete = () => resolve();
        tx.onabort = () => fail(tx.error);
      }),
    close: async () => db.close(),
  };
}
