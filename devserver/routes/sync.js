// The Sync and backup screen's endpoints: the account's sync status (open
// conflicts, the upload log, the devices), resolving a conflict, and the
// downloads of the whole account (a ZIP of its collections as JSON) and of
// its bills as a workbook.

import JSZip from 'jszip';

import { applyOne, view } from '../records.js';
import { SHEET_TYPES, writeXlsx } from '../spreadsheet.js';

const RESOLUTIONS = ['keep_server', 'use_device', 'checked'];
const COLLECTIONS = ['products', 'customers', 'sales', 'movements'];

const refused = (message, field) => ({
  status: 422,
  body: field ? { message, errors: { [field]: [message] } } : { message },
});

function fileAnswer(bytes, name, type) {
  return {
    status: 200,
    body: bytes,
    headers: { 'Content-Type': type, 'Content-Disposition': `attachment; filename="${name}"` },
  };
}

function conflictView(c) {
  const { status, record_uuid, type, ...rest } = c;
  return rest;
}

// The device's version of a product or customer, saved through the same
// rules as an upload, as the next version of the online record.
function useDevice(ctx, conflict) {
  const coll = conflict.type === 'product' ? 'products' : conflict.type === 'customer' ? 'customers' : null;
  const current = coll ? ctx.shop[coll][conflict.record_uuid] : null;
  if (!conflict.can_use_device || !current || !conflict.client_data) return 'The device copy cannot be used for this one.';
  const entry = {
    id: `conflict-${conflict.uuid}`,
    type: conflict.type,
    data: { ...conflict.client_data, uuid: current.uuid, base_version: current.version },
  };
  const result = applyOne(ctx.shop, entry, { ...ctx, aliases: {}, resent: null, produced: null }, false);
  return result.status === 'failed' ? result.message : null;
}

export const routes = [
  {
    method: 'GET',
    path: 'sync/status',
    auth: true,
    handle(ctx) {
      const { shop } = ctx;
      const devices = Object.values(shop.devices).map((d) => ({
        uuid: d.uuid,
        code: d.code,
        name: d.name,
        pending_count: d.pending ?? 0,
        last_sync_at: d.last_push_at ?? d.last_pull_at ?? null,
      }));
      return {
        status: 200,
        body: {
          conflicts: shop.conflicts.filter((c) => c.status === 'open').map(conflictView),
          logs: [...(shop.push_log ?? [])].reverse(),
          devices,
        },
      };
    },
  },
  {
    method: 'POST',
    path: 'sync/conflicts/:uuid',
    auth: true,
    handle(ctx) {
      const conflict = ctx.shop.conflicts.find((c) => c.uuid === ctx.params.uuid);
      if (!conflict) return { status: 404, body: { message: 'This conflict was not found.' } };
      const { resolution } = ctx.body;
      if (!RESOLUTIONS.includes(resolution)) return refused('Choose how to resolve this.', 'resolution');
      if (conflict.status !== 'open') return { status: 200, body: { conflict: conflictView(conflict) } };
      if (resolution === 'use_device') {
        const problem = useDevice(ctx, conflict);
        if (problem) return refused(problem, 'resolution');
      }
      conflict.status = 'resolved';
      conflict.resolution = resolution;
      conflict.resolved_at = new Date().toISOString();
      return { status: 200, body: { conflict: conflictView(conflict) } };
    },
  },
  {
    method: 'GET',
    path: 'export/backup',
    auth: true,
    async handle(ctx) {
      const { shop } = ctx;
      const zip = new JSZip();
      zip.file('business.json', JSON.stringify({ business: shop.business, settings: shop.settings }, null, 2));
      for (const coll of COLLECTIONS) {
        zip.file(`${coll}.json`, JSON.stringify(Object.values(shop[coll]).map(view), null, 2));
      }
      const bytes = await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
      return fileAnswer(bytes, `${shop.business.code}-backup.zip`, 'application/zip');
    },
  },
  {
    method: 'GET',
    path: 'export/sales',
    auth: true,
    async handle(ctx) {
      const sales = Object.values(ctx.shop.sales).sort((a, b) => (a.sold_at < b.sold_at ? -1 : a.sold_at > b.sold_at ? 1 : 0));
      const number = (value) => (value == null ? null : Number(value));
      const rows = sales.map((s) => [
        s.invoice_number, s.sale_date, s.customer_name, s.customer_phone, s.status,
        number(s.grand_total), number(s.paid_amount), s.payment_method,
      ]);
      const titles = ['Bill number', 'Date', 'Customer', 'Phone', 'Status', 'Total', 'Paid', 'Paid by'];
      return fileAnswer(await writeXlsx([titles, ...rows]), 'bills.xlsx', SHEET_TYPES.xlsx);
    },
  },
];
