// Receipt printer bytes (ESC/POS) for 58 mm and 80 mm paper. Text mode sends
// the characters with the printer's own font; raster mode draws the receipt
// on a canvas, so that any script and the logo print, and sends it as bit
// image bands. No code page is ever chosen: anything outside printable ASCII
// goes to raster mode instead.

import { columnsFor, layoutReceipt, wrapText } from './receipt.js';

const ESC = 27;
const GS = 29;
const LF = 10;

// The tail of every job: feed 4 lines, then a partial cut.
export const feedAndCut = Object.freeze([ESC, 100, 4, GS, 86, 66, 0]);

export const rasterDots = Object.freeze({ '58mm': 384, '80mm': 576 });
const dotsFor = (paper) => (paper === '80mm' ? rasterDots['80mm'] : rasterDots['58mm']);

const BAND = 128;
const PRINTABLE = /^[\x20-\x7e]*$/;
const text = (value) => (value == null ? '' : String(value));

export async function receiptBytes(lines, paper, logo) {
  const list = logo ? lines : lines.filter((line) => line.t !== 'logo');
  // Only the total carries the currency sign; the printer's ASCII cannot
  // show the rupee sign, so the text copy spells it.
  const copy = list.map((line) => (line.t === 'pair' ? { ...line, right: text(line.right).replace('₹', 'Rs ') } : line));
  const fits = copy.every((line) => {
    if (line.t === 'logo') return false;
    if (line.t === 'text') return PRINTABLE.test(text(line.text));
    if (line.t === 'pair') return PRINTABLE.test(text(line.left) + text(line.right));
    return true;
  });
  return fits ? textBytes(copy, paper) : drawReceipt(list, paper, logo);
}

export function textBytes(lines, paper) {
  const rows = layoutReceipt(lines, columnsFor(paper));
  let size = 2 + 6 + feedAndCut.length;
  for (const row of rows) size += 7 + row.text.length;
  const out = new Uint8Array(size);
  let at = 0;
  const put = (...bytes) => {
    for (const b of bytes) out[at++] = b;
  };
  put(ESC, 64);
  for (const row of rows) {
    put(ESC, 69, row.bold ? 1 : 0, GS, 33, row.big ? 17 : 0);
    for (let i = 0; i < row.text.length; i += 1) out[at++] = row.text.charCodeAt(i) & 0x7f;
    put(LF);
  }
  put(ESC, 69, 0, GS, 33, 0, ...feedAndCut);
  return out;
}

// GS v 0 bands of at most 128 rows; the leftmost dot of each byte is its
// most significant bit, and a set bit prints black.
export function rasterBytes(width, height, isBlack) {
  const perRow = Math.ceil(width / 8);
  const bands = Math.ceil(height / BAND);
  const out = new Uint8Array(2 + bands * 8 + perRow * height + feedAndCut.length);
  out[0] = ESC;
  out[1] = 64;
  let at = 2;
  for (let top = 0; top < height; top += BAND) {
    const rows = Math.min(BAND, height - top);
    out.set([GS, 118, 48, 0, perRow & 0xff, perRow >> 8, rows & 0xff, rows >> 8], at);
    at += 8;
    for (let y = top; y < top + rows; y += 1) {
      for (let byte = 0; byte < perRow; byte += 1) {
        let bits = 0;
        for (let bit = 0; bit < 8; bit += 1) {
          const x = byte * 8 + bit;
          if (x < width && isBlack(x, y)) bits |= 0x80 >> bit;
        }
        out[at++] = bits;
      }
    }
  }
  out.set(feedAndCut, at);
  return out;
}

// Luma in whole numbers: 0.3 R + 0.59 G + 0.11 B below 150, times 100, so
// that no colour is misjudged by the rounding of binary fractions.
export function isBlackPixel(r, g, b) {
  return 30 * r + 59 * g + 11 * b < 15000;
}

export const rasterFamily = '"IBM Plex Sans", "Nirmala UI", "Noto Sans Malayalam", "Noto Sans Devanagari", sans-serif';

const fontOf = (line) => `${line.bold ? 600 : 400} ${line.big ? 32 : 22}px ${rasterFamily}`;
const lineHeight = (line) => (line.big ? 42 : 30);

// Rows are drawn on canvases of at most this many rows each, so that a very
// long bill never asks for a canvas larger than the web view allows.
export const PART_ROWS = 4096;

function loadPicture(source) {
  return new Promise((resolve) => {
    const picture = new Image();
    picture.onload = () => resolve(picture.naturalWidth > 0 && picture.naturalHeight > 0 ? picture : null);
    picture.onerror = () => resolve(null);
    picture.src = source;
  });
}

