import { describe, expect, it } from 'vitest';
import { makeFormat } from './format.js';
import {
  DraftError,
  buildSale,
  draftTotals,
  isDecimalText,
  isEmptyLine,
  isValidPhone,
  nameKey,
  newDraft,
  newLine,
  phoneKey,
  rekeyLines,
} from './sale.js';

const baseSettings = {
  gst_enabled: true,
  tax_mode: 'intra',
  tax_inclusive: false,
  default_unit: 'pcs',
  default_discount_type: 'fixed',
  default_discount: null,
  default_gst_rate: '18',
  customer_requirement: 'optional',
  allow_negative_stock: false,
  round_off: false,
};

const row = (name, quantity, rate, extra = {}) => ({ ...newLine(baseSettings), name, quantity, rate, ...extra });

function shopContext({ settings = {}, products = [], customers = [], now } = {}) {
  let n = 0;
  const allSettings = { ...baseSettings, ...settings };
  return {
    settings: allSettings,
    format: makeFormat({ currency: 'INR', timezone: 'Asia/Kolkata' }, allSettings),
    findProduct: (uuid, name) => products.find((p) => p.uuid === uuid) ?? products.find((p) => nameKey(p.name) === nameKey(name)),
    findCustomer: (phone) => customers.find((c) => phoneKey(c.phone) === phoneKey(phone)),
    uuid: () => `uuid-${++n}`,
    now: now ?? new Date('2025-03-05T18:30:00Z'),
  };
}

const draftOf = (lines, extra = {}) => ({ ...newDraft(baseSettings), lines, ...extra });

function refusal(draft, context = shopContext()) {
  try {
    buildSale(draft, context);
  } catch (e) {
    expect(e).toBeInstanceOf(DraftError);
    return { message: e.message, field: e.field, line: e.line, column: e.column };
  }
  throw new Error('the draft was accepted');
}

const product = (fields) => ({
  code: null, barcode: null, category: null, unit: 'pcs', purchase_price: null, selling_price: '10.00',
  stock: '0.000', track_stock: false, min_stock: null, gst_rate: null, hsn_code: null, image_url: null, version: 3, deleted: false,
  ...fields,
});

describe('drafts and their lines', () => {
  it('starts from the shop settings', () => {
    const settings = { ...baseSettings, default_unit: 'kg', default_discount_type: 'percent', default_discount: '5', gst_enabled: true, tax_mode: 'inter' };
    const d = newDraft(settings);
    expect({ ...d, lines: undefined }).toEqual({
      phone: '', name: '', customer_uuid: null, lines: undefined, discount_type: 'percent', discount_value: '5',
      gst_enabled: true, tax_mode: 'inter', paid: '', payment_method: 'cash', notes: '',
    });
    expect(d.lines).toHaveLength(1);
    expect(d.lines[0]).toMatchObject({ product_uuid: null, name: '', unit: 'kg', quantity: '', rate: '', gst_rate: '18', hsn_code: null, barcode: null });
    expect(newDraft({ default_discount: '0.00', default_gst_rate: null })).toMatchObject({ discount_value: '', discount_type: 'fixed', gst_enabled: false, tax_mode: 'intra' });
    expect(newLine({}).gst_rate).toBe('');
  });

  it('gives every line a fresh key', () => {
    const a = newLine(baseSettings);
    const b = newLine(baseSettings);
    expect(b.key).toBe(a.key + 1);
    const again = rekeyLines([a, b]);
    expect(again.map((l) => l.key)).toEqual([b.key + 1, b.key + 2]);
    expect(again[0]).not.toBe(a);
    expect(a.key).toBe(b.key - 1);
  });

  it.each([
    ['12', true], ['12.5', true], ['.5', true], ['5.', true], ['0', true],
    ['', false], ['.', false], ['-1', false], ['+1', false], [' 1', false], ['1e2', false], ['1.2.3', false], [null, false],
  ])('isDecimalText(%j) is %s', (text, ok) => {
    expect(isDecimalText(text)).toBe(ok);
  });

  it('calls a line empty only without name, quantity and rate', () => {
    expect(isEmptyLine({ name: '  ', quantity: '', rate: '' })).toBe(true);
    expect(isEmptyLine({ name: '', quantity: '1', rate: '' })).toBe(false);
    expect(isEmptyLine({ name: 'Tea', quantity: '', rate: '' })).toBe(false);
  });

  it('keeps running totals of any draft without failing', () => {
    const d = draftOf([row('Tea', '2', '10', { gst_rate: 'x' }), row('', '', ''), row('Sugar', 'abc', '5'), row('Milk', '1', '20', { gst_rate: '5' })], {
      discount_value: 'lots', paid: 'some',
    });
    const t = draftTotals(d, baseSettings);
    expect(t.items_count).toBe(4);
    expect(t.lines.map((l) => l.total)).toEqual(['20.00', '0.00', '0.00', '21.00']);
    expect([t.discount_amount, t.grand_total, t.payment_status]).toEqual(['0.00', '41.00', 'paid']);
    expect(draftTotals({ ...d, gst_enabled: true }, { ...baseSettings, gst_enabled: false }).tax_amount).toBe('0.00');
  });
});

