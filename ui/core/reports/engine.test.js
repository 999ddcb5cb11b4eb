import { beforeAll, describe, expect, it } from 'vitest';
import { assembleReport, buildReport, reportTypes } from './engine.js';
import { openShop, products } from './fixture.js';

const MARCH_APRIL = { from: '2026-03-01', to: '2026-04-30' };
const pick = (report, keys) => report.rows.map((row) => keys.map((k) => row[k]));

let shop;
beforeAll(async () => {
  shop = await openShop();
});

describe('bill reports', () => {
  it.each([
    ['daily', MARCH_APRIL, [
      ['2026-03-01', 2, '390.00', '0.00', '65.00', '455.00', '177.00'],
      ['2026-03-15', 1, '80.00', '0.00', '0.00', '80.00', '30.00'],
      ['2026-04-02', 1, '30.00', '1.50', '1.50', '31.50', '0.00'],
    ], { bills: 4, subtotal: '500.00', discount: '1.50', tax: '66.50', total: '566.50', due: '207.00' }],
    ['monthly', MARCH_APRIL, [
      ['2026-03', 3, '470.00', '0.00', '65.00', '535.00', '207.00'],
      ['2026-04', 1, '30.00', '1.50', '1.50', '31.50', '0.00'],
    ], { bills: 4, subtotal: '500.00', discount: '1.50', tax: '66.50', total: '566.50', due: '207.00' }],
    ['yearly', { from: '2025-01-01', to: '2026-12-31' }, [
      ['2025', 1, '25.00', '0.00', '0.38', '25.38', '0.00'],
      ['2026', 4, '500.00', '1.50', '66.50', '566.50', '207.00'],
    ], { bills: 5, subtotal: '525.00', discount: '1.50', tax: '66.88', total: '591.88', due: '207.00' }],
    // A product filter keeps whole bills: the oil bill's rice counts too.
    ['daily', { ...MARCH_APRIL, product: 'p-oil' }, [
      ['2026-03-01', 1, '240.00', '0.00', '38.00', '278.00', '0.00'],
    ], { bills: 1, subtotal: '240.00', discount: '0.00', tax: '38.00', total: '278.00', due: '0.00' }],
    ['daily', { ...MARCH_APRIL, payment_status: 'partial' }, [
      ['2026-03-15', 1, '80.00', '0.00', '0.00', '80.00', '30.00'],
    ], { bills: 1, subtotal: '80.00', discount: '0.00', tax: '0.00', total: '80.00', due: '30.00' }],
  ])('%s over %o groups completed bills by period', async (type, filters, rows, totals) => {
    const report = await buildReport(shop, type, filters);
    expect(pick(report, ['period', 'bills', 'subtotal', 'discount', 'tax', 'total', 'due'])).toEqual(rows);
    expect(report.totals).toEqual(totals);
    expect(report.columns.map((c) => c.type)).toEqual([{ daily: 'date', monthly: 'month', yearly: 'text' }[type], 'int', 'money', 'money', 'money', 'money', 'money']);
    expect([report.from, report.to, report.dated]).toEqual([filters.from, filters.to, true]);
  });

  it.each([
    ['sales', MARCH_APRIL, ['INV-b1', 'INV-b2', 'OFF-A-0001', 'INV-b5']],
    ['sales', { ...MARCH_APRIL, customer: 'c-asha' }, ['INV-b1']],
    ['sales', { ...MARCH_APRIL, product: 'p-soap' }, ['OFF-A-0001']],
    ['sales', { ...MARCH_APRIL, payment_status: 'unpaid' }, ['INV-b2']],
    ['sales', { from: '2026-03-02', to: '2026-03-02' }, []],
    ['no-such-report', MARCH_APRIL, ['INV-b1', 'INV-b2', 'OFF-A-0001', 'INV-b5']],
  ])('%s with %o lists the completed bills in sale order', async (type, filters, numbers) => {
    const report = await buildReport(shop, type, filters);
    expect([report.type, report.title]).toEqual(['sales', 'Sales']);
    expect(report.rows.map((r) => r.invoice_number)).toEqual(numbers);
  });

  it('writes each bill of the sales list with its customer or Walk-in, and totals the item counts', async () => {
    const report = await buildReport(shop, 'sales', MARCH_APRIL);
    expect(pick(report, ['sold_at', 'customer', 'phone', 'items', 'total', 'due', 'status'])).toEqual([
      ['2026-03-01T04:00:00Z', 'Asha', '9000000001', 2, '278.00', '0.00', 'paid'],
      ['2026-03-01T06:00:00Z', 'Walk-in', null, 2, '177.00', '177.00', 'unpaid'],
      ['2026-03-15T05:00:00Z', 'Ravi', '9000000002', 2, '80.00', '30.00', 'partial'],
      ['2026-04-02T05:00:00Z', 'Walk-in', '9000000005', 1, '31.50', '0.00', 'paid'],
    ]);
    expect(report.totals).toEqual({ items: 7, subtotal: '500.00', discount: '1.50', tax: '66.50', total: '566.50', due: '207.00' });
  });
});

