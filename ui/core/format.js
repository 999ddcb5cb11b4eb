// The shop's formatting object (money, dates and times in the shop's time
// zone, rates, quantities, report cells) and the two date operations that
// records use.

import { formatDecimal, parseDecimal, trimDecimal, unitLabels } from './decimal.js';
import { readSetting } from './settings.js';

// The sign written for a currency code; any other code is its own sign.
export const currencySigns = Object.freeze({
  INR: '₹',
  AED: 'AED',
  SAR: 'SAR',
  QAR: 'QAR',
  LKR: 'Rs',
  NPR: 'Rs',
  BDT: '৳',
  SGD: 'S$',
  MYR: 'RM',
  GBP: '£',
  USD: '$',
  CAD: 'C$',
  AUD: 'A$',
  EUR: '€',
  KES: 'KSh',
  ZAR: 'R',
});

export const monthNames = Object.freeze(['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']);

const layouts = {
  'DD/MM/YYYY': (d, m, y) => `${d}/${m}/${y}`,
  'DD-MM-YYYY': (d, m, y) => `${d}-${m}-${y}`,
  'MM/DD/YYYY': (d, m, y) => `${m}/${d}/${y}`,
  'YYYY-MM-DD': (d, m, y) => `${y}-${m}-${d}`,
  'DD MMM YYYY': (d, m, y) => `${d} ${monthNames[Number(m) - 1]} ${y}`,
};

function groupDigits(digits, indian) {
  if (indian && digits.length > 3) {
    const head = digits.slice(0, -3).replace(/\B(?=(\d{2})+$)/g, ',');
    return `${head},${digits.slice(-3)}`;
  }
  return digits.replace(/\B(?=(\d{3})+$)/g, ',');
}

// The calendar fields of an instant in a time zone. A zone name the platform
// does not know falls back to the platform's own zone rather than leaving the
// shop without any formatting.
function zoneFormatter(timeZone) {
  const options = {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  };
  try {
    return new Intl.DateTimeFormat('en-GB', { ...options, timeZone: timeZone || undefined });
  } catch {
    return new Intl.DateTimeFormat('en-GB', options);
  }
}

const toDate = (instant) => (instant instanceof Date ? instant : new Date(instant));

export function makeFormat(business, settings) {
  const currency = business?.currency ? String(business.currency) : '';
  const sign = Object.hasOwn(currencySigns, currency) ? currencySigns[currency] : currency;
  const signText = sign === '' ? '' : [...sign].length > 1 ? `${sign} ` : sign;
  const indian = readSetting(settings, 'currency_format') === 'indian';
  const layout = layouts[readSetting(settings, 'date_format')];
  const zone = zoneFormatter(business?.timezone);

  function fields(instant) {
    const out = {};
    for (const part of zone.formatToParts(toDate(instant))) out[part.type] = part.value;
    return out;
  }

  function money(value, withSign = false) {
    const n = parseDecimal(value, 2);
    const text = formatDecimal(n < 0n ? -n : n, 2);
    const point = text.length - 3;
    const body = `${groupDigits(text.slice(0, point), indian)}${text.slice(point)}`;
    return `${n < 0n ? '-' : ''}${withSign ? signText : ''}${body}`;
  }

  function date(value, withTime = false) {
    if (value == null || value === '') return '';
    const s = String(value);
    if (s.length === 10) {
      const [y, m, d] = s.split('-');
      return layout(d, m, y);
    }
    const f = fields(s);
    const text = layout(f.day, f.month, f.year);
    if (!withTime) return text;
    const hour = Number(f.hour);
    const h12 = String(hour % 12 === 0 ? 12 : hour % 12).padStart(2, '0');
    return `${text} ${h12}:${f.minute} ${hour < 12 ? 'AM' : 'PM'}`;
  }

  function rate(value) {
    // A whole number of hundredths is written as money (18 gives 18.00).
    if (parseDecimal(value, 4) % 100n === 0n) return money(value);
    return trimDecimal(value);
  }

  function time(value) {
    return date(value, true).split(' ').slice(-2).join(' ');
  }

  function day(instant = new Date()) {
    const f = fields(instant);
    return `${f.year}-${f.month}-${f.day}`;
  }

  function qty(value, unit) {
    const text = trimDecimal(value);
    if (!unit) return text;
    return `${text} ${Object.hasOwn(unitLabels, unit) ? unitLabels[unit] : unit}`;
  }

  function cell(value, type) {
    if (value == null || value === '') return '';
    switch (type) {
      case 'money':
        try {
          return money(value);
        } catch {
          return String(value); // a report cell is shown, never refused
        }
      case 'qty':
        return trimDecimal(value);
      case 'date':
      case 'datetime':
        try {
          return date(value, type === 'datetime');
        } catch {
          return String(value); // one bad row must not stop a report
        }
      case 'month': {
        const [y, m] = String(value).split('-');
        return `${monthNames[Number(m) - 1]} ${y}`;
      }
      case 'status': {
        const s = String(value);
        return s.charAt(0).toUpperCase() + s.slice(1);
      }
      default:
        return String(value);
    }
  }

  return Object.freeze({ sign, money, date, rate, time, day, qty, cell });
}

// A calendar date moved by whole days on the UTC calendar.
export function addDays(date, days) {
  const d = new Date(`${date}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + Number(days));
  return d.toISOString().slice(0, 10);
}

// The stored form of every instant: UTC, whole seconds, with "Z".
export function timestamp(instant = new Date()) {
  return toDate(instant).toISOString().replace(/\.\d+Z$/, 'Z');
}
