import 'fake-indexeddb/auto';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { ApiError } from './api.js';
import { movementLabel, movementTypes } from './catalogue.js';
import { Shop } from './shop.js';
import { openBrowserStore, putOp } from './store.js';
import {
  draft,
  newAccount,
  openWindow,
  product,
  serverPush,
  serverShop,
  startWorld,
  storeKinds,
  storedOutboxList,
} from './outbox.fixture.js';

const settings = { default_unit: 'kg', allow_negative_stock: false };

function productOf(fields) {
  return {
    uuid: crypto.randomUUID(),
    name: 'Rice',
    code: null,
    barcode: null,
    category: null,
    unit: 'pcs',
    purchase_price: null,
    selling_price: '10',
    stock: '5.000',
    track_stock: true,
    min_stock: null,
    gst_rate: null,
    hsn_code: null,
    image_url: null,
    version: 3,
    deleted: false,
    ...fields,
  };
}

// A shop on a real (browser) store that holds a few products and customers
// in memory; the checks below never reach its store or a server.
async function checkedShop(products = [], customers = [], extra = {}) {
  const business = crypto.randomUUID();
  const shop = new Shop(await openBrowserStore(business), 'web');
  shop.useProfile({ business: { uuid: business, name: 'Test', currency: 'INR', timezone: 'Asia/Kolkata' }, settings: { ...settings, ...extra } });
  shop.state.online = false;
  shop.rebuild(products, customers);
  return shop;
}

async function refusal(promise) {
  try {
    await promise;
  } catch (thrown) {
    return thrown;
  }
  throw new Error('the call was accepted');
}

