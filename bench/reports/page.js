// The page side of the browser run: the browser's own IndexedDB.
import { openBrowserStore } from '../../ui/core/store.js';
import { benchReports, fillStore, makeShop, shopOver } from './run.js';

window.benchReports = async (runs) => {
  const data = makeShop();
  const store = await openBrowserStore(crypto.randomUUID());
  try {
    await fillStore(store, data);
    const result = await benchReports(shopOver(store, data), { runs });
    // Plain data only back to Node.
    return { reports: result.reports.map(({ full, read, own, ...r }) => ({ ...r, full: { median: full.median, p95: full.p95 }, read: read && { median: read.median, p95: read.p95 }, own: null })), dashboard: { median: result.dashboard.median, p95: result.dashboard.p95 } };
  } finally {
    await store.close();
  }
};
