import { describe, expect, it } from 'vitest';
import { makeFormat } from '../../core/format.js';
import { computeLocally, csvName, csvRows, dateProblem, periods, reportQuery } from './reports.js';

const span = (today) => Object.fromEntries(periods(today).map((p) => [p.key, [p.from, p.to]]));

describe('periods', () => {
  it.each([
    ['2027-01-15', { yesterday: ['2027-01-14', '2027-01-14'], week: ['2027-01-09', '2027-01-15'], month: ['2027-01-01', '2027-01-15'], last: ['2026-12-01', '2026-12-31'], year: ['2027-01-01', '2027-01-15'] }],
    ['2028-03-01', { yesterday: ['2028-02-29', '2028-02-29'], week: ['2028-02-24', '2028-03-01'], month: ['2028-03-01', '2028-03-01'], last: ['2028-02-01', '2028-02-29'], year: ['2028-01-01', '2028-03-01'] }],
    ['2026-12-31', { yesterday: ['2026-12-30', '2026-12-30'], week: ['2026-12-25', '2026-12-31'], month: ['2026-12-01', '2026-12-31'], last: ['2026-11-01', '2026-11-30'], year: ['2026-01-01', '2026-12-31'] }],
  ])('from %s', (today, expected) => {
    expect(span(today)).toEqual({ today: [today, today], ...expected });
  });
});

describe('the query of a type', () => {
  const all = { from: '2026-01-01', to: '2026-01-31', product: 'p', customer: 'c', payment_status: 'paid', sort: 'best' };
  it.each([
    ['sales', { from: '2026-01-01', to: '2026-01-31', product: 'p', customer: 'c', payment_status: 'paid' }],
    ['items', all],
    ['customers', { from: '2026-01-01', to: '2026-01-31', product: 'p', payment_status: 'paid' }],
    ['gst', { from: '2026-01-01', to: '2026-01-31', customer: 'c', payment_status: 'paid' }],
    ['stock', {}],
    ['low_stock', {}],
    ['stock_out', { from: '2026-01-01', to: '2026-01-31', product: 'p' }],
  ])('%s asks only with the filters it offers', (type, query) => {
    expect(reportQuery(type, all)).toEqual(query);
  });

  it('leaves out empty filters', () => {
    expect(reportQuery('items', { from: '2026-01-01', to: '2026-01-01', product: '', customer: null, payment_status: '', sort: '' })).toEqual({ from: '2026-01-01', to: '2026-01-01' });
  });

  it.each([
    ['sales', { from: '2026-02-01', to: '2026-01-01' }, 'The first date must be before the last date.'],
    ['sales', { from: '', to: '2026-01-01' }, 'blank'],
    ['sales', { from: '2026-01-01', to: '2026-01-01' }, null],
    // Hidden dates never block the reports without them.
    ['stock', { from: '2026-02-01', to: '2026-01-01' }, null],
    ['low_stock', { from: '', to: '' }, null],
  ])('%s with %o: %s', (type, filters, problem) => {
    expect(dateProblem(type, filters)).toBe(problem);
  });

  it.each([
    [true, 0, false],
    [true, 1, true],
    [false, 0, true],
  ])('with the server usable %s and %i waiting, computes locally: %s', (canUseServer, pendingCount, local) => {
    expect(computeLocally({ canUseServer, pendingCount })).toBe(local);
  });
});

describe('the CSV of a local report', () => {
  const format = makeFormat({ currency: 'INR', timezone: 'Asia/Kolkata' }, { date_format: 'DD/MM/YYYY' });
  it('writes money as stored, quantities trimmed and the rest as shown, with the total row', () => {
    const report = {
      type: 'low_stock', from: '2026-12-01',
      columns: [
        { key: 'name', label: 'Product', type: 'text' }, { key: 'stock', label: 'In stock', type: 'qty' },
        { key: 'value', label: 'Value', type: 'money' }, { key: 'day', label: 'Date', type: 'date' },
        { key: 'status', label: 'Payment', type: 'status' }, { key: 'n', label: 'Bills', type: 'int' },
      ],
      rows: [
        { name: 'Tea', stock: '2.500', value: '12345.60', day: '2026-12-01', status: 'partial', n: 3 },
        { name: 'Soap', stock: '', value: null, day: null, status: 'paid', n: 0 },
      ],
      totals: { value: '12345.60', n: 3 },
    };
    expect(csvRows(report, format)).toEqual([
      ['Product', 'In stock', 'Value', 'Date', 'Payment', 'Bills'],
      ['Tea', '2.5', '12345.60', '01/12/2026', 'Partial', '3'],
      ['Soap', '', '', '', 'Paid', '0'],
      ['Total', '', '12345.60', '', '', '3'],
    ]);
    expect(csvName(report)).toBe('low-stock-2026-12-01.csv');
    expect(csvRows({ ...report, totals: {} }, format)).toHaveLength(3);
  });

  it.each([['stock_out', 'stock-out-2026-01-05.csv'], ['sales', 'sales-2026-01-05.csv'], ['stock_in', 'stock-in-2026-01-05.csv']])('names %s %s', (type, name) => {
    expect(csvName({ type, from: '2026-01-05' })).toBe(name);
  });
});