describe('item-wise sales', () => {
  const keys = ['name', 'unit', 'quantity', 'bills', 'taxable', 'tax', 'total'];
  it.each([
    ['', 'Item-wise sales', MARCH_APRIL, [
      ['Rice 5 kg', 'Kg', '3.500', 2, '350.00', '63.00', '413.00'],
      ['Loose sugar', 'Kg', '2.000', 2, '80.00', '1.50', '81.50'],
      ['Oil', 'Litre', '1.000', 1, '40.00', '2.00', '42.00'],
      ['Soap', 'Piece', '2.000', 1, '30.00', '0.00', '30.00'],
    ]],
    ['best', 'Best-selling products', MARCH_APRIL, [
      ['Rice 5 kg', 'Kg', '3.500', 2, '350.00', '63.00', '413.00'],
      ['Loose sugar', 'Kg', '2.000', 2, '80.00', '1.50', '81.50'],
      ['Soap', 'Piece', '2.000', 1, '30.00', '0.00', '30.00'],
      ['Oil', 'Litre', '1.000', 1, '40.00', '2.00', '42.00'],
    ]],
    ['low', 'Low-selling products', MARCH_APRIL, [
      ['Oil', 'Litre', '1.000', 1, '40.00', '2.00', '42.00'],
      ['Loose sugar', 'Kg', '2.000', 2, '80.00', '1.50', '81.50'],
      ['Soap', 'Piece', '2.000', 1, '30.00', '0.00', '30.00'],
      ['Rice 5 kg', 'Kg', '3.500', 2, '350.00', '63.00', '413.00'],
    ]],
    // Only the filtered product's items count, unlike the bill reports.
    ['', 'Item-wise sales', { ...MARCH_APRIL, product: 'p-oil' }, [['Oil', 'Litre', '1.000', 1, '40.00', '2.00', '42.00']]],
    // An item without product and with a unit code that has no label.
    ['', 'Item-wise sales', { from: '2026-04-02', to: '2026-04-02' }, [['Loose sugar', '', '0.750', 1, '30.00', '1.50', '31.50']]],
  ])('sort "%s" gives %s', async (sort, title, filters, rows) => {
    const report = await buildReport(shop, 'items', { ...filters, sort });
    expect(report.title).toBe(title);
    expect(pick(report, keys)).toEqual(rows);
    expect(Object.keys(report.totals)).toEqual(['quantity', 'taxable', 'tax', 'total']);
  });

  it('keeps an unnamed item apart from a product whose uuid is the same text', async () => {
    const odd = {
      uuid: 'b9', invoice_number: 'INV-b9', sold_at: '2026-06-01T05:00:00Z', sale_date: '2026-06-01', status: 'completed',
      items: [
        { product_uuid: 'p-oil', product_name: 'Oil', unit: 'l', stock_quantity: '1.000', total_amount: '10.00' },
        { product_uuid: null, product_name: 'p-oil', unit: 'pcs', stock_quantity: '1.000', total_amount: '5.00' },
      ],
    };
    const other = await openShop({ withSales: [odd] });
    const report = await buildReport(other, 'items', { from: '2026-06-01', to: '2026-06-01' });
    expect(pick(report, ['name', 'quantity', 'total'])).toEqual([['Oil', '1.000', '10.00'], ['p-oil', '1.000', '5.00']]);
  });
});

describe('customer-wise sales and the GST summary', () => {
  it('puts walk-ins in one row without phone and falls back to the last bill for a blank customer', async () => {
    const report = await buildReport(shop, 'customers', MARCH_APRIL);
    expect(pick(report, ['name', 'phone', 'bills', 'total', 'due', 'last_date'])).toEqual([
      ['Asha', '9000000001', 1, '278.00', '0.00', '2026-03-01'],
      ['Walk-in customers', null, 2, '208.50', '177.00', '2026-04-02'],
      ['Ravi', '9000000002', 1, '80.00', '30.00', '2026-03-15'],
    ]);
    expect(report.totals).toEqual({ bills: 4, total: '566.50', due: '207.00' });
  });

  it.each([
    [MARCH_APRIL, [
      ['5%', '70.00', '0.75', '0.75', '2.00', '3.50', '73.50'],
      ['18%', '350.00', '31.50', '31.50', '0.00', '63.00', '413.00'],
    ]],
    [{ from: '2025-12-31', to: '2025-12-31' }, [
      ['0%', '10.00', '0.00', '0.00', '0.00', '0.00', '10.00'],
      ['2.5%', '15.00', '0.19', '0.19', '0.00', '0.38', '15.38'],
    ]],
  ])('sums GST bills by rate, lowest rate first, over %o', async (filters, rows) => {
    const report = await buildReport(shop, 'gst', filters);
    expect(pick(report, ['rate', 'taxable', 'cgst', 'sgst', 'igst', 'tax', 'total'])).toEqual(rows);
  });

  it('keeps its columns and zero totals when nothing was sold', async () => {
    const report = await buildReport(shop, 'gst', { from: '2026-05-01', to: '2026-05-31' });
    expect(report.rows).toEqual([]);
    expect(report.columns.map((c) => c.key)).toEqual(['rate', 'taxable', 'cgst', 'sgst', 'igst', 'tax', 'total']);
    expect(report.totals.total).toBe('0.00');
  });
});

