// Helpers for the devserver's own tests: a server in this process on a free
// loopback port, a signed-in client, and record builders.

import crypto from 'node:crypto';

import { startServer } from './server.js';

export async function inProcess(options = {}) {
  const running = await startServer({
    port: 0, data: null, test: true, dist: null, demo: {}, pageSize: 500, ...options,
  });
  return {
    ...running,
    async request(path, { method, body, token, headers = {} } = {}) {
      const response = await fetch(`${running.url}${path}`, {
        method: method ?? (body === undefined ? 'GET' : 'POST'),
        headers: {
          Accept: 'application/json',
          ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...headers,
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      let json = null;
      try {
        json = text ? JSON.parse(text) : null;
      } catch {
        json = text;
      }
      return { status: response.status, body: json, headers: response.headers };
    },
    close() {
      running.server.closeAllConnections();
      return new Promise((resolve) => { running.server.close(resolve); });
    },
  };
}

// A client signed in to one shop (the demo shop unless a token is given).
export async function client(server, token) {
  let t = token;
  if (!t) {
    const login = await server.request('/api/v1/auth/login', {
      body: { login: server.app.demo.login, password: server.app.demo.password, device_name: 'test' },
    });
    t = login.body.token;
  }
  const api = (path, options = {}) => server.request(`/api/v1/${path}`, { ...options, token: t });
  let counter = 0;
  return {
    token: t,
    api,
    entryId: () => `${String(Date.now() * 100 + counter++).padStart(16, '0')}-${crypto.randomUUID().slice(0, 4)}`,
    async push(records, live = false) {
      const answer = await api('sync/push', { body: { live, pending: records.length, records } });
      if (answer.status !== 200) throw new Error(`push answered ${answer.status}: ${JSON.stringify(answer.body)}`);
      return answer.body;
    },
    async pull(cursors = {}) {
      const query = Object.entries(cursors).map(([k, v]) => `cursors[${k}]=${encodeURIComponent(v)}`).join('&');
      const answer = await api(`sync/pull${query ? `?${query}` : ''}`);
      if (answer.status !== 200) throw new Error(`pull answered ${answer.status}`);
      return answer.body;
    },
    async all() {
      const out = { products: [], customers: [], sales: [], movements: [] };
      let cursors = {};
      for (;;) {
        const page = await this.pull(cursors);
        for (const coll of Object.keys(out)) out[coll].push(...page[coll]);
        cursors = page.cursors;
        if (!page.more) return { ...out, last: page };
      }
    },
  };
}

export function saleData(items, extra = {}) {
  return {
    uuid: crypto.randomUUID(),
    offline_number: null,
    sold_at: '2026-01-15T06:30:00Z',
    customer: { uuid: null, name: null, phone: null },
    gst_enabled: false,
    tax_inclusive: false,
    tax_mode: 'intra',
    round_off: false,
    discount_type: 'fixed',
    discount_value: '0',
    paid_amount: null,
    payment_method: 'cash',
    notes: null,
    client_total: null,
    items: items.map((i) => ({
      product_uuid: i.product_uuid ?? crypto.randomUUID(),
      product_name: i.product_name,
      unit: i.unit ?? 'pcs',
      quantity: i.quantity,
      rate: i.rate ?? '10',
      gst_rate: i.gst_rate ?? null,
      hsn_code: null,
      barcode: null,
    })),
    ...extra,
  };
}

export function productData(fields = {}) {
  return {
    uuid: crypto.randomUUID(),
    name: 'Thing',
    code: null,
    barcode: null,
    category: null,
    unit: 'pcs',
    purchase_price: null,
    selling_price: '10',
    min_stock: null,
    gst_rate: null,
    hsn_code: null,
    base_version: 0,
    ...fields,
  };
}

let shops = 0;

// A fresh shop of its own, so that tests do not share records.
export async function newShop(server, settings = {}) {
  shops += 1;
  const mobile = `9${String(process.pid % 1000).padStart(3, '0')}${String(shops).padStart(6, '0')}`;
  const answer = await server.request('/api/v1/auth/register', {
    body: {
      login: mobile, password: 'secret-pass', business_name: `Shop ${shops}`, owner_name: 'Owner', mobile, email: '', device_name: 'test',
    },
  });
  if (answer.status !== 201) throw new Error(`register answered ${answer.status}: ${JSON.stringify(answer.body)}`);
  Object.assign(server.data.shop(answer.body.business.uuid).settings, settings);
  const c = await client(server, answer.body.token);
  return { ...c, business: answer.body.business, mobile, shop: server.data.shop(answer.body.business.uuid) };
}
