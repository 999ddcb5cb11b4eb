import { describe, expect, test } from 'vitest';
import {
  devicePage, emptyFilter, historyText, matchingBills, mergePage, serverQuery,
} from './billlist.js';

let seq = 0;
function bill(fields = {}) {
  seq += 1;
  return {
    uuid: `b${seq}`,
    invoice_number: null,
    offline_number: null,
    customer_uuid: null,
    customer_name: null,
    customer_phone: null,
    status: 'completed',
    payment_status: 'paid',
    sale_date: '2026-03-10',
    sold_at: `2026-03-10T10:00:${String(seq % 60).padStart(2, '0')}Z`,
    grand_total: '100.00',
    due_amount: '0.00',
    ...fields,
  };
}

const filter = (fields) => ({ ...emptyFilter(), ...fields });
const uuids = (list) => list.map((b) => b.uuid);

describe('matching a bill on the device', () => {
  test('the status filter against status and payment', () => {
    const bills = {
      paid: bill({ payment_status: 'paid' }),
      partial: bill({ payment_status: 'partial', due_amount: '40.00' }),
      unpaid: bill({ payment_status: 'unpaid', due_amount: '100.00' }),
      voidPaid: bill({ status: 'void', payment_status: 'paid' }),
      voidDue: bill({ status: 'void', payment_status: 'partial', due_amount: '40.00' }),
    };
    const all = Object.values(bills);
    const cases = [
      ['', ['paid', 'partial', 'unpaid', 'voidPaid', 'voidDue']],
      ['paid', ['paid']],
      ['due', ['partial', 'unpaid']],
      ['void', ['voidPaid', 'voidDue']],
    ];
    for (const [status, names] of cases) {
      const got = matchingBills(all, filter({ status }));
      expect(new Set(uuids(got)), status).toEqual(new Set(names.map((n) => bills[n].uuid)));
    }
  });

  test('search text against numbers, names and phone digits', () => {
    const ravi = bill({ invoice_number: 'DEMO-0012', customer_name: 'Ravi Kumar', customer_phone: '+91 98123 45678' });
    const walk = bill({ offline_number: 'AB-7', customer_phone: '9876512345' });
    const dotted = bill({ customer_name: 'A.B. Traders' });
    const all = [ravi, walk, dotted];
    const cases = [
      ['  ravi ', [ravi]],              // trimmed, any case
      ['demo-0012', [ravi]],
      ['ab-7', [walk]],
      ['98-123', [ravi]],               // a dash between digits: phone digits 98123
      ['(981) 23', [ravi]],
      ['98765 12', [walk]],
      ['+91 98123 45678', [ravi]],      // a full number with its country code
      ['12', [ravi]],                   // too short for phone digits: the number DEMO-0012, not walk's phone
      ['a.b', [dotted]],                // plain text, never a pattern
      ['a.*', []],
      ['(', []],
      ['', all],
    ];
    for (const [q, expected] of cases) {
      expect(new Set(uuids(matchingBills(all, filter({ q })))), q).toEqual(new Set(uuids(expected)));
    }
  });

  test('dates bound both ends, each day included', () => {
    const days = ['2026-03-09', '2026-03-10', '2026-03-11'].map((d) => bill({ sale_date: d }));
    const cases = [
      [{ from: '2026-03-10' }, [1, 2]],
      [{ to: '2026-03-10' }, [0, 1]],
      [{ from: '2026-03-10', to: '2026-03-10' }, [1]],
      [{ from: '2026-03-12' }, []],
      [{ from: '2026-03-11', to: '2026-03-09' }, []],
    ];
    for (const [range, at] of cases) {
      expect(new Set(uuids(matchingBills(days, filter(range)))), JSON.stringify(range)).toEqual(new Set(at.map((i) => days[i].uuid)));
    }
  });

  test('a customer filter keeps that customer\'s bills; the newest sale comes first', () => {
    const a = bill({ customer_uuid: 'c1', sold_at: '2026-03-10T09:00:00Z' });
    const b = bill({ customer_uuid: 'c2', sold_at: '2026-03-10T11:00:00Z' });
    const c = bill({ customer_uuid: 'c1', sold_at: '2026-03-11T08:00:00Z' });
    expect(uuids(matchingBills([a, b, c], filter({})))).toEqual([c.uuid, b.uuid, a.uuid]);
    expect(uuids(matchingBills([a, b, c], filter({ customer: 'c1' })))).toEqual([c.uuid, a.uuid]);
    expect(matchingBills([a, b, c], filter({ customer: 'unknown' }))).toEqual([]);
  });
});

