// The scripts behind `make run` and `make build`, run for real in a small
// tree of their own: scripts/run.sh with the real account server and a
// stand-in for the window (a shell script that ends as the case needs), and
// scripts/build.sh with the real CMake and Ninja on a project of one target.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { root, tempDir } from './frame-support.js';

// Runs a script to its end; answers its exit code and its output.
function run(script, { cwd, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn('bash', [script], { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${script} did not end:\n${stdout}\n${stderr}`)); }, 60000);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('scripts/run.sh', () => {
  const dir = tempDir('run');
  after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'scripts'));
  fs.mkdirSync(path.join(dir, 'build'));
  fs.symlinkSync(path.join(root, 'scripts', 'run.sh'), path.join(dir, 'scripts', 'run.sh'));
  // The server is copied (it starts only when run under its own path); what
  // it imports is the tree's own.
  fs.cpSync(path.join(root, 'devserver'), path.join(dir, 'devserver'), { recursive: true });
  for (const shared of ['ui', 'node_modules']) fs.symlinkSync(path.join(root, shared), path.join(dir, shared));
  // The window's stand-in: it notes the server's process (run.sh's one node
  // child) and the address it was given, checks that the server answers,
  // then ends as FAKE_APP says.
  fs.writeFileSync(path.join(dir, 'build', 'tillvane'), `#!/usr/bin/env bash
server=$(pgrep -P "$PPID" -x node)
echo "$server" > "$FAKE_NOTES/server.pid"
node -e 'fetch(process.env.TILLVANE_DEVSERVER + "/api/v1/me").then((r) => console.log(r.status), () => console.log("no answer"))' > "$FAKE_NOTES/answered"
echo "the window opens"
case "$FAKE_APP" in
  server-gone) kill "$server"; while kill -0 "$server" 2>/dev/null; do sleep 0.05; done; exit 0 ;;
  fails) exit 3 ;;
  *) exit 0 ;;
esac
`, { mode: 0o755 });

  for (const [name, fake, code] of [
    ['the window closes after the account server has already ended', 'server-gone', 0],
    ['the window closes while the account server runs', 'closes', 0],
    ['the program itself fails: its code is the run\'s', 'fails', 3],
  ]) {
    test(`${name}: exit ${code}, and no server is left running`, async () => {
      const notes = tempDir('run-notes');
      try {
        const result = await run(path.join(dir, 'scripts', 'run.sh'), {
          env: { XDG_DATA_HOME: path.join(dir, 'data'), TILLVANE_DEVSERVER_PORT: '0', FAKE_APP: fake, FAKE_NOTES: notes },
        });
        assert.equal(result.code, code, result.stdout + result.stderr);
        assert.equal(result.stderr, '');
        const server = Number(fs.readFileSync(path.join(notes, 'server.pid'), 'utf8'));
        assert.ok(server > 0, 'the server was found beside the window');
        // The address handed to the window reaches the server (which wants a sign-in).
        assert.equal(fs.readFileSync(path.join(notes, 'answered'), 'utf8').trim(), '401');
        assert.equal(alive(server), false, 'the account server still runs');

        // The sign-in is the last thing printed before the window opens: the
        // web address as typed (http://), then the demo shop's sign-in line.
        const lines = result.stdout.split('\n').map((l) => l.trim()).filter(Boolean);
        const opens = lines.indexOf('the window opens');
        assert.ok(opens > 1, result.stdout);
        const [address, signIn] = lines.slice(opens - 2, opens);
        assert.match(address, /web address .*http:\/\/127\.0\.0\.1:\d+$/);
        assert.match(signIn, /^Demo shop: sign in with \S+ and password \S+/);
        assert.match(result.stdout, new RegExp(`keeps its data in ${path.join(dir, 'data', 'com.tillvane.desktop-devserver').replace(/[.]/g, '\\.')}`));
      } finally {
        fs.rmSync(notes, { recursive: true, force: true });
      }
    });
  }
});

describe('scripts/build.sh', () => {
  const dir = tempDir('build');
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('a build folder configured in another place (a copied tree) is configured afresh', async () => {
    const first = path.join(dir, 'first');
    fs.mkdirSync(path.join(first, 'scripts'), { recursive: true });
    fs.copyFileSync(path.join(root, 'scripts', 'build.sh'), path.join(first, 'scripts', 'build.sh'));
    fs.writeFileSync(path.join(first, 'CMakeLists.txt'), [
      'cmake_minimum_required(VERSION 3.25)',
      'project(copied NONE)',
      'add_custom_target(mark ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/made-here)',
      '',
    ].join('\n'));
    const built = await run(path.join(first, 'scripts', 'build.sh'));
    assert.equal(built.code, 0, built.stdout + built.stderr);

    const copy = path.join(dir, 'copy');
    assert.equal(spawnSync('cp', ['-a', first, copy]).status, 0);
    fs.rmSync(path.join(copy, 'build', 'made-here'));
    const again = await run(path.join(copy, 'scripts', 'build.sh'));
    assert.equal(again.code, 0, again.stdout + again.stderr);
    assert.ok(fs.existsSync(path.join(copy, 'build', 'made-here')), 'the copy built in its own folder');
    const cache = fs.readFileSync(path.join(copy, 'build', 'CMakeCache.txt'), 'utf8');
    assert.match(cache, new RegExp(`^CMAKE_HOME_DIRECTORY:INTERNAL=${fs.realpathSync(copy)}$`, 'm'));

    // A folder configured here is kept: the next build does not start afresh.
    fs.writeFileSync(path.join(copy, 'build', 'kept'), '');
    const third = await run(path.join(copy, 'scripts', 'build.sh'));
    assert.equal(third.code, 0, third.stdout + third.stderr);
    assert.ok(fs.existsSync(path.join(copy, 'build', 'kept')));
  });
});
