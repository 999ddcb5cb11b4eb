import { describe, expect, test } from 'vitest';
import { draftTotals, newDraft, newLine } from '../../core/sale.js';
import {
  addScanned,
  addUnknownCode,
  applyProduct,
  changeUnit,
  commitQuantity,
  firstFreeRow,
  hasContent,
  isOverStock,
  panelParts,
  productForEnter,
  productForName,
  restoredDraft,
  typeName,
  undoTyping,
} from './rows.js';

const settings = { default_unit: 'pcs', default_gst_rate: '5', gst_enabled: true };

const rice = { uuid: 'p-rice', name: 'Basmati Rice', unit: 'kg', selling_price: '120.00', gst_rate: '5.00', hsn_code: '1006', barcode: '8901234567005', stock: '2.000', track_stock: true };
const soap = { uuid: 'p-soap', name: 'Soap', unit: 'pcs', selling_price: null, gst_rate: null, hsn_code: null, barcode: null, stock: '0.000', track_stock: false };
// A product named after another product's barcode.
const trap = { uuid: 'p-trap', name: '8901234567005', unit: 'pcs', selling_price: '1.00', gst_rate: '0', hsn_code: null, barcode: null, stock: '0', track_stock: false };

const products = [rice, soap, trap];
const shop = {
  findCode: (t) => products.find((p) => p.barcode && p.barcode.toLowerCase() === String(t).trim().toLowerCase()),
  // The shop's name key collapses inner spaces.
  findProduct: (_, name) => products.find((p) => p.name.toLowerCase() === String(name).trim().replace(/\s+/g, ' ').toLowerCase()),
};

const line = (fields = {}) => ({ ...newLine(settings), ...fields });
const draftOf = (...lines) => ({ ...newDraft(settings), lines });

describe('linking a product to a row', () => {
  test('fills name, unit, rate, GST and codes; a product without a price or GST keeps the rate and takes the default GST', () => {
    const row = line({ name: 'bas', rate: '99', quantity: '3' });
    applyProduct(row, rice, settings);
    expect(row).toMatchObject({ product_uuid: 'p-rice', name: 'Basmati Rice', unit: 'kg', rate: '120', gst_rate: '5', hsn_code: '1006', barcode: '8901234567005', quantity: '3' });
    applyProduct(row, soap, settings, '1');
    expect(row).toMatchObject({ product_uuid: 'p-soap', unit: 'pcs', rate: '120', gst_rate: '5', hsn_code: null, barcode: null, quantity: '1' });
    applyProduct(row, soap, {});
    expect(row.gst_rate).toBe('');
  });

  test.each([
    ['an exact barcode beats the highlighted suggestion', '8901234567005', soap, 'p-rice'],
    ['the highlight beats an exact name', 'soap', rice, 'p-rice'],
    ['an exact name when nothing is highlighted', 'SOAP', null, 'p-soap'],
    ['nothing found', 'tea', null, undefined],
  ])('Enter on a name: %s', (_, name, highlighted, uuid) => {
    expect(productForEnter(line({ name }), shop, highlighted)?.uuid).toBe(uuid);
  });

  test('Enter on a linked row links nothing new', () => {
    expect(productForEnter(line({ name: 'Soap', product_uuid: 'p-rice' }), shop, soap)).toBeNull();
  });

  test.each([
    ['letter case and outer spaces differ', '  basmati RICE ', 'p-rice'],
    ['a double space inside', 'Basmati  Rice', undefined],
    ['blank', '   ', undefined],
  ])('leaving the name cell: %s', (_, name, uuid) => {
    expect(productForName(line({ name }), shop.findProduct)?.uuid).toBe(uuid);
  });
});

