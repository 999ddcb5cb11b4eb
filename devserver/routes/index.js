// The screens' endpoints, one module per area of the interface (bills.js,
// catalogue.js, reports.js, ...). Each module exports `routes`, a list of
// route objects like those of ../endpoints.js; they are gathered here in
// file-name order, so that an area is added by adding its file.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// Plain paths: test environments may replace the global URL class.
const folder = path.dirname(fileURLToPath(import.meta.url));
const names = fs.readdirSync(folder)
  .filter((n) => n.endsWith('.js') && n !== 'index.js' && !n.endsWith('.test.js'))
  .sort();

export const areaRoutes = [];
for (const name of names) {
  const module = await import(pathToFileURL(path.join(folder, name)).href);
  areaRoutes.push(...(module.routes ?? []));
}
