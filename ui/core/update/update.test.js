// checkForUpdate inside the desktop host: the page bridge forwards to the
// real command driver, which checks against the account server on HTTPS with
// a certificate, keys and a signed package made for this run.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startDevserver } from '../../../devserver/start.js';
import { startDriver } from '../testing/driver.js';

const root = resolve(fileURLToPath(new URL('../../..', import.meta.url)));
const program = readFileSync('/bin/true');

let folder;
let server;
let driver;
let installDir;
let events;
let checkForUpdate;
let connection;

// The Base64 of minisign's signature file for these bytes.
function sign(bytes) {
  const file = join(folder, 'package');
  execFileSync('sh', ['-c', 'cat > "$1"', 'sh', file], { input: bytes });
  rmSync(`${file}.minisig`, { force: true });
  execFileSync('minisign', ['-S', '-s', join(folder, 'signer.key'), '-m', file, '-t', 'tillvane 1.0.1'], { stdio: 'ignore' });
  return readFileSync(`${file}.minisig`).toString('base64');
}

function offer(version, served, signature = sign(served)) {
  return server.release({
    release: {
      version,
      notes: 'Fixes.',
      pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: `${server.url}/updates/files/tillvane`, signature } },
    },
    files: { tillvane: served.toString('base64') },
  });
}

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'tillvane-update-'));
  execFileSync(join(root, 'scripts', 'update-fixtures.sh'), [folder]);
  server = await startDevserver({
    tls: { cert: join(folder, 'cert.pem'), key: join(folder, 'key.pem'), ca: join(folder, 'ca.pem') },
  });
  globalThis.window = {
    __TILLVANE__: {
      invoke: async (name, args) => {
        events.push(`call ${name}`);
        try {
          return await driver.invoke(name, args);
        } finally {
          events.push(`answer ${name}`);
        }
      },
    },
  };
  ({ checkForUpdate } = await import('./update.js'));
  ({ connection } = await import('../api.js'));
});

afterAll(async () => {
  await server?.stop();
  delete globalThis.window;
  if (folder) rmSync(folder, { recursive: true, force: true });
});

beforeEach(async () => {
  await server.reset();
  installDir = mkdtempSync(join(tmpdir(), 'tillvane-install-'));
  driver = startDriver({
    env: {
      TILLVANE_TEST_UPDATE_KEY: readFileSync(join(folder, 'signer.pub')).toString('base64'),
      TILLVANE_TEST_CA_FILE: join(folder, 'ca.pem'),
      TILLVANE_TEST_UPDATE_TIMEOUT: '5',
      TILLVANE_TEST_INSTALL_DIR: installDir,
    },
  });
  connection.server = server.url;
  events = [];
});

afterEach(async () => {
  await driver.stop();
  rmSync(installDir, { recursive: true, force: true });
});

// The text, noted among the host calls when it arrives.
async function check() {
  const text = await checkForUpdate();
  events.push(`text ${text}`);
  return text;
}

describe('checkForUpdate', () => {
  test('with nothing newer it asks once and says so', async () => {
    await server.release({ release: null });
    await expect(check()).resolves.toBe('You have the latest version.');
    expect(events).toEqual(['call update_check', 'answer update_check', 'text You have the latest version.']);
    const asked = (await server.requests()).filter((r) => r.path.startsWith('/updates/'));
    expect(asked.map((r) => r.path)).toEqual(['/updates/linux/x86_64/1.0.0']);
  });

  test('a newer version is installed, and only then announced', async () => {
    await offer('1.0.1', program);
    await expect(check()).resolves.toBe('Version 1.0.1 is being installed.');
    expect(events).toEqual([
      'call update_check', 'answer update_check',
      'call update_install', 'answer update_install',
      'text Version 1.0.1 is being installed.',
    ]);
    const installed = join(installDir, 'tillvane');
    expect(readFileSync(installed).equals(program)).toBe(true);
    expect(statSync(installed).mode & 0o777).toBe(0o755);
    expect(driver.stderr()).toContain(`restart: ${installed}`);
  });

  test('failures reach the caller unchanged', async () => {
    // The check fails: nothing is installed, no install is asked.
    await server.fault({ path: 'updates/linux/x86_64/1.0.0', status: 500 });
    await expect(check()).rejects.toBe('Could not fetch a valid release JSON from the remote');
    expect(events).toEqual(['call update_check', 'answer update_check']);

    // The package does not match its signature.
    const tampered = Buffer.from(program);
    tampered[2000] ^= 1;
    await offer('1.0.1', tampered, sign(program));
    events = [];
    await expect(check()).rejects.toBe('The update package does not match its signature.');
    expect(events).toEqual(['call update_check', 'answer update_check', 'call update_install', 'answer update_install']);
    expect(existsSync(join(installDir, 'tillvane'))).toBe(false);
  });
});
