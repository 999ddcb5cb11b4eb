// The Customers screen's rules, apart from the component: which customers
// the list shows, what a row says, and the form's values when it opens.

export const FIRST_CUSTOMERS = 60;
export const MORE_CUSTOMERS = 120;
export const CUSTOMER_SEARCH_LIMIT = 500;

export const FORM_FIELDS = ['uuid', 'name', 'phone', 'email', 'address', 'gstin'];

// A search ranks (at most 500); else every customer in the shop's order.
export function matchingCustomers(shop, search) {
  return String(search ?? '').trim() === '' ? shop.customers : shop.searchCustomers(search, CUSTOMER_SEARCH_LIMIT);
}

// The row's second line: phone and address, the ones that are there.
export function customerLine(customer) {
  return [customer.phone, customer.address].filter((v) => v != null && String(v) !== '').join(', ');
}

// Every value empty, then the customer's non-empty ones copied in.
export function customerForm(customer) {
  const form = Object.fromEntries(FORM_FIELDS.map((f) => [f, '']));
  if (customer) {
    for (const f of FORM_FIELDS) {
      const value = customer[f];
      if (value != null && value !== '') form[f] = String(value);
    }
  }
  return form;
}

// What the save sends: the five values, and the uuid only when editing.
export function customerToSave(form) {
  const { uuid, ...values } = form;
  return uuid ? { ...values, uuid } : values;
}
