import { describe, expect, test } from 'vitest';
import { Shop } from '../../core/shop.js';
import { customerForm, customerLine, customerToSave, matchingCustomers } from './customers.js';
import {
  correctionDifference, filterMovements, historyRange, keepFreeRow, latestLoader, markRows, movementDetails, newestFirst,
  rowMaker, scanIntoRows, stockInForm,
} from './stock.js';

const rowsOf = (pairs) => {
  const make = rowMaker();
  return pairs.map(([product, quantity]) => make(product, quantity));
};
const shape = (rows) => rows.map((r) => [r.product, r.quantity]);

describe('stock-in rows', () => {
  test.each([
    ['no row', [], [['', '']]],
    ['a free last row', [['a', '1'], ['', '']], [['a', '1'], ['', '']]],
    ['a last row with a product only', [['a', '']], [['a', '']]],
    ['a last row with a quantity only', [['', '2']], [['', '2']]],
    ['a last row with both', [['a', '2']], [['a', '2'], ['', '']]],
    ['a quantity of spaces is no quantity', [['a', '  ']], [['a', '  ']]],
  ])('there is a free row to fill: %s', (_, before, after) => {
    const make = rowMaker(100);
    expect(shape(keepFreeRow(rowsOf(before), make))).toEqual(after);
  });

  test('keys never repeat, so the boxes keep unique ids', () => {
    const make = rowMaker();
    const keys = new Set(Array.from({ length: 5 }, () => make().key));
    expect(keys.size).toBe(5);
  });

  test('marking: no product, then no quantity; a good row is cleared; true when any is marked', () => {
    const rows = rowsOf([['', '3'], ['a', ' '], ['b', '1']]);
    rows[2].error = 'old';
    expect(markRows(rows)).toBe(true);
    expect(rows.map((r) => r.error)).toEqual(['Choose a product from the list.', 'Enter a quantity.', '']);
    rows[0].product = 'c';
    rows[1].quantity = '2';
    expect(markRows(rows)).toBe(false);
    expect(rows.map((r) => r.error)).toEqual(['', '', '']);
  });

  test('a row is sent trimmed, with the shared supplier, note and date', () => {
    const [row] = rowsOf([['a', ' 2.5 ']]);
    row.price = ' 40 ';
    expect(stockInForm(row, { date: '2026-03-01', supplier: 'Ravi', note: '' })).toEqual({
      product_uuid: 'a', type: 'stock_in', quantity: '2.5', purchase_price: '40', supplier: 'Ravi', notes: '', moved_on: '2026-03-01',
    });
  });
});

describe('a scan in the stock-in rows', () => {
  test.each([
    ['the first free row takes it with 1', [['b', '4'], ['', ''], ['', '']], true, [['b', '4'], ['a', '1'], ['', '']]],
    ['its row counts one more', [['a', '2'], ['', '']], true, [['a', '3'], ['', '']]],
    ['an empty quantity counts as 0', [['a', ''], ['', '']], true, [['a', '1'], ['', '']]],
    ['at 3 decimals, without trailing zeros', [['a', '1.2345']], true, [['a', '2.235']]],
    ['a negative quantity goes up', [['a', '-0.5']], true, [['a', '0.5']]],
    ['every row used: nothing changes', [['b', '1'], ['c', '']], false, [['b', '1'], ['c', '']]],
    ['a quantity that is no number stays as typed', [['a', '2 kg'], ['', '']], false, [['a', '2 kg'], ['', '']]],
  ])('%s', (_, before, changed, after) => {
    const rows = rowsOf(before);
    expect(scanIntoRows(rows, 'a')).toBe(changed);
    expect(shape(rows)).toEqual(after);
  });
});

describe('the count correction', () => {
  test.each([
    ['more than the stock', '5.000', '7', '2.000'],
    ['less, at 3 decimals', '5.000', '4.25', '-0.750'],
    ['a count finer than 3 decimals is rounded first', '5.000', '4.9995', '0.000'],
    ['below zero', '2', '-1', '-3.000'],
    ['the same, typed with spaces', '5.000', ' 5 ', '0.000'],
    ['a product never counted', null, '3', '3.000'],
    ['a count that is no number', '5', '5kg', null],
    ['no count', '5', '', null],
  ])('%s', (_, stock, counted, difference) => {
    expect(correctionDifference({ stock }, counted)).toBe(difference);
  });

  test('no product, no difference', () => {
    expect(correctionDifference(undefined, '3')).toBeNull();
  });
});

