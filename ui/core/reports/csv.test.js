import { describe, expect, it } from 'vitest';
import { csvCell, toCsv } from './csv.js';

describe('CSV cells', () => {
  it.each([
    ['=1+2', "'=1+2"],
    ['+SUM(A1)', "'+SUM(A1)"],
    ['@cmd', "'@cmd"],
    ['-', "'-"],
    ['-2+3', "'-2+3"],
    ['\tx', "'\tx"],
    ['\rx', "\"'\rx\""],
    ['-5', '-5'],
    ['+1,234.50', '"+1,234.50"'],
    ['12.50', '12.50'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['=a,"b"', '"\'=a,""b"""'],
    ['two\nlines', '"two\nlines"'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [7, '7'],
    ['नमस्ते', 'नमस्ते'],
  ])('%j is written %j', (value, text) => {
    expect(csvCell(value)).toBe(text);
  });
});

describe('CSV file', () => {
  it('starts with the byte order mark, puts CR LF between rows and none after the last, in UTF-8', async () => {
    const blob = toCsv([['Name', 'Total'], ['Chai ₹', '=1'], ['', null]]);
    expect(blob.type).toBe('text/csv;charset=utf-8');
    const bytes = [...new Uint8Array(await blob.arrayBuffer())];
    const expected = [
      0xef, 0xbb, 0xbf,
      ...Buffer.from('Name,Total\r\nChai ', 'ascii'), 0xe2, 0x82, 0xb9, ...Buffer.from(",'=1\r\n,", 'ascii'),
    ];
    expect(bytes).toEqual(expected);
  });

  it('is only the byte order mark without rows', async () => {
    expect([...new Uint8Array(await toCsv([]).arrayBuffer())]).toEqual([0xef, 0xbb, 0xbf]);
  });
});
