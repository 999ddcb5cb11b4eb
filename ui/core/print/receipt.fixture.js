// A small shop and its bills for the printing tests and the benchmark: an
// intra-state GST bill with a percent discount, a negative round-off, part
// paid by UPI, with a customer.

export const business = Object.freeze({
  uuid: '7f0c2b7e-9d0a-4a43-8a8e-4c1b8f3f2a10',
  name: 'Sharma General Store',
  address: '12 MG Road\nPune 411001',
  mobile: '9876543210',
  email: null,
  gstin: '27ABCDE1234F1Z5',
  country: 'IN',
  currency: 'INR',
  timezone: 'Asia/Kolkata',
});

export const settings = Object.freeze({
  printer_format: '58mm',
  show_logo: false,
  show_gst: true,
  show_customer: true,
  show_tax_details: true,
  show_discount: true,
  show_footer: true,
  thank_you_message: 'Thank you! Visit again.',
  currency_format: 'indian',
  date_format: 'DD/MM/YYYY',
});

const item = (product_name, quantity, unit, rate, gross, extra = {}) => ({
  product_uuid: null,
  product_name,
  hsn_code: null,
  quantity,
  unit,
  rate,
  gst_rate: '5.00',
  gross_amount: gross,
  ...extra,
});

export function gstBill(fields = {}) {
  return {
    uuid: '0b7e1c52-1f4e-4d7c-9a51-1f3c2d4e5f60',
    invoice_number: 'SGS-00042',
    offline_number: null,
    status: 'completed',
    void_reason: null,
    sold_at: '2026-12-26T07:35:00Z',
    sale_date: '2026-12-26',
    customer_name: 'Ravi Kumar',
    customer_phone: '9812345678',
    items: [
      item('Basmati Rice 5kg', '1.000', 'pcs', '450.00000', '450.00', { taxable_amount: '432.00', cgst_amount: '10.80', sgst_amount: '10.80', igst_amount: '0.00' }),
      item('Sunflower Oil 1L', '2.000', 'l', '115.00000', '230.00', { taxable_amount: '220.80', cgst_amount: '5.52', sgst_amount: '5.52', igst_amount: '0.00' }),
      item('Toor Dal', '0.750', 'kg', '160.00000', '120.00', { taxable_amount: '115.20', cgst_amount: '2.88', sgst_amount: '2.88', igst_amount: '0.00' }),
    ],
    gst_enabled: true,
    tax_inclusive: false,
    tax_mode: 'intra',
    subtotal: '800.00',
    discount_type: 'percent',
    discount_value: '4.00',
    discount_amount: '32.00',
    cgst_amount: '19.20',
    sgst_amount: '19.20',
    igst_amount: '0.00',
    round_off: '-0.40',
    grand_total: '806.00',
    payment_method: 'upi',
    paid_amount: '500.00',
    due_amount: '306.00',
    ...fields,
  };
}

// A bill of `count` lines, for long receipts.
export function longBill(count, name = (i) => `Item number ${i + 1}`) {
  const items = Array.from({ length: count }, (_, i) => item(name(i), '2.000', 'pcs', '12.50000', '25.00'));
  return gstBill({ items });
}

// The fixture bill's rows as printed in text mode (flags: B big and bold,
// b bold), at both widths.
const sp = (n) => ' '.repeat(n);
const rule32 = '-'.repeat(32);
const rule48 = '-'.repeat(48);
export const golden = {
  '58mm': [
    ['B', `${sp(1)}Sharma General`], ['B', `${sp(5)}Store`],
    ['', `${sp(11)}12 MG Road`], ['', `${sp(10)}Pune 411001`], ['', `${sp(9)}Ph: 9876543210`], ['', `${sp(5)}GSTIN: 27ABCDE1234F1Z5`],
    ['', rule32],
    ['b', 'Bill: SGS-00042'], ['', '26/12/2026 01:05 PM'], ['', 'Customer: Ravi Kumar 9812345678'],
    ['', rule32],
    ['', 'Basmati Rice 5kg'], ['', '  1 Piece x 450.00 GST 5% 450.00'],
    ['', 'Sunflower Oil 1L'], ['', '  2 Litre x 115.00 GST 5% 230.00'],
    ['', 'Toor Dal'], ['', '  0.75 Kg x 160.00 GST 5% 120.00'],
    ['', rule32],
    ['', `Subtotal${sp(18)}800.00`], ['', `Discount (4%)${sp(13)}-32.00`], ['', `CGST${sp(23)}19.20`], ['', `SGST${sp(23)}19.20`],
    ['', `Round off${sp(18)}-0.40`], ['B', `TOTAL${sp(2)}Rs 806.00`], ['', `Paid (UPI)${sp(16)}500.00`], ['b', `Balance due${sp(15)}306.00`],
    ['', rule32], ['', `${sp(4)}Thank you! Visit again.`],
  ],
  '80mm': [
    ['B', `${sp(2)}Sharma General Store`],
    ['', `${sp(19)}12 MG Road`], ['', `${sp(18)}Pune 411001`], ['', `${sp(17)}Ph: 9876543210`], ['', `${sp(13)}GSTIN: 27ABCDE1234F1Z5`],
    ['', rule48],
    ['b', 'Bill: SGS-00042'], ['', '26/12/2026 01:05 PM'], ['', 'Customer: Ravi Kumar 9812345678'],
    ['', rule48],
    ['', 'Basmati Rice 5kg'], ['', `  1 Piece x 450.00 GST 5%${sp(17)}450.00`],
    ['', 'Sunflower Oil 1L'], ['', `  2 Litre x 115.00 GST 5%${sp(17)}230.00`],
    ['', 'Toor Dal'], ['', `  0.75 Kg x 160.00 GST 5%${sp(17)}120.00`],
    ['', rule48],
    ['', `Subtotal${sp(34)}800.00`], ['', `Discount (4%)${sp(29)}-32.00`], ['', `CGST${sp(39)}19.20`], ['', `SGST${sp(39)}19.20`],
    ['', `Round off${sp(34)}-0.40`], ['B', `TOTAL${sp(10)}Rs 806.00`], ['', `Paid (UPI)${sp(32)}500.00`], ['b', `Balance due${sp(31)}306.00`],
    ['', rule48], ['', `${sp(12)}Thank you! Visit again.`],
  ],
};
