// The account server's data: users, sign-in tokens and one record set per
// shop. Kept in memory; with a data folder it is also written to one JSON
// file there (atomically, shortly after each change and on exit), so that a
// shop survives a restart.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { makeFormat, timestamp } from '../ui/core/format.js';
import { nameKey, phoneKey } from '../ui/core/sale.js';

export const COLLECTIONS = Object.freeze(['products', 'customers', 'sales', 'movements']);

export const DEFAULT_SETTINGS = Object.freeze({
  gst_enabled: false,
  default_gst_rate: null,
  tax_mode: 'intra',
  tax_inclusive: false,
  invoice_prefix: 'INV',
  invoice_format: '{PREFIX}-{SEQ:5}',
  default_unit: 'pcs',
  default_discount_type: 'fixed',
  default_discount: null,
  customer_requirement: 'optional',
  allow_negative_stock: false,
  round_off: false,
  printer_format: '80mm',
  print_copies: 1,
  print_phone: '',
  print_email: '',
  print_address: '',
  invoice_header: '',
  thank_you_message: 'Thank you. Visit again.',
  invoice_footer: '',
  invoice_terms: '',
  show_logo: false,
  show_gst: true,
  show_customer: true,
  show_discount: true,
  show_tax_details: false,
  show_footer: true,
  auto_print: false,
  date_format: 'DD/MM/YYYY',
  currency_format: 'indian',
  scanner_suffix: 'enter',
});

const FILE_NAME = 'devserver.json';

export const now = () => timestamp(new Date());

// A bill number from the shop's pattern: {PREFIX}, {SEQ} or {SEQ:width},
// {FY} (the Indian financial year, April to March, as 2025-26), {YYYY},
// {YY}, {MM} and {DD}, all of the bill's own day.
export function invoiceNumber(settings, seq, day) {
  const pattern = typeof settings.invoice_format === 'string' && settings.invoice_format.trim() !== ''
    ? settings.invoice_format
    : DEFAULT_SETTINGS.invoice_format;
  const [yyyy, mm, dd] = day.split('-');
  const fyStart = Number(mm) >= 4 ? Number(yyyy) : Number(yyyy) - 1;
  const fy = `${fyStart}-${String((fyStart + 1) % 100).padStart(2, '0')}`;
  const prefix = typeof settings.invoice_prefix === 'string' ? settings.invoice_prefix : '';
  return pattern.replace(/\{(PREFIX|SEQ|FY|YYYY|YY|MM|DD)(?::(\d{1,2}))?\}/g, (whole, token, width) => {
    switch (token) {
      case 'PREFIX': return prefix;
      case 'SEQ': return String(seq).padStart(Number(width ?? 0), '0');
      case 'FY': return fy;
      case 'YYYY': return yyyy;
      case 'YY': return yyyy.slice(2);
      case 'MM': return mm;
      default: return dd;
    }
  });
}

// One shop's account: its business, settings and records, with one change
// counter for all collections. Each record carries `_seq`, the counter value
// of its last change; `log` lists (seq, key) per collection in change order,
// so a download reads the changes after a cursor without sorting.
export class Shop {
  constructor(raw) {
    Object.assign(this, {
      business: null,
      settings: { ...DEFAULT_SETTINGS },
      next_number: 1,
      seq: 0,
      products: {},
      customers: {},
      sales: {},
      movements: {},
      entries: {},
      devices: {},
      conflicts: [],
      device_count: 0,
    }, raw);
    this.log = {};
    this.invoices = new Set();
    this.index = { name: new Map(), barcode: new Map(), phone: new Map() };
    for (const coll of COLLECTIONS) {
      for (const record of Object.values(this[coll])) this.indexRecord(coll, record, 1);
      this.log[coll] = Object.values(this[coll])
        .map((r) => ({ seq: r._seq, key: r.uuid }))
        .sort((a, b) => a.seq - b.seq);
    }
    for (const sale of Object.values(this.sales)) if (sale.invoice_number) this.invoices.add(sale.invoice_number);
  }

  toJSON() {
    const { log, invoices, index, formatKey, cachedFormat, ...rest } = this;
    return rest;
  }

  // Lookups by product name key, barcode and customer phone key, over the
  // records not deleted.
  indexRecord(coll, record, add) {
    if (!record || record.deleted) return;
    const keys = [];
    if (coll === 'products') {
      keys.push(['name', nameKey(record.name)]);
      if (record.barcode) keys.push(['barcode', String(record.barcode).toLowerCase()]);
    } else if (coll === 'customers') {
      const key = phoneKey(record.phone);
      if (key) keys.push(['phone', key]);
    }
    for (const [name, key] of keys) {
      const map = this.index[name];
      if (add > 0) {
        if (!map.has(key)) map.set(key, new Set());
        map.get(key).add(record.uuid);
      } else {
        map.get(key)?.delete(record.uuid);
        if (map.get(key)?.size === 0) map.delete(key);
      }
    }
  }

