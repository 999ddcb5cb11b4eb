// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { effectScope } from 'vue';
import { isScanRestore, lastScan, listenForScans, newBurst, readKey } from './wedge.js';

// Characters typed `gap` ms apart from `start`.
const typed = (text, start, gap, extra = {}) => [...text].map((key, i) => ({ key, t: start + i * gap, ...extra }));

// Feeds the keys to one burst; answers the scans (with whether their key was
// swallowed) and whether the last key asked for the silence timer.
function feed(keys, suffix = 'enter') {
  const burst = newBurst();
  const scans = [];
  let silence = false;
  for (const key of keys) {
    const answer = readKey(burst, { target: null, ...key }, suffix);
    if (answer.scan) scans.push([answer.scan.code, answer.scan.speed, answer.scan.suffix]);
    silence = Boolean(answer.silence);
  }
  return { scans, silence };
}

describe('telling a scanner burst from typing', () => {
  test.each([
    ['eight digits 10 ms apart, Enter 20 ms later', [...typed('12345678', 0, 10), { key: 'Enter', t: 90 }], [['12345678', 10, 'Enter']]],
    ['the same digits by hand, 150 ms apart', [...typed('12345678', 0, 150), { key: 'Enter', t: 1200 }], []],
    ['three characters only', [...typed('123', 0, 10), { key: 'Enter', t: 30 }], []],
    ['four characters 45 ms apart, Enter 134 ms later', [...typed('abcd', 0, 45), { key: 'Tab', t: 269 }], [['abcd', 45, 'Tab']]],
    ['Enter 135 ms after the last key is too late', [...typed('abcd', 0, 10), { key: 'Enter', t: 165 }], []],
    ['a 46 ms gap starts a new burst', [...typed('abc', 0, 10), { key: 'd', t: 66 }, ...typed('ef', 76, 10), { key: 'Enter', t: 100 }], []],
    ['Shift between characters keeps the burst', [{ key: 'A', t: 0 }, { key: 'Shift', t: 5 }, { key: 'B', t: 10 }, ...typed('12', 20, 10), { key: 'Enter', t: 40 }], [['AB12', 10, 'Enter']]],
    ['Backspace empties the burst', [...typed('12', 0, 10), { key: 'Backspace', t: 15 }, ...typed('345', 20, 10), { key: 'Enter', t: 50 }], []],
    ['Ctrl+V empties the burst', [...typed('1234', 0, 10), { key: 'v', t: 35, ctrl: true }, { key: 'Enter', t: 40 }], []],
    ['Alt or Meta empty it too', [...typed('1234', 0, 10), { key: 'Alt', t: 35, alt: true }, { key: '5', t: 40, meta: true }, { key: 'Enter', t: 45 }], []],
    ['a late Enter empties the burst, a fast one after it finds nothing', [...typed('1234', 0, 10), { key: 'Enter', t: 200 }, { key: 'Enter', t: 210 }], []],
    ['keys of a composition empty the burst', [...typed('12', 0, 10), ...typed('34', 20, 10, { composing: true }), ...typed('56', 40, 10), { key: 'Enter', t: 60 }], []],
    ['a held-down key is no scan', [{ key: 'x', t: 0 }, ...typed('xxxxxx', 30, 30, { repeat: true }), { key: 'Enter', t: 220 }], []],
    ['two scans one after the other', [...typed('1111', 0, 5), { key: 'Enter', t: 20 }, ...typed('2222', 500, 5), { key: 'Tab', t: 520 }], [['1111', 5, 'Enter'], ['2222', 5, 'Tab']]],
    ['the mean gap is rounded', [{ key: '1', t: 0 }, { key: '2', t: 10 }, { key: '3', t: 40 }, { key: '4', t: 50 }, { key: 'Enter', t: 60 }], [['1234', 17, 'Enter']]],
  ])('%s', (_, keys, scans) => {
    expect(feed(keys).scans).toEqual(scans);
  });

  test('only "none" asks for the silence timer, and Enter ends a burst under it too', () => {
    expect(feed(typed('1234', 0, 10), 'none').silence).toBe(true);
    expect(feed(typed('1234', 0, 10), 'tab').silence).toBe(false);
    expect(feed([...typed('1234', 0, 10), { key: 'Enter', t: 40 }], 'none').scans).toEqual([['1234', 10, 'Enter']]);
  });
});

