import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { saleData } from '../../../devserver/testing.js';
import { serverPush } from '../outbox.fixture.js';
import { devserver, goOffline, goOnline, newDevice, openWindow, registerShop } from '../sync-fixture.js';
import { currentToast } from '../ui.js';

// Where the page hands its links: the desktop host or the browser.
const page = vi.hoisted(() => ({ native: true, opened: [] }));
vi.mock('../bridge.js', async (real) => ({
  ...(await real()),
  get isNative() {
    return page.native;
  },
  openUrl: (url) => page.opened.push(url),
}));
const { chatNumber, shareBill } = await import('./share.js');

let server;
let account;
let shop;
let bill;

beforeAll(async () => {
  server = await devserver();
  account = await registerShop(server);
  shop = await openWindow(server, account, newDevice());
  const data = saleData([
    { product_name: 'Tea & biscuits', quantity: '2', rate: '12.5' },
    { product_name: 'Sugar', unit: 'kg', quantity: '1.5', rate: '40' },
  ], { customer: { uuid: null, name: 'Asha', phone: '098-765 43210' } });
  const answer = await serverPush({ server }, account, [{ id: `${String(Date.now() * 100).padStart(16, '0')}-aaaa`, type: 'sale', data }]);
  bill = answer.results[0].record;
  if (!bill?.invoice_number) throw new Error(`the server kept no bill: ${JSON.stringify(answer)}`);
});

afterAll(async () => {
  await server?.stop();
});

beforeEach(async () => {
  page.native = true;
  page.opened.length = 0;
  currentToast.value = null;
  goOnline(shop, server);
  await server.clearFaults();
});

const sharedText = () => {
  expect(page.opened).toHaveLength(1);
  const url = new URL(page.opened[0]);
  expect(`${url.origin}${url.pathname}`).toMatch(/^https:\/\/wa\.me\/\d*$/);
  return decodeURIComponent(page.opened[0].split('?text=')[1]);
};

describe('shareBill', () => {
  const head = () => `${shop.business.name}\nBill ${bill.invoice_number}, ${shop.format.date(bill.sold_at)}\n`;
  const items = () =>
    `Tea & biscuits: 2 Piece x 12.50 = 25.00\nSugar: 1.5 Kg x 40.00 = 60.00\nTotal: ${shop.format.money(bill.grand_total, true)}`;

  it('sends the link the server makes, without the items', async () => {
    await shareBill(shop, bill);
    const text = sharedText();
    expect(text).toBe(`${head()}Total: ${shop.format.money(bill.grand_total, true)}\nhttps://bills.tillvane.invalid/${bill.uuid}`);
    expect(text.split('\n')).toHaveLength(4);
    // The phone written with a leading zero has 11 digits: used as it is.
    expect(new URL(page.opened[0]).pathname).toBe('/09876543210');
    // Line breaks and "&" travel encoded.
    expect(page.opened[0]).toContain('%0A');
  });

  it.each([
    ['offline', () => goOffline(shop)],
    ['a server failure', () => server.fault({ path: `bills/${bill.uuid}/share`, status: 500 })],
    ['a refusal', () => server.fault({ path: `bills/${bill.uuid}/share`, status: 404 })],
    ['an answer that is not JSON', () => server.fault({ path: `bills/${bill.uuid}/share`, non_json: true })],
  ])('lists the items instead when the link fails: %s', async (_, cut) => {
    await cut();
    await shareBill(shop, bill);
    expect(sharedText()).toBe(head() + items());
    expect(currentToast.value).toBe(null);
  });

  it('gives up on the link after 20 seconds', async () => {
    await server.fault({ path: `bills/${bill.uuid}/share`, delay_ms: 60000 });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const shared = shareBill(shop, bill);
      await vi.advanceTimersByTimeAsync(19000);
      expect(page.opened).toEqual([]);
      await vi.advanceTimersByTimeAsync(1500);
      await shared;
    } finally {
      vi.useRealTimers();
    }
    expect(sharedText()).toBe(head() + items());
  });

  it('never asks for a link for a bill known only by its offline number', async () => {
    const offline = { ...bill, invoice_number: null, offline_number: 'OFF-AB12-0001' };
    const asked = async () => (await server.requests()).filter((r) => r.path.endsWith('/share')).length;
    const before = await asked();
    await shareBill(shop, offline);
    expect(sharedText().split('\n').slice(0, 2)).toEqual([shop.business.name, `Bill OFF-AB12-0001, ${shop.format.date(bill.sold_at)}`]);
    expect(sharedText()).toContain('Sugar: 1.5 Kg');
    expect(await asked()).toBe(before);
  });

  it('uses the share sheet of a browser, and ignores its cancel', async () => {
    page.native = false;
    const shared = [];
    vi.stubGlobal('navigator', { share: async (data) => shared.push(data) });
    try {
      await shareBill(shop, bill);
      expect(shared).toEqual([{ title: shop.business.name, text: expect.stringContaining(bill.invoice_number) }]);
      expect(page.opened).toEqual([]);
      vi.stubGlobal('navigator', { share: async () => { throw Object.assign(new Error('cancelled'), { name: 'AbortError' }); } });
      await shareBill(shop, bill);
      expect(currentToast.value).toBe(null);
      vi.stubGlobal('navigator', { share: async () => { throw new Error('Permission denied'); } });
      await expect(shareBill(shop, bill)).resolves.toBeUndefined();
      expect(currentToast.value).toEqual({ text: 'Could not share: Permission denied', kind: 'bad' });
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('chatNumber', () => {
  it.each([
    ['098-765 43210', 'IN', '09876543210'],
    ['(987) 654-3210', 'IN', '919876543210'],
    ['+91 98765 43210', 'IN', '919876543210'],
    ['9876543210', 'AE', '9876543210'],
    ['no phone', 'IN', ''],
    [null, 'IN', ''],
  ])('%j in %s', (phone, country, number) => {
    expect(chatNumber(phone, country)).toBe(number);
  });
});