describe('the device pages', () => {
  test('65 bills give pages of 30, 60 and 65 rows, 3 pages', () => {
    const all = Array.from({ length: 65 }, () => bill());
    expect([1, 2, 3].map((p) => devicePage(all, p).rows.length)).toEqual([30, 60, 65]);
    expect(devicePage(all, 1).pages).toBe(3);
    expect(devicePage(all.slice(0, 60), 2).pages).toBe(2);
    expect(devicePage([], 1)).toMatchObject({ rows: [], pages: 0 });
  });

  test('the summary counts completed bills only', () => {
    const list = [
      bill({ grand_total: '100.50', due_amount: '20.25' }),
      bill({ grand_total: '49.50', due_amount: '0.00' }),
      bill({ status: 'void', grand_total: '1000.00', due_amount: '1000.00' }),
    ];
    expect(devicePage(list, 1).summary).toEqual({ bills: 2, total: '150.00', due: '20.25' });
  });
});

describe('server pages', () => {
  test('the query sends the filter in the server\'s words', () => {
    expect(serverQuery(filter({ q: '  ravi ', status: 'void' }), 2)).toEqual({ q: 'ravi', from: '', to: '', customer: '', page: 2, status: 'void' });
    expect(serverQuery(filter({ status: 'due', from: '2026-01-01', customer: 'c1' }), 1))
      .toEqual({ q: '', from: '2026-01-01', to: '', customer: 'c1', page: 1, payment_status: 'due' });
    expect(serverQuery(filter({}), 1)).not.toHaveProperty('payment_status');
  });

  test('pending device bills head page 1 and leave the server rows', () => {
    const [p1, p2, s1, s2] = [bill(), bill(), bill(), bill()];
    const rows = mergePage([], [p1, p2], [{ ...p2, invoice_number: 'DEMO-9' }, s1, s2], 1);
    expect(uuids(rows)).toEqual([p1.uuid, p2.uuid, s1.uuid, s2.uuid]);
    expect(rows[1]).toBe(p2);
  });

  test('a later page is appended without the bills already listed', () => {
    const server = Array.from({ length: 6 }, () => bill());
    const pending = bill();
    const first = mergePage([], [pending], server.slice(0, 3), 1);
    // A bill made elsewhere moved the pages on: page 2 starts with the last row of page 1.
    const second = mergePage(first, [pending], [server[2], pending, server[3], server[4]], 2);
    expect(uuids(second)).toEqual(uuids([pending, ...server.slice(0, 5)]));
    expect(new Set(uuids(second)).size).toBe(second.length);
  });
});

describe('history lines', () => {
  test('a part the server left empty drops with its separator', () => {
    const cases = [
      [{ actor: 'Demo Owner', reason: 'Wrong items' }, 'Cancelled, Demo Owner. Wrong items'],
      [{ actor: null, reason: 'Wrong items' }, 'Cancelled. Wrong items'],
      [{ actor: 'Demo Owner', reason: null }, 'Cancelled, Demo Owner'],
      [{ actor: null, reason: '' }, 'Cancelled'],
      [{ actor: '  ', reason: undefined }, 'Cancelled'],
    ];
    for (const [entry, text] of cases) expect(historyText({ action: 'bill_cancelled', ...entry })).toBe(text);
    expect(historyText({ action: 'price_changed', actor: 'Asha', reason: null })).toBe('price_changed, Asha');
  });
});