describe('the listener on a page', () => {
  let box;
  let seen;

  beforeEach(() => {
    document.body.innerHTML = '<input id="box" value="Rice"><input id="ro" readonly value="fixed"><button id="b">b</button>';
    box = document.getElementById('box');
    seen = [];
    box.addEventListener('keydown', (e) => seen.push(e.key));
    Object.assign(lastScan, { code: '', at: null, speed: 0, suffix: '' });
  });
  // Listeners a failed test left behind must not hear the next one.
  const stops = [];
  const listen = (...args) => {
    const stop = listenForScans(...args);
    stops.push(stop);
    return stop;
  };
  afterEach(() => {
    stops.splice(0).forEach((stop) => stop());
    vi.useRealTimers();
  });

  // One key press as a browser makes it: the key-down at time t, then (unless
  // something prevented it) the character lands in the box.
  function press(el, key, t, opts = {}) {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opts });
    Object.defineProperty(event, 'timeStamp', { value: t });
    el.dispatchEvent(event);
    if (!event.defaultPrevented && key.length === 1 && !el.readOnly && 'value' in el) {
      el.value += key;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return event;
  }
  const type = (el, text, start, gap) => [...text].forEach((k, i) => press(el, k, start + i * gap));

  test('a scan puts the box back with a marked input event, then records it, then hands it out; the Enter is swallowed', () => {
    const events = [];
    box.addEventListener('input', () => events.push([box.value, isScanRestore()]));
    const codes = [];
    const scope = effectScope();
    scope.run(() =>
      listenForScans((code) => codes.push({ code, value: box.value, last: { ...lastScan } }), () => 'enter'),
    );
    const before = Date.now();
    type(box, '12345678', 1000, 10);
    const enter = press(box, 'Enter', 1090);
    expect(codes).toHaveLength(1);
    expect(codes[0]).toMatchObject({ code: '12345678', value: 'Rice', last: { code: '12345678', speed: 10, suffix: 'Enter' } });
    expect(lastScan.at).toBeGreaterThanOrEqual(before);
    expect(enter.defaultPrevented).toBe(true);
    expect(seen).not.toContain('Enter');
    // Typed characters were not marked; the one restore was.
    expect(events.at(-1)).toEqual(['Rice', true]);
    expect(events.slice(0, -1).every(([, mark]) => mark === false)).toBe(true);
    expect(isScanRestore()).toBe(false);

    // Typing by hand stays typing, and its Enter goes through.
    type(box, '42', 5000, 150);
    expect(press(box, 'Enter', 5200).defaultPrevented).toBe(false);
    expect(box.value).toBe('Rice42');
    expect(codes).toHaveLength(1);
    scope.stop();
  });

  test('a burst that began in a read-only box or on a button restores nothing', () => {
    const codes = [];
    const stop = listen((c) => codes.push(c), () => 'enter');
    const ro = document.getElementById('ro');
    type(ro, '5555', 0, 5);
    press(ro, 'Enter', 20);
    const button = document.getElementById('b');
    type(button, '6666', 100, 5);
    press(button, 'Tab', 120);
    expect(codes).toEqual(['5555', '6666']);
    expect(ro.value).toBe('fixed');
    stop();
  });

  test('under "none" silence ends the burst after 90 ms; under "enter" it never does; the setting is asked at every key', () => {
    vi.useFakeTimers();
    let setting = 'enter';
    const codes = [];
    const stop = listen((c) => codes.push([c, lastScan.suffix, box.value]), () => setting);
    type(box, '8901', 0, 10);
    vi.advanceTimersByTime(1000);
    expect(codes).toEqual([]);
    expect(box.value).toBe('Rice8901');

    box.value = 'Rice';
    type(box, '123', 2000, 10);
    setting = 'none';
    type(box, '456', 2030, 10);
    vi.advanceTimersByTime(89);
    expect(codes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(codes).toEqual([['123456', 'none', 'Rice']]);
    stop();
  });

  test('a held key under "none" is no scan: the text stays', () => {
    vi.useFakeTimers();
    const codes = [];
    const stop = listen((c) => codes.push(c), () => 'none');
    press(box, 'x', 0);
    for (let i = 1; i <= 8; i++) press(box, 'x', i * 30, { repeat: true });
    vi.advanceTimersByTime(500);
    expect(codes).toEqual([]);
    expect(box.value).toBe('Rice' + 'x'.repeat(9));
    stop();
  });

  test('the end of the screen removes the listener and its silence timer', () => {
    vi.useFakeTimers();
    const codes = [];
    const scope = effectScope();
    scope.run(() => listenForScans((c) => codes.push(c), () => 'none'));
    type(box, '123456', 0, 10);
    scope.stop();
    vi.advanceTimersByTime(500);
    type(box, '7777', 1000, 5);
    press(box, 'Enter', 1020);
    expect(codes).toEqual([]);
    expect(box.value).toBe('Rice1234567777');
  });
});
