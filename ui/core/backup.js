// The local backup: everything this device holds for the open shop as one
// JSON object, the check of such a file, and adding back from it every
// record the device has lost. A restore never replaces a record the device
// still has.

import { withLock } from './bridge.js';
import { timestamp } from './format.js';
import { commit } from './outbox.js';
import { putOp } from './store.js';

export const BACKUP_FORMAT = 'tillvane-local-backup';

export const notBackupText = 'This file is not a local backup from this app.';
export const damagedText = 'This backup file is damaged. Nothing was changed.';

// The six lists, in restore order, with each list's key and the fields an
// element must have set.
const LISTS = [
  { coll: 'products', key: 'uuid', needs: ['uuid', 'name'] },
  { coll: 'customers', key: 'uuid', needs: ['uuid'] },
  { coll: 'sales', key: 'uuid', needs: ['uuid', 'sale_date'] },
  { coll: 'movements', key: 'uuid', needs: ['uuid', 'moved_on'] },
  { coll: 'held', key: 'id', needs: ['id', 'draft'] },
  { coll: 'outbox', key: 'id', needs: ['id', 'type', 'data'] },
];

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isSet = (value) => value !== undefined && value !== null && value !== '' && value !== 0 && value !== false;

function fits({ coll, needs }, element) {
  if (!isObject(element) || !needs.every((field) => isSet(element[field]))) return false;
  // A sale's total may be null, but the field must be there.
  return coll !== 'sales' || Object.hasOwn(element, 'grand_total');
}

export async function exportLocal(shop) {
  // Read under the write lock, so that no commit falls between two lists.
  const lists = await withLock('write', () => Promise.all(LISTS.map(({ coll }) => shop.store.all(coll))));
  const business = shop.business ?? {};
  const backup = {
    format: BACKUP_FORMAT,
    version: 1,
    created_at: timestamp(),
    business: { uuid: business.uuid ?? null, name: business.name ?? null },
  };
  LISTS.forEach(({ coll }, at) => {
    backup[coll] = lists[at];
  });
  return backup;
}

export function checkBackup(shop, file) {
  if (!isObject(file) || file.format !== BACKUP_FORMAT || file.version !== 1) throw new Error(notBackupText);
  const owner = isObject(file.business) ? file.business : null;
  if (!owner || owner.uuid !== shop.business?.uuid) {
    const name = owner && typeof owner.name === 'string' && owner.name !== '' ? owner.name : 'another business';
    throw new Error(`This backup belongs to ${name}.`);
  }
  for (const list of LISTS) {
    const elements = file[list.coll];
    if (!Array.isArray(elements) || !elements.every((element) => fits(list, element))) throw new Error(damagedText);
  }
  return {
    products: file.products.length,
    customers: file.customers.length,
    sales: file.sales.length,
    waiting: file.outbox.length,
    created_at: file.created_at,
  };
}

export async function restoreBackup(shop, file) {
  checkBackup(shop, file);
  const added = await withLock('write', async () => {
    const ops = [];
    for (const { coll, key } of LISTS) {
      const have = new Set((await shop.store.all(coll)).map((record) => record[key]));
      for (const record of file[coll]) {
        if (have.has(record[key])) continue;
        // A key twice in the file is added once.
        have.add(record[key]);
        ops.push(putOp(coll, record[key], record));
      }
    }
    await commit(shop, ops);
    return ops.length;
  });
  // Restored sale entries left "sending" become offline bills.
  await shop.recover();
  await shop.downloadAgain();
  return added;
}