describe('phone and name keys', () => {
  it.each([
    ['+91 98450 12345', '9845012345'],
    ['0091 9845012345', '9845012345'],
    ['09845012345', '9845012345'],
    ['9845012345', '9845012345'],
    ['91234', '91234'],
    ['080-2222 3333', '8022223333'],
    ['080-2222 333', '0802222333'],
    ['(+)', null],
    ['', null],
  ])('phoneKey(%j) is %j', (phone, key) => {
    expect(phoneKey(phone)).toBe(key);
  });

  it('folds names to one key', () => {
    expect(nameKey('  Basmati   Rice  ')).toBe('basmati rice');
    expect(nameKey('x'.repeat(200))).toHaveLength(190);
  });

  it.each([['98450 12345', true], ['+91 (80) 2222-3333', true], ['123', false], ['abc', false], ['(+) --', false], ['1'.repeat(21), false]])(
    'isValidPhone(%j) is %s',
    (phone, ok) => expect(isValidPhone(phone)).toBe(ok),
  );
});

describe('buildSale checks, in their order', () => {
  const good = () => row('Tea', '1', '10');
  const gstOff = shopContext({ settings: { gst_enabled: false } });
  it.each([
    ['a phone of letters', draftOf([good()], { phone: 'abc' }), undefined, 'This phone number is not valid.', 'phone', null, null],
    ['a three-digit phone', draftOf([good()], { phone: '123' }), undefined, 'This phone number is not valid.', 'phone', null, null],
    ['a phone without a digit', draftOf([good()], { phone: '(+) -- ' }), undefined, 'This phone number is not valid.', 'phone', null, null],
    ['no phone, requirement missing', draftOf([good()]), shopContext({ settings: { customer_requirement: undefined } }), 'Enter the customer phone number.', 'phone', null, null],
    ['no name with phone_name', draftOf([good()], { phone: '9845012345', name: '  ' }), shopContext({ settings: { customer_requirement: 'phone_name' } }), 'Enter the customer name.', 'name', null, null],
    ['only empty rows', draftOf([row('', '', ''), row(' ', '', '')]), undefined, 'Add at least one item to the bill.', 'items', 0, 'name'],
    ['no rows', draftOf([]), undefined, 'Add at least one item to the bill.', 'items', 0, 'name'],
    ['a nameless row at position 3', draftOf([good(), row('', '', ''), row(' ', '2', '5')]), undefined, 'Item 3 needs a name.', 'items', 2, 'name'],
    ['a rate fault before a later row', draftOf([row('Tea', '1', 'ten'), row('', '1', '1')]), undefined, 'Enter the rate for Tea.', 'items', 0, 'rate'],
    ['quantity -1', draftOf([row('Tea ', '-1', '10')]), undefined, 'Enter the quantity for Tea .', 'items', 0, 'quantity'],
    ['quantity abc', draftOf([row('Tea', 'abc', '10')]), undefined, 'Enter the quantity for Tea.', 'items', 0, 'quantity'],
    ['quantity 0', draftOf([row('Tea', '0', '10')]), undefined, 'Enter the quantity for Tea.', 'items', 0, 'quantity'],
    ['quantity 0.0004', draftOf([row('Tea', '0.0004', '10')]), undefined, 'Check the quantity for Tea.', 'items', 0, 'quantity'],
    ['quantity 10000000', draftOf([row('Tea', '10000000', '10')]), undefined, 'Check the quantity for Tea.', 'items', 0, 'quantity'],
    ['an empty rate', draftOf([row('Tea', '1', '')]), undefined, 'Enter the rate for Tea.', 'items', 0, 'rate'],
    ['GST -5', draftOf([row('Tea', '1', '10', { gst_rate: '-5' })]), undefined, 'Check the GST rate for Tea.', 'items', 0, 'gst_rate'],
    ['GST 1e2', draftOf([row('Tea', '1', '10', { gst_rate: '1e2' })]), undefined, 'Check the GST rate for Tea.', 'items', 0, 'gst_rate'],
    ['GST -100 on inclusive prices', draftOf([row('Tea', '1', '10', { gst_rate: '-100' })]), shopContext({ settings: { tax_inclusive: true } }), 'Check the GST rate for Tea.', 'items', 0, 'gst_rate'],
    ['GST text after the row checks', draftOf([row('Tea', '1', 'x', { gst_rate: 'x' })]), undefined, 'Enter the rate for Tea.', 'items', 0, 'rate'],
    ['a bad discount', draftOf([good()], { discount_value: '5%', paid: 'x' }), undefined, 'Check the discount.', 'discount', null, null],
    ['a percentage above 100', draftOf([good()], { discount_type: 'percent', discount_value: '100.001' }), undefined, 'The discount cannot be more than 100%.', 'discount', null, null],
    ['a bad paid amount', draftOf([good()], { paid: '1,000' }), undefined, 'Check the amount paid.', 'paid', null, null],
    ['a row fault before the discount', draftOf([row('Tea', '-2', '10')], { discount_value: 'x' }), undefined, 'Enter the quantity for Tea.', 'items', 0, 'quantity'],
  ])('%s', (_, draft, context, message, field, line, column) => {
    expect(refusal(draft, context)).toEqual({ message, field, line, column });
  });

  it.each([
    ['quantity 9999999', draftOf([row('Tea', '9999999', '0')])],
    ['an empty phone when optional', draftOf([row('Tea', '1', '10')])],
    ['a fixed discount above the subtotal', draftOf([row('Tea', '1', '10')], { discount_value: '50' })],
    ['a percentage of exactly 100', draftOf([row('Tea', '1', '10')], { discount_type: 'percent', discount_value: '100' })],
    ['an empty GST text', draftOf([row('Tea', '1', '10', { gst_rate: '' })])],
  ])('accepts %s', (_, draft) => {
    expect(buildSale(draft, shopContext()).local.status).toBe('completed');
  });

  it('does not read the GST text of a bill without GST', () => {
    const built = buildSale(draftOf([row('Tea', '1', '10', { gst_rate: '-5' })]), gstOff);
    expect(built.local.items[0].gst_rate).toBe('0.00');
    expect(built.data.items[0].gst_rate).toBe('-5');
  });
});