describe('the history', () => {
  const moves = [
    { uuid: '1', occurred_at: '2026-03-01T10:00:00Z', type: 'sale', product_uuid: 'a', supplier: null, notes: 'x' },
    { uuid: '2', occurred_at: '2026-03-02T09:00:00Z', type: 'stock_in', product_uuid: 'b', supplier: 'Ravi', notes: 'late' },
    { uuid: '3', occurred_at: '2026-02-28T23:00:00Z', type: 'stock_in', product_uuid: 'a', supplier: '', notes: null },
  ];

  test('newest first, filtered by type and product without losing the order', () => {
    const sorted = newestFirst(moves);
    expect(sorted.map((m) => m.uuid)).toEqual(['2', '1', '3']);
    expect(filterMovements(sorted, 'stock_in', '').map((m) => m.uuid)).toEqual(['2', '3']);
    expect(filterMovements(sorted, '', 'a').map((m) => m.uuid)).toEqual(['1', '3']);
    expect(filterMovements(sorted, 'stock_in', 'a').map((m) => m.uuid)).toEqual(['3']);
    expect(moves.map(movementDetails)).toEqual(['x', 'Ravi, late', '']);
  });

  // Movements of one second: [uuid, seq] in the order they were made, each
  // case listed here shuffled.
  const SECOND = '2026-03-01T12:00:00Z';
  test.each([
    ['made here: by their sequence, not their keys', [['f', '0174000000000001-aa11'], ['a', '0174000000000002-bb22'], ['c', '0174000000000010-cc33']]],
    ['a bill\'s lines after the count made before it, by their place in the bill', [
      ['z', '0174000000000001-aa11'],
      ['bill:2', '0174000000000005-dd44/000002'],
      ['bill:10', '0174000000000005-dd44/000010'],
      ['y', '0174000000000006-ee55'],
    ]],
    ['downloaded ones in the page\'s order, before what was made here after the page was asked for', [
      ['srv-b', '0174000000000003-ff66/000000'],
      ['srv-a', '0174000000000003-ff66/000001'],
      ['here', '0174000000000004-aa11'],
    ]],
    ['stored before movements had a sequence: first, and by key with numbers in order', [
      ['bill:2', undefined], ['bill:10', undefined], ['new', '0174000000000001-aa11'],
    ]],
  ])('one second: %s', (_, made) => {
    const list = made.map(([uuid, seq]) => ({ uuid, seq, occurred_at: SECOND }));
    const shuffled = [...list.slice(1), list[0]].reverse();
    expect(newestFirst([...shuffled, ...moves]).map((m) => m.uuid)).toEqual(['2', ...made.map(([u]) => u).reverse(), '1', '3']);
  });

  test('empty dates read every day up to the other one', () => {
    expect(historyRange('', '2026-03-01')).toEqual(['0000', '2026-03-01']);
    expect(historyRange('2026-01-01', '')).toEqual(['2026-01-01', '9999']);
  });

  test('a slow load that ends after a newer one is dropped', async () => {
    const shown = [];
    const finish = {};
    const load = latestLoader(
      (name) => new Promise((resolve) => { finish[name] = () => resolve(name); }),
      (result) => shown.push(result),
    );
    const slow = load('slow');
    const fresh = load('fresh');
    finish.fresh();
    await fresh;
    finish.slow();
    await slow;
    expect(shown).toEqual(['fresh']);
    const last = load('last');
    finish.last();
    await last;
    expect(shown).toEqual(['fresh', 'last']);
  });
});

describe('the customer list and form', () => {
  test('the form starts empty and takes only the values a customer has', () => {
    expect(customerForm(null)).toEqual({ uuid: '', name: '', phone: '', email: '', address: '', gstin: '' });
    const form = customerForm({ uuid: 'u1', name: null, phone: '98765', email: '', address: 'MG Road', gstin: undefined, version: 3 });
    expect(form).toEqual({ uuid: 'u1', name: '', phone: '98765', email: '', address: 'MG Road', gstin: '' });
    expect(customerToSave(customerForm(null))).not.toHaveProperty('uuid');
    expect(customerToSave(form).uuid).toBe('u1');
  });

  test.each([
    [{ phone: '98765', address: 'MG Road' }, '98765, MG Road'],
    [{ phone: null, address: 'MG Road' }, 'MG Road'],
    [{ phone: '', address: null }, ''],
  ])('second line of %o', (customer, line) => {
    expect(customerLine(customer)).toBe(line);
  });

  test('a search ranks by phone digits or name; blank text lists everyone', () => {
    const shop = new Shop(null, 'web');
    const people = [
      { uuid: 'c1', name: 'Zoya', phone: '9876500001' },
      { uuid: 'c2', name: null, phone: '9123400002' },
      { uuid: 'c3', name: 'Arun', phone: null },
    ];
    shop.rebuild([], people);
    expect(matchingCustomers(shop, '  ').map((c) => c.uuid)).toEqual(shop.customers.map((c) => c.uuid));
    expect(matchingCustomers(shop, '98765').map((c) => c.uuid)).toEqual(['c1']);
    expect(matchingCustomers(shop, 'arun').map((c) => c.uuid)).toEqual(['c3']);
  });
});
