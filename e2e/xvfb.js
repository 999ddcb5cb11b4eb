// An X screen of a chosen size for one test file, beside the one that the
// test services start: Xvfb picks a free display and writes its number.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startXvfb(width, height) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tillvane-xvfb-'));
  const displayFile = path.join(dir, 'display');
  const out = fs.openSync(displayFile, 'w');
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', out],
  });
  fs.closeSync(out);
  const end = Date.now() + 10000;
  let number = '';
  while (!(number = fs.readFileSync(displayFile, 'utf8').trim())) {
    if (child.exitCode !== null || Date.now() > end) throw new Error('Xvfb did not start');
    await sleep(50);
  }
  while (!fs.existsSync(`/tmp/.X11-unix/X${number}`)) {
    if (Date.now() > end) throw new Error('Xvfb did not start');
    await sleep(50);
  }
  return {
    display: `:${number}`,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((r) => { child.once('exit', r); setTimeout(r, 3000); });
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
