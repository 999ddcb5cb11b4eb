// The dashboard figures again in processes whose own time zone is far from
// the shop's, on both sides of the date line.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const root = fileURLToPath(new URL('../../..', import.meta.url));
const vitest = fileURLToPath(new URL('../../../node_modules/vitest/vitest.mjs', import.meta.url));

it.each(['Pacific/Honolulu', 'Pacific/Kiritimati'])('dashboard figures hold under TZ=%s', (zone) => {
  const env = { ...process.env, TZ: zone };
  for (const name of Object.keys(env)) if (name.startsWith('VITEST')) delete env[name];
  const run = spawnSync(process.execPath, [vitest, 'run', 'ui/core/reports/dashboard.test.js'], { cwd: root, env, encoding: 'utf8' });
  expect(run.status, `${run.stdout}\n${run.stderr}`).toBe(0);
  expect(run.stdout).toMatch(/Tests\s.*passed/);
});