  // The first record under an index key, other than `except`.
  lookup(name, key, except = null) {
    const coll = name === 'phone' ? 'customers' : 'products';
    for (const uuid of this.index[name].get(key) ?? []) if (uuid !== except) return this[coll][uuid];
    return null;
  }

  // Made again only when what it reads changes: making one is costly.
  get format() {
    const b = this.business ?? {};
    const key = [b.timezone, b.currency, this.settings.currency_format, this.settings.date_format].join('|');
    if (this.formatKey !== key) {
      this.formatKey = key;
      this.cachedFormat = makeFormat(this.business, this.settings);
    }
    return this.cachedFormat;
  }

  today() {
    return this.format.day(new Date());
  }

  // Stores a record as changed now.
  put(coll, record) {
    record._seq = ++this.seq;
    this.indexRecord(coll, this[coll][record.uuid], -1);
    this[coll][record.uuid] = record;
    this.indexRecord(coll, record, 1);
    this.log[coll].push({ seq: record._seq, key: record.uuid });
    return record;
  }

  // The records of a collection changed after the cursor, oldest change
  // first, at most `limit`; `more` tells whether later changes remain.
  changesAfter(coll, cursor, limit) {
    const log = this.log[coll];
    let lo = 0;
    let hi = log.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (log[mid].seq <= cursor) lo = mid + 1;
      else hi = mid;
    }
    const records = [];
    let i = lo;
    for (; i < log.length && records.length < limit; i++) {
      const record = this[coll][log[i].key];
      // A record changed again later appears at its latest change only.
      if (record && record._seq === log[i].seq) records.push(record);
    }
    let more = false;
    for (let j = i; j < log.length; j++) {
      const record = this[coll][log[j].key];
      if (record && record._seq === log[j].seq) {
        more = true;
        break;
      }
    }
    return { records, more };
  }

  nextInvoice(day) {
    let seq = this.next_number;
    let number = invoiceNumber(this.settings, seq, day);
    // A lowered next number must never repeat a bill number.
    while (this.invoices.has(number)) number = invoiceNumber(this.settings, ++seq, day);
    return { seq, number };
  }

  takeInvoice(day) {
    const { seq, number } = this.nextInvoice(day);
    this.next_number = seq + 1;
    this.invoices.add(number);
    return number;
  }

  // The settings as the device reads them, with the next bill number.
  settingsView() {
    const { seq, number } = this.nextInvoice(this.today());
    return { ...this.settings, next_invoice: { next_number: seq, example: number } };
  }

  profile() {
    return { business: { ...this.business }, settings: this.settingsView(), server_time: new Date().toISOString() };
  }

  openConflicts() {
    return this.conflicts.filter((c) => c.status === 'open').length;
  }
}

export class Data {
  constructor(folder = null) {
    this.folder = folder;
    this.users = [];
    this.tokens = {};
    this.shops = {};
    this.timer = null;
    if (folder) this.load();
  }

  get file() {
    return this.folder ? path.join(this.folder, FILE_NAME) : null;
  }

  load() {
    fs.mkdirSync(this.folder, { recursive: true, mode: 0o700 });
    let raw;
    try {
      raw = JSON.parse(fs.readFileSync(this.file, 'utf8'));
    } catch (error) {
      if (error.code === 'ENOENT') return;
      throw new Error(`${this.file} cannot be read: ${error.message}`);
    }
    this.users = raw.users ?? [];
    this.tokens = raw.tokens ?? {};
    for (const [uuid, shop] of Object.entries(raw.shops ?? {})) this.shops[uuid] = new Shop(shop);
  }

  // Writes soon; a burst of changes makes one write.
  changed() {
    if (!this.folder || this.timer) return;
    this.timer = setTimeout(() => this.flush(), 100);
  }

  flush() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (!this.folder) return;
    const text = JSON.stringify({ version: 1, users: this.users, tokens: this.tokens, shops: this.shops });
    const temp = `${this.file}.tmp`;
    fs.writeFileSync(temp, text, { mode: 0o600 });
    fs.renameSync(temp, this.file);
  }

  clear() {
    this.users = [];
    this.tokens = {};
    this.shops = {};
    this.changed();
  }

  shop(uuid) {
    return Object.hasOwn(this.shops, uuid) ? this.shops[uuid] : null;
  }

  newShop(business) {
    const uuid = crypto.randomUUID();
    const code = `TV${String(Object.keys(this.shops).length + 1).padStart(4, '0')}${crypto.randomInt(10, 100)}`;
    const shop = new Shop({
      business: {
        uuid,
        code,
        name: business.name,
        owner_name: business.owner_name ?? null,
        mobile: business.mobile ?? null,
        email: business.email ?? null,
        address: business.address ?? null,
        gstin: business.gstin ?? null,
        business_type: business.business_type ?? null,
        country: 'IN',
        currency: 'INR',
        timezone: 'Asia/Kolkata',
        logo_url: null,
      },
    });
    this.shops[uuid] = shop;
    this.changed();
    return shop;
  }
}
