// The page side of the browser run: the browser's own IndexedDB.
import { openBrowserStore } from '../../ui/core/store.js';
import { benchList, fillStore, makeSales } from './run.js';

window.benchBills = async (filters, runs) => {
  const store = await openBrowserStore(crypto.randomUUID());
  try {
    await fillStore(store, makeSales());
    const out = [];
    for (const filter of filters) out.push(await benchList(store, filter, { runs }));
    return out;
  } finally {
    await store.close();
  }
};
