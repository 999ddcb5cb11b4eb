// Spreadsheets in and out: an uploaded .xlsx (read with exceljs) or CSV
// (UTF-8, with or without a byte order mark, RFC 4180 quoting) becomes rows
// of cell texts, and rows of texts become a workbook or a CSV file.

import ExcelJS from 'exceljs';

import { guardFormula } from '../ui/core/reports/csv.js';

export const MAX_FILE = 5 * 1024 * 1024;
export const MAX_ROWS = 10000;

export class SheetRefusal extends Error {}

const refuse = (message) => {
  throw new SheetRefusal(message);
};

// A number as a spreadsheet shows it: the shortest decimal of 15 significant
// digits, so binary noise (12.300000000000001) goes, and never an exponent.
export function numberText(value) {
  if (!Number.isFinite(value)) return '';
  const rounded = Number(value.toPrecision(15));
  const plain = String(rounded);
  if (!/e/i.test(plain)) return plain;
  const fixed = rounded.toFixed(20).replace(/0+$/, '').replace(/\.$/, '');
  return Math.abs(rounded) >= 1e21 ? BigInt(Math.round(rounded)).toString() : fixed;
}

const two = (n) => String(n).padStart(2, '0');

// A date cell holds the day it shows as UTC midnight.
const dayText = (date) => `${date.getUTCFullYear()}-${two(date.getUTCMonth() + 1)}-${two(date.getUTCDate())}`;

// The text of one exceljs cell value; formulas by their cached result.
export function cellText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return numberText(value);
  if (typeof value === 'string') return value;
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? '' : dayText(value);
  if (typeof value === 'object') {
    if (Array.isArray(value.richText)) return value.richText.map((part) => part.text ?? '').join('');
    if ('formula' in value || 'sharedFormula' in value) return cellText(value.result ?? null);
    if ('result' in value) return cellText(value.result);
    if ('text' in value) return cellText(value.text);
    if ('error' in value) return String(value.error);
  }
  return String(value);
}

// RFC 4180 fields: commas between fields, CR LF or LF between records,
// quoted fields with doubled quotes inside. Each record keeps the line it
// starts on, the sheet row a user sees.
export function readCsv(text) {
  const records = [];
  let fields = [];
  let field = '';
  let line = 1;
  let start = 1;
  let i = 0;
  let quoted = false;
  const endRecord = () => {
    fields.push(field);
    records.push({ row: start, cells: fields });
    fields = [];
    field = '';
  };
  while (i < text.length) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
      } else {
        if (c === '\n') line += 1;
        field += c;
      }
      i += 1;
    } else if (c === '"' && field === '') {
      quoted = true;
      i += 1;
    } else if (c === ',') {
      fields.push(field);
      field = '';
      i += 1;
    } else if (c === '\r' || c === '\n') {
      endRecord();
      i += c === '\r' && text[i + 1] === '\n' ? 2 : 1;
      line += 1;
      start = line;
    } else {
      field += c;
      i += 1;
    }
  }
  if (quoted) refuse(`Row ${start} has a quote that is not closed.`);
  if (field !== '' || fields.length > 0) endRecord();
  return records;
}

const ZIP = [0x50, 0x4b, 0x03, 0x04];
// Control bytes other than tab, line feed and carriage return: no text file
// of a spreadsheet program holds them, whatever its encoding.
const CONTROL = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/;

function isUtf8Text(bytes) {
  if (bytes.includes(0)) return false;
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

// Text in another encoding: UTF-16 with its byte order mark, or 8-bit text
// such as the Windows-1252 that a spreadsheet program's plain "CSV" saves.
function isOtherText(bytes) {
  if ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff)) return true;
  return !CONTROL.test(Buffer.from(bytes).toString('latin1'));
}

// What a file is, by its content: "xlsx" for a zip archive, "csv" for UTF-8
// text; a text that calls itself .xlsx is no workbook either. A text in
// another encoding would lose its letters (Café), so it is refused with what
// to do instead.
export function sheetFormat(bytes, name = '') {
  if (ZIP.every((b, i) => bytes[i] === b)) return 'xlsx';
  if (!/\.xlsx$/i.test(name)) {
    if (isUtf8Text(bytes)) return 'csv';
    if (isOtherText(bytes)) refuse('Save the file as CSV UTF-8, or upload the .xlsx.');
  }
  return refuse('Choose an .xlsx or .csv file.');
}

// The rows of the first sheet, each { row, cells } with every cell as text.
export async function readSheet(bytes, name = '') {
  if (bytes.length > MAX_FILE) refuse('The file is larger than 5 MB.');
  const format = sheetFormat(bytes, name);
  if (format === 'csv') {
    let text = new TextDecoder('utf-8').decode(bytes);
    if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    return { format, rows: readCsv(text) };
  }
  const book = new ExcelJS.Workbook();
  try {
    await book.xlsx.load(bytes);
  } catch {
    refuse('This file cannot be read as a spreadsheet.');
  }
  const sheet = book.worksheets[0];
  if (!sheet) refuse('This file cannot be read as a spreadsheet.');
  const rows = [];
  sheet.eachRow({ includeEmpty: false }, (row, number) => {
    const cells = [];
    // exceljs counts cells from 1; the slot at 0 stays empty.
    const values = Array.isArray(row.values) ? row.values : [];
    for (let c = 1; c < values.length; c += 1) cells.push(cellText(values[c]));
    rows.push({ row: number, cells });
  });
  return { format, rows };
}

// A text a spreadsheet would run as a formula is kept as text; a plain
// number (-5, 2.5) is written as it is, as the device's own CSV writer does,
// so that a corrected file reads back as numbers.
export function guardCell(text) {
  return guardFormula(text);
}

function csvField(text) {
  const s = String(text ?? '');
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

// A CSV file of text rows: UTF-8 with a byte order mark, CR LF line ends.
export function writeCsv(rows) {
  return Buffer.from(`\ufeff${rows.map((cells) => cells.map(csvField).join(',')).join('\r\n')}\r\n`, 'utf8');
}

// A workbook of one sheet; the first row is the titles, in bold.
export async function writeXlsx(rows, sheetName = 'Sheet1') {
  const book = new ExcelJS.Workbook();
  const sheet = book.addWorksheet(sheetName);
  for (const cells of rows) sheet.addRow(cells);
  if (rows.length > 0) sheet.getRow(1).font = { bold: true };
  return Buffer.from(await book.xlsx.writeBuffer());
}

export const SHEET_TYPES = {
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  csv: 'text/csv; charset=utf-8',
};
