// A Node-side `invoke` for tests and tools: it runs the host's command driver
// (tillvane-commands) and speaks its line protocol, one {"cmd","args"} line in
// and one {"ok"} or {"error"} line out per call, in order. Failures reject
// with the host's message text, exactly as the page's bridge does.

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(fileURLToPath(new URL('../../..', import.meta.url)));

// The driver binary: TILLVANE_COMMANDS_BIN, else the default build folder.
export function commandsBinary() {
  const path = process.env.TILLVANE_COMMANDS_BIN || join(repoRoot, 'build', 'tillvane-commands');
  if (!existsSync(path)) {
    throw new Error(
      `The command driver is missing at ${path}. Build the host (scripts/build.sh) or set TILLVANE_COMMANDS_BIN.`,
    );
  }
  return path;
}

// Starts one driver with its own data folder (a new temporary one unless
// given). `env` adds variables such as TILLVANE_DIALOG_SCRIPT.
export function startDriver({ dataHome, env = {} } = {}) {
  const binary = commandsBinary();
  const ownFolder = !dataHome;
  const home = dataHome ?? mkdtempSync(join(tmpdir(), 'tillvane-driver-'));
  const child = spawn(binary, [], {
    env: { ...process.env, XDG_DATA_HOME: home, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const waiting = [];
  let stderr = '';
  let ended = null;

  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const call = waiting.shift();
    if (!call) return;
    let answer;
    try {
      answer = JSON.parse(line);
    } catch {
      call.reject(new Error(`The command driver answered something that is not JSON: ${line}`));
      return;
    }
    if (Object.hasOwn(answer, 'error')) call.reject(answer.error);
    else call.resolve(answer.ok);
  });
  const closed = new Promise((done) => {
    child.on('close', (code, signal) => {
      ended = `The command driver ended (code ${code}, signal ${signal}). ${stderr}`.trim();
      for (const call of waiting.splice(0)) call.reject(new Error(ended));
      done();
    });
  });
  child.on('error', (error) => {
    ended = error.message;
  });

  function invoke(name, args = {}) {
    if (ended) return Promise.reject(new Error(ended));
    return new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${JSON.stringify({ cmd: name, args })}\n`);
    });
  }

  async function stop() {
    if (!ended) child.stdin.end();
    await closed;
    if (ownFolder) rmSync(home, { recursive: true, force: true });
  }

  // Ends the driver at once, as a crash or a killed program would: calls in
  // flight get no answer, and its data folder stays for a driver started on
  // it again.
  async function kill() {
    if (!ended) child.kill('SIGKILL');
    await closed;
  }

  return { invoke, stop, kill, dataHome: home, stderr: () => stderr };
}
