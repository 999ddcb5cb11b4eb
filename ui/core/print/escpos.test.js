import { describe, expect, it } from 'vitest';
import { makeFormat } from '../format.js';
import { feedAndCut, isBlackPixel, rasterBytes, receiptBytes, textBytes } from './escpos.js';
import { receiptLines } from './receipt.js';
import { business, golden, gstBill, settings } from './receipt.fixture.js';

const TAIL = [10, 27, 69, 0, 29, 33, 0, 27, 100, 4, 29, 86, 66, 0];
const fixtureLines = (sale = gstBill(), set = settings) => receiptLines(sale, business, set, makeFormat(business, set), false);

// The text job that a list of [flags, text] rows must give.
function expectedJob(rows) {
  const out = [27, 64];
  for (const [flags, text] of rows) {
    out.push(27, 69, flags ? 1 : 0, 29, 33, flags === 'B' ? 17 : 0);
    for (const ch of text) out.push(ch.charCodeAt(0));
    out.push(10);
  }
  out.push(27, 69, 0, 29, 33, 0, ...feedAndCut);
  return out;
}

describe('text mode', () => {
  it.each(['58mm', '80mm'])('the fixture bill on %s, byte for byte', async (paper) => {
    const bytes = await receiptBytes(fixtureLines(), paper, null);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual(expectedJob(golden[paper]));
  });

  it('starts with the shop name in big bold and ends with the feed and cut', async () => {
    const bytes = [...(await receiptBytes(fixtureLines(), '58mm', null))];
    expect(bytes.slice(0, 8)).toEqual([27, 64, 27, 69, 1, 29, 33, 17]);
    expect(bytes.slice(-TAIL.length)).toEqual(TAIL);
    expect(feedAndCut).toEqual([27, 100, 4, 29, 86, 66, 0]);
  });

  it('sends a rule on 80 mm as 48 dashes with emphasis and size reset', () => {
    expect([...textBytes([{ t: 'rule' }], '80mm')]).toEqual([27, 64, 27, 69, 0, 29, 33, 0, ...Array(48).fill(45), 10, ...TAIL.slice(1)]);
  });

  it.each([
    ['a plain INR bill', {}],
    ['a cancelled offline bill', { status: 'void', void_reason: 'Returned', invoice_number: null, offline_number: 'OFF-B1-0001' }],
  ])('%s goes to text mode through the real shop format', async (_, fields) => {
    for (const layout of ['DD MMM YYYY', 'DD/MM/YYYY', 'MM/DD/YYYY']) {
      const set = { ...settings, date_format: layout, currency_format: 'international' };
      const lines = fixtureLines(gstBill({ ...fields, grand_total: '123456.78' }), set);
      // Dates and money bring no non-breaking space or typographic minus.
      for (const l of lines) {
        const text = l.t === 'text' ? l.text : l.t === 'pair' ? l.left + l.right.replace('₹', '') : '';
        expect(text).toMatch(/^[\x20-\x7e]*$/);
      }
      const bytes = await receiptBytes(lines, '58mm', null);
      expect([...bytes.slice(0, 4)]).toEqual([27, 64, 27, 69]);
      expect(String.fromCharCode(...bytes)).toContain('Rs 123,456.78');
    }
  });

  it('spells only the first rupee sign of an amount, and leaves a logo line out when there is no picture', async () => {
    const lines = [{ t: 'logo' }, { t: 'pair', left: 'TOTAL', right: '₹5.00' }];
    expect(String.fromCharCode(...(await receiptBytes(lines, '58mm', null)))).toContain(`TOTAL${' '.repeat(20)}Rs 5.00`);
    expect([...(await receiptBytes(lines, '58mm', ''))]).toEqual([...textBytes(lines.slice(1).map((l) => ({ ...l, right: 'Rs 5.00' })), '58mm')]);
  });
});

describe('rasterBytes', () => {
  it('cuts 300 rows on 58 mm into bands of 128, 128 and 44 rows', () => {
    const bytes = rasterBytes(384, 300, () => false);
    const bandAt = (n) => 2 + n * (8 + 48 * 128);
    expect([...bytes.slice(0, 2)]).toEqual([27, 64]);
    expect([...bytes.slice(bandAt(0), bandAt(0) + 8)]).toEqual([29, 118, 48, 0, 48, 0, 128, 0]);
    expect([...bytes.slice(bandAt(1), bandAt(1) + 8)]).toEqual([29, 118, 48, 0, 48, 0, 128, 0]);
    expect([...bytes.slice(bandAt(2), bandAt(2) + 8)]).toEqual([29, 118, 48, 0, 48, 0, 44, 0]);
    expect(bytes.length).toBe(2 + 3 * 8 + 48 * 300 + 7);
    expect([...bytes.slice(-7)]).toEqual(feedAndCut);
  });

  it('puts the leftmost dot in the top bit, row by row from the top', () => {
    const black = new Set(['0,0', '7,0', '9,1', '575,2', '8,129']);
    const bytes = rasterBytes(576, 130, (x, y) => black.has(`${x},${y}`));
    const row = (y) => {
      const band = Math.floor(y / 128);
      const start = 2 + band * (8 + 72 * 128) + 8 + (y % 128) * 72;
      return [...bytes.slice(start, start + 72)];
    };
    expect(row(0).slice(0, 2)).toEqual([0x81, 0]);
    expect(row(1).slice(0, 2)).toEqual([0, 0x40]);
    expect(row(2).at(-1)).toBe(0x01);
    expect(row(129).slice(0, 2)).toEqual([0, 0x80]);
    expect(row(128).every((b) => b === 0)).toBe(true);
    expect([...bytes.slice(2 + 8 + 72 * 128, 2 + 16 + 72 * 128)]).toEqual([29, 118, 48, 0, 72, 0, 2, 0]);
  });

  it.each([
    [150, 150, 150, false],
    [149, 149, 149, true],
    [0, 219, 189, false],
    [0, 0, 0, true],
    [255, 255, 255, false],
    [255, 124, 0, true],
    [255, 125, 0, false],
  ])('(%i, %i, %i) is black: %s', (r, g, b, black) => {
    expect(isBlackPixel(r, g, b)).toBe(black);
  });
});
