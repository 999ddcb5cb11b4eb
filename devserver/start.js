// Starts the account server for a test, as its own process on a free
// loopback port, and stops it again:
//
//   const server = await startDevserver();          // --test, in memory
//   server.url                                      // http://127.0.0.1:PORT
//   server.demo                                     // { login, password }
//   await server.signIn()                           // { token, business, user } of the demo shop
//   await server.fault({ path: 'sync/push', drop_after_apply: true, count: 2 })
//   await server.settings(businessUuid, { allow_negative_stock: true })
//   await server.reset()
//   await server.release({ release, files })   // the update server's answer
//   await server.stop()
//
// With `tls: {cert, key, ca}` (PEM file paths) it serves HTTPS, and its own
// requests trust the authority `ca`.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// A plain path: test environments may replace the global URL class.
const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'server.js');

// fetch() for a server whose certificate only `ca` vouches for: {status, ok, text(), json()}.
function fetchTrusting(ca) {
  return (url, { method = 'GET', headers = {}, body } = {}) => new Promise((resolve, reject) => {
    const request = https.request(url, { method, headers, ca }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({
          status: response.statusCode,
          ok: response.statusCode >= 200 && response.statusCode < 300,
          text: async () => text,
          json: async () => JSON.parse(text),
        });
      });
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body);
  });
}

export async function startDevserver({ args = [], test = true, env = {}, tls = null } = {}) {
  const tlsArgs = tls ? ['--tls-cert', tls.cert, '--tls-key', tls.key] : [];
  const fetch = tls ? fetchTrusting(fs.readFileSync(tls.ca)) : globalThis.fetch;
  const child = spawn(process.execPath, [SERVER, '--port', '0', ...(test ? ['--test'] : []), ...tlsArgs, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the devserver did not start\n${errors}`)), 10000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const lines = output.split('\n');
      if (lines.length < 3) return;
      clearTimeout(timer);
      const url = /^listening on (https?:\/\/127\.0\.0\.1:\d+)$/.exec(lines[0])?.[1];
      const demo = /^demo shop: sign in with (\S+) and password (\S+)$/.exec(lines[1]);
      if (!url || !demo) reject(new Error(`unexpected devserver output: ${output}`));
      else resolve({ url, demo: { login: demo[1], password: demo[2] } });
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the devserver ended with ${code}\n${errors}`));
    });
  });

  const control = async (method, name, body) => {
    const response = await fetch(`${ready.url}/__test/${name}`, {
      method,
      credentials: 'omit',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`/__test/${name} answered ${response.status}`);
    return response.status === 204 ? null : response.json();
  };

  const api = async (path, { method, body, token, headers = {} } = {}) => {
    const response = await fetch(`${ready.url}/api/v1/${path}`, {
      method: method ?? (body === undefined ? 'GET' : 'POST'),
      // Never a page's cookies: in a browser-like test environment the page
      // may share this origin.
      credentials: 'omit',
      headers: {
        Accept: 'application/json',
        ...(body === undefined ? {} : { 'Content-Type': 'application/json' }),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
        ...headers,
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text ? JSON.parse(text) : null };
  };

  return {
    url: ready.url,
    demo: ready.demo,
    process: child,
    api,
    async signIn(login = ready.demo.login, password = ready.demo.password) {
      const { status, body } = await api('auth/login', { body: { login, password, device_name: 'test' } });
      if (status !== 200) throw new Error(`sign-in answered ${status}: ${JSON.stringify(body)}`);
      return body;
    },
    fault: (rule) => control('POST', 'faults', rule),
    clearFaults: () => control('DELETE', 'faults'),
    reset: () => control('POST', 'reset', {}),
    config: (values) => control('POST', 'config', values),
    release: (value) => control('POST', 'release', value),
    requests: async () => (await control('GET', 'log')).requests,
    shop: (uuid) => control('GET', `shops/${encodeURIComponent(uuid)}`),
    settings: (uuid, values) => control('POST', `shops/${encodeURIComponent(uuid)}/settings`, values),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => { child.once('exit', resolve); });
      child.kill('SIGTERM');
      await ended;
    },
  };
}