describe('quantities, units and stock', () => {
  test.each([
    ['500 g', 'kg', '0.5'],
    ['1.5kg', 'g', '1500'],
    ['2 cups', 'pcs', '2'],
    ['500 g', 'pcs', '500'],
    ['abc', 'pcs', 'abc'],
    [' 7 ', 'pcs', '7'],
    ['', 'kg', ''],
  ])('typed %j in a %s row is %j', (typed, unit, quantity) => {
    const row = line({ quantity: typed, unit });
    commitQuantity(row);
    expect(row.quantity).toBe(quantity);
  });

  test.each([
    ['kg to g converts the rate, never the quantity', { unit: 'kg', rate: '100', quantity: '2' }, 'g', { unit: 'g', rate: '0.1', quantity: '2' }],
    ['ml to l', { unit: 'ml', rate: '0.05' }, 'l', { unit: 'l', rate: '50' }],
    ['pcs to box keeps the rate', { unit: 'pcs', rate: '10' }, 'box', { unit: 'box', rate: '10' }],
    ['a rate that is no number stays, the unit still changes', { unit: 'kg', rate: 'abc' }, 'g', { unit: 'g', rate: 'abc' }],
    ['an empty rate', { unit: 'kg', rate: '' }, 'g', { unit: 'g', rate: '' }],
  ])('unit change: %s', (_, fields, unit, expected) => {
    const row = line(fields);
    changeUnit(row, unit);
    expect(row).toMatchObject(expected);
  });

  test.each([
    ['more than the stock', '2.5', 'kg', {}, true],
    ['exactly the stock', '2', 'kg', {}, false],
    ['in grams, converted to the product unit', '2001', 'g', {}, true],
    ['a leading point is a number', '.5', 'kg', { stock: '0.4' }, true],
    ['a trailing point is not', '5.', 'kg', {}, false],
    ['text', '3 kg', 'kg', {}, false],
    ['negative stock allowed', '9', 'kg', { allow: true }, false],
    ['stock not tracked', '9', 'kg', { track_stock: false }, false],
  ])('over stock: %s', (_, quantity, unit, { allow, ...product }, over) => {
    const row = line({ product_uuid: 'p-rice', quantity, unit });
    expect(isOverStock(row, { ...rice, ...product }, { allow_negative_stock: allow === true })).toBe(over);
  });
});

describe('scans and free rows', () => {
  test.each([
    ['no empty row: the last', [line({ name: 'a' }), line({ name: 'b' })], 1],
    ['the first empty one', [line({ name: 'a' }), line(), line({ name: 'c' }), line()], 1],
    ['a row with only a rate is not empty', [line({ rate: '5' }), line()], 1],
  ])('first free row: %s', (_, lines, at) => {
    expect(firstFreeRow(lines)).toBe(at);
  });

  test.each([
    ['the product already on a row in its own unit grows by one', [{ product_uuid: 'p-rice', unit: 'kg', quantity: '1.5' }, {}], [['p-rice', '2.5'], [null, '']]],
    ['a quantity that is no plain number counts as 0', [{ product_uuid: 'p-rice', unit: 'kg', quantity: 'abc' }, {}], [['p-rice', '1'], [null, '']]],
    ['the same product in grams gets a row of its own', [{ product_uuid: 'p-rice', unit: 'g', quantity: '500' }, {}], [['p-rice', '500'], ['p-rice', '1'], [null, '']]],
    ['else the first free row, and an empty row after it', [{}], [['p-rice', '1'], [null, '']]],
  ])('a found scan: %s', (_, lines, expected) => {
    const draft = draftOf(...lines.map(line));
    addScanned(draft, rice, settings);
    expect(draft.lines.map((l) => [l.product_uuid, l.quantity])).toEqual(expected);
  });

  test('scanning twice gives one row of 2 and one empty row', () => {
    const draft = draftOf(line());
    addScanned(draft, rice, settings);
    addScanned(draft, rice, settings);
    expect(draft.lines.map((l) => [l.name, l.quantity])).toEqual([['Basmati Rice', '2'], ['', '']]);
  });

  test('an unknown code waits on the first free row', () => {
    const draft = draftOf(line({ name: 'a' }), line());
    expect(addUnknownCode(draft, '4006381333931')).toBe(1);
    expect(draft.lines[1].barcode).toBe('4006381333931');
  });
});

describe('typing a name, and a scanner taking its keystrokes back', () => {
  test('typing unlinks the row and drops the barcode that came with the product; an unknown scan keeps its own', () => {
    const linked = line();
    applyProduct(linked, rice, settings, '1');
    const draft = draftOf(linked, line({ barcode: '4006381333931' }));
    typeName(draft, linked, 'Basmati Ric', settings, []);
    expect(linked).toMatchObject({ product_uuid: null, barcode: null });
    typeName(draft, draft.lines[1], 'Green tea', settings, []);
    expect(draft.lines[1].barcode).toBe('4006381333931');
  });

  test('typing into the last row appends one empty row, not one per key', () => {
    const draft = draftOf(line());
    const history = [];
    for (const value of ['t', 'te', 'tea']) typeName(draft, draft.lines[0], value, settings, history);
    expect(draft.lines.map((l) => l.name)).toEqual(['tea', '']);
  });

  test.each([
    ['in a linked row: linked again, rate and unit as they were', true],
    ['in the empty last row: no row left behind', false],
  ])('a scan restore %s', (_, linked) => {
    const row = line();
    const draft = draftOf(row);
    if (linked) {
      applyProduct(row, rice, settings, '500');
      row.unit = 'g';
      row.rate = '0.15';
      draft.lines.push(line());
    }
    const before = { ...row };
    const history = [];
    const rowsBefore = draft.lines.length;
    let value = row.name;
    for (const ch of '8901234567005') typeName(draft, row, (value += ch), settings, history);
    undoTyping(draft, row, before.name, history, settings);
    expect(row).toEqual(before);
    expect(draft.lines).toHaveLength(rowsBefore);
  });

  test('a restore after hand typing keeps what the hand typed', () => {
    const row = line();
    const draft = draftOf(row);
    const history = [];
    typeName(draft, row, 'T', settings, history);
    typeName(draft, row, 'Te', settings, history);
    let value = 'Te';
    for (const ch of '1234') typeName(draft, row, (value += ch), settings, history);
    undoTyping(draft, row, 'Te', history, settings);
    expect(draft.lines.map((l) => l.name)).toEqual(['Te', '']);
  });
});

