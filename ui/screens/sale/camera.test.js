import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cameraErrorText, openCamera } from './camera.js';

const media = { getUserMedia() {} };

// A reader library whose camera start resolves when the test says so; `read`
// delivers a result to the running reader.
function fakeLibrary() {
  const lib = { made: [], stop: vi.fn() };
  let resolveStart;
  let rejectStart;
  lib.started = new Promise((resolve, reject) => {
    resolveStart = resolve;
    rejectStart = reject;
  });
  lib.start = () => resolveStart({ stop: lib.stop });
  lib.fail = (error) => rejectStart(error);
  lib.BrowserMultiFormatReader = class {
    constructor(hints, options) {
      lib.made.push({ hints, options });
    }
    decodeFromConstraints(constraints, video, callback) {
      lib.constraints = constraints;
      lib.video = video;
      lib.read = (text) => callback(text == null ? undefined : { getText: () => text }, text == null ? new Error('none') : undefined);
      return lib.started;
    }
  };
  lib.load = async () => lib;
  return lib;
}

function open(lib, options = {}) {
  const seen = { codes: [], done: 0, errors: [] };
  const camera = openCamera({
    video: 'the video',
    media,
    load: lib.load,
    onCode: (c) => seen.codes.push([c, Date.now()]),
    onDone: () => seen.done++,
    onError: (t) => seen.errors.push(t),
    ...options,
  });
  return { camera, seen };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

describe('camera scanning', () => {
  test('the reader is made with 120 ms between attempts and asks the rear camera without forcing it', async () => {
    const lib = fakeLibrary();
    open(lib);
    await settle();
    expect(lib.made).toEqual([{ hints: undefined, options: { delayBetweenScanAttempts: 120 } }]);
    expect(lib.constraints).toEqual({ video: { facingMode: 'environment', width: { ideal: 1280 } } });
    expect(lib.video).toBe('the video');
  });

  test('the same code held in view for 3 s is handed out twice; attempts without a result are ignored', async () => {
    const lib = fakeLibrary();
    const { seen } = open(lib);
    await settle();
    lib.start();
    await settle();
    const every = setInterval(() => { lib.read('8901234567005'); lib.read(null); }, 120);
    await vi.advanceTimersByTimeAsync(3000);
    clearInterval(every);
    expect(seen.codes).toEqual([['8901234567005', 120], ['8901234567005', 1680]]);
  });

  test('the wait counts from the last hand-out, not the last sighting; other codes pass at once', async () => {
    const lib = fakeLibrary();
    const { seen } = open(lib);
    await settle();
    const at = async (ms, code) => {
      await vi.advanceTimersByTimeAsync(ms - Date.now());
      lib.read(code);
    };
    await at(0, 'A');
    await at(1000, 'A'); // seen again, not handed out: the wait still counts from 0
    await at(1499, 'A');
    await at(1500, 'A');
    await at(1700, 'B');
    await at(1900, 'A'); // another code came between
    expect(seen.codes.map(([c, t]) => `${c}@${t}`)).toEqual(['A@0', 'A@1500', 'B@1700', 'A@1900']);
  });

  test('with once: the code, then done, the reader stopped once, and nothing after', async () => {
    const lib = fakeLibrary();
    const { camera, seen } = open(lib, { once: true });
    await settle();
    lib.start();
    await settle();
    lib.read('1234');
    lib.read('5678');
    camera.close();
    expect(seen.codes.map(([c]) => c)).toEqual(['1234']);
    expect(seen.done).toBe(1);
    expect(lib.stop).toHaveBeenCalledTimes(1);
  });

  test('a close while the camera starts stops the reader once it has started, and hands out nothing', async () => {
    const lib = fakeLibrary();
    const { camera, seen } = open(lib);
    await settle();
    camera.close();
    lib.read('1234');
    expect(lib.stop).not.toHaveBeenCalled();
    lib.start();
    await settle();
    camera.close();
    expect(lib.stop).toHaveBeenCalledTimes(1);
    expect(seen.codes).toEqual([]);
  });

  test('a close before the library has loaded starts no camera', async () => {
    const lib = fakeLibrary();
    let loaded;
    const { camera } = open(lib, { load: () => new Promise((r) => { loaded = r; }) });
    camera.close();
    loaded(lib);
    await settle();
    expect(lib.made).toEqual([]);
  });

  test('a failure after close changes nothing', async () => {
    const lib = fakeLibrary();
    const { camera, seen } = open(lib);
    await settle();
    camera.close();
    lib.fail(Object.assign(new Error('x'), { name: 'NotAllowedError' }));
    await settle();
    expect(seen.errors).toEqual([]);
  });

  const blocked = 'The camera is blocked. Allow it in the browser settings for this site, then try again.';
  const missing = 'No camera was found on this device.';
  const other = 'The camera could not be started. Close other apps that use it and try again.';
  test.each([
    ['NotAllowedError', blocked],
    ['NotFoundError', missing],
    ['OverconstrainedError', missing],
    ['NotReadableError', other],
    ['TypeError', other],
  ])('a start failing with %s shows its text', async (name, text) => {
    const lib = fakeLibrary();
    const { seen } = open(lib);
    await settle();
    lib.fail(Object.assign(new Error('failed'), { name }));
    await settle();
    expect(seen.errors).toEqual([text]);
    expect(cameraErrorText({ name })).toBe(text);
  });

  test.each([
    ['no media devices', null],
    ['media devices without a user-media request', {}],
  ])('%s is an insecure page, and the library is never fetched', async (_, devices) => {
    const load = vi.fn();
    const { seen } = open(fakeLibrary(), { media: devices, load });
    await settle();
    expect(seen.errors).toEqual(['The camera only works when the site is opened with https.']);
    expect(load).not.toHaveBeenCalled();
  });
});
