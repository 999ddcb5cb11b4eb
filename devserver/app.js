// The HTTP side of the account server: CORS, sign-in by bearer token or by
// the browser build's cookie session (with its XSRF check), the API routes,
// the web sign-in page, the built interface, and, in test mode only, the
// fault switches.

import fs from 'node:fs';
import path from 'node:path';

import {
  Sessions, WRONG_SIGN_IN, loginPage, signIn, tokenOwner, xsrfMatches,
} from './auth.js';
import { ensureDemo } from './demo.js';
import { Updates } from './updates.js';
import { routes as coreRoutes } from './endpoints.js';
import { areaRoutes } from './routes/index.js';

const API = '/api/v1/';
const SESSION_COOKIE = 'tillvane_session';
const MAX_BODY = 20 * 1024 * 1024;

const CORS_HEADERS = 'Authorization, X-Device, Content-Type, Accept, X-XSRF-TOKEN';
const CORS_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';

// The desktop host's page, and the browser build served from this machine.
export function allowedOrigin(origin) {
  if (typeof origin !== 'string') return false;
  return origin === 'tillvane://app' || /^http:\/\/(127\.0\.0\.1|localhost)(:\d{1,5})?$/.test(origin);
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
};

function parseCookies(header) {
  const out = {};
  for (const part of String(header ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0) out[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  return out;
}

function sessionCookies(session) {
  return [
    `${SESSION_COOKIE}=${session.id}; Path=/; HttpOnly; SameSite=Lax`,
    `XSRF-TOKEN=${session.xsrf}; Path=/; SameSite=Lax`,
  ];
}

// The request body as text, or as bytes for the API, whose multipart uploads
// must reach the form reader unchanged.
function readBody(req, asBytes = false) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(Object.assign(new Error('too large'), { tooLarge: true }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      const bytes = Buffer.concat(chunks);
      resolve(asBytes ? bytes : bytes.toString('utf8'));
    });
    req.on('error', reject);
  });
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function matchRoute(list, method, apiPath) {
  const segments = apiPath.split('/');
  let pathMatched = false;
  for (const route of list) {
    const pattern = route.path.split('/');
    if (pattern.length !== segments.length) continue;
    const params = {};
    let ok = true;
    for (let i = 0; i < pattern.length && ok; i++) {
      if (pattern[i].startsWith(':')) {
        try {
          if (segments[i] === '') ok = false;
          else params[pattern[i].slice(1)] = decodeURIComponent(segments[i]);
        } catch {
          ok = false; // a malformed escape names nothing
        }
      } else if (pattern[i] !== segments[i]) ok = false;
    }
    if (!ok) continue;
    pathMatched = true;
    if (route.method === method) return { route, params };
  }
  return { route: null, pathMatched };
}

// Test-only fault rules. A rule matches API requests by `path` (the API path
// such as "sync/push"; every path when absent), `method` and, for pushes,
// `live` (only live pushes, or only batch uploads), and acts on the
// next `count` of them (1 when absent, every one for -1): `delay_ms` waits
// first; `drop_before_apply` closes the connection unanswered without applying;
// `status` answers that status with a JSON message, `non_json` an HTML page
// (status 200 unless `status` is given), both without applying (with `status`,
// `body` replaces the message: a text is sent as it is, the empty text giving
// an empty body, anything else as JSON; `headers` are added); `fail_records`
// answers every record of a push as failed ({retry, message, reason}) without
// applying; `drop_after_apply` applies the request, then closes the
// connection unanswered; `delay_after_apply_ms` applies it and waits before
// answering (or dropping).
class Faults {
  constructor() {
    this.rules = [];
  }

  add(rule) {
    const count = rule.count === undefined ? 1 : Number(rule.count);
    this.rules.push({ ...rule, count: Number.isInteger(count) && count !== 0 ? count : 1 });
  }

  // `live` tells, when asked, whether the request's body says live (a rule
  // with `live` set takes only such pushes, or only the others).
  take(method, apiPath, live = () => false) {
    const index = this.rules.findIndex((r) => (r.path === undefined || r.path === apiPath)
      && (r.method === undefined || String(r.method).toUpperCase() === method)
      && (r.live === undefined || r.live === live()));
    if (index < 0) return null;
    const rule = this.rules[index];
    if (rule.count > 0 && --rule.count === 0) this.rules.splice(index, 1);
    return rule;
  }
}