describe('catalogue checks, in order, with their messages', () => {
  const rice = productOf({ name: 'Rice  Basmati', code: 'A1', barcode: 'X-100' });
  const milk = productOf({ name: 'Milk', barcode: 'a1' });
  const form = (fields) => ({ name: 'Dal', code: '', barcode: '', category: '', unit: '', purchase_price: '', selling_price: '', min_stock: '', gst_rate: '', hsn_code: '', ...fields });

  test.each([
    ['a blank name', { name: ' \t ' }, 'name', 'Enter the product name.'],
    ['a name that differs only in case and spacing', { name: '  rice BASMATI ' }, 'name', 'A product named "Rice  Basmati" already exists.'],
    ['the name check before the number checks', { name: '', purchase_price: 'x' }, 'name', 'Enter the product name.'],
    ["another product's barcode, in any case", { barcode: ' x-100 ' }, 'barcode', 'This barcode is already used by Rice  Basmati.'],
    ['a negative price', { purchase_price: '-1' }, 'purchase_price', 'Enter a number.'],
    ['an exponent', { selling_price: '1e3' }, 'selling_price', 'Enter a number.'],
    ['thousands separators', { min_stock: '1,000' }, 'min_stock', 'Enter a number.'],
    ['inner spaces', { gst_rate: '1 8' }, 'gst_rate', 'Enter a number.'],
    ['prices before the rate', { selling_price: 'ten', gst_rate: 'x' }, 'selling_price', 'Enter a number.'],
  ])('saveProduct refuses %s', async (_, fields, field, message) => {
    const shop = await checkedShop([rice, milk]);
    const thrown = await refusal(shop.saveProduct(form(fields), ''));
    expect(thrown).toBeInstanceOf(ApiError);
    expect(thrown).toMatchObject({ message, status: 422, reason: 'invalid', details: null, fields: { [field]: message } });
    expect(await shop.store.all('outbox')).toEqual([]);
    expect(await shop.store.all('products')).toEqual([]);
  });

  test.each([
    ['its own name and barcode', form({ uuid: rice.uuid, name: 'rice basmati', barcode: 'X-100' })],
    ["a barcode equal only to another product's code", form({ barcode: 'A1' })],
    ['numbers with a point at either end', form({ purchase_price: '12.', selling_price: '.5', min_stock: ' 3 ', gst_rate: '18' })],
  ])('saveProduct accepts %s', async (_, fields) => {
    const shop = await checkedShop([rice, productOf({ name: 'Tea', code: 'A1' })]);
    await expect(shop.saveProduct(fields, '')).resolves.toMatchObject({ pending: true });
  });

  test('an opening that is no number fails with the decimal message, a negative one is kept', async () => {
    const shop = await checkedShop();
    await expect(shop.saveProduct(form({}), 'lots')).rejects.toThrow('Not a number: lots');
    expect(await shop.store.all('products')).toEqual([]);
    const saved = await shop.saveProduct(form({ name: 'Oil' }), '-2.5');
    expect(saved).toMatchObject({ stock: '-2.500', track_stock: true });
  });

  test.each([
    ['neither name nor phone', { name: '  ', phone: '' }, 'name', 'Enter a name or a phone number.'],
    ['a phone saved for another customer, written differently', { name: 'B', phone: '+91 98765-43210' }, 'phone', 'This phone number is already saved for Asha.'],
    ['a phone of a customer without a name', { phone: '0091 9000000001' }, 'phone', 'This phone number is already saved for another customer.'],
  ])('saveCustomer refuses %s', async (_, fields, field, message) => {
    const shop = await checkedShop([], [
      { uuid: 'c1', name: 'Asha', phone: '09876543210' },
      { uuid: 'c2', name: null, phone: '9000000001' },
    ]);
    const thrown = await refusal(shop.saveCustomer(fields));
    expect(thrown).toMatchObject({ message, status: 422, fields: { [field]: message } });
    expect(await shop.store.all('outbox')).toEqual([]);
  });

  test('saveCustomer accepts its own phone, only a phone, or only a name', async () => {
    const shop = await checkedShop([], [{ uuid: 'c1', name: 'Asha', phone: '9876543210' }]);
    await expect(shop.saveCustomer({ uuid: 'c1', name: 'Asha K', phone: '919876543210' })).resolves.toMatchObject({ name: 'Asha K' });
    await expect(shop.saveCustomer({ phone: '8000000000' })).resolves.toMatchObject({ name: null, phone: '8000000000' });
    await expect(shop.saveCustomer({ name: 'Ravi' })).resolves.toMatchObject({ name: 'Ravi', phone: null });
  });

  const stocked = productOf({ name: 'Rice', stock: '5.000', unit: 'kg' });
  const short = productOf({ name: 'Sugar', stock: '-2.000', unit: 'pcs' });
  test.each([
    ['an unknown product', { product_uuid: 'nope', quantity: '1' }, 'Choose a product.'],
    ['no quantity', { quantity: ' ' }, 'Enter a quantity for Rice.'],
    ['a zero quantity at 5 decimals', { quantity: '0.00000' }, 'Enter a quantity for Rice.'],
    ['a plus sign', { quantity: '+5' }, 'Enter a quantity for Rice.'],
    ['an exponent', { quantity: '1e3' }, 'Enter a quantity for Rice.'],
    ['a negative purchase price', { quantity: '1', purchase_price: '-2' }, 'Check the purchase price for Rice.'],
    ['a negative stock in', { type: 'stock_in', quantity: '-1' }, 'Stock in must be more than zero. Use Correct stock to reduce it.'],
    ['an adjustment below zero', { quantity: '-5.5' }, 'Not enough stock for Rice. Available: 5 Kg.'],
    ['any decrease of a product already below zero', { product_uuid: short.uuid, quantity: '-1' }, 'Not enough stock for Sugar. Available: -2 Piece.'],
  ])('addStock refuses %s with a plain error', async (_, fields, message) => {
    const shop = await checkedShop([stocked, short]);
    const thrown = await refusal(shop.addStock({ product_uuid: stocked.uuid, type: 'adjustment', ...fields }));
    expect(thrown).not.toBeInstanceOf(ApiError);
    expect(thrown.message).toBe(message);
    expect(await shop.store.all('movements')).toEqual([]);
  });

  test('allowed negative stock, raises and corrections to zero pass', async () => {
    const shop = await checkedShop([stocked, short]);
    await shop.addStock({ product_uuid: stocked.uuid, type: 'adjustment', quantity: '-5' });
    await shop.addStock({ product_uuid: short.uuid, type: 'adjustment', quantity: '1' });
    expect(shop.product(stocked.uuid).stock).toBe('0.000');
    expect(shop.product(short.uuid).stock).toBe('-1.000');
    const loose = await checkedShop([stocked], [], { allow_negative_stock: true });
    await loose.addStock({ product_uuid: stocked.uuid, type: 'adjustment', quantity: '-7' });
    expect(loose.product(stocked.uuid).stock).toBe('-2.000');
  });

  test('movement types keep their order; an unknown type shows as its code', () => {
    expect(Object.entries(movementTypes)).toEqual([
      ['opening', 'Opening stock'],
      ['stock_in', 'Stock in'],
      ['adjustment', 'Adjustment'],
      ['sale', 'Sale'],
      ['sale_void', 'Bill cancelled'],
    ]);
    expect(movementLabel('sale_void')).toBe('Bill cancelled');
    expect(movementLabel('transfer')).toBe('transfer');
  });
});

