import { afterEach, describe, expect, test, vi } from 'vitest';

// A recording stand-in for the browser's audio context.
function fakeAudio({ state = 'running', resume = () => Promise.resolve() } = {}) {
  const made = [];
  class FakeContext {
    constructor() {
      this.state = state;
      this.currentTime = 2;
      this.destination = { name: 'out' };
      this.resume = vi.fn(resume);
      this.tones = [];
      made.push(this);
    }
    createOscillator() {
      const tone = { frequency: {}, connect: vi.fn((to) => { tone.to = to; }), start: vi.fn(), stop: vi.fn() };
      this.tones.push(tone);
      return tone;
    }
    createGain() {
      const gain = { gain: {}, connect: vi.fn((to) => { gain.to = to; }) };
      return gain;
    }
  }
  return { FakeContext, made };
}

async function freshBeep() {
  vi.resetModules();
  return (await import('./beep.js')).beep;
}

afterEach(() => vi.unstubAllGlobals());

describe('beep', () => {
  test('a high short tone when found, a low long one when not, through a quiet gain, on one context', async () => {
    const { FakeContext, made } = fakeAudio();
    vi.stubGlobal('AudioContext', FakeContext);
    const beep = await freshBeep();
    beep(true);
    beep(false);
    expect(made).toHaveLength(1);
    const [hi, lo] = made[0].tones;
    for (const [tone, hz, end] of [[hi, 1200, 2.07], [lo, 320, 2.22]]) {
      expect(tone.type).toBe('sine');
      expect(tone.frequency.value).toBe(hz);
      expect(tone.to.gain.value).toBe(0.06);
      expect(tone.to.to).toBe(made[0].destination);
      expect(tone.start).toHaveBeenCalledWith(2);
      expect(tone.stop.mock.calls[0][0]).toBeCloseTo(end, 9);
    }
  });

  test('a suspended context is resumed, and a refused resume is silent', async () => {
    const { FakeContext, made } = fakeAudio({ state: 'suspended', resume: () => Promise.reject(new Error('not allowed')) });
    vi.stubGlobal('AudioContext', FakeContext);
    const beep = await freshBeep();
    expect(() => beep(true)).not.toThrow();
    expect(made[0].resume).toHaveBeenCalledTimes(1);
    await new Promise((r) => setTimeout(r, 0));
  });

  test.each([
    ['a constructor that throws', class { constructor() { throw new Error('no audio device'); } }],
    ['no audio at all', undefined],
  ])('%s raises nothing', async (_, Context) => {
    vi.stubGlobal('AudioContext', Context);
    const beep = await freshBeep();
    expect(() => { beep(true); beep(false); }).not.toThrow();
  });
});
