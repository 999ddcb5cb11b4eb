// The page on show, read from the location fragment: "#/name/id?query".

import { reactive } from 'vue';

export const route = reactive({ name: 'home', id: '', query: {} });

// Parses a fragment; name and id stay as typed, the query is decoded.
export function parseRoute(fragment) {
  const rest = String(fragment ?? '').replace(/^#\/?/, '');
  const [path, query = ''] = rest.split('?');
  const [name, id] = path.split('/');
  return {
    name: name || 'home',
    id: id || '',
    query: Object.fromEntries(new URLSearchParams(query)),
  };
}

export function readRoute() {
  Object.assign(route, parseRoute(location.hash));
}

export function navigate(path) {
  location.hash = `#/${path}`;
}
