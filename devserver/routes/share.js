// Sharing a bill: the link a customer can open. This server only makes the
// link; nothing is served behind it (the .invalid domain never resolves).

export const SHARE_ORIGIN = 'https://bills.tillvane.invalid';

export const routes = [
  {
    method: 'GET',
    path: 'bills/:uuid/share',
    auth: true,
    handle(ctx) {
      const sale = ctx.shop.sales[ctx.params.uuid];
      if (!sale) return { status: 404, body: { message: 'This bill was not found.' } };
      return { status: 200, body: { url: `${SHARE_ORIGIN}/${encodeURIComponent(sale.uuid)}` } };
    },
  },
];
