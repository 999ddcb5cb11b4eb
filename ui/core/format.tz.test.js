// The date and time rules. This file also runs under other TZ values of the
// process (see tz.test.js): none of these results may depend on it.
import { describe, expect, it } from 'vitest';
import { addDays, makeFormat, timestamp } from './format.js';

const kolkata = (date_format) => makeFormat({ currency: 'INR', timezone: 'Asia/Kolkata' }, { date_format });

describe('dates and times', () => {
  it('runs in the time zone it was started with', () => {
    const wanted = process.env.TZ_UNDER_TEST;
    if (wanted) expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(wanted);
  });

  it.each([
    ['DD MMM YYYY', '05 Mar 2025'],
    ['MM/DD/YYYY', '03/05/2025'],
    ['DD-MM-YYYY', '05-03-2025'],
    ['YYYY-MM-DD', '2025-03-05'],
    ['DD/MM/YYYY', '05/03/2025'],
    ['D.M.Y', '05/03/2025'],
    [undefined, '05/03/2025'],
  ])('writes a calendar date in %s as %s, with no shift and no time', (layout, text) => {
    const f = kolkata(layout);
    expect(f.date('2025-03-05')).toBe(text);
    expect(f.date('2025-03-05', true)).toBe(text);
  });

  it.each([
    ['2025-03-05T18:30:00Z', '06/03/2025 12:00 AM', '2025-03-06'],
    ['2025-03-05T06:30:00Z', '05/03/2025 12:00 PM', '2025-03-05'],
    ['2025-03-05T15:37:09Z', '05/03/2025 09:07 PM', '2025-03-05'],
    ['2025-03-05T18:29:59Z', '05/03/2025 11:59 PM', '2025-03-05'],
    ['2024-12-31T20:00:00+00:00', '01/01/2025 01:30 AM', '2025-01-01'],
  ])('takes the instant %s in the shop zone', (instant, withTime, day) => {
    const f = kolkata('DD/MM/YYYY');
    expect(f.date(instant, true)).toBe(withTime);
    expect(f.date(instant)).toBe(withTime.slice(0, 10));
    expect(f.time(instant)).toBe(withTime.slice(11));
    expect(f.day(instant)).toBe(day);
    expect(f.day(new Date(instant))).toBe(day);
    expect(f.cell(instant, 'datetime')).toBe(withTime);
  });

  it('follows the zone of the business, not of the machine', () => {
    const la = makeFormat({ timezone: 'America/Los_Angeles' }, { date_format: 'YYYY-MM-DD' });
    expect(la.date('2025-03-05T06:30:00Z', true)).toBe('2025-03-04 10:30 PM');
    expect(la.day('2025-03-05T06:30:00Z')).toBe('2025-03-04');
  });

  it.each([
    ['2024-02-28', 1, '2024-02-29'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2023-03-01', -1, '2023-02-28'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2025-03-30', 0, '2025-03-30'],
    ['2025-01-31', 30, '2025-03-02'],
    ['2025-03-09', -365, '2024-03-09'],
  ])('addDays(%s, %i) is %s', (date, days, result) => {
    expect(addDays(date, days)).toBe(result);
  });

  it('writes instants as UTC text to the second', () => {
    expect(timestamp('2025-03-05T21:07:09.987+05:30')).toBe('2025-03-05T15:37:09Z');
    expect(timestamp(new Date(Date.UTC(2025, 2, 5, 15, 37, 9, 500)))).toBe('2025-03-05T15:37:09Z');
    expect(timestamp()).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  });

  it('refuses an invalid date or instant', () => {
    expect(() => addDays('someday', 1)).toThrow(RangeError);
    expect(() => timestamp('not a time')).toThrow(RangeError);
  });
});