describe('buildSale results', () => {
  const rice = product({ uuid: 'p-rice', name: 'Rice', unit: 'kg', stock: '10.000', track_stock: true, hsn_code: '1006' });
  const soap = product({ uuid: 'p-soap', name: 'Soap', unit: 'pcs', stock: '5', track_stock: true });

  it('builds the sale, the local bill, new products, customer and deltas', () => {
    const context = shopContext({ products: [rice, soap], settings: { round_off: true } });
    const draft = draftOf(
      [
        row('rice', '500', '0.06', { unit: 'g', gst_rate: '5' }),
        row('', '', ''),
        row('  Green   Tea ', '2', '45.505', { barcode: '890123', hsn_code: '0902' }),
        row('Soap', '2', '30', { product_uuid: 'p-soap', gst_rate: '' }),
      ],
      { phone: ' +91 98450 12345 ', name: ' Asha ', discount_type: 'percent', discount_value: '10', paid: '100', notes: '  ', payment_method: 'upi' },
    );
    const built = buildSale(draft, context);

    expect(built.newProducts).toEqual([
      {
        uuid: 'uuid-1', name: 'Green Tea', code: null, barcode: '890123', category: null, unit: 'pcs', purchase_price: null,
        selling_price: '45.51', stock: '0.000', track_stock: false, min_stock: null, gst_rate: '18.00', hsn_code: '0902',
        image_url: null, version: 0, deleted: false,
      },
    ]);
    expect(built.customer).toEqual({
      uuid: 'uuid-2', name: 'Asha', phone: '+91 98450 12345', email: null, address: null, gstin: null, version: 0, deleted: false,
    });
    expect(built.deltas).toEqual({ 'p-rice': '-0.500', 'p-soap': '-2.000' });

    const { local, data } = built;
    expect(Object.keys(local)).toEqual([
      'uuid', 'invoice_number', 'offline_number', 'customer_uuid', 'customer_name', 'customer_phone', 'status', 'gst_enabled',
      'tax_inclusive', 'tax_mode', 'discount_type', 'discount_value', 'payment_method', 'notes', 'source', 'void_reason', 'sold_at',
      'sale_date', 'voided_at', 'items', 'items_count', 'total_quantity', 'subtotal', 'discount_amount', 'taxable_amount',
      'cgst_amount', 'sgst_amount', 'igst_amount', 'tax_amount', 'round_off', 'grand_total', 'paid_amount', 'due_amount', 'payment_status',
    ]);
    expect(local).toMatchObject({
      uuid: 'uuid-3', invoice_number: null, customer_uuid: 'uuid-2', customer_name: 'Asha', customer_phone: '+91 98450 12345',
      gst_enabled: true, tax_inclusive: false, discount_value: '10.00', payment_method: 'upi', notes: null, source: 'web',
      sold_at: '2025-03-05T18:30:00Z', sale_date: '2025-03-06', voided_at: null, items_count: 3, total_quantity: '504.000',
    });
    // 30.00 + 91.01 + 60.00 gross, 10 % off spread cumulatively, each half of GST rounded by itself.
    expect(local.items.map((i) => [i.product_uuid, i.product_name, i.hsn_code, i.unit, i.quantity, i.gst_rate, i.gross_amount, i.discount_amount, i.cgst_amount, i.total_amount, i.stock_quantity])).toEqual([
      ['p-rice', 'rice', '1006', 'g', '500.000', '5.00', '30.00', '3.00', '0.68', '28.36', '0.500'],
      ['uuid-1', 'Green Tea', '0902', 'pcs', '2.000', '18.00', '91.01', '9.10', '7.37', '96.65', '2.000'],
      ['p-soap', 'Soap', null, 'pcs', '2.000', '0.00', '60.00', '6.00', '0.00', '54.00', '2.000'],
    ]);
    expect([local.subtotal, local.discount_amount, local.tax_amount, local.round_off, local.grand_total, local.paid_amount, local.due_amount, local.payment_status])
      .toEqual(['181.01', '18.10', '16.10', '-0.01', '179.00', '100.00', '79.00', 'partial']);

    expect(data).toEqual({
      uuid: 'uuid-3', offline_number: null, sold_at: '2025-03-05T18:30:00Z',
      customer: { uuid: 'uuid-2', name: 'Asha', phone: '+91 98450 12345' },
      gst_enabled: true, tax_inclusive: false, tax_mode: 'intra', round_off: true, discount_type: 'percent', discount_value: '10',
      paid_amount: '100', payment_method: 'upi', notes: null, client_total: '179.00',
      items: [
        { product_uuid: 'p-rice', product_name: 'rice', unit: 'g', quantity: '500.000', rate: '0.06000', gst_rate: '5.00', hsn_code: '1006', barcode: null },
        { product_uuid: 'uuid-1', product_name: 'Green Tea', unit: 'pcs', quantity: '2.000', rate: '45.50500', gst_rate: '18.00', hsn_code: '0902', barcode: '890123' },
        { product_uuid: 'p-soap', product_name: 'Soap', unit: 'pcs', quantity: '2.000', rate: '30.00000', gst_rate: '0.00', hsn_code: null, barcode: null },
      ],
    });
  });

  it('stops a bill whose rows of one product exceed its stock together', () => {
    const draft = draftOf([row('Tea', '1', '5'), row('soap', '3', '30'), row('Soap', '3', '30', { product_uuid: 'p-soap' })]);
    expect(refusal(draft, shopContext({ products: [soap] }))).toEqual({
      message: 'Not enough stock for Soap. Available: 5 Piece.', field: 'items', line: 1, column: 'quantity',
    });
    const allowed = buildSale(draft, shopContext({ products: [soap], settings: { allow_negative_stock: true } }));
    expect(allowed.deltas).toEqual({ 'p-soap': '-6.000' });
    expect(buildSale(draftOf([row('Soap', '5', '30')]), shopContext({ products: [soap] })).deltas).toEqual({ 'p-soap': '-5.000' });
  });

  it('names the stock in the product unit', () => {
    const draft = draftOf([row('Rice', '10.5', '60', { unit: 'kg' })]);
    expect(refusal(draft, shopContext({ products: [rice] })).message).toBe('Not enough stock for Rice. Available: 10 Kg.');
  });

  it('takes quantities unchanged across units that do not convert', () => {
    const built = buildSale(draftOf([row('Rice', '3', '60', { unit: 'pcs' })]), shopContext({ products: [rice] }));
    expect(built.local.items[0].stock_quantity).toBe('3.000');
    expect(built.deltas).toEqual({ 'p-rice': '-3.000' });
  });

  it('makes one new product for rows of one name, and keeps untracked products out of the deltas', () => {
    const built = buildSale(draftOf([row('Rice  Bag', '1', '99.999'), row('rice bag', '2', '5')]), shopContext());
    expect(built.newProducts.map((p) => [p.uuid, p.name, p.selling_price, p.gst_rate])).toEqual([['uuid-1', 'Rice Bag', '100.00', '18.00']]);
    expect(built.local.items.map((i) => i.product_uuid)).toEqual(['uuid-1', 'uuid-1']);
    expect(built.deltas).toEqual({});
    expect(built.local.uuid).toBe('uuid-2');
  });

  it('keeps the uuid of a linked product that is no longer known', () => {
    const built = buildSale(draftOf([row('Ghee', '1', '500', { product_uuid: 'p-gone' })]), shopContext());
    expect(built.newProducts[0].uuid).toBe('p-gone');
  });

  it.each([
    ['a known customer with a name', { name: 'Ravi' }, 'Asha', 'Asha', null],
    ['a known customer without a name', { name: null }, 'Asha', 'Asha', 'Asha'],
    ['a known customer, no name typed', { name: 'Ravi' }, '', 'Ravi', null],
  ])('%s', (_, known, typed, saleName, updatedName) => {
    const customer = { uuid: 'c-1', phone: '9845012345', email: null, address: null, gstin: null, version: 2, deleted: false, ...known };
    const built = buildSale(draftOf([row('Tea', '1', '10')], { phone: '09845012345', name: typed }), shopContext({ customers: [customer] }));
    expect(built.local.customer_uuid).toBe('c-1');
    expect(built.local.customer_name).toBe(saleName);
    expect(built.data.customer).toEqual({ uuid: 'c-1', name: typed || null, phone: '09845012345' });
    expect(built.customer === null ? null : built.customer.name).toBe(updatedName);
    if (built.customer) expect(built.customer).toMatchObject({ uuid: 'c-1', version: 2 });
  });

  it('sends no customer without a phone', () => {
    const built = buildSale(draftOf([row('Tea', '1', '10')], { name: 'Walk-in' }), shopContext());
    expect([built.customer, built.local.customer_uuid, built.local.customer_name, built.local.customer_phone]).toEqual([null, null, 'Walk-in', null]);
    expect(built.data.customer).toEqual({ uuid: null, name: 'Walk-in', phone: null });
  });

  it.each([
    ['', null, '10.00', 'paid'],
    ['0', '0', '0.00', 'unpaid'],
  ])('a paid text of %j', (paid, sent, stored, status) => {
    const built = buildSale(draftOf([row('Tea', '1', '10')], { paid }), shopContext({ settings: { gst_enabled: false } }));
    expect([built.data.paid_amount, built.local.paid_amount, built.local.payment_status]).toEqual([sent, stored, status]);
  });

  it.each([
    ['the shop', { gst_enabled: true }, { gst_enabled: false }],
    ['the bill', { gst_enabled: false }, { gst_enabled: true }],
  ])('sends the typed GST text when %s has GST off, but stores none', (_, draftFields, settings) => {
    const built = buildSale(draftOf([row('Tea', '1', '10', { gst_rate: '18' })], draftFields), shopContext({ settings: { ...settings, tax_inclusive: true } }));
    expect(built.data.items[0].gst_rate).toBe('18');
    expect(built.local.items[0].gst_rate).toBe('0.00');
    expect(built.newProducts[0].gst_rate).toBeNull();
    expect([built.local.gst_enabled, built.local.tax_inclusive, built.data.gst_enabled, built.local.tax_amount]).toEqual([false, false, false, '0.00']);
    const empty = buildSale(draftOf([row('Tea', '1', '10', { gst_rate: '' })], draftFields), shopContext({ settings }));
    expect(empty.data.items[0].gst_rate).toBeNull();
  });

  it('charges inclusive GST only when both the shop and the bill have GST on', () => {
    const context = shopContext({ settings: { tax_inclusive: true } });
    const built = buildSale(draftOf([row('Tea', '1', '118')], { tax_mode: 'inter' }), context);
    expect([built.local.tax_inclusive, built.local.igst_amount, built.local.grand_total]).toEqual([true, '18.00', '118.00']);
  });

  it('leaves the draft as it was', () => {
    const draft = draftOf([row(' Tea ', '1', '10')], { phone: ' 9845012345 ' });
    const copy = structuredClone(draft);
    buildSale(draft, shopContext());
    expect(draft).toEqual(copy);
  });
});
