// One shop (one business): its local store, its profile and formatting, the
// in-memory products, customers, held sales and waiting writes with their
// lookup indexes, and the reactive state the screens show.
//
// The in-memory lists are only ever replaced whole, never changed in place;
// sales and movements stay in the store and are read when needed.

import { reactive, shallowReactive, shallowRef } from 'vue';
import { LOGO_TIMEOUT, connect, connection } from './api.js';
import { detectPlatform, toBase64 } from './bridge.js';
import { compareDecimals } from './decimal.js';
import { makeFormat } from './format.js';
import { addStock, remove, saveCustomer, saveProduct } from './catalogue.js';
import { checkBackup, exportLocal, restoreBackup } from './backup.js';
import { finishSale, keepOffline, newRecords, recover, saleLabel } from './finish.js';
import {
  addPayment,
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
  saveRecord,
  stockOps,
  submit,
  takeHeld,
  unreachable,
  useAliases,
  waiting,
} from './outbox.js';
import { downloadAgain, retryFailed, start, stop, sync, withPending } from './sync.js';
import { nameKey, phoneKey } from './sale.js';
import { deleteOp, putOp } from './store.js';

/**
 * Records, each a JSON value under its key in its collection. Decimals are
 * text; `pending` is true on a record changed here and not yet confirmed by
 * the server (absent otherwise); `deleted` arrives on server records only.
 *
 * @typedef {object} Product  products, key `uuid`
 * @property {string} uuid
 * @property {string} name
 * @property {string|null} code
 * @property {string|null} barcode
 * @property {string|null} category
 * @property {string} unit              unit code
 * @property {string|null} purchase_price
 * @property {string|null} selling_price
 * @property {string} stock             3 decimals, in the product's unit
 * @property {boolean} track_stock
 * @property {string|null} min_stock    low-stock level
 * @property {string|null} gst_rate     percent
 * @property {string|null} hsn_code
 * @property {string|null} image_url
 * @property {number} version           the server's version; 0 before it stored the record
 * @property {boolean} [deleted]
 * @property {boolean} [pending]
 *
 * @typedef {object} Customer  customers, key `uuid`
 * @property {string} uuid
 * @property {string|null} name
 * @property {string|null} phone
 * @property {string|null} email
 * @property {string|null} address
 * @property {string|null} gstin        in capitals
 * @property {number} version
 * @property {boolean} [deleted]
 * @property {boolean} [pending]
 *
 * @typedef {object} Movement  movements, key `uuid` (a bill kept offline: sale uuid ":" item index), date `moved_on`
 * @property {string} uuid
 * @property {string} product_uuid
 * @property {string} product_name
 * @property {'opening'|'stock_in'|'adjustment'|'sale'|'sale_void'} type
 * @property {string} quantity          signed, 3 decimals
 * @property {string} balance_after
 * @property {string|null} purchase_price
 * @property {string|null} supplier
 * @property {string|null} notes
 * @property {string} moved_on          YYYY-MM-DD, the shop's day
 * @property {string} occurred_at       instant
 * @property {boolean} [pending]
 *
 * @typedef {object} HeldSale  held, key `id`
 * @property {string} id
 * @property {string} held_at           instant
 * @property {string} total             money text, as the counter showed it
 * @property {string} label
 * @property {object} draft
 *
 * Sales (collection `sales`, key `uuid`, date `sale_date`) are the sale
 * builder's records; outbox entries are the writes module's.
 *
 * @typedef {object} Profile  meta `profile`
 * @property {Business} business
 * @property {object} settings          the shop settings
 * @property {string} server_time
 *
 * @typedef {object} Business
 * @property {string} uuid
 * @property {string} name
 * @property {string|null} logo_url
 * (and code, owner_name, mobile, email, address, gstin, business_type,
 * country, currency, timezone)
 */

