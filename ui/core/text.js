// Every text shown to the user passes uiText: it fills {name} placeholders and
// makes the first "{n} bills", "{n} rows" or "{n} records" singular for n = 1.
// It translates nothing.

const PLURAL = /\{n\} (bill|row|record)s\b/;
const PLACEHOLDER = /\{(\w+)\}/g;

export function uiText(template, params) {
  let text = String(template ?? '');
  if (!params) return text;
  // Only the number 1 or the text "1": true also reads as the number 1.
  if (params.n === 1 || params.n === '1') text = text.replace(PLURAL, '{n} $1');
  return text.replace(PLACEHOLDER, (whole, name) => {
    const value = Object.hasOwn(params, name) ? params[name] : null;
    return value == null ? whole : String(value);
  });
}
