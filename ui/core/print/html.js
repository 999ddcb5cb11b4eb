// Pieces every print page shares: escaping of outside text and the one font
// family of the receipt, invoice and report pages.

// The page fonts: the packed one first, then the system's for Indic scripts.
export const printFontFamily =
  "font-family: 'IBM Plex Sans', 'Segoe UI', 'Nirmala UI', 'Noto Sans Malayalam', 'Noto Sans Devanagari', Arial, sans-serif;";

// Any value as text safe inside markup and quoted attributes.
export function escapeHtml(value) {
  if (value == null) return '';
  return String(value).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// A text of several lines: trimmed, escaped, each line break a <br>.
export function escapeLines(text) {
  return escapeHtml(text == null ? '' : String(text).trim()).replace(/\r?\n/g, '<br>');
}
