// The printable A4 page of a report: one style block followed by the page,
// the shape the print window takes. Wide reports turn the page sideways.

import { escapeHtml, printFontFamily } from './html.js';

const NUMBER_TYPES = new Set(['money', 'int', 'qty']);

export function reportHtml(report, business, format) {
  const columns = report.columns ?? [];
  const landscape = columns.length > 7;
  const style =
    '<style>' +
    `@page{size:A4${landscape ? ' landscape' : ''};margin:12mm}` +
    `body{margin:0;${printFontFamily}font-size:11px}` +
    'table{width:100%;border-collapse:collapse;margin-top:10px}' +
    'th{text-align:left;border-bottom:1.5px solid #000;padding:5px}' +
    'td{border-bottom:1px solid #ddd;padding:5px}' +
    '.r{text-align:right}' +
    'tfoot td{font-weight:600;border-top:1.5px solid #000}' +
    'thead{display:table-header-group}' +
    'tr{break-inside:avoid}' +
    'h1{font-size:18px;margin:0}' +
    '</style>';

  let period;
  if (report.dated) {
    period = format.date(report.from);
    if (report.to !== report.from) period += ` to ${format.date(report.to)}`;
  } else {
    period = format.date(format.day());
  }

  const cls = (column) => (NUMBER_TYPES.has(column.type) ? ' class="r"' : '');
  const head = columns.map((c) => `<th${cls(c)}>${escapeHtml(c.label)}</th>`).join('');
  const body = (report.rows ?? [])
    .map((row) => `<tr>${columns.map((c) => `<td${cls(c)}>${escapeHtml(format.cell(row?.[c.key], c.type))}</td>`).join('')}</tr>`)
    .join('');
  const totals = report.totals && typeof report.totals === 'object' ? report.totals : {};
  let foot = '';
  if (Object.keys(totals).length > 0) {
    const cells = columns.map((c, i) => {
      if (i === 0) return `<td${cls(c)}>Total</td>`;
      return `<td${cls(c)}>${Object.hasOwn(totals, c.key) ? escapeHtml(format.cell(totals[c.key], c.type)) : ''}</td>`;
    });
    foot = `<tfoot><tr>${cells.join('')}</tr></tfoot>`;
  }

  return (
    style +
    `<h1>${escapeHtml(report.title)}</h1>` +
    `<div>${escapeHtml(business?.name)}, ${escapeHtml(period)}</div>` +
    `<table><thead><tr>${head}</tr></thead><tbody>${body}</tbody>${foot}</table>`
  );
}
