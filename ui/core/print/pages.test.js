import { Window } from 'happy-dom';
import { describe, expect, it } from 'vitest';
import { makeFormat } from '../format.js';
import { invoiceHtml } from './invoice.js';
import { business, gstBill, settings } from './receipt.fixture.js';
import { reportHtml } from './reportpage.js';

const parse = (html) => {
  const window = new Window();
  window.document.write(`<!doctype html><html><head></head><body>${html}</body></html>`);
  return window.document;
};
const cells = (row) => [...row.querySelectorAll('th,td')].map((c) => c.textContent);
const format = makeFormat(business, settings);

function invoice(bill = {}, set = {}, logo = null, shop = business) {
  const all = { ...settings, ...set };
  return parse(invoiceHtml(gstBill(bill), shop, all, makeFormat(shop, all), logo));
}
const totals = (doc) => [...doc.querySelectorAll('table.sum tr')].map(cells);
const heads = (doc) => cells(doc.querySelector('table.items thead tr'));

describe('invoiceHtml', () => {
  it('a GST bill with details: title, numbers, columns, items and GST summary', () => {
    const doc = invoice({ offline_number: 'OFF-B1-0009' });
    const right = doc.querySelector('.top > .r');
    expect(right.firstElementChild.textContent).toBe('Tax Invoice');
    expect(right.querySelector('b').textContent).toBe('No. SGS-00042');
    expect(right.textContent).toContain('26/12/2026 01:05 PM');
    expect(right.querySelector('.m').textContent).toBe('Offline no. OFF-B1-0009');
    expect(heads(doc)).toEqual(['#', 'Item', 'HSN', 'Qty', 'Rate', 'GST', 'Amount']);
    expect([...doc.querySelector('table.items').querySelectorAll('thead th.r')].map((c) => c.textContent)).toEqual(['Qty', 'Rate', 'GST', 'Amount']);
    expect([...doc.querySelectorAll('table.items')[0].querySelectorAll('tbody tr')].map(cells)).toEqual([
      ['1', 'Basmati Rice 5kg', '', '1 Piece', '450.00', '5%', '450.00'],
      ['2', 'Sunflower Oil 1L', '', '2 Litre', '115.00', '5%', '230.00'],
      ['3', 'Toor Dal', '', '0.75 Kg', '160.00', '5%', '120.00'],
    ]);
    const summary = doc.querySelectorAll('table.items')[1];
    expect(cells(summary.querySelector('thead tr'))).toEqual(['GST', 'Taxable', 'CGST', 'SGST']);
    expect([...summary.querySelectorAll('tbody tr')].map(cells)).toEqual([['5%', '768.00', '19.20', '19.20']]);
    expect(totals(doc)).toEqual([
      ['Subtotal', '800.00'], ['Discount (4%)', '-32.00'], ['CGST', '19.20'], ['SGST', '19.20'],
      ['Round off', '-0.40'], ['Total', '₹806.00'], ['Paid (UPI)', '500.00'], ['Balance due', '306.00'],
    ]);
    expect(doc.querySelector('table.sum tr.g').textContent).toBe('Total₹806.00');
    expect(doc.querySelector('.top h1').textContent).toBe('Sharma General Store');
    expect(doc.querySelector('.top .m').innerHTML).toBe('12 MG Road<br>Pune 411001<br>9876543210<br>GSTIN: 27ABCDE1234F1Z5');
  });

  it('a bill without GST: "Bill", no HSN or GST columns, no summary, no tax rows', () => {
    const doc = invoice({ gst_enabled: false, discount_amount: '0.00', round_off: '0.00', due_amount: '0.00' });
    expect(doc.querySelector('.top > .r').firstElementChild.textContent).toBe('Bill');
    expect(heads(doc)).toEqual(['#', 'Item', 'Qty', 'Rate', 'Amount']);
    expect(doc.querySelectorAll('table.items')).toHaveLength(1);
    expect(totals(doc)).toEqual([['Subtotal', '800.00'], ['Total', '₹806.00'], ['Paid (UPI)', '500.00']]);
  });

  it('a GST bill with tax details off keeps the tax rows only', () => {
    const doc = invoice({ tax_inclusive: true }, { show_tax_details: false });
    expect(doc.querySelector('.top > .r').firstElementChild.textContent).toBe('Tax Invoice');
    expect(heads(doc)).toEqual(['#', 'Item', 'Qty', 'Rate', 'Amount']);
    expect(doc.querySelectorAll('table.items')).toHaveLength(1);
    expect(totals(doc).map((r) => r[0])).toEqual(['Subtotal (GST included)', 'Discount (4%)', 'CGST', 'SGST', 'Round off', 'Total', 'Paid (UPI)', 'Balance due']);
  });

  // The server splits each item's tax into halves of its own: 18 % of the
  // third item's 50.05 is 9.01, kept as 4.50 and 4.51, so that the two
  // columns differ by a paisa.
  const summaryItem = (rate, [taxable, cgst, sgst, igst], price = '100.00000') => ({
    product_name: `At ${rate}`, quantity: '1.000', unit: 'pcs', rate: price, gst_rate: rate, gross_amount: taxable, hsn_code: '1006',
    taxable_amount: taxable, cgst_amount: cgst, sgst_amount: sgst, igst_amount: igst,
  });
  it.each([
    ['IGST for another state', 'inter', [['100.00', '0.00', '0.00', '18.00'], ['200.00', '0.00', '0.00', '10.00'], ['50.00', '0.00', '0.00', '9.00']],
      { igst_amount: '37.00' }, ['GST', 'Taxable', 'IGST'], [['18%', '150.00', '27.00'], ['5%', '200.00', '10.00']],
      ['IGST', '37.00']],
    ['CGST and SGST halves that differ by a paisa', 'intra',
      [['100.00', '9.00', '9.00', '0.00'], ['200.00', '5.00', '5.00', '0.00'], ['50.05', '4.50', '4.51', '0.00']],
      { cgst_amount: '18.50', sgst_amount: '18.51' }, ['GST', 'Taxable', 'CGST', 'SGST'],
      [['18%', '150.05', '13.50', '13.51'], ['5%', '200.00', '5.00', '5.00']], ['CGST', '18.50', 'SGST', '18.51']],
  ])('sums the GST summary per rate in order of first appearance: %s', (_, mode, taxes, amounts, summaryHeads, summaryRows, taxRows) => {
    const items = [
      summaryItem('18.00', taxes[0], '12.50000'),
      summaryItem('5.00', taxes[1], '12.34567'),
      summaryItem('18.00', taxes[2]),
    ];
    const doc = invoice({ items, tax_mode: mode, discount_type: 'fixed', ...amounts });
    const summary = doc.querySelectorAll('table.items')[1];
    expect(cells(summary.querySelector('thead tr'))).toEqual(summaryHeads);
    expect([...summary.querySelectorAll('tbody tr')].map(cells)).toEqual(summaryRows);
    const rows = [...doc.querySelectorAll('table.items')[0].querySelectorAll('tbody tr')].map(cells);
    expect(rows.map((r) => r[4])).toEqual(['12.50', '12.34567', '100.00']);
    expect(rows[0][2]).toBe('1006');
    const taxLines = totals(doc).filter(([label]) => /GST$/.test(label)).flat();
    expect(taxLines).toEqual(taxRows);
    expect(totals(doc).map((r) => r[0])).toEqual(['Subtotal', 'Discount', ...taxRows.filter((_, i) => i % 2 === 0), 'Round off', 'Total', 'Paid (UPI)', 'Balance due']);
  });

  it.each([
    ['name and phone', {}, 'Ravi Kumar', 'Bill toRavi Kumar 9812345678'],
    ['phone only', { customer_name: null }, 'Customer', 'Bill toCustomer 9812345678'],
  ])('the customer: %s', (_, fields, bold, text) => {
    const doc = invoice(fields);
    const p = [...doc.querySelectorAll('p')].find((e) => e.textContent.startsWith('Bill to'));
    expect(p.querySelector('.m').textContent).toBe('Bill to');
    expect(p.querySelector('b').textContent).toBe(bold);
    expect(p.textContent).toBe(text);
    const hidden = invoice({}, { show_customer: false });
    expect([...hidden.querySelectorAll('p')].some((e) => e.textContent.startsWith('Bill to'))).toBe(false);
  });

  it('a cancelled bill shows the red block and otherwise the same page', () => {
    const plain = invoice();
    const doc = invoice({ status: 'void', void_reason: 'Wrong <items>' });
    expect(doc.querySelector('.v').textContent).toBe('CANCELLED: Wrong <items>');
    doc.querySelector('.v').remove();
    expect(doc.body.innerHTML).toBe(plain.body.innerHTML);
  });

  it('header, terms, thanks and footer in their places, every outside text escaped', () => {
    const set = { invoice_header: 'Wholesale & retail\nSince 1990', invoice_terms: 'No returns <ever>', invoice_footer: 'Visit "again"' };
    const doc = invoice({ items: [{ product_name: '<script>x</script>', quantity: '1.000', unit: 'pcs', rate: '1.00000', gst_rate: '0.00', gross_amount: '1.00' }] }, set, null, { ...business, name: 'A&B <Shop>' });
    expect(doc.querySelector('h1').textContent).toBe('A&B <Shop>');
    expect(doc.querySelector('p.c').innerHTML).toBe('Wholesale &amp; retail<br>Since 1990');
    expect(doc.querySelectorAll('script')).toHaveLength(0);
    const tail = [...doc.querySelectorAll('body > p')].slice(-2);
    expect(tail[0].className).toBe('m');
    expect(tail[0].innerHTML).toBe('<b>Terms and conditions</b><br>No returns &lt;ever&gt;');
    expect(tail[1].className).toBe('c');
    expect(tail[1].innerHTML).toBe('Thank you! Visit again.<br><span class="m">Visit "again"</span>');
    expect(invoice({}, { show_footer: false }).body.textContent).not.toContain('Thank you');
  });

  it('shows the logo only with show_logo, its address escaped', () => {
    const evil = 'data:image/png" onload="alert(1);base64,AAAA';
    expect(invoice({}, { show_logo: false }, evil).querySelectorAll('img')).toHaveLength(0);
    const img = invoice({}, { show_logo: true }, evil).querySelector('.top img');
    expect(img.getAttribute('src')).toBe(evil);
    expect(img.hasAttribute('onload')).toBe(false);
  });

  it('begins with its one style block, A4 with the print font', () => {
    const html = invoiceHtml(gstBill(), business, settings, format, null);
    expect(html.startsWith('<style>@page{size:A4;margin:14mm}body{margin:0;font-family: \'IBM Plex Sans\'')).toBe(true);
    expect(html.indexOf('</style>')).toBe(html.lastIndexOf('</style>'));
  });
});

