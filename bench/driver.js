// The command driver for benchmarks: each call answers its value and the
// time from the line sent to its answer. TILLVANE_COMMANDS names another
// driver binary (as TILLVANE_COMMANDS_BIN does for the tests).
import { startDriver } from '../ui/core/testing/driver.js';

if (process.env.TILLVANE_COMMANDS && !process.env.TILLVANE_COMMANDS_BIN)
  process.env.TILLVANE_COMMANDS_BIN = process.env.TILLVANE_COMMANDS;

export function timedDriver(dataHome) {
  const driver = startDriver({ dataHome });
  const call = async (cmd, args) => {
    const started = process.hrtime.bigint();
    try {
      const value = await driver.invoke(cmd, args);
      return { ms: Number(process.hrtime.bigint() - started) / 1e6, value };
    } catch (failure) {
      throw new Error(`${cmd}: ${failure?.message ?? failure}`);
    }
  };
  return { call, end: () => driver.stop() };
}
