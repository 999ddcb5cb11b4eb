// The demo shop that exists from the first start, so that a newcomer can sign
// in at once. Its password is never built in: it is the one given, else a
// random one, kept (owner-only) beside the data so that every start can
// print it again.

import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import {
  checkPassword, findUser, hashPassword, randomPassword, register,
} from './auth.js';
import { newEntryId } from './endpoints.js';
import { push } from './records.js';

export const DEFAULT_DEMO_LOGIN = '9876543210';
const SIGN_IN_FILE = 'demo-sign-in.json';

const PRODUCTS = [
  ['Basmati Rice', 'kg', '120', '50', '5', '8901234567001', 'RICE1'],
  ['Toor Dal', 'kg', '160', '30', '5', '8901234567002', 'DAL1'],
  ['Sugar', 'kg', '48', '40', '5', '8901234567003', 'SUG1'],
  ['Sunflower Oil 1 l', 'l', '180', '20', '5', '8901234567004', 'OIL1'],
  ['Tea 250 g', 'pack', '140', '25', '5', '8901234567005', 'TEA1'],
  ['Milk 500 ml', 'pack', '30', '40', '0', '8901234567006', 'MILK'],
  ['Bath Soap', 'pcs', '45', '60', '18', '8901234567007', 'SOAP'],
  ['Glucose Biscuits', 'pack', '10', '100', '18', '8901234567008', 'BISC'],
  ['Notebook', 'pcs', '40', null, '12', null, 'NOTE'],
];

const CUSTOMERS = [
  ['Ravi Kumar', '9812345678'],
  ['Meena Shah', '9822223333'],
];

function seed(shop) {
  Object.assign(shop.settings, {
    gst_enabled: true,
    default_gst_rate: '5',
    tax_inclusive: true,
    invoice_prefix: 'DEMO',
    print_address: 'Shop 4, Market Road, Pune 411001',
  });
  Object.assign(shop.business, { address: 'Shop 4, Market Road, Pune 411001', business_type: 'Grocery' });
  const records = [
    ...PRODUCTS.map(([name, unit, price, stock, gst, barcode, code]) => ({
      id: newEntryId(),
      type: 'product',
      data: {
        uuid: crypto.randomUUID(),
        name,
        code,
        barcode,
        category: null,
        unit,
        purchase_price: null,
        selling_price: price,
        min_stock: stock ? '5' : null,
        gst_rate: gst,
        hsn_code: null,
        opening_stock: stock,
        base_version: 0,
      },
    })),
    ...CUSTOMERS.map(([name, phone]) => ({
      id: newEntryId(),
      type: 'customer',
      data: { uuid: crypto.randomUUID(), name, phone, email: null, address: null, gstin: null, base_version: 0 },
    })),
  ];
  push(shop, { live: false, records }, { device: null, user: null });
}

function storedPassword(folder) {
  if (!folder) return null;
  try {
    return JSON.parse(fs.readFileSync(path.join(folder, SIGN_IN_FILE), 'utf8')).password ?? null;
  } catch {
    return null;
  }
}

function keepPassword(folder, login, password) {
  if (!folder) return;
  fs.writeFileSync(path.join(folder, SIGN_IN_FILE), `${JSON.stringify({ login, password })}\n`, { mode: 0o600 });
}

// Makes sure the demo account exists and answers its sign-in.
export function ensureDemo(data, { login, password } = {}) {
  const demoLogin = login || DEFAULT_DEMO_LOGIN;
  const existing = findUser(data, demoLogin);
  if (existing) {
    const known = password || storedPassword(data.folder);
    let chosen = known;
    if (!chosen || !checkPassword(existing.password, chosen)) {
      // Given anew, or the kept one no longer matches: the demo account
      // takes the password that is printed.
      chosen = password || randomPassword();
      existing.password = hashPassword(chosen);
      data.changed();
    }
    keepPassword(data.folder, demoLogin, chosen);
    return { login: demoLogin, password: chosen, business: existing.business };
  }
  const chosen = password || randomPassword();
  const byEmail = demoLogin.includes('@');
  const { user, shop, refusal } = register(data, {
    business_name: 'Demo Kirana Store',
    owner_name: 'Demo Owner',
    mobile: byEmail ? DEFAULT_DEMO_LOGIN : demoLogin,
    email: byEmail ? demoLogin : 'demo@shop.test',
    // The chosen password may be shorter than a new account's minimum.
    password: randomPassword(),
  });
  if (refusal) throw new Error(`The demo shop cannot be made: ${refusal.body.message}`);
  user.password = hashPassword(chosen);
  seed(shop);
  data.changed();
  keepPassword(data.folder, demoLogin, chosen);
  return { login: demoLogin, password: chosen, business: user.business };
}
