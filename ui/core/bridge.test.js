import { afterEach, describe, expect, test, vi } from 'vitest';

// The module reads its globals when it loads, so every case loads it afresh
// under the globals it needs.
async function loadBridge({ native = null, ua = '', extra = {} } = {}) {
  vi.resetModules();
  if (native) vi.stubGlobal('window', { __TILLVANE__: { invoke: native }, ...extra.window });
  else if (extra.window) vi.stubGlobal('window', extra.window);
  vi.stubGlobal('navigator', { userAgent: ua, ...extra.navigator });
  return import('./bridge.js');
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const WIN_CHROME =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36';
const WIN_EDGE = `${WIN_CHROME} Edg/126.0`;
const LINUX_WEBKIT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const ANDROID_IN_WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Android 14) Firefox/128.0';
const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 Version/17.5 Mobile Safari/604.1';
const MAC_FIREFOX = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14.5; rv:128.0) Gecko/20100101 Firefox/128.0';
const ANDROID_CHROME = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36';
const EDG_NO_SLASH = 'Mozilla/5.0 (X11; Linux x86_64) Edgy Chrome/126.0';

describe('platform and device name', () => {
  test.each([
    // user agent, inside the host?, platform, device name
    [WIN_CHROME, false, 'web', 'Chrome on Windows'],
    [WIN_EDGE, false, 'web', 'Edge on Windows'],
    [ANDROID_IN_WINDOWS, false, 'web', 'Firefox on Windows'],
    [IPHONE, false, 'web', 'Safari on iPhone or iPad'],
    [MAC_FIREFOX, false, 'web', 'Firefox on Mac'],
    [ANDROID_CHROME, false, 'web', 'Chrome on Android'],
    [EDG_NO_SLASH, false, 'web', 'Chrome on Linux'],
    ['', false, 'web', 'Safari on Linux'],
    [WIN_EDGE, true, 'windows', 'Windows app'],
    [LINUX_WEBKIT, true, 'linux', 'Linux app'],
    [ANDROID_CHROME, true, 'linux', 'Android app'],
  ])('%s (host %s)', async (ua, inHost, platform, device) => {
    const bridge = await loadBridge({ ua, native: inHost ? async () => null : null });
    expect(bridge.isNative).toBe(inHost);
    expect(bridge.detectPlatform()).toBe(platform);
    expect(bridge.deviceName()).toBe(device);
  });

  test('loads without any browser global', async () => {
    vi.resetModules();
    const bridge = await import('./bridge.js');
    expect(bridge.isNative).toBe(false);
    expect(bridge.detectPlatform()).toBe('web');
    expect(bridge.deviceName()).toBe('Safari on Linux');
    expect(bridge.appVersion).toBe('1.0.0');
    await expect(bridge.invoke('db_get', {})).rejects.toBe('The desktop host is not available.');
  });

  test('the host flag is read once, when the module loads', async () => {
    const bridge = await loadBridge({ native: async () => null });
    window.__TILLVANE__ = undefined;
    expect(bridge.isNative).toBe(true);
    expect(bridge.detectPlatform()).toBe('linux');
  });
});