describe('product reports', () => {
  const keys = ['name', 'code', 'unit', 'stock', 'min_stock', 'value'];
  it.each([
    ['stock', 'Current stock', [
      ['biscuit', null, 'Piece', '4.000', '10.000', '0.00'],
      ['Oil', null, 'Litre', '1.005', null, '1.01'],
      ['Rice 5 kg', 'R5', 'Kg', '2.500', '5.000', '27.48'],
      ['Soap', null, 'Piece', '', null, '0.00'],
      ['Tea', null, 'Piece', '-3.000', null, '0.00'],
    ], '28.49'],
    ['low_stock', 'Low stock', [
      ['biscuit', null, 'Piece', '4.000', '10.000', '0.00'],
      ['Rice 5 kg', 'R5', 'Kg', '2.500', '5.000', '27.48'],
      ['Tea', null, 'Piece', '-3.000', null, '0.00'],
    ], '27.48'],
  ])('%s lists the products with their value at cost', async (type, title, rows, value) => {
    const report = await buildReport(shop, type, { from: '2026-03-01', to: '2026-03-01' });
    expect([report.type, report.title, report.dated, report.from]).toEqual([type, title, false, '2026-03-01']);
    expect(pick(report, keys)).toEqual(rows);
    expect(report.totals).toEqual({ value });
  });

  it.each([
    ['2.5', '10.99', '27.48'],
    ['1.005', '1.00', '1.01'],
    ['0.001', '0.01', '0.00'],
    ['0.001', '4.99', '0.00'],
    ['0.001', '5.00', '0.01'],
    ['123456789.999', '99999.99', '12345677765332.10'],
  ])('values stock %s at cost %s as %s', async (stock, cost, value) => {
    const one = [{ ...products[0], stock, purchase_price: cost }];
    const report = await buildReport(await openShop({ withProducts: one }), 'stock', {});
    expect(report.rows[0].value).toBe(value);
  });
});

describe('movement reports', () => {
  const MARCH = { from: '2026-03-01', to: '2026-03-31' };
  it.each([
    ['stock_in', MARCH, [['m1', 'Opening stock', ''], ['m3', 'Stock in', 'Mills, Second lot']]],
    ['stock_out', MARCH, [['m2', 'Sale', '']]],
    ['movements', MARCH, [['m1', 'Opening stock', ''], ['m2', 'Sale', ''], ['m3', 'Stock in', 'Mills, Second lot'], ['m4', 'Adjustment', 'Spilt'], ['m5', 'Bill cancelled', '']]],
    ['movements', { ...MARCH, product: 'p-oil' }, [['m4', 'Adjustment', 'Spilt']]],
    ['movements', { from: '2026-03-02', to: '2026-03-04' }, [['m3', 'Stock in', 'Mills, Second lot'], ['m4', 'Adjustment', 'Spilt']]],
  ])('%s over %o keeps its types in time order', async (type, filters, rows) => {
    const report = await buildReport(shop, type, filters);
    const byDate = { m1: '2026-03-01', m2: '2026-03-01', m3: '2026-03-03', m4: '2026-03-04', m5: '2026-03-05' };
    expect(pick(report, ['date', 'kind', 'note'])).toEqual(rows.map(([m, kind, note]) => [byDate[m], kind, note]));
    expect(report.totals).toEqual({});
  });

  it('writes quantity, balance and price as stored', async () => {
    const report = await buildReport(shop, 'stock_in', { from: '2026-03-03', to: '2026-03-03' });
    expect(pick(report, ['name', 'quantity', 'balance', 'price'])).toEqual([['Rice 5 kg', '10.000', '12.000', '10.99']]);
  });
});

describe('the catalogue and assembling', () => {
  it('lists every type once, undated ones without filters', () => {
    expect(reportTypes.map((t) => t.type)).toEqual(['sales', 'daily', 'monthly', 'yearly', 'items', 'customers', 'gst', 'stock', 'low_stock', 'stock_in', 'stock_out', 'movements']);
    expect(reportTypes.filter((t) => t.filters.length === 0).map((t) => t.type)).toEqual(['stock', 'low_stock']);
  });

  it('totals int columns as numbers (missing as 0), qty at 3 and money at 2 decimals', () => {
    const report = assembleReport('x', { from: 'a', to: 'b' }, 'T', [['n', 'N', 'int'], ['q', 'Q', 'qty'], ['m', 'M', 'money']],
      [{ n: 2, q: '1.0005', m: '0.005' }, { q: '2', m: '1.10' }, { n: 3, q: null, m: '' }], ['n', 'q', 'm']);
    expect(report.totals).toEqual({ n: 5, q: '3.001', m: '1.11' });
    expect(report.columns[1]).toEqual({ key: 'q', label: 'Q', type: 'qty' });
  });
});