describe('the stored draft', () => {
  const stored = JSON.stringify({ ...newDraft(settings), phone: '98', notes: 'n', lines: [line({ key: 1, name: 'Soap', quantity: '2' })] });

  test.each([
    ['not JSON', '{lines:', null],
    ['no list of rows', '{"phone":"9"}', null],
    ['rows that are not a list', '{"lines":{}}', null],
    ['nothing stored', null, null],
  ])('ignored: %s', (_, text, result) => {
    expect(restoredDraft(draftOf(line()), text, settings)).toBe(result);
  });

  test('laid over a new draft with new row keys and an empty row at the end; never over a draft with content', () => {
    const draft = restoredDraft(draftOf(line()), stored, settings);
    expect(draft).toMatchObject({ phone: '98', notes: 'n', payment_method: 'cash' });
    expect(draft.lines.map((l) => l.name)).toEqual(['Soap', '']);
    expect(draft.lines[0].key).not.toBe(1);
    expect(new Set(draft.lines.map((l) => l.key)).size).toBe(2);
    expect(restoredDraft(draftOf(line({ name: 'x' })), stored, settings)).toBeNull();
    expect(restoredDraft({ ...draftOf(line()), phone: '1' }, stored, settings)).toBeNull();
  });

  test('what a cut-short finish was recording stays out of the restored draft', () => {
    const marked = JSON.stringify({ ...JSON.parse(stored), recording: { sale: 's-1' } });
    const draft = restoredDraft(draftOf(line()), marked, settings);
    expect(draft.lines.map((l) => l.name)).toEqual(['Soap', '']);
    expect(Object.keys(draft).sort()).toEqual(Object.keys(newDraft(settings)).sort());
  });

  test.each([
    ['a note', { notes: 'call back' }, false],
    ['a discount', { discount_value: '10' }, false],
    ['a paid amount', { paid: '50' }, false],
    ['a phone', { phone: '98765' }, true],
    ['a name', { name: 'Asha' }, true],
  ])('a draft with only %s has content: %s', (_, fields, content) => {
    expect(hasContent({ ...draftOf(line()), ...fields })).toBe(content);
  });
});

describe('the totals panel', () => {
  const rows = [line({ name: 'a', quantity: '1', rate: '99.60', gst_rate: '0' })];
  test.each([
    ['GST off in the settings', {}, {}, { gst: false, gstSwitch: false, subtotalLabel: 'Subtotal' }],
    ['GST on but off for this bill', { gst_enabled: true, tax_inclusive: true }, { gst_enabled: false }, { gst: false, gstSwitch: true, subtotalLabel: 'Subtotal' }],
    ['GST on, prices with GST', { gst_enabled: true, tax_inclusive: true }, { gst_enabled: true }, { gst: true, subtotalLabel: 'Subtotal (incl. GST)' }],
    ['a fixed discount shows no amount row', {}, { discount_type: 'fixed', discount_value: '5' }, { discountAmount: false }],
    ['a percent discount above 0 does', {}, { discount_type: 'percent', discount_value: '5' }, { discountAmount: true }],
    ['a percent of 0 does not', {}, { discount_type: 'percent', discount_value: '0' }, { discountAmount: false }],
    ['round off when it is not zero', { round_off: true }, {}, { roundOff: true, due: false }],
    ['no round off on a whole total', { round_off: true }, { lines: [line({ name: 'a', quantity: '1', rate: '100' })] }, { roundOff: false }],
    ['balance due when paid is short', {}, { paid: '50' }, { due: true }],
  ])('%s', (_, shopSettings, fields, expected) => {
    const draft = { ...draftOf(...rows), ...fields };
    expect(panelParts(draft, shopSettings, draftTotals(draft, shopSettings))).toMatchObject(expected);
  });
});