// The records of the meta collection.
export const metaKeys = Object.freeze([
  'profile',
  'user',
  'device',
  'last_sync',
  'logo',
  'open_conflicts',
  'cursors',
  'sync_notes',
  'offline_count',
  'outbox_stamp',
]);

export function newShopState() {
  return reactive({
    online: !(typeof navigator !== 'undefined' && navigator.onLine === false),
    signedOut: false,
    syncing: false,
    lastSync: null,
    lastError: null,
    openConflicts: 0,
    user: null,
    device: null,
    logo: null,
    storageProblem: null,
    loadedOnce: false,
  });
}

// Names sort as people expect: case and accents ignored, runs of digits
// compared as numbers (Rice 2 kg before Rice 10 kg).
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

function nameOrder(a, b) {
  const x = a.name ?? '';
  const y = b.name ?? '';
  if (x === '' || y === '') return (x === '') - (y === '');
  return collator.compare(x, y);
}

const lower = (text) => (text == null ? '' : String(text).toLowerCase());
const byIdText = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
const newestHeldFirst = (a, b) => (a.held_at < b.held_at ? 1 : a.held_at > b.held_at ? -1 : 0);

export class Shop {
  #products = shallowRef([]);
  #builtInOrder = false;
  #customers = shallowRef([]);
  #held = shallowRef([]);
  #notes = shallowRef([]);
  // Search texts in lower case, aligned with the sorted lists.
  #productText = productText([]);
  #customerText = customerText([]);
  #sharedCodes = new Set();

  constructor(store, platform = detectPlatform()) {
    this.store = store;
    this.platform = platform;
    this.state = newShopState();
    this.profile = null;
    this.format = makeFormat(null, null);
    this.profileRef = shallowRef(null);
    this.outbox = shallowReactive(new Map());
    this.onOtherBusiness = () => {};
    this.byUuid = new Map();
    this.byName = new Map();
    this.byCode = new Map();
    this.byPhone = new Map();
    this.cursors = {};
    this.channel = null;
    this.timers = [];
    // Checks of young "sending" entries waiting for their time (recover).
    this.recoveries = new Set();
    // Writes in progress (a live push and what it stores afterwards), which
    // must end before the shop's store is closed or forgotten.
    this.writing = new Set();
    // "sending" entries whose push in this window ended without the local
    // save: no push of any window can settle them any more.
    this.stranded = new Set();
    this.stopped = false;
    // Product and customer writes stored but not yet in the lists (commit).
    this.laterRecords = [];
    this.again = false;
    this.running = null;
    this.lastId = 0;

    // Handed to the sale builder on their own, so bound here.
    this.findProduct = (uuid, name) => {
      const found = uuid ? this.byUuid.get(uuid) : undefined;
      if (found) return found;
      const key = nameKey(name);
      return key ? this.byName.get(key) : undefined;
    };
    this.findCustomer = (phone) => {
      const key = phoneKey(phone);
      return key ? this.byPhone.get(key) : undefined;
    };
  }

  get products() {
    return this.#products.value;
  }

  set products(list) {
    this.#products.value = list;
  }

  get customers() {
    return this.#customers.value;
  }

  set customers(list) {
    this.#customers.value = list;
  }

  get held() {
    return this.#held.value;
  }

  set held(list) {
    this.#held.value = list;
  }

  get notes() {
    return this.#notes.value;
  }

  set notes(list) {
    this.#notes.value = list;
  }

  get settings() {
    return this.profile?.settings;
  }

  get business() {
    return this.profile?.business;
  }

  // The shop's one write path (the writes module).
  commit(ops, tell = true) {
    return commit(this, ops, tell);
  }

  // Connects the open shop to its account (the server client).
  connect() {
    return connect(this);
  }

