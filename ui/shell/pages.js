// Which page each route shows, when its code is fetched, and the three
// navigation lists. Home, New sale and sign-in come with the first module;
// every other page is fetched the first time its route is shown, together
// with the modules that the page opens itself.

import { defineAsyncComponent, defineComponent, h } from 'vue';
import SignIn from './SignIn.vue';

// Screens are found by file name wherever their group keeps them, so a
// screen that is not there yet shows as a plain named page.
// Only the pages and the modules fetched with them are globbed for later:
// a component that an eager page imports itself (the counter's rows, its
// camera dialog, the bill rows of Home) cannot be fetched apart from it.
const eager = import.meta.glob(['./Home.vue', '../screens/**/Billing.vue'], { eager: true, import: 'default' });
const lazy = import.meta.glob(
  [
    '../screens/**/{Bills,Products,Stock,Customers,Reports,Settings,Scanner,Sync}.vue',
    '../screens/**/{ImportFile,ProductForm,ProductPicker}.vue',
    './More.vue',
  ],
  { import: 'default' },
);

const baseName = (path) => path.slice(path.lastIndexOf('/') + 1, -'.vue'.length);
const eagerByName = Object.fromEntries(Object.entries(eager).map(([p, m]) => [baseName(p), m]));
const lazyByName = {};
for (const [p, load] of Object.entries(lazy)) lazyByName[baseName(p)] ??= load;

function placeholder(name, label) {
  return defineComponent({
    name,
    render: () => h('div', { class: 'page' }, [h('h1', { class: 'text-3xl' }, label)]),
  });
}

function atStart(name, label) {
  return eagerByName[name] ?? placeholder(name, label);
}

function onFirstUse(name, label, group = []) {
  const load = lazyByName[name];
  if (!load) return placeholder(name, label);
  return defineAsyncComponent(() =>
    Promise.all([load(), ...group.filter((g) => lazyByName[g]).map((g) => lazyByName[g]())]).then(([page]) => page),
  );
}

export const Home = atStart('Home', 'Home');

export const pages = {
  home: Home,
  sale: atStart('Billing', 'New sale'),
  'sign-in': SignIn,
  bills: onFirstUse('Bills', 'Bills'),
  products: onFirstUse('Products', 'Products', ['ImportFile', 'ProductForm']),
  stock: onFirstUse('Stock', 'Stock', ['ImportFile', 'ProductPicker']),
  customers: onFirstUse('Customers', 'Customers'),
  reports: onFirstUse('Reports', 'Reports', ['ProductPicker']),
  settings: onFirstUse('Settings', 'Settings'),
  scanner: onFirstUse('Scanner', 'Barcode scanner', ['ProductForm']),
  sync: onFirstUse('Sync', 'Sync and backup'),
  more: onFirstUse('More', 'More'),
};

export function pageFor(name) {
  return Object.hasOwn(pages, name) ? pages[name] : Home;
}

export const sideList = [
  { route: 'home', label: 'Home', icon: 'home' },
  { route: 'bills', label: 'Bills', icon: 'bills' },
  { route: 'products', label: 'Products', icon: 'box' },
  { route: 'stock', label: 'Stock', icon: 'stock' },
  { route: 'customers', label: 'Customers', icon: 'people' },
  { route: 'reports', label: 'Reports', icon: 'report' },
  { route: 'scanner', label: 'Scanner', icon: 'scan' },
  { route: 'sync', label: 'Sync and backup', icon: 'sync' },
  { route: 'settings', label: 'Settings', icon: 'settings' },
];

export const bottomList = [
  { route: 'home', label: 'Home', icon: 'home' },
  { route: 'bills', label: 'Bills', icon: 'bills' },
  { route: 'sale', label: 'New sale', icon: 'plus' },
  { route: 'products', label: 'Products', icon: 'box' },
  { route: 'more', label: 'More', icon: 'more' },
];

export const moreList = [
  { route: 'stock', label: 'Stock', icon: 'stock' },
  { route: 'customers', label: 'Customers', icon: 'people' },
  { route: 'reports', label: 'Reports', icon: 'report' },
  { route: 'scanner', label: 'Barcode scanner', icon: 'scan' },
  { route: 'sync', label: 'Sync and backup', icon: 'sync' },
  { route: 'settings', label: 'Settings', icon: 'settings' },
];

// The page label of the window title: side list first, then bottom list.
export function pageLabel(name) {
  return (sideList.find((r) => r.route === name) ?? bottomList.find((r) => r.route === name))?.label ?? 'Home';
}
