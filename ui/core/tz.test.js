// Runs the date rules again in processes whose own time zone is far from the
// shop's (Asia/Kolkata) on both sides of the date line.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const root = fileURLToPath(new URL('../..', import.meta.url));
const vitest = fileURLToPath(new URL('../../node_modules/vitest/vitest.mjs', import.meta.url));

function childEnv(zone) {
  const env = { ...process.env, TZ: zone, TZ_UNDER_TEST: zone };
  for (const name of Object.keys(env)) if (name.startsWith('VITEST')) delete env[name];
  return env;
}

describe('date rules in other process time zones', () => {
  it.each(['Pacific/Honolulu', 'Pacific/Kiritimati'])('pass under TZ=%s', (zone) => {
    const run = spawnSync(process.execPath, [vitest, 'run', 'ui/core/format.tz.test.js'], {
      cwd: root,
      env: childEnv(zone),
      encoding: 'utf8',
    });
    expect(run.status, `${run.stdout}\n${run.stderr}`).toBe(0);
    expect(run.stdout).toMatch(/Tests\s.*passed/);
  });
});
