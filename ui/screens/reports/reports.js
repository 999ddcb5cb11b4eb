// The Reports screen's rules: the periods, the query a type is asked with,
// where a report comes from, and the CSV of a report computed on the device.

import { trimDecimal } from '../../core/decimal.js';
import { addDays } from '../../core/format.js';
import { reportTypes } from '../../core/reports/engine.js';

export const FIRST_ROWS = 200;
export const MORE_ROWS = 500;

export const emptyFilters = (today) => ({ from: today, to: today, product: '', customer: '', payment_status: '', sort: '' });

// The periods as seen from `today` ("YYYY-MM-DD"), in menu order.
export function periods(today) {
  const monthStart = `${today.slice(0, 8)}01`;
  const lastMonthEnd = addDays(monthStart, -1);
  return [
    { key: 'today', label: 'Today', from: today, to: today },
    { key: 'yesterday', label: 'Yesterday', from: addDays(today, -1), to: addDays(today, -1) },
    { key: 'week', label: 'Last 7 days', from: addDays(today, -6), to: today },
    { key: 'month', label: 'This month', from: monthStart, to: today },
    { key: 'last', label: 'Last month', from: `${lastMonthEnd.slice(0, 8)}01`, to: lastMonthEnd },
    { key: 'year', label: 'This year', from: `${today.slice(0, 4)}-01-01`, to: today },
  ];
}

const KIND = { from: 'dates', to: 'dates', payment_status: 'payment', product: 'product', customer: 'customer', sort: 'sort' };

export function typeEntry(type) {
  return reportTypes.find((t) => t.type === type) ?? reportTypes[0];
}

export const offers = (type, kind) => typeEntry(type).filters.includes(kind);

// The filters sent for a type: only those it offers and that are set.
export function reportQuery(type, filters) {
  const query = {};
  for (const [key, kind] of Object.entries(KIND)) {
    const value = filters[key];
    if (value != null && value !== '' && offers(type, kind)) query[key] = value;
  }
  return query;
}

// Why a load cannot start, or null. Only types with dates have dates to
// check: a date box that is hidden can neither be blank nor reversed.
export function dateProblem(type, filters) {
  if (!offers(type, 'dates')) return null;
  if (!filters.from || !filters.to) return 'blank';
  if (filters.from > filters.to) return 'The first date must be before the last date.';
  return null;
}

// Computed on the device when the server cannot be used or writes wait to be
// uploaded (failed ones are not waiting).
export const computeLocally = (shop) => !shop.canUseServer || shop.pendingCount > 0;

function cellText(value, type, format) {
  if (type === 'money') return value == null ? '' : String(value);
  if (type === 'qty') return value == null || value === '' ? '' : trimDecimal(value);
  return format.cell(value, type);
}

// The rows of a local report's CSV: the labels, every row, the total row.
export function csvRows(report, format) {
  const { columns } = report;
  const rows = [columns.map((c) => c.label)];
  for (const row of report.rows) rows.push(columns.map((c) => cellText(row[c.key], c.type, format)));
  const totals = report.totals ?? {};
  if (Object.keys(totals).length > 0) {
    rows.push(columns.map((c, i) => (i === 0 ? 'Total' : Object.hasOwn(totals, c.key) ? cellText(totals[c.key], c.type, format) : '')));
  }
  return rows;
}

export const csvName = (report) => `${report.type.replace('_', '-')}-${report.from}.csv`;
