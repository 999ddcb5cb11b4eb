#!/usr/bin/env node
// The account server for development and tests: it speaks the online
// account's API on 127.0.0.1 only. Every endpoint with its request and answer
// is listed in devserver/README.md.
//
//   node devserver/server.js --port N [--data DIR] [--test] [--dist DIR]
//        [--demo-login LOGIN] [--demo-password PASSWORD] [--page-size N]
//        [--tls-cert FILE --tls-key FILE]
//
// The first line printed is "listening on http://127.0.0.1:PORT" (https with
// a certificate and key, PEM files); the second
// gives the demo shop's sign-in. --port 0 picks a free port. Without --data
// everything lives in memory. --test turns on the fault switches under
// /__test/. --dist serves the built interface at "/".

import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { fileURLToPath } from 'node:url';

import { createApp } from './app.js';
import { Data } from './data.js';

export function parseArgs(argv, env = process.env) {
  const options = {
    port: 8787,
    data: null,
    test: false,
    dist: null,
    demo: { login: env.TILLVANE_DEMO_LOGIN || null, password: env.TILLVANE_DEMO_PASSWORD || null },
    pageSize: 500,
    tlsCert: null,
    tlsKey: null,
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--port') options.port = Number(value());
    else if (arg === '--data') options.data = value();
    else if (arg === '--test') options.test = true;
    else if (arg === '--dist') options.dist = value();
    else if (arg === '--demo-login') options.demo.login = value();
    else if (arg === '--demo-password') options.demo.password = value();
    else if (arg === '--page-size') options.pageSize = Number(value());
    else if (arg === '--tls-cert') options.tlsCert = value();
    else if (arg === '--tls-key') options.tlsKey = value();
    else throw new Error(`unknown option ${arg}`);
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) throw new Error('--port needs a port number');
  if (!Number.isInteger(options.pageSize) || options.pageSize < 1) throw new Error('--page-size needs a positive number');
  if (Boolean(options.tlsCert) !== Boolean(options.tlsKey)) throw new Error('--tls-cert and --tls-key go together');
  return options;
}

export function startServer(options) {
  const data = new Data(options.data);
  const app = createApp({ ...options, data });
  const tls = options.tlsCert && options.tlsKey;
  const server = tls
    ? https.createServer({ cert: fs.readFileSync(options.tlsCert), key: fs.readFileSync(options.tlsKey) }, app.handler)
    : http.createServer(app.handler);
  server.keepAliveTimeout = 5000;
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve({ server, app, data, url: `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}` });
    });
  });
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`devserver: ${error.message}\n`);
    process.exit(2);
  }
  let running;
  try {
    running = await startServer(options);
  } catch (error) {
    process.stderr.write(`devserver: ${error.message}\n`);
    process.exit(1);
  }
  const { server, app, data, url } = running;
  process.stdout.write(`listening on ${url}\n`);
  process.stdout.write(`demo shop: sign in with ${app.demo.login} and password ${app.demo.password}\n`);
  const stop = () => {
    data.flush();
    server.close();
    server.closeAllConnections();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