  // Loads the shop from its store: false when this device never loaded its profile.
  async open() {
    const profile = await this.store.get('meta', 'profile');
    if (profile === undefined) return false;
    this.useProfile(profile);
    const meta = async (key, missing) => {
      const value = await this.store.get('meta', key);
      return value === undefined ? missing : value;
    };
    this.state.user = await meta('user', null);
    this.state.device = await meta('device', null);
    this.state.lastSync = await meta('last_sync', null);
    this.state.logo = await meta('logo', null);
    this.state.openConflicts = await meta('open_conflicts', 0);
    this.cursors = await meta('cursors', {});
    this.notes = await meta('sync_notes', []);
    this.state.loadedOnce = this.state.lastSync != null;
    connection.device = this.state.device?.uuid ?? null;
    await this.reload();
    // Pushes that a closed window left halfway.
    await this.recover();
    return true;
  }

  async reload() {
    // Writes stored before this read are in it; their later turn in memory
    // would put back what another window may have changed since.
    const stored = this.laterRecords.length;
    const [products, customers, held, outbox] = await Promise.all([
      this.store.all('products'),
      this.store.all('customers'),
      this.store.all('held'),
      this.store.all('outbox'),
    ]);
    this.held = held.sort(newestHeldFirst);
    this.outbox.clear();
    for (const entry of outbox.sort(byIdText)) this.outbox.set(entry.id, entry);
    this.laterRecords.splice(0, stored);
    this.rebuild(products, customers);
  }

  // Rebuilds the indexes from the lists in the order given (a later record
  // wins a shared key), then sorts the lists by name.
  rebuild(products, customers) {
    const byUuid = new Map();
    const byName = new Map();
    const byCode = new Map();
    const byPhone = new Map();
    for (const product of products) {
      byUuid.set(product.uuid, product);
      byName.set(nameKey(product.name), product);
    }
    // Codes first, so a barcode wins over another product's equal code. Keys
    // held more than once are noted for the search's exact matches.
    const shared = new Set();
    const code = (key, product) => {
      if (byCode.has(key)) shared.add(key);
      byCode.set(key, product);
    };
    for (const product of products) if (product.code) code(lower(product.code), product);
    for (const product of products) if (product.barcode) code(lower(product.barcode), product);
    for (const customer of customers) {
      const key = phoneKey(customer.phone);
      if (key) byPhone.set(key, customer);
    }
    this.byUuid = byUuid;
    this.byName = byName;
    this.byCode = byCode;
    this.byPhone = byPhone;

    const sortedProducts = [...products].sort(nameOrder);
    const sortedCustomers = [...customers].sort(nameOrder);
    this.#productText = productText(sortedProducts);
    this.#sharedCodes = shared;
    this.#customerText = customerText(sortedCustomers);
    this.products = sortedProducts;
    this.customers = sortedCustomers;
    // Which of two records sharing a key wins follows the order the lists
    // came in; only when that was already the sorted order can a record be
    // replaced in place with the same outcome as this rebuild.
    this.#builtInOrder =
      sortedProducts.every((p, i) => p === products[i]) && sortedCustomers.every((c, i) => c === customers[i]);
  }

