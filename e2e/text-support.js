// Text read back from a printed PDF, a laid-out page (innerText) or a window,
// compared without the spacing that fonts and layout decide: pdftotext
// guesses spaces from glyph positions ("Customer : Ravi" on one machine,
// "Customer: Ravi" on another), and innerText breaks lines where boxes end.
import assert from 'node:assert/strict';

// Runs of white space as one space, none at the ends.
export const spaced = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

// The text with no white space at all.
const squeezed = (text) => String(text ?? '').replace(/\s+/g, '');

// Whether `expected` is in `text`, both read without their white space.
export const hasText = (text, expected) => squeezed(text).includes(squeezed(expected));

// Fails unless each of `expected` is in `text` without regard to spacing,
// and in the order given.
export function assertText(text, expected, message) {
  const flat = squeezed(text);
  let from = 0;
  for (const part of [expected].flat()) {
    const at = flat.indexOf(squeezed(part), from);
    if (at < 0) {
      assert.fail(`${message ? `${message}: ` : ''}${JSON.stringify(part)} is not in ${from ? 'the rest of ' : ''}${JSON.stringify(spaced(text))}`);
    }
    from = at + squeezed(part).length;
  }
}
