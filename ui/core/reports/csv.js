// CSV text for spreadsheets: cells that a spreadsheet would run as a formula
// get an apostrophe first, unless they are plain numbers such as -5.

const STARTS_FORMULA = /^[=+\-@\t\r]/;
const PLAIN_NUMBER = /^[+-]?[0-9.,]+$/;
const NEEDS_QUOTES = /[",\n\r]/;

// The cell's text as a spreadsheet must show it: the account server's
// problem-rows files follow the same rule, so that a file written by either
// reads back the same.
export function guardFormula(value) {
  const text = value == null ? '' : String(value);
  return STARTS_FORMULA.test(text) && !PLAIN_NUMBER.test(text) ? `'${text}` : text;
}

export function csvCell(value) {
  let text = guardFormula(value);
  if (NEEDS_QUOTES.test(text)) text = `"${text.replaceAll('"', '""')}"`;
  return text;
}

export function csvText(rows) {
  return `\uFEFF${rows.map((row) => row.map(csvCell).join(',')).join('\r\n')}`;
}

export function toCsv(rows) {
  return new Blob([csvText(rows)], { type: 'text/csv;charset=utf-8' });
}