describe('host calls', () => {
  test('invoke hands name and arguments over and passes the message text unchanged', async () => {
    const seen = [];
    const bridge = await loadBridge({
      native: async (name, args) => {
        seen.push([name, args]);
        if (name === 'db_get') throw 'No shop is open.';
        return 'fine';
      },
    });
    await expect(bridge.invoke('db_get', { coll: 'meta', key: 'profile' })).rejects.toBe('No shop is open.');
    await expect(bridge.invoke('db_open')).resolves.toBe('fine');
    expect(seen).toEqual([
      ['db_get', { coll: 'meta', key: 'profile' }],
      ['db_open', {}],
    ]);
  });

  test('saveFile sends the bytes as Base64 and gives the host answer or failure back', async () => {
    const answers = [true, false, Promise.reject('Permission denied (os error 13)')];
    const seen = [];
    const bridge = await loadBridge({
      native: async (name, args) => {
        seen.push([name, args]);
        return answers.shift();
      },
    });
    const blob = new Blob([new Uint8Array([0, 255, 104, 105])]);
    await expect(bridge.saveFile('INV-1.pdf', blob)).resolves.toBe(true);
    await expect(bridge.saveFile('INV-1.pdf', blob)).resolves.toBe(false);
    await expect(bridge.saveFile('INV-1.pdf', blob)).rejects.toBe('Permission denied (os error 13)');
    expect(seen[0]).toEqual(['save_file', { name: 'INV-1.pdf', base64: 'AP9oaQ==' }]);
  });

  test('openUrl does not wait and lets a refusal reach nobody', async () => {
    const seen = [];
    const bridge = await loadBridge({
      native: (name, args) => {
        seen.push([name, args]);
        return Promise.reject('Only web links can be opened.');
      },
    });
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    expect(bridge.openUrl('file:///etc/passwd')).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 20));
    process.off('unhandledRejection', unhandled);
    expect(seen).toEqual([['open_url', { url: 'file:///etc/passwd' }]]);
    expect(unhandled).not.toHaveBeenCalled();
  });

  test('in a browser, links open detached and downloads keep their link for 60 s', async () => {
    vi.useFakeTimers();
    const opened = [];
    const clicked = [];
    const revoked = [];
    const link = { click: () => clicked.push(link.download), remove() {} };
    const bridge = await loadBridge({
      extra: {
        window: { open: (...args) => opened.push(args) },
      },
    });
    vi.stubGlobal('document', { createElement: () => link, body: { appendChild() {} } });
    vi.stubGlobal('URL', { createObjectURL: () => 'blob:1', revokeObjectURL: (url) => revoked.push(url) });

    bridge.openUrl('https://example.org/help');
    expect(opened).toEqual([['https://example.org/help', '_blank', 'noopener']]);

    await expect(bridge.saveFile('stock.csv', new Blob(['a,b']))).resolves.toBe(true);
    expect(clicked).toEqual(['stock.csv']);
    vi.advanceTimersByTime(59999);
    expect(revoked).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(revoked).toEqual(['blob:1']);
  });
});

describe('toBase64', () => {
  const bytes = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 7 + 3) % 256);

  test.each([0, 1, 2, 3, 32767, 32768, 32769, 100000])('%i bytes', async (n) => {
    const { toBase64 } = await loadBridge();
    const data = bytes(n);
    expect(toBase64(data)).toBe(Buffer.from(data).toString('base64'));
  });

  test('every byte value survives', async () => {
    const { toBase64 } = await loadBridge();
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(Buffer.from(toBase64(all), 'base64')).toEqual(Buffer.from(all));
    expect(toBase64([104, 105])).toBe('aGk=');
  });
});

// The web view without Web Locks; the real locks are driven in Chromium by
// the two-tab test.
describe('lock fallback', () => {
  const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  test('withLock runs one function at a time, across both names, in call order', async () => {
    const { withLock } = await loadBridge();
    const log = [];
    const job = (tag, ms, fail) => async () => {
      log.push(`${tag} in`);
      await later(ms);
      log.push(`${tag} out`);
      if (fail) throw new Error(`${tag} failed`);
      return tag;
    };
    const results = await Promise.allSettled([
      withLock('write', job('a', 20, true)),
      withLock('sync', job('b', 5)),
      withLock('write', job('c', 1)),
    ]);
    expect(log).toEqual(['a in', 'a out', 'b in', 'b out', 'c in', 'c out']);
    expect(results[0]).toMatchObject({ status: 'rejected', reason: new Error('a failed') });
    expect(results.slice(1).map((r) => r.value)).toEqual(['b', 'c']);
  });

  test('a function that throws at once still releases the chain', async () => {
    const { withLock } = await loadBridge();
    const thrown = withLock('write', () => {
      throw 'plain text failure';
    });
    await expect(thrown).rejects.toBe('plain text failure');
    await expect(withLock('write', async () => 42)).resolves.toBe(42);
  });

  test('withLockIfFree runs once for two calls at once and frees the name on failure', async () => {
    const { withLockIfFree } = await loadBridge();
    let runs = 0;
    const slow = async () => {
      runs += 1;
      await later(10);
      return 'done';
    };
    const [first, second, other] = await Promise.all([
      withLockIfFree('sync', slow),
      withLockIfFree('sync', slow),
      withLockIfFree('write', async () => 'other name'),
    ]);
    expect([first, second, other, runs]).toEqual(['done', undefined, 'other name', 1]);

    await expect(
      withLockIfFree('sync', async () => {
        throw new Error('pass failed');
      }),
    ).rejects.toThrow('pass failed');
    await expect(withLockIfFree('sync', async () => 'free again')).resolves.toBe('free again');
  });
});