describe('catalogue writes through the write path', () => {
  let world;
  beforeAll(async () => {
    world = await startWorld();
  });
  afterAll(async () => {
    await world?.stop();
  });
  afterEach(async () => {
    vi.restoreAllMocks();
    await world.server.clearFaults();
  });

  // The server out of reach for every request, the background sync included.
  async function goOffline(shop) {
    shop.state.online = false;
    await world.server.fault({ status: 503, count: -1 });
  }

  // Each test gets a shop of its own on the host's store, connected once.
  async function shopOnline() {
    const account = await newAccount(world);
    const shop = await openWindow(world, 'sqlite', account);
    return { account, shop };
  }

  const blankForm = { code: ' ', barcode: '', category: '', unit: '', purchase_price: '', selling_price: ' 40 ', min_stock: '', gst_rate: '', hsn_code: '' };

  test('offline: blank fields stored as null, the opening stock, and one entry per product', async () => {
    const { shop } = await shopOnline();
    await goOffline(shop);
    const plain = await shop.saveProduct({ ...blankForm, name: '  Sona   Masoori ' }, '');
    const counted = await shop.saveProduct({ ...blankForm, name: 'Toor Dal', unit: 'g' }, '0');

    expect(plain).toMatchObject({
      name: 'Sona Masoori', code: null, barcode: null, unit: 'pcs', purchase_price: null, selling_price: '40',
      min_stock: null, gst_rate: null, stock: '0.000', track_stock: false, image_url: null, version: 0, deleted: false, pending: true,
    });
    expect(counted).toMatchObject({ unit: 'g', stock: '0.000', track_stock: true });
    const [first, second] = await storedOutboxList(shop);
    expect(first).toMatchObject({ type: 'product', label: 'Sona Masoori', state: 'pending' });
    expect(first.data).toEqual({
      uuid: plain.uuid, name: 'Sona Masoori', code: null, barcode: null, category: null, unit: 'pcs', purchase_price: null,
      selling_price: '40', min_stock: null, gst_rate: null, hsn_code: null, base_version: 0,
    });
    expect(second.data.opening_stock).toBe('0.000');
    expect(await shop.store.get('products', plain.uuid)).toEqual(plain);

    // Editing ignores "Stock now" and never moves the stock or the flag.
    const edited = await shop.saveProduct({ ...blankForm, uuid: counted.uuid, name: 'Toor Dal', unit: 'g', selling_price: '120' }, '50');
    expect(edited).toMatchObject({ stock: '0.000', track_stock: true, selling_price: '120' });
    const outbox = await storedOutboxList(shop);
    expect(outbox).toHaveLength(2);
    expect(outbox[1]).toMatchObject({ rev: 2, data: { selling_price: '120', opening_stock: '0.000' } });
  });

  test('online: the server keeps the product and customer and the device stores its copies', async () => {
    const { account, shop } = await shopOnline();
    const saved = await shop.saveProduct({ ...blankForm, name: 'Ghee' }, '3');
    expect(saved).toMatchObject({ name: 'Ghee', version: 1, stock: '3.000', track_stock: true });
    expect(saved.pending).toBeUndefined();
    expect(shop.product(saved.uuid)).toEqual(saved);

    const customer = await shop.saveCustomer({ name: ' ', phone: ' 98450 12345 ', email: '', address: '', gstin: ' 29abcde1234f1z5 ' });
    expect(customer).toMatchObject({ name: null, phone: '98450 12345', email: null, gstin: '29ABCDE1234F1Z5', version: 1 });
    expect(await storedOutboxList(shop)).toEqual([]);
    const server = await serverShop(world, account);
    expect(server.products[saved.uuid]).toMatchObject({ name: 'Ghee', stock: '3.000' });
    expect(server.customers[customer.uuid]).toMatchObject({ gstin: '29ABCDE1234F1Z5' });
  });

  test('a customer entry is labelled by name, else by phone; deletes by "Delete " and the name', async () => {
    const { shop } = await shopOnline();
    await goOffline(shop);
    const phoneOnly = await shop.saveCustomer({ phone: '9000000002' });
    const rice = await shop.saveProduct({ ...blankForm, name: 'Rice' }, '');
    await shop.remove('customer', phoneOnly);
    await shop.remove('product', rice);
    const labels = (await storedOutboxList(shop)).map((e) => [e.type, e.label]);
    expect(labels).toEqual([
      ['customer', '9000000002'],
      ['product', 'Rice'],
      ['customer_delete', 'Delete '],
      ['product_delete', 'Delete Rice'],
    ]);
    expect(shop.products).toEqual([]);
    expect(await shop.store.get('customers', phoneOnly.uuid)).toBeUndefined();
  });

  test('a live delete removes the record on the server and on the device', async () => {
    const { account, shop } = await shopOnline();
    const tea = await product(world, account, shop, { name: 'Tea' });
    await shop.remove('product', tea);
    expect(shop.product(tea.uuid)).toBeUndefined();
    expect(await shop.store.get('products', tea.uuid)).toBeUndefined();
    expect(await storedOutboxList(shop)).toEqual([]);
    const server = await serverShop(world, account);
    expect(server.products[tea.uuid]).toMatchObject({ deleted: true });
  });

  test('offline stock in: movement, product stock and price, entry label and deltas', async () => {
    const { account, shop } = await shopOnline();
    const rice = await product(world, account, shop, { name: 'Rice', unit: 'kg', purchase_price: '30' });
    await goOffline(shop);

    await shop.addStock({ product_uuid: rice.uuid, type: 'stock_in', quantity: '2.5', purchase_price: ' 42.125 ', supplier: ' ', notes: 'Lot 4', moved_on: '2026-03-01' });
    await shop.addStock({ product_uuid: rice.uuid, type: 'adjustment', quantity: '-0.5', purchase_price: '99' });
    await shop.addStock({ product_uuid: rice.uuid, type: 'adjustment', quantity: '0.0004' });

    expect(shop.product(rice.uuid)).toMatchObject({ stock: '2.000', track_stock: true, purchase_price: '42.13' });
    const outbox = await storedOutboxList(shop);
    expect(outbox.map((e) => [e.label, e.deltas])).toEqual([
      ['Rice: +2.5 Kg', { [rice.uuid]: '2.500' }],
      ['Rice: -0.5 Kg', { [rice.uuid]: '-0.500' }],
      ['Rice: 0 Kg', { [rice.uuid]: '0.000' }],
    ]);
    const movement = await shop.store.get('movements', outbox[0].data.uuid);
    expect(movement).toEqual({
      ...outbox[0].data,
      product_name: 'Rice',
      balance_after: '2.500',
      pending: true,
      seq: expect.any(String),
    });
    // The movement's place in the order of this device stays here.
    expect(outbox[0].data).not.toHaveProperty('seq');
    expect(outbox[0].data).toMatchObject({ type: 'stock_in', quantity: '2.500', purchase_price: '42.125', supplier: null, notes: 'Lot 4', moved_on: '2026-03-01' });
    expect(outbox[0].data.occurred_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    expect(outbox[1].data.moved_on).toBe(shop.format.day());
    expect(outbox[2].data.quantity).toBe('0.000');
  });

  // Other writes still owe the product 2 off (a refused stock entry that waits
  // for the user), and another device added 5 on the server: the server's
  // figure is 15 while this device shows 8.
  async function owingShop() {
    const { account, shop } = await shopOnline();
    const rice = await product(world, account, shop, { name: 'Rice', opening_stock: '10' });
    const owed = { ...shop.entry('stock', { uuid: crypto.randomUUID(), product_uuid: rice.uuid }, 'Rice: -2 Piece', { [rice.uuid]: '-2.000' }), state: 'failed' };
    await shop.commit([putOp('outbox', owed.id, owed), putOp('products', rice.uuid, { ...rice, stock: '8.000' })]);
    const elsewhere = { uuid: crypto.randomUUID(), product_uuid: rice.uuid, type: 'stock_in', quantity: '5', purchase_price: null, supplier: null, notes: null, moved_on: null, occurred_at: null };
    await serverPush(world, account, [{ id: `${String(Date.now() * 100).padStart(16, '0')}-beef`, type: 'stock', data: elsewhere }]);
    return { account, shop, rice };
  }

  test('a live stock change stores the server movement and product with the stock still owed', async () => {
    const { shop, rice } = await owingShop();
    await shop.addStock({ product_uuid: rice.uuid, type: 'stock_in', quantity: '3', purchase_price: '12.5' });
    expect(shop.product(rice.uuid)).toMatchObject({ stock: '16.000', purchase_price: '12.50', track_stock: true });
    const movements = await shop.store.all('movements');
    expect(movements).toHaveLength(1);
    expect(movements[0]).toMatchObject({ quantity: '3.000', balance_after: '18.000' });
    expect(movements[0].pending).toBeUndefined();
    expect(await storedOutboxList(shop)).toHaveLength(1);
  });

  // The server moved its stock but did not send the product back: the device
  // must follow, or the next count correction records the wrong difference.
  test.each([
    ["the server's balance plus what is still owed", (result) => delete result.product, '16.000'],
    ['the balance computed here, without a movement', (result) => (delete result.product, delete result.record), '11.000'],
  ])('a live answer without the product takes %s', async (_, strip, stock) => {
    const { shop, rice } = await owingShop();
    const realFetch = globalThis.fetch;
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (url, init) => {
      const response = await realFetch(url, init);
      if (!String(url).endsWith('/sync/push') || !JSON.parse(init.body).live) return response;
      const answer = await response.json();
      strip(answer.results[0]);
      return new Response(JSON.stringify(answer), { status: response.status, headers: { 'Content-Type': 'application/json' } });
    });
    await shop.addStock({ product_uuid: rice.uuid, type: 'stock_in', quantity: '3', purchase_price: '7' });
    expect(shop.product(rice.uuid)).toMatchObject({ stock, track_stock: true, purchase_price: '7.00' });
    expect((await shop.store.get('products', rice.uuid)).stock).toBe(stock);
  });
});