  // Puts new copies of records whose name, code and barcode (a customer's
  // name and phone) are unchanged in place of the old ones. Their order and
  // every index key stay exactly as a full rebuild would leave them, so the
  // lists need no new sort; a settled upload changes records this way one by
  // one. Answers false, changing nothing, when an op needs the full rebuild
  // (a new or deleted record, or a changed key) or when the indexes were
  // built from lists in another order.
  replaceInPlace(productOps, customerOps) {
    if (!this.#builtInOrder) return false;
    const plan = (ops, list, index, keys) => {
      const changes = new Map();
      for (const op of ops) {
        // Deleting a record this window does not hold changes nothing here.
        if (op.value == null && !index(op.key)) continue;
        const old = op.value == null ? undefined : index(op.key);
        if (!old || op.value.uuid !== op.key) return null;
        if (keys.some((k) => (op.value[k] ?? null) !== (old[k] ?? null))) return null;
        const at = list.indexOf(old);
        if (at < 0) return null;
        changes.set(at, op.value);
      }
      return changes;
    };
    const customersByUuid = (uuid) => this.customers.find((c) => c.uuid === uuid);
    const products = plan(productOps, this.products, (uuid) => this.byUuid.get(uuid), ['name', 'code', 'barcode']);
    const customers = products && plan(customerOps, this.customers, customersByUuid, ['name', 'phone']);
    if (!products || !customers) return false;

    const swap = (map, key, old, next) => {
      if (map.get(key) === old) map.set(key, next);
    };
    if (products.size > 0) {
      const list = [...this.products];
      for (const [at, next] of products) {
        const old = list[at];
        list[at] = next;
        this.byUuid.set(next.uuid, next);
        swap(this.byName, nameKey(next.name), old, next);
        if (next.code) swap(this.byCode, lower(next.code), old, next);
        if (next.barcode) swap(this.byCode, lower(next.barcode), old, next);
      }
      this.products = list;
    }
    if (customers.size > 0) {
      const list = [...this.customers];
      for (const [at, next] of customers) {
        const old = list[at];
        list[at] = next;
        const key = phoneKey(next.phone);
        if (key) swap(this.byPhone, key, old, next);
      }
      this.customers = list;
    }
    return true;
  }

  product(uuid) {
    return uuid ? this.byUuid.get(uuid) : undefined;
  }

  findCode(text) {
    return this.byCode.get(lower(text).trim());
  }

  searchProducts(query, limit = 8) {
    const q = lower(query).trim();
    if (q === '' || limit <= 0) return [];
    const words = q.split(/\s+/);
    const longest = words.reduce((a, b) => (b.length > a.length ? b : a));
    const { names, codes, barcodes, joined } = this.#productText;
    const list = this.products;
    const rankAt = (at) => {
      const name = names[at];
      if (codes[at] === q || barcodes[at] === q) return 0;
      if (name.startsWith(q)) return 1;
      if (name.includes(` ${q}`)) return 2;
      if (words.every((word) => name.includes(word))) return 3;
      if (codes[at].startsWith(q)) return 4;
      if (q.length > 3 && barcodes[at].startsWith(q)) return 5;
      return -1;
    };
    // Rank 0 from byCode, which holds every code and barcode: a key held
    // once belongs to its one product.
    let found = [];
    if (this.#sharedCodes.has(q)) found = exactly(joined, `\n${q}\n`, limit);
    else if (this.byCode.has(q)) found = [list.indexOf(this.byCode.get(q))].filter((at) => at >= 0);
    // Then rank by rank, each walked in name order: a rank takes the first
    // products that match its own test and no earlier one, until the result
    // is full. Every product of a rank holds its text pattern, so only the
    // texts that hold it are visited; and every product of ranks 1 to 3
    // holds the longest word, so those walks start at the first such name.
    const firstName = joined.names.text.indexOf(longest);
    const fromName = firstName < 0 ? -1 : joined.names.starts[holderOf(joined.names, firstName)] - 1;
    const walks = [
      [joined.names, `\n${q}`, 1, fromName],
      [joined.names, ` ${q}`, 2, fromName],
      [joined.names, longest, 3, fromName],
      [joined.codes, `\n${q}`, 4, 0],
      [joined.barcodes, `\n${q}`, 5, q.length > 3 ? 0 : -1],
    ];
    for (const [texts, pattern, rank, from] of walks) {
      if (found.length >= limit) break;
      if (from < 0) continue;
      walk(
        texts,
        pattern,
        (at) => {
          if (rankAt(at) === rank) found.push(at);
          return found.length < limit;
        },
        from,
      );
    }
    return found.map((at) => list[at]);
  }

  searchCustomers(query, limit = 6) {
    const text = lower(query).trim();
    if (text === '' || limit <= 0) return [];
    const digits = String(query).replace(/\D/g, '');
    const { names, phones, joined } = this.#customerText;
    const rankAt = (at) => {
      if (digits === '') return names[at].includes(text) ? 2 : -1;
      if (phones[at].startsWith(digits)) return 0;
      if (digits.length >= 3 && phones[at].includes(digits)) return 1;
      return -1;
    };
    const walks =
      digits === ''
        ? [[joined.names, text, 2]]
        : [
            [joined.phones, `\n${digits}`, 0],
            [joined.phones, digits, 1],
          ];
    const found = [];
    for (const [texts, pattern, rank] of walks) {
      if (found.length >= limit || (rank === 1 && digits.length < 3)) break;
      walk(texts, pattern, (at) => {
        if (rankAt(at) === rank) found.push(at);
        return found.length < limit;
      });
    }
    const list = this.customers;
    return found.map((at) => list[at]);
  }

  // Tracked products at or under their low-stock level (none set counts as 0), lowest stock first.
  lowStock() {
    return this.products
      .filter((p) => p.track_stock && compareDecimals(p.stock, p.min_stock || '0') <= 0)
      .sort((a, b) => compareDecimals(a.stock, b.stock));
  }

  // Sales by `sale_date` and movements by `moved_on`, both days included.
  localSales(from, to) {
    return this.store.range('sales', from, to);
  }

  localMovements(from, to) {
    return this.store.range('movements', from, to);
  }

  useProfile(profile) {
    this.profile = profile;
    this.format = makeFormat(profile?.business ?? null, profile?.settings ?? null);
    this.profileRef.value = profile;
  }

  // Takes the profile from a server answer and keeps it; the logo is fetched
  // again only when its address changed or none is cached.
  async applyProfile(answer) {
    const profile = { business: answer.business, settings: answer.settings, server_time: answer.server_time };
    const before = this.profile?.business?.logo_url ?? null;
    const after = profile.business?.logo_url ?? null;
    const fetchLogo = before !== after || (after != null && !this.state.logo);
    this.useProfile(profile);
    await this.commit([putOp('meta', 'profile', profile)], false);
    if (fetchLogo) this.refreshLogo();
  }

  // Caches the logo as a data URL. Every failure is silent and leaves the
  // cached logo as it was.
  async refreshLogo() {
    const url = this.business?.logo_url;
    try {
      let logo = null;
      if (url) {
        const response = await fetch(url, { signal: AbortSignal.timeout(LOGO_TIMEOUT) });
        if (!response.ok) return;
        const blob = await response.blob();
        const type = blob.type || response.headers.get('Content-Type') || 'application/octet-stream';
        logo = `data:${type};base64,${toBase64(new Uint8Array(await blob.arrayBuffer()))}`;
      }
      this.state.logo = logo;
      await this.store.batch([logo ? putOp('meta', 'logo', logo) : deleteOp('meta', 'logo')]);
    } catch {
      // A logo is a nicety: no message.
    }
  }

  // Another window of this shop changed the store: read again what it may
  // have changed. Notes, user, device, logo and conflicts stay as they are.
  async reread() {
    const profile = await this.store.get('meta', 'profile');
    if (profile !== undefined) this.useProfile(profile);
    this.cursors = (await this.store.get('meta', 'cursors')) ?? {};
    this.state.lastSync = (await this.store.get('meta', 'last_sync')) ?? null;
    await this.reload();
  }

  // The channel to this shop's other windows, where the web view has one.
  openChannel() {
    if (this.channel || typeof BroadcastChannel === 'undefined') return this.channel;
    this.channel = new BroadcastChannel(`shop-${this.business?.uuid}`);
    this.channel.onmessage = () => {
      this.reread().catch(() => {});
    };
    return this.channel;
  }

  closeChannel() {
    this.channel?.close();
    this.channel = null;
  }
}

// The members the session, the screens and the background work call, from
// the modules that hold their rules: importing this module alone gives the
// same Shop as the application's.
Object.assign(Shop.prototype, {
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
  hold(draft, total, id) {
    return hold(this, draft, total, id);
  },
  takeHeld(held) {
    return takeHeld(this, held);
  },
  dropHeld(held) {
    return dropHeld(this, held);
  },
  finishSale(draft, saleUuid) {
    return finishSale(this, draft, saleUuid);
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
  start() {
    return start(this);
  },
  stop() {
    return stop(this);
  },
  sync() {
    return sync(this);
  },
  retryFailed() {
    return retryFailed(this);
  },
  downloadAgain() {
    return downloadAgain(this);
  },
  withPending(product, leftOut = null) {
    return withPending(this, product, leftOut);
  },
  useAliases(aliases = {}) {
    return useAliases(this, aliases);
  },
  saveProduct(form, opening) {
    return saveProduct(this, form, opening);
  },
  saveCustomer(form) {
    return saveCustomer(this, form);
  },
  remove(kind, record) {
    return remove(this, kind, record);
  },
  addStock(form) {
    return addStock(this, form);
  },
  exportLocal() {
    return exportLocal(this);
  },
  checkBackup(file) {
    return checkBackup(this, file);
  },
  restoreBackup(file) {
    return restoreBackup(this, file);
  },
});
Object.defineProperties(Shop.prototype, {
  entries: { get() { return entries(this); }, configurable: true },
  waiting: { get() { return waiting(this); }, configurable: true },
  failed: { get() { return failed(this); }, configurable: true },
  pendingCount: { get() { return waiting(this).length; }, configurable: true },
  canUseServer: { get() { return canUseServer(this); }, configurable: true },
});

// The lower-case texts of one field of every product, in list order, and
// the same texts joined, each after a line break, so that the engine's own
// substring search finds the products that contain a pattern.
function joinedTexts(texts) {
  const starts = new Int32Array(texts.length + 1);
  let at = 1;
  for (let i = 0; i < texts.length; i += 1) {
    starts[i] = at;
    at += texts[i].length + 1;
  }
  starts[texts.length] = at;
  return { text: `\n${texts.join('\n')}\n`, starts };
}

// The record whose text holds the character at `offset` + 1 of the joined
// texts (the first character after a hit's line break or blank).
function holderOf({ starts }, offset) {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid] <= offset + 1) low = mid;
    else high = mid - 1;
  }
  return low;
}