describe('reportHtml', () => {
  const columns = (n) => [
    { key: 'day', label: 'Day', type: 'date' },
    { key: 'bills', label: 'Bills', type: 'int' },
    { key: 'sales', label: 'Sales <net>', type: 'money' },
    { key: 'qty', label: 'Qty', type: 'qty' },
    ...Array.from({ length: n - 4 }, (_, i) => ({ key: `c${i}`, label: `C${i}`, type: 'text' })),
  ];
  const report = (extra = {}) => ({
    title: 'Sales by day',
    dated: true,
    from: '2026-12-01',
    to: '2026-12-26',
    columns: columns(4),
    rows: [{ day: '2026-12-01', bills: 3, sales: '1234.5', qty: '2.500' }, { day: '2026-12-02', bills: 0, sales: null, qty: '1.000' }],
    totals: { bills: 3, sales: '1234.5' },
    ...extra,
  });
  const page = (r) => parse(reportHtml(r, business, format));

  it('heads, rows and the total row through the format, numbers right-aligned and escaped labels', () => {
    const doc = page(report());
    expect(doc.querySelector('h1').textContent).toBe('Sales by day');
    expect(doc.querySelector('h1').nextElementSibling.textContent).toBe('Sharma General Store, 01/12/2026 to 26/12/2026');
    expect(cells(doc.querySelector('thead tr'))).toEqual(['Day', 'Bills', 'Sales <net>', 'Qty']);
    expect([...doc.querySelectorAll('thead th.r')].map((c) => c.textContent)).toEqual(['Bills', 'Sales <net>', 'Qty']);
    expect([...doc.querySelectorAll('tbody tr')].map(cells)).toEqual([
      ['01/12/2026', '3', '1,234.50', '2.5'],
      ['02/12/2026', '0', '', '1'],
    ]);
    expect(cells(doc.querySelector('tfoot tr'))).toEqual(['Total', '3', '1,234.50', '']);
    expect(doc.querySelectorAll('tbody td.r')).toHaveLength(6);
  });

  it.each([
    ['the same day', { to: '2026-12-01' }, 'Sharma General Store, 01/12/2026'],
    ['an undated report', { dated: false }, `Sharma General Store, ${format.date(format.day())}`],
  ])('the period of %s', (_, extra, text) => {
    expect(page(report(extra)).querySelector('h1').nextElementSibling.textContent).toBe(text);
  });

  it.each([
    [7, '@page{size:A4;margin:12mm}'],
    [8, '@page{size:A4 landscape;margin:12mm}'],
  ])('%i columns: %s, and no total row for empty totals', (n, rule) => {
    const html = reportHtml(report({ columns: columns(n), totals: {} }), business, format);
    expect(html.startsWith(`<style>${rule}`)).toBe(true);
    expect(parse(html).querySelectorAll('tfoot')).toHaveLength(0);
  });
});
