// The home figures computed on the device: one read of the bills from the
// earliest day any figure needs to the end of time, so that bills dated after
// today still count in the balance to collect.

import { sumDecimals } from '../decimal.js';
import { addDays } from '../format.js';

export async function localDashboard(shop) {
  const today = shop.format.day();
  const monthStart = `${today.slice(0, 8)}01`;
  const back30 = addDays(today, -30);
  const windowStart = back30 < monthStart ? back30 : monthStart;
  const read = await shop.localSales(windowStart, '9999-12-31');
  const completed = read.filter((s) => s.status === 'completed');

  const figure = (from, to) => {
    const bills = completed.filter((s) => s.sale_date >= from && s.sale_date <= to);
    return { total: sumDecimals(bills.map((s) => s.grand_total), 2), bills: bills.length };
  };
  const yesterday = addDays(today, -1);
  const low = shop.lowStock();
  const chart = [];
  for (let back = 13; back >= 0; back -= 1) {
    const date = addDays(today, -back);
    chart.push({ date, ...figure(date, date) });
  }
  return {
    today: figure(today, today),
    yesterday: figure(yesterday, yesterday),
    month: figure(monthStart, today),
    all: null,
    due: sumDecimals(completed.map((s) => s.due_amount), 2),
    products: shop.products.length,
    customers: shop.customers.length,
    low_stock_count: low.length,
    low_stock: low.slice(0, 6),
    recent: [...read].sort((a, b) => (a.sold_at < b.sold_at ? 1 : a.sold_at > b.sold_at ? -1 : 0)).slice(0, 8),
    chart,
  };
}
