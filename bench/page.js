// A benchmark's page run: the folder's page.html built with its modules into
// a temporary folder and served on the loopback address, so that it is timed
// inside Chromium. `close` stops the server and removes the build.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { build } from 'vite';

export async function servePage(folder) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), `tillvane-bench-${path.basename(folder)}-`));
  await build({
    root: folder,
    configFile: false,
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true, rollupOptions: { input: path.join(folder, 'page.html') } },
  });
  const server = http.createServer((req, res) => {
    const wanted = new URL(req.url, 'http://x').pathname;
    const file = path.resolve(out, wanted === '/' ? 'page.html' : wanted.slice(1));
    if (!file.startsWith(out + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file.endsWith('.js') ? 'text/javascript' : 'text/html' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close() {
      server.close();
      fs.rmSync(out, { recursive: true, force: true });
    },
  };
}
