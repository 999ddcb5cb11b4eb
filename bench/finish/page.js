// The page side of the browser run: the browser's own IndexedDB.
import { openBrowserStore } from '../../ui/core/store.js';
import { benchFinish } from './run.js';

window.benchFinish = async (runs) => {
  const store = await openBrowserStore(crypto.randomUUID());
  try {
    return await benchFinish(store, { runs });
  } finally {
    await store.close();
  }
};