// Two windows of one shop: one sells, the other, whose memory still holds the
// stock from before the sale, renames the product.
describe.each(storeKinds)('an edit on the %s store keeps the stock another window\'s sale left', (kind) => {
  let world;
  beforeAll(async () => {
    world = await startWorld();
  });
  afterAll(async () => {
    await world?.stop();
  });

  const formOf = (p, fields) => ({
    uuid: p.uuid, name: p.name, code: p.code ?? '', barcode: p.barcode ?? '', category: p.category ?? '', unit: p.unit,
    purchase_price: p.purchase_price ?? '', selling_price: p.selling_price ?? '', min_stock: p.min_stock ?? '',
    gst_rate: p.gst_rate ?? '', hsn_code: p.hsn_code ?? '', ...fields,
  });

  test.each([
    ['a queued edit', false, false],
    ['an edit folded into a waiting one', true, false],
    ['a live edit while the bill waits', false, true],
  ])('%s', async (_, editedBefore, live) => {
    const account = await newAccount(world);
    const seller = await openWindow(world, kind, account);
    const rice = await product(world, account, seller, { name: 'Rice', opening_stock: '10' });
    const editor = await openWindow(world, kind, account);
    seller.state.online = false;
    editor.state.online = false;
    if (editedBefore) await editor.saveProduct(formOf(editor.product(rice.uuid), { name: 'Rice Gold' }), '');

    await seller.finishSale(draft(seller, [{ product: rice, quantity: '2' }]));
    expect(editor.product(rice.uuid).stock).toBe('10.000'); // not re-read
    editor.state.online = live;
    const saved = await editor.saveProduct(formOf(editor.product(rice.uuid), { name: 'Rice Royal' }), '');

    expect(saved).toMatchObject({ name: 'Rice Royal', stock: '8.000', track_stock: true });
    expect(await editor.store.get('products', rice.uuid)).toMatchObject({ name: 'Rice Royal', stock: '8.000' });
    expect(editor.product(rice.uuid).stock).toBe('8.000');
    const edits = (await storedOutboxList(editor)).filter((e) => e.type === 'product');
    expect(edits).toHaveLength(live ? 0 : 1);
  });
});