function context2d(width, height) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx || canvas.width !== width || canvas.height !== height) {
    throw new Error('The receipt could not be drawn: the picture is too large for this window.');
  }
  return ctx;
}

// The wrap into a width in dots: a first guess in characters from the mean
// width of "abcdefghij", narrowed while a row is still too wide.
function measuredWrap(ctx, value, available) {
  const mean = ctx.measureText('abcdefghij').width / 10;
  const guess = mean > 0 ? Math.floor(available / mean) : value.length;
  let chars = Math.max(1, Math.min(Number.isFinite(guess) ? guess : value.length, Math.max(1, value.length)));
  let rows = wrapText(value, chars);
  while (chars > 8 && rows.some((row) => ctx.measureText(row).width > available)) {
    chars -= 1;
    rows = wrapText(value, chars);
  }
  return rows;
}

async function loadFonts(lines) {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts || typeof fonts.load !== 'function') return;
  const texts = new Map();
  for (const line of lines) {
    if (line.t !== 'text' && line.t !== 'pair') continue;
    const font = fontOf(line);
    const seen = texts.get(font) ?? 'abcdefghij';
    texts.set(font, seen + (line.t === 'text' ? text(line.text) : text(line.left) + text(line.right)));
  }
  // Without this the first receipt is measured with a fallback font whose
  // metrics differ from the packed one drawn later.
  await Promise.all([...texts].map(([font, sample]) => fonts.load(font, sample).catch(() => [])));
}

export async function drawReceipt(lines, paper, logo) {
  const width = dotsFor(paper);
  const picture = logo && lines.some((line) => line.t === 'logo') ? await loadPicture(logo) : null;
  await loadFonts(lines);
  const measure = context2d(width, 1);

  // Each item: its height and how it draws itself with its top at y.
  const items = [];
  for (const line of lines) {
    if (line.t === 'logo') {
      if (!picture) continue;
      const w = picture.naturalWidth;
      const h = picture.naturalHeight;
      const scale = Math.min(1, (0.6 * width) / w, 140 / h);
      items.push({
        height: h * scale + 10,
        draw: (ctx, y) => ctx.drawImage(picture, (width - w * scale) / 2, y, w * scale, h * scale),
      });
    } else if (line.t === 'rule') {
      items.push({
        height: 14,
        draw: (ctx, y) => {
          for (let x = 0; x < width; x += 10) ctx.fillRect(x, y + 6, 6, 2);
        },
      });
    } else if (line.t === 'text' || line.t === 'pair') {
      const font = fontOf(line);
      const height = lineHeight(line);
      measure.font = font;
      const baseline = 0.75 * height;
      if (line.t === 'text') {
        const center = line.align === 'center';
        for (const row of measuredWrap(measure, text(line.text), width)) {
          items.push({
            height,
            draw: (ctx, y) => {
              ctx.font = font;
              ctx.textAlign = center ? 'center' : 'left';
              ctx.fillText(row, center ? width / 2 : 0, y + baseline);
            },
          });
        }
      } else {
        const right = text(line.right);
        const rightWidth = measure.measureText(right).width;
        const rows = measuredWrap(measure, text(line.left), width - rightWidth - 12);
        // An empty left text still gives the row that carries the amount.
        if (rows.length === 0) rows.push('');
        rows.forEach((row, i) => {
          const last = i === rows.length - 1;
          items.push({
            height,
            draw: (ctx, y) => {
              ctx.font = font;
              ctx.textAlign = 'left';
              ctx.fillText(row, 0, y + baseline);
              if (last) {
                ctx.textAlign = 'right';
                ctx.fillText(right, width, y + baseline);
              }
            },
          });
        });
      }
    }
  }

  let top = 2;
  for (const item of items) {
    item.top = top;
    top += item.height;
  }
  const height = Math.ceil(top - 2) + 4;

  // Draw in parts from the top; each part draws the items that reach into it
  // and is read back into one black/white mask.
  const mask = new Uint8Array(width * height);
  for (let start = 0; start < height; start += PART_ROWS) {
    const rows = Math.min(PART_ROWS, height - start);
    const ctx = context2d(width, rows);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, width, rows);
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'alphabetic';
    ctx.save();
    ctx.translate(0, -start);
    for (const item of items) {
      if (item.top + item.height + 64 < start || item.top - 64 > start + rows) continue;
      item.draw(ctx, item.top);
    }
    ctx.restore();
    const pixels = ctx.getImageData(0, 0, width, rows).data;
    for (let i = 0, p = 0, m = start * width; i < rows * width; i += 1, p += 4, m += 1) {
      if (isBlackPixel(pixels[p], pixels[p + 1], pixels[p + 2])) mask[m] = 1;
    }
  }
  return rasterBytes(width, height, (x, y) => mask[y * width + x] === 1);
}
