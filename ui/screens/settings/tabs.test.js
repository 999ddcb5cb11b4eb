import { describe, expect, test } from 'vitest';
import { fieldsShown, formatChoices, refillTab, settingsForm, shownErrors, tabBody, tabKeys } from './tabs.js';

const saved = {
  gst_enabled: true,
  default_gst_rate: '18',
  tax_mode: 'intra',
  tax_inclusive: false,
  invoice_prefix: 'INV',
  invoice_format: '{PREFIX}-{SEQ:5}',
  next_invoice: { next_number: 124, example: 'INV-00124' },
  default_unit: 'pcs',
  default_discount_type: 'fixed',
  default_discount: '5',
  customer_requirement: 'optional',
  allow_negative_stock: false,
  round_off: true,
  print_copies: 2,
  printer_format: '80mm',
  date_format: 'DD/MM/YYYY',
  currency_format: 'indian',
  scanner_suffix: 'enter',
};

describe('the body of a tab save', () => {
  test('each tab sends exactly its keys; GST adds the business GST number', () => {
    const form = settingsForm(saved);
    for (const tab of ['billing', 'printing', 'app']) {
      expect(Object.keys(tabBody(tab, form, saved, {})).sort()).toEqual(tabKeys[tab].filter((k) => k !== 'next_number').sort());
    }
    expect(tabBody('gst', form, saved, { gstin: '27ABCDE1234F1Z5' })).toEqual({
      gst_enabled: true, default_gst_rate: '18', tax_mode: 'intra', tax_inclusive: false, gstin: '27ABCDE1234F1Z5',
    });
    expect(tabBody('app', form, saved, {})).not.toHaveProperty('scanner_suffix');
  });

  test.each([
    ['untouched', '124', undefined],
    ['with a leading zero', '0124', '0124'],
    ['another number', '200', '200'],
    ['emptied', '', ''],
  ])('next number %s', (_, typed, sent) => {
    const form = { ...settingsForm(saved), next_number: typed };
    const body = tabBody('billing', form, saved, {});
    if (sent === undefined) expect(body).not.toHaveProperty('next_number');
    else expect(body.next_number).toBe(sent);
  });

  test.each([
    [null, null], [undefined, null], ['', null], ['   ', null], ['12.5', '12.5'], [0, 0],
  ])('a GST rate or discount of %j is sent as %j', (typed, sent) => {
    const form = { ...settingsForm(saved), default_gst_rate: typed, default_discount: typed };
    expect(tabBody('gst', form, saved, {}).default_gst_rate).toBe(sent);
    expect(tabBody('billing', form, saved, {}).default_discount).toBe(sent);
  });

  test('copies typed as text go as a number', () => {
    expect(tabBody('printing', { ...settingsForm(saved), print_copies: '3' }, saved, {}).print_copies).toBe(3);
    expect(tabBody('printing', { ...settingsForm(saved), print_copies: 4 }, saved, {}).print_copies).toBe(4);
  });
});

test('the form is a deep copy without next_invoice, and a save refills only its tab', () => {
  const form = settingsForm(saved);
  expect(form).not.toHaveProperty('next_invoice');
  expect(form.next_number).toBe('124');
  form.invoice_prefix = 'X';
  form.date_format = 'YYYY-MM-DD';
  const after = { ...saved, invoice_prefix: 'BILL', next_invoice: { next_number: 300, example: 'BILL-00300' } };
  refillTab(form, 'billing', after);
  expect([form.invoice_prefix, form.next_number, form.date_format]).toEqual(['BILL', '300', 'YYYY-MM-DD']);
  expect(saved.next_invoice.next_number).toBe(124);
});

test('number formats: the five, and a saved sixth once', () => {
  expect(formatChoices('{PREFIX}/{FY}/{SEQ:4}')).toHaveLength(5);
  expect(formatChoices('B-{SEQ:3}')).toEqual([...formatChoices(null), 'B-{SEQ:3}']);
});

describe('where a refusal shows', () => {
  test.each([
    ['a field with a box on the tab', 'billing', {}, { next_number: 'Too big.' }, { next_number: 'Too big.' }],
    ['GST number with GST on', 'gst', { gst_enabled: true }, { gstin: 'Bad.' }, { gstin: 'Bad.' }],
    ['GST number with GST off', 'gst', { gst_enabled: false }, { gstin: 'Bad.' }, { form: 'Bad.' }],
    ['a key without a box', 'app', {}, { date_format: ['Not valid.'] }, { form: 'Not valid.' }],
    ['a form error stays first', 'app', {}, { form: 'Offline.', date_format: 'x' }, { form: 'Offline.' }],
  ])('%s', (_, tab, form, errors, shown) => {
    expect(shownErrors(errors, fieldsShown(tab, form))).toEqual(shown);
  });
});
