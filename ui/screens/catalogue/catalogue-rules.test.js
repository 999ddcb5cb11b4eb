import { describe, expect, test } from 'vitest';
import { Shop } from '../../core/shop.js';
import { hasProblems, importPaths, tableLine } from './imports.js';
import {
  categoriesOf, formValues, isLow, matchingProducts, moveActive, pictureRequest, productForText, saveArguments,
} from './products.js';

let n = 0;
const product = (fields) => ({
  uuid: `p-${(n += 1)}`, name: 'Thing', code: null, barcode: null, category: null, unit: 'pcs', stock: '0.000',
  track_stock: false, min_stock: null, selling_price: null, purchase_price: null, gst_rate: null, hsn_code: null, ...fields,
});

function shopWith(products) {
  const shop = new Shop(null, 'web');
  shop.rebuild(products, []);
  return shop;
}

describe('the product list', () => {
  test.each([
    ['not counted', { track_stock: false, stock: '0' }, false],
    ['counted, at its alert level', { track_stock: true, stock: '5.000', min_stock: '5' }, true],
    ['counted, just above it', { track_stock: true, stock: '5.001', min_stock: '5.000' }, false],
    ['counted, no alert level, some stock', { track_stock: true, stock: '0.001', min_stock: null }, false],
    ['counted, no alert level, none left', { track_stock: true, stock: '0.000', min_stock: null }, true],
    ['counted, below zero', { track_stock: true, stock: '-2', min_stock: null }, true],
  ])('low: %s', (_, fields, low) => {
    expect(isLow(product(fields))).toBe(low);
  });

  test('categories: distinct, non-empty, in plain character-code order', () => {
    const list = ['b', 'B', 'a', '', null, 'a', 'Z', 'Ä'].map((category) => product({ category }));
    expect(categoriesOf(list)).toEqual(['B', 'Z', 'a', 'b', 'Ä']);
  });

  test('a search ranks first, then the category and stock filters keep what matches', () => {
    const shop = shopWith([
      product({ name: 'Rice sack', category: 'Grain', track_stock: true, stock: '1', min_stock: '2' }),
      product({ name: 'Brown rice', category: 'Grain', track_stock: true, stock: '9', min_stock: '2' }),
      product({ name: 'Rice flour', category: 'Flour', track_stock: true, stock: '0' }),
      product({ name: 'Apple', category: 'Fruit', code: 'RICE' }),
    ]);
    const names = (filters) => matchingProducts(shop, filters).map((p) => p.name);
    expect(names({ search: 'rice' })).toEqual(['Apple', 'Rice flour', 'Rice sack', 'Brown rice']);
    expect(names({ search: 'rice', category: 'Grain' })).toEqual(['Rice sack', 'Brown rice']);
    expect(names({ search: 'rice', stock: 'low' })).toEqual(['Rice flour', 'Rice sack']);
    expect(names({ search: '  ', category: 'grain' })).toEqual([]);
    expect(names({})).toEqual(['Apple', 'Brown rice', 'Rice flour', 'Rice sack']);
  });
});

describe('the product form', () => {
  test('opens with stored values, numbers without trailing zeros and null as empty', () => {
    const stored = product({
      name: 'Dal', selling_price: '120.50', purchase_price: '100.00', min_stock: '2.500', gst_rate: '5.00', unit: 'kg', code: null, hsn_code: '0713',
    });
    expect(formValues(stored, 'ignored', 'pcs')).toEqual({
      name: 'Dal', selling_price: '120.5', unit: 'kg', opening_stock: '', min_stock: '2.5', barcode: '', code: '',
      category: '', purchase_price: '100', gst_rate: '5', hsn_code: '0713',
    });
    expect(formValues(null, '890123', 'box')).toMatchObject({ name: '', unit: 'box', barcode: '890123', selling_price: '' });
  });

  test('a save sends the uuid when editing, and the opening quantity only for a new product', () => {
    const values = formValues(null, '', 'pcs');
    values.opening_stock = '7';
    const [form, opening] = saveArguments(values, null);
    expect(form).not.toHaveProperty('opening_stock');
    expect(form).not.toHaveProperty('uuid');
    expect(opening).toBe('7');
    const stored = product({ uuid: 'u-1' });
    expect(saveArguments({ ...values, opening_stock: '7' }, stored)).toEqual([{ ...form, uuid: 'u-1' }, '']);
  });

  test.each([
    [{ file: {}, removed: false, storedUrl: null }, 'upload'],
    [{ file: {}, removed: true, storedUrl: 'http://x/p.png' }, 'upload'],
    [{ file: null, removed: true, storedUrl: 'http://x/p.png' }, 'delete'],
    [{ file: null, removed: true, storedUrl: null }, null],
    [{ file: null, removed: false, storedUrl: 'http://x/p.png' }, null],
  ])('picture request for %o: %s', (state, request) => {
    expect(pictureRequest(state)).toBe(request);
  });
});

describe('the picker', () => {
  test.each([
    [0, 3, 1, 1], [2, 3, 1, 0], [0, 3, -1, 2], [1, 3, -1, 0], [0, 1, 1, 0], [0, 0, 1, 0],
  ])('from row %i of %i, a step of %i goes to %i', (active, count, step, next) => {
    expect(moveActive(active, count, step)).toBe(next);
  });

  test('leaving picks by exact name first, then by code or barcode, else nothing', () => {
    const oil = product({ name: 'Mustard  Oil', code: 'ABC' });
    const abc = product({ name: 'abc' });
    const soap = product({ name: 'Soap', barcode: '8901' });
    const shop = shopWith([oil, abc, soap]);
    expect(productForText(shop, ' mustard oil ')).toBe(oil);
    expect(productForText(shop, 'ABC')).toBe(abc);
    expect(productForText(shop, '8901')).toBe(soap);
    expect(productForText(shop, 'Mustard')).toBeUndefined();
    expect(productForText(shop, '  ')).toBeUndefined();
  });
});

describe('the import preview', () => {
  const preview = {
    columns: ['Name', 'Stock'],
    rows: [
      { row: 2, errors: [], data: ['Tea', '4'] },
      { row: 5, errors: ['Enter the product name.', 'Enter a number for Stock.'], data: [null, 'x'] },
      { row: 6, data: ['Salt'] },
    ],
  };

  test('table lines: the problem column only when a row has problems, cells by position', () => {
    expect(hasProblems(preview)).toBe(true);
    expect(preview.rows.map((r) => tableLine(r, preview.columns, true))).toEqual([
      ['2', '', 'Tea', '4'],
      ['5', 'Enter the product name. Enter a number for Stock.', '', 'x'],
      ['6', '', 'Salt', ''],
    ]);
    const clean = { ...preview, rows: [preview.rows[0], preview.rows[2]] };
    expect(hasProblems(clean)).toBe(false);
    expect(tableLine(clean.rows[0], clean.columns, false)).toEqual(['2', 'Tea', '4']);
  });

  test('the import id is encoded in its paths', () => {
    expect(importPaths('stock', 'a/b?c')).toEqual({
      template: 'imports/stock/template', upload: 'imports/stock', commit: 'imports/a%2Fb%3Fc/commit', failures: 'imports/a%2Fb%3Fc/failures',
    });
  });
});