function pushedLive(bytes) {
  try {
    return JSON.parse(bytes.toString('utf8'))?.live === true;
  } catch {
    return false;
  }
}

export function createApp(options = {}) {
  const {
    data, test = false, dist = null, demo = {},
  } = options;
  const settings = { pageSize: options.pageSize ?? 500 };
  const sessions = new Sessions();
  const faults = new Faults();
  const requests = [];
  const updates = new Updates();
  const routes = [...coreRoutes, ...areaRoutes, ...(options.routes ?? [])];
  let demoSignIn = ensureDemo(data, demo);
  const distRoot = dist ? path.resolve(dist) : null;

  function send(res, status, body, headers = {}) {
    if (res.headersSent || res.destroyed) return;
    const all = { 'Cache-Control': 'no-store', ...headers };
    if (body === null || body === undefined || status === 204) {
      res.writeHead(status === 200 ? 204 : status, all);
      res.end();
      return;
    }
    // Files (a picture, a workbook, a bill's PDF) go out as their bytes.
    const textBody = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    if (!all['Content-Type']) all['Content-Type'] = 'application/json; charset=utf-8';
    res.writeHead(status, all);
    res.end(textBody);
  }

  // The part of a fault rule that acts before the request is applied: its
  // delay, then a dropped connection or a made-up answer. Answers the status
  // sent ('dropped' for none), or null when the request goes on.
  async function answerFault(fault, req, res, cors) {
    if (fault?.delay_ms) await sleep(Number(fault.delay_ms));
    if (fault?.drop_before_apply) {
      req.socket.destroy();
      return 'dropped';
    }
    if (fault?.non_json) {
      send(res, Number(fault.status ?? 200), '<!doctype html><title>Proxy error</title><p>Bad gateway', { ...cors, 'Content-Type': 'text/html' });
      return Number(fault.status ?? 200);
    }
    if (fault?.status && !fault.drop_after_apply) {
      const status = Number(fault.status);
      const headers = { ...cors, ...(fault.headers ?? {}) };
      if (typeof fault.body === 'string') {
        // Sent as it is; the empty text gives an empty body.
        res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store', ...headers });
        res.end(fault.body);
      } else {
        send(res, status, fault.body ?? { message: `The server answered ${status} for this test.` }, headers);
      }
      return status;
    }
    return null;
  }

  // The application's update server: the release a test set, the packages
  // under /updates/files/. Fault rules name these paths without the leading
  // "/" ("updates/linux/x86_64/1.0.0", "updates/files/NAME").
  async function updatesRequest(req, res, url) {
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      send(res, 405, { message: 'This method is not allowed here.' });
      return 405;
    }
    const fault = test ? faults.take(req.method, url.pathname.slice(1)) : null;
    const faulted = await answerFault(fault, req, res, {});
    if (faulted !== null) return faulted;
    const answer = updates.answer(url.pathname);
    if (fault?.drop_after_apply) {
      req.socket.destroy();
      return 'dropped';
    }
    if (answer.bytes) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': answer.bytes.length, 'Cache-Control': 'no-store' });
      res.end(req.method === 'HEAD' ? undefined : answer.bytes);
    } else {
      send(res, answer.status, answer.body ?? null);
    }
    return answer.status;
  }

  function corsHeaders(req) {
    const { origin } = req.headers;
    if (!allowedOrigin(origin)) return { Vary: 'Origin' };
    return { 'Access-Control-Allow-Origin': origin, 'Access-Control-Expose-Headers': 'Content-Disposition', Vary: 'Origin' };
  }

  function currentSession(req) {
    return sessions.get(parseCookies(req.headers.cookie)[SESSION_COOKIE]);
  }

  async function api(req, res, url, cors, notes) {
    const apiPath = url.pathname.slice(API.length);
    const method = req.method;
    let bytes;
    try {
      bytes = await readBody(req, true);
    } catch (error) {
      if (error.tooLarge) send(res, 413, { message: 'The request is too large.' }, cors);
      return 0;
    }

    const fault = test ? faults.take(method, apiPath, () => pushedLive(bytes)) : null;
    const faulted = await answerFault(fault, req, res, cors);
    if (faulted !== null) return faulted;

    let body = {};
    let form = null;
    const contentType = String(req.headers['content-type'] ?? '');
    if (/^multipart\/form-data\s*;/i.test(contentType)) {
      // Node's own form reader, on the bytes as they came.
      try {
        form = await new Response(bytes, { headers: { 'Content-Type': contentType } }).formData();
      } catch {
        send(res, 400, { message: 'The form could not be read.' }, cors);
        return 400;
      }
    } else if (bytes.length > 0) {
      const raw = bytes.toString('utf8');
      try {
        body = JSON.parse(raw);
      } catch {
        send(res, 400, { message: 'The request is not valid JSON.' }, cors);
        return 400;
      }
      if (!body || typeof body !== 'object' || Array.isArray(body)) body = {};
    }

    const { route, params, pathMatched } = matchRoute(routes, method, apiPath);
    if (!route) {
      const status = pathMatched ? 405 : 404;
      send(res, status, { message: status === 405 ? 'This method is not allowed here.' : 'Not found.' }, cors);
      return status;
    }

    // Who is asking: a bearer token, else the browser build's session cookie,
    // whose writes must carry its XSRF token.
    const bearer = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? '')?.[1] ?? null;
    let session = bearer ? null : currentSession(req);
    const cookies = [];
    // A session cookie this server no longer knows is an expired page too.
    const cookieSent = !bearer && Boolean(parseCookies(req.headers.cookie)[SESSION_COOKIE]);
    if (cookieSent && method !== 'GET' && method !== 'HEAD' && !xsrfMatches(session, req.headers['x-xsrf-token'])) {
      send(res, 419, { message: 'This page has expired. Please try again.' }, cors);
      return 419;
    }
    let user = null;
    let token = null;
    if (bearer) {
      const owner = tokenOwner(data, bearer);
      if (owner) {
        user = owner.user;
        token = bearer;
      }
    } else if (session?.user) {
      user = data.users.find((u) => u.id === session.user) ?? null;
    }
    if (route.auth && !user) {
      send(res, 401, { message: 'Unauthenticated.' }, cors);
      return 401;
    }
    const shop = user ? data.shop(user.business) : null;
    const deviceId = String(req.headers['x-device'] ?? '').toLowerCase();
    const ctx = {
      data,
      options: settings,
      method,
      params,
      query: url.searchParams,
      body,
      form,
      // This server's own address, for the files it serves.
      origin: `${req.socket.encrypted ? 'https' : 'http'}://${req.headers.host ?? '127.0.0.1'}`,
      user,
      token,
      shop,
      device: shop && deviceId && Object.hasOwn(shop.devices, deviceId) ? shop.devices[deviceId] : null,
      // What the request log should tell the tests about this request.
      notes,
      // Cookie sessions follow the sign-in they carried it out with.
      signIn(signed) {
        if (session) {
          session = sessions.renew(session, signed);
          cookies.push(...sessionCookies(session));
        }
      },
      signOut() {
        if (session) {
          session = sessions.renew(session, null);
          cookies.push(...sessionCookies(session));
        }
      },
    };
    if (fault?.fail_records) {
      const f = fault.fail_records;
      const results = (Array.isArray(body.records) ? body.records : []).map(() => ({
        status: 'failed',
        retry: f.retry === true,
        message: f.message ?? 'The server could not take this now.',
        reason: f.reason ?? null,
        details: f.details ?? null,
      }));
      send(res, 200, { results, aliases: {} }, cors);
      return 200;
    }
    const answer = await route.handle(ctx);
    if (method !== 'GET') data.changed();
    // The answer as built now, sent later: a page made before a change that
    // lands meanwhile, a push applied long before its answer comes.
    if (fault?.delay_after_apply_ms) await sleep(Number(fault.delay_after_apply_ms));
    if (fault?.drop_after_apply) {
      req.socket.destroy();
      return 'dropped';
    }
    send(res, answer.status, answer.body, { ...cors, ...answer.headers, ...(cookies.length ? { 'Set-Cookie': cookies } : {}) });
    return answer.status;
  }

  function staticFile(req, res, url) {
    if (!distRoot) {
      if (url.pathname === '/') {
        send(res, 200, 'Tillvane account server for development.\n', { 'Content-Type': 'text/plain; charset=utf-8' });
        return 200;
      }
      send(res, 404, { message: 'Not found.' });
      return 404;
    }
    let relative;
    try {
      relative = decodeURIComponent(url.pathname);
    } catch {
      send(res, 400, { message: 'Bad path.' });
      return 400;
    }
    let file = path.resolve(distRoot, `.${relative}`);
    if (file !== distRoot && !file.startsWith(distRoot + path.sep)) {
      send(res, 404, { message: 'Not found.' });
      return 404;
    }
    let stat = fs.statSync(file, { throwIfNoEntry: false });
    if (stat?.isDirectory()) {
      file = path.join(file, 'index.html');
      stat = fs.statSync(file, { throwIfNoEntry: false });
    }
    if (!stat?.isFile()) {
      send(res, 404, { message: 'Not found.' });
      return 404;
    }
    const type = TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
    res.writeHead(200, {
      'Content-Type': type,
      'Content-Length': stat.size,
      'Cache-Control': type.startsWith('text/html') ? 'no-cache' : 'public, max-age=3600',
    });
    if (req.method === 'HEAD') res.end();
    else fs.createReadStream(file).pipe(res);
    return 200;
  }

  async function login(req, res) {
    let session = currentSession(req);
    const html = { 'Content-Type': 'text/html; charset=utf-8' };
    if (req.method === 'GET' || req.method === 'HEAD') {
      if (!session) session = sessions.create();
      send(res, 200, loginPage({ xsrf: session.xsrf }), { ...html, 'Set-Cookie': sessionCookies(session) });
      return 200;
    }
    if (req.method !== 'POST') {
      send(res, 405, { message: 'This method is not allowed here.' });
      return 405;
    }
    const form = new URLSearchParams(await readBody(req).catch(() => ''));
    if (!session || !xsrfMatches(session, form.get('_token') ?? '')) {
      session = sessions.create();
      send(res, 419, loginPage({ xsrf: session.xsrf, login: form.get('login') ?? '', error: 'This page had expired. Please sign in again.' }), {
        ...html, 'Set-Cookie': sessionCookies(session),
      });
      return 419;
    }
    const { user, refusal } = signIn(data, { login: form.get('login') ?? '', password: form.get('password') ?? '' });
    if (refusal) {
      const message = Object.values(refusal.body.errors)[0][0] ?? WRONG_SIGN_IN;
      send(res, 422, loginPage({ xsrf: session.xsrf, login: form.get('login') ?? '', error: message }), html);
      return 422;
    }
    session = sessions.renew(session, user);
    send(res, 303, '', { Location: './', 'Set-Cookie': sessionCookies(session), 'Content-Type': 'text/plain' });
    return 303;
  }

  async function testControl(req, res, url) {
    const name = url.pathname.slice('/__test/'.length);
    let body = {};
    try {
      const raw = await readBody(req);
      body = raw ? JSON.parse(raw) : {};
    } catch {
      send(res, 400, { message: 'The request is not valid JSON.' });
      return 400;
    }
    const key = `${req.method} ${name}`;
    if (key === 'POST faults') {
      for (const rule of Array.isArray(body) ? body : [body]) faults.add(rule);
      send(res, 200, { faults: faults.rules });
    } else if (key === 'GET faults') {
      send(res, 200, { faults: faults.rules });
    } else if (key === 'DELETE faults') {
      faults.rules = [];
      send(res, 204, null);
    } else if (key === 'POST reset') {
      faults.rules = [];
      updates.clear();
      requests.length = 0;
      sessions.clear();
      data.clear();
      // The demo shop comes back with the sign-in already handed out.
      demoSignIn = ensureDemo(data, { login: demoSignIn.login, password: demoSignIn.password });
      send(res, 200, { demo: demoSignIn });
    } else if (key === 'GET demo') {
      send(res, 200, demoSignIn);
    } else if (key === 'POST config') {
      if (Number.isInteger(body.page_size) && body.page_size > 0) settings.pageSize = body.page_size;
      if (Number.isInteger(body.bills_page_size) && body.bills_page_size > 0) settings.billsPageSize = body.bills_page_size;
      send(res, 200, { page_size: settings.pageSize, bills_page_size: settings.billsPageSize ?? null });
    } else if (key === 'POST release') {
      if (!updates.set(body)) {
        send(res, 400, { message: 'A release is {release, files} with files as Base64 texts.' });
        return 400;
      }
      send(res, 204, null);
    } else if (key === 'GET log') {
      send(res, 200, { requests });
    } else if (req.method === 'POST' && /^shops\/[^/]+\/settings$/.test(name)) {
      // Shop settings changed as if on the settings screen.
      const shop = data.shop(decodeURIComponent(name.split('/')[1]));
      if (!shop || !body || typeof body !== 'object' || Array.isArray(body)) {
        send(res, 404, { message: 'No such shop.' });
        return 404;
      }
      const { next_invoice, ...values } = body;
      if (Number.isInteger(values.next_number)) shop.next_number = values.next_number;
      delete values.next_number;
      Object.assign(shop.settings, values);
      data.changed();
      send(res, 200, shop.profile());
    } else if (req.method === 'GET' && name.startsWith('shops/')) {
      const shop = data.shop(decodeURIComponent(name.slice('shops/'.length)));
      if (!shop) send(res, 404, { message: 'No such shop.' });
      else send(res, 200, shop.toJSON());
    } else {
      send(res, 404, { message: 'No such test control.' });
      return 404;
    }
    return 200;
  }

  async function handle(req, res) {
    const arrived = Date.now();
    const url = new URL(req.url, 'http://127.0.0.1');
    const isApi = url.pathname.startsWith(API);
    const cors = isApi || url.pathname === '/sanctum/csrf-cookie' ? corsHeaders(req) : {};
    const notes = [];
    let status;
    if (req.method === 'OPTIONS' && (isApi || url.pathname === '/sanctum/csrf-cookie')) {
      const headers = { ...cors };
      if (headers['Access-Control-Allow-Origin']) {
        headers['Access-Control-Allow-Methods'] = CORS_METHODS;
        headers['Access-Control-Allow-Headers'] = CORS_HEADERS;
        headers['Access-Control-Max-Age'] = '600';
      }
      send(res, 204, null, headers);
      status = 204;
    } else if (isApi) {
      status = await api(req, res, url, cors, notes);
    } else if (url.pathname === '/sanctum/csrf-cookie') {
      let session = currentSession(req);
      if (!session) session = sessions.create();
      send(res, 204, null, { ...cors, 'Set-Cookie': sessionCookies(session) });
      status = 204;
    } else if (url.pathname.startsWith('/updates/')) {
      status = await updatesRequest(req, res, url);
    } else if (url.pathname === '/login') {
      status = await login(req, res);
    } else if (test && url.pathname.startsWith('/__test/')) {
      status = await testControl(req, res, url);
      return;
    } else if (req.method === 'GET' || req.method === 'HEAD') {
      status = staticFile(req, res, url);
    } else {
      send(res, 405, { message: 'This method is not allowed here.' });
      status = 405;
    }
    if (test) {
      const h = req.headers;
      requests.push({
        method: req.method,
        path: url.pathname,
        query: url.search,
        status,
        at: arrived,
        // What the client sent, the bearer token itself left out.
        headers: {
          accept: h.accept ?? null,
          content_type: h['content-type'] ?? null,
          x_device: h['x-device'] ?? null,
          x_xsrf_token: h['x-xsrf-token'] ?? null,
          authorization: h.authorization ? h.authorization.split(' ')[0] : null,
          cookie: Boolean(h.cookie),
        },
        ...(notes.length > 0 ? { notes } : {}),
      });
      if (requests.length > 5000) requests.splice(0, requests.length - 5000);
    }
  }

  return {
    get demo() {
      return demoSignIn;
    },
    faults,
    async handler(req, res) {
      try {
        await handle(req, res);
      } catch (error) {
        process.stderr.write(`${error.stack ?? error}\n`);
        send(res, 500, { message: 'Something went wrong on the server.' });
      }
    },
  };
}
