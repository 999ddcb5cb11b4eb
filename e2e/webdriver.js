// A small WebDriver client over plain HTTP for driving the real Tillvane
// window through WebKitWebDriver. The driver, and so the host it starts,
// inherit the environment given here (DISPLAY, the session bus, XDG folders).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const hostBinary = process.env.TILLVANE_BIN || path.join(root, 'build', 'tillvane');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForStatus(url, ms) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const res = await fetch(`${url}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
    await sleep(100);
  }
}

// Starts WebKitWebDriver on a free loopback port.
export async function startDriver({ env = {} } = {}) {
  if (!fs.existsSync(hostBinary)) throw new Error(`the host is not built: ${hostBinary}`);
  const port = await freePort();
  // Its own process group, so that stopping it also ends the host it started
  // (which would otherwise hold the driver's output pipes open).
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const url = `http://127.0.0.1:${port}`;
  await waitForStatus(url, 10000);
  return {
    url,
    pid: child.pid,
    log: () => log,
    async stop() {
      const group = (signal) => {
        try {
          process.kill(-child.pid, signal);
        } catch {
          // the group is gone already
        }
      };
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await Promise.race([once(child, 'exit'), sleep(3000)]);
      }
      // The host closes by itself once its session ends, saving its web
      // storage on the way out; only one that lingers is killed.
      const alive = () => {
        try {
          process.kill(-child.pid, 0);
          return true;
        } catch {
          return false;
        }
      };
      for (let i = 0; i < 100 && alive(); i++) await sleep(100);
      group('SIGKILL');
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
}

async function request(method, url, body) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) {
    const v = json.value || {};
    const err = new Error(`${method} ${url}: ${v.error} ${v.message || ''}`);
    err.webdriver = v;
    throw err;
  }
  return json.value;
}

export class Session {
  constructor(driverUrl, id) {
    this.base = `${driverUrl}/session/${id}`;
  }

  // Starts the host under the driver with automation on; `binary` may name a
  // wrapper that starts it.
  static async create(driver, { args = [], binary = hostBinary } = {}) {
    const value = await request('POST', `${driver.url}/session`, {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    });
    return new Session(driver.url, value.sessionId);
  }

  execute(script, args = []) {
    return request('POST', `${this.base}/execute/sync`, { script, args });
  }

  // `script` receives its arguments and a `done` callback as the last one.
  executeAsync(script, args = []) {
    return request('POST', `${this.base}/execute/async`, { script, args });
  }

  // Runs an async function body in the page: {resolved: value} or
  // {rejected: text} (a rejection with a plain string keeps it as it is).
  evaluate(body, args = []) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async (...a) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
         .then((v) => done({ resolved: v === undefined ? null : v }),
                (e) => done({ rejected: typeof e === 'string' ? e : String(e && e.message) }));`,
      args,
    );
  }

  // WebDriver input actions (keys, pointer), performed in order.
  actions(list) {
    return request('POST', `${this.base}/actions`, { actions: list });
  }

  title() {
    return request('GET', `${this.base}/title`);
  }

  url() {
    return request('GET', `${this.base}/url`);
  }

  setTimeouts(t) {
    return request('POST', `${this.base}/timeouts`, t);
  }

  async screenshot(file) {
    // A window that paints without compositing (no GPU here) takes the
    // screenshot at its next paint, and a still page may not paint for
    // minutes: a dot one level from transparent in a corner is redrawn
    // meanwhile, and taken away after.
    await this.execute(`
      const dot = document.createElement('div');
      dot.id = '__screenshot_tick';
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0;pointer-events:none;z-index:2147483647';
      document.documentElement.append(dot);
      let n = 0;
      dot.dataset.timer = String(setInterval(() => { dot.style.opacity = String(++n % 2 ? 0.004 : 0); }, 30));`);
    let png;
    try {
      png = await request('GET', `${this.base}/screenshot`);
    } finally {
      await this.execute(`
        const dot = document.getElementById('__screenshot_tick');
        if (dot) { clearInterval(Number(dot.dataset.timer)); dot.remove(); }`).catch(() => {});
    }
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
  }

  // Closes the window as its close button would.
  closeWindow() {
    return request('DELETE', `${this.base}/window`);
  }

  windowRect() {
    return request('GET', `${this.base}/window/rect`);
  }

  async waitFor(body, { timeout = 10000, interval = 100 } = {}) {
    const end = Date.now() + timeout;
    for (;;) {
      const r = await this.evaluate(body);
      if (r.resolved) return r.resolved;
      if (Date.now() > end) throw new Error(`timed out waiting for: ${body}`);
      await sleep(interval);
    }
  }

  async delete() {
    try {
      await Promise.race([request('DELETE', this.base), sleep(10000)]);
    } catch {
      // the window may already be gone
    }
  }
}

export const outputDir = path.join(root, 'test-output');