// Visits, in list order from `from` on, every record whose joined text holds
// the pattern, once each, until visit gives false.
function walk(joined, pattern, visit, from = 0) {
  const { text, starts } = joined;
  for (;;) {
    const hit = text.indexOf(pattern, from);
    if (hit < 0) return;
    const at = holderOf(joined, hit);
    if (visit(at) === false) return;
    // On from the line break before the next record's text.
    from = Math.max(starts[at + 1] - 1, hit + 1);
  }
}

// Products whose code or barcode is exactly the text (the pattern holds its
// line breaks on both sides), in list order, at most `limit`.
function exactly(joined, pattern, limit) {
  const first = (texts) => {
    const list = [];
    walk(texts, pattern, (at) => list.push(at) < limit);
    return list;
  };
  const both = new Set([...first(joined.codes), ...first(joined.barcodes)]);
  return [...both].sort((a, b) => a - b).slice(0, limit);
}

function productText(products) {
  const names = products.map((p) => lower(p.name));
  const codes = products.map((p) => lower(p.code));
  const barcodes = products.map((p) => lower(p.barcode));
  const joined = { names: joinedTexts(names), codes: joinedTexts(codes), barcodes: joinedTexts(barcodes) };
  return { names, codes, barcodes, joined };
}

function customerText(customers) {
  const names = customers.map((c) => lower(c.name));
  const phones = customers.map((c) => phoneKey(c.phone) ?? '');
  return { names, phones, joined: { names: joinedTexts(names), phones: joinedTexts(phones) } };
}
