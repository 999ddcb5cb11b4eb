// Runs again under other process time zones (dashboard.tz.test.js): the
// shop's day is Asia/Kolkata's whatever the process says.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { localDashboard } from './dashboard.js';
import { openShop, products } from './fixture.js';

const sale = (uuid, saleDate, total, fields = {}) => ({
  uuid, sale_date: saleDate, sold_at: `${saleDate}T06:00:00Z`, status: 'completed', items: [],
  grand_total: total, due_amount: '0.00', ...fields,
});

// 20:00 UTC on 15 March is already 01:30 on 16 March in the shop.
const NOW = new Date('2026-03-15T20:00:00Z');

async function dashboardAt(now, withSales, withProducts = products) {
  const shop = await openShop({ withSales, withProducts });
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(now);
  try {
    return await localDashboard(shop);
  } finally {
    vi.useRealTimers();
  }
}

afterEach(() => vi.useRealTimers());

describe('local dashboard figures', () => {
  it('are zero for a shop without bills, with 14 chart days ending on the shop\'s today', async () => {
    const d = await dashboardAt(NOW, []);
    expect([d.today, d.yesterday, d.month, d.all, d.due, d.recent]).toEqual([
      { total: '0.00', bills: 0 }, { total: '0.00', bills: 0 }, { total: '0.00', bills: 0 }, null, '0.00', [],
    ]);
    expect(d.chart).toHaveLength(14);
    expect([d.chart[0].date, d.chart[13].date]).toEqual(['2026-03-03', '2026-03-16']);
    expect(d.chart.every((p) => p.total === '0.00' && p.bills === 0)).toBe(true);
    expect([d.products, d.customers]).toEqual([5, 2]);
  });

  it('count completed bills by day, keep cancelled ones to the recent list, and read bills after today', async () => {
    const d = await dashboardAt(NOW, [
      sale('s-old', '2026-02-13', '500.00', { due_amount: '500.00' }), // before the window
      sale('s-edge', '2026-02-14', '7.00', { due_amount: '7.00' }), // first day of the window
      sale('s-month', '2026-03-01', '10.00'),
      sale('s-yday1', '2026-03-15', '1.10'),
      sale('s-yday2', '2026-03-15', '2.205', { due_amount: '2.20', sold_at: '2026-03-15T05:00:00Z' }),
      sale('s-today', '2026-03-16', '3.00', { sold_at: '2026-03-15T19:00:00Z' }),
      sale('s-void', '2026-03-16', '99.00', { status: 'void', due_amount: '99.00', sold_at: '2026-03-15T19:30:00Z' }),
      sale('s-next', '2026-03-17', '4.00', { due_amount: '4.00' }),
    ]);
    expect(d.today).toEqual({ total: '3.00', bills: 1 });
    expect(d.yesterday).toEqual({ total: '3.31', bills: 2 });
    expect(d.month).toEqual({ total: '16.31', bills: 4 });
    expect(d.due).toBe('13.20');
    expect(d.recent.map((s) => s.uuid)).toEqual(['s-next', 's-void', 's-today', 's-yday1', 's-yday2', 's-month', 's-edge']);
    expect(d.chart.filter((p) => p.bills > 0)).toEqual([
      { date: '2026-03-15', total: '3.31', bills: 2 },
      { date: '2026-03-16', total: '3.00', bills: 1 },
    ]);
  });

  it.each([
    // The last day of a 31-day month reads from the month's first day.
    ['2026-03-31T10:00:00Z', '2026-03-01', '2026-02-28'],
    // Otherwise 30 days back, which may be before the month starts.
    ['2026-03-30T10:00:00Z', '2026-02-28', '2026-02-27'],
    ['2026-02-01T10:00:00Z', '2026-01-02', '2026-01-01'],
  ])('on %s read from %s and not %s', async (now, first, before) => {
    const d = await dashboardAt(new Date(now), [
      sale('in', first, '1.00', { due_amount: '1.00' }),
      sale('out', before, '1.00', { due_amount: '2.00' }),
    ]);
    expect(d.recent.map((s) => s.uuid)).toEqual(['in']);
    expect(d.due).toBe('1.00');
  });

  it('give the number of all low products and the first six, lowest stock first, and the eight newest bills', async () => {
    const low = Array.from({ length: 7 }, (_, i) => ({ ...products[1], uuid: `low-${i}`, name: `Low ${i}`, stock: String(6 - i), min_stock: '10' }));
    const bills = Array.from({ length: 10 }, (_, i) => sale(`s${i}`, '2026-03-10', '1.00', { sold_at: `2026-03-10T0${i}:00:00Z` }));
    const d = await dashboardAt(NOW, bills, [...low, products[2]]);
    expect(d.low_stock_count).toBe(7);
    expect(d.low_stock.map((p) => p.uuid)).toEqual(['low-6', 'low-5', 'low-4', 'low-3', 'low-2', 'low-1']);
    expect(d.recent.map((s) => s.uuid)).toEqual(['s9', 's8', 's7', 's6', 's5', 's4', 's3', 's2']);
  });
});
