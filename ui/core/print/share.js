// Sharing a bill as a chat message: the shop, the bill's number and date,
// then a link to the bill on the online account when the server makes one,
// else the bill's items, and the total. Never fails toward its caller.

import { apiRequest } from '../api.js';
import { isNative, openUrl } from '../bridge.js';
import { canUseServer } from '../outbox.js';
import { uiText } from '../text.js';
import { errorText, toast } from '../ui.js';

const text = (value) => (value == null ? '' : String(value));

// The digits of a phone for the chat link; "91" before a 10-digit Indian one.
export function chatNumber(phone, country) {
  const digits = text(phone).replace(/\D/g, '');
  return country === 'IN' && digits.length === 10 ? `91${digits}` : digits;
}

async function shareLink(shop, sale) {
  if (!sale.invoice_number || !canUseServer(shop)) return null;
  try {
    const answer = await apiRequest(`bills/${encodeURIComponent(sale.uuid)}/share`);
    return typeof answer?.url === 'string' && answer.url !== '' ? answer.url : null;
  } catch {
    return null;
  }
}

export async function shareMessage(shop, sale) {
  const { format, business } = shop;
  let message = `${text(business?.name)}\nBill ${text(sale.invoice_number || sale.offline_number)}, ${format.date(sale.sold_at)}\n`;
  const link = await shareLink(shop, sale);
  if (!link) {
    const items = (sale.items ?? []).map(
      (item) => `${text(item.product_name)}: ${format.qty(item.quantity, item.unit)} x ${format.money(item.rate ?? '0')} = ${format.money(item.gross_amount ?? '0')}`,
    );
    message += `${items.join('\n')}\n`;
  }
  message += `Total: ${format.money(sale.grand_total ?? '0', true)}`;
  if (link) message += `\n${link}`;
  return message;
}

export async function shareBill(shop, sale) {
  try {
    const message = await shareMessage(shop, sale);
    if (!isNative && typeof navigator !== 'undefined' && typeof navigator.share === 'function') {
      await navigator.share({ title: text(shop.business?.name), text: message });
      return;
    }
    const number = chatNumber(sale.customer_phone, shop.business?.country);
    openUrl(`https://wa.me/${number}?text=${encodeURIComponent(message)}`);
  } catch (error) {
    if (error?.name === 'AbortError') return;
    toast(uiText('Could not share: {why}', { why: errorText(error) }), 'bad');
  }
}
