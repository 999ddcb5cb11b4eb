import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { shallowRef } from 'vue';

vi.mock('./session.js', async () => {
  const { shallowRef: holder } = await import('vue');
  return { currentShop: holder(null) };
});

const { currentShop } = await import('./session.js');
const ui = await import('./ui.js');
const { makeFormat } = await import('./format.js');

describe('toast', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    ui.currentToast.value = null;
  });

  test('a second toast replaces the first and keeps its own full time', () => {
    ui.toast('First saved');
    expect(ui.currentToast.value).toEqual({ text: 'First saved', kind: 'ok' });
    vi.advanceTimersByTime(2000);
    ui.toast('Second saved');
    vi.advanceTimersByTime(3499);
    expect(ui.currentToast.value?.text).toBe('Second saved');
    vi.advanceTimersByTime(1);
    expect(ui.currentToast.value).toBeNull();
  });

  test('a failure stays 6 seconds, also after replacing a confirmation', () => {
    ui.toast('Saved');
    vi.advanceTimersByTime(3000);
    ui.toast('Could not share: no network', 'bad');
    vi.advanceTimersByTime(5999);
    expect(ui.currentToast.value).toEqual({ text: 'Could not share: no network', kind: 'bad' });
    vi.advanceTimersByTime(1);
    expect(ui.currentToast.value).toBeNull();
  });
});

class ApiError extends Error {
  constructor(message, fields = {}) {
    super(message);
    this.status = 422;
    this.fields = fields;
  }
}

describe('errorText and fieldErrors', () => {
  test.each([
    ['a plain error', new Error('Disk full'), 'Disk full'],
    ['an error subclass', new ApiError('Wrong password'), 'Wrong password'],
    ['a host message text', 'database is locked', 'database is locked'],
    ['a number', 42, '42'],
    ['nothing', undefined, 'undefined'],
  ])('%s', (_, thrown, text) => {
    expect(ui.errorText(thrown)).toBe(text);
  });

  test('field messages come back unchanged; anything else lands under form', () => {
    const fields = { login: 'No account uses this login.', password: 'Too short.' };
    expect(ui.fieldErrors(new ApiError('No account uses this login.', fields))).toBe(fields);
    expect(ui.fieldErrors(new ApiError('Server busy', {}))).toEqual({ form: 'Server busy' });
    expect(ui.fieldErrors('Command db_open not found')).toEqual({ form: 'Command db_open not found' });
    expect(ui.fieldErrors(null)).toEqual({ form: 'null' });
  });
});

describe('busyAction', () => {
  test('a second press while the work runs is ignored', async () => {
    let release;
    const work = vi.fn(() => new Promise((r) => (release = r)));
    const action = ui.busyAction(work);
    const first = action.run('a');
    expect(action.busy.value).toBe(true);
    await action.run('b');
    expect(work).toHaveBeenCalledTimes(1);
    expect(work).toHaveBeenCalledWith('a');
    release('result');
    await expect(first).resolves.toBeUndefined();
    expect(action.busy.value).toBe(false);
  });

  test('a failure becomes the error text, and the next run clears it before it starts', async () => {
    let fail = true;
    let errorDuringRun;
    const action = ui.busyAction(async () => {
      errorDuringRun = action.error.value;
      if (fail) throw new Error('You are offline. This needs an internet connection.');
    });
    await expect(action.run()).resolves.toBeUndefined();
    expect(action.error.value).toBe('You are offline. This needs an internet connection.');
    expect(action.busy.value).toBe(false);
    fail = false;
    await action.run();
    expect(errorDuringRun).toBe('');
    expect(action.error.value).toBe('');
  });
});

describe('the current shop views', () => {
  function fakeShop(business, settings, { holder = true } = {}) {
    const profile = { business, settings, server_time: null };
    const shop = {
      profile,
      format: makeFormat(business, settings),
      profileRef: shallowRef(holder ? profile : null),
      useProfile(next) {
        this.profile = next;
        this.format = makeFormat(next.business, next.settings);
        this.profileRef.value = next;
      },
    };
    return shop;
  }

  afterEach(() => (currentShop.value = null));

  test('follow a new profile and a new shop at once', () => {
    const shop = fakeShop({ uuid: 'b1', name: 'Asha Stores', currency: 'INR' }, { currency_format: 'international' });
    currentShop.value = shop;
    expect(ui.currentBusiness.value.name).toBe('Asha Stores');
    expect(ui.currentMoney.value('123456.5', true)).toBe('₹123,456.50');

    shop.useProfile({
      business: { uuid: 'b1', name: 'Asha Traders', currency: 'INR' },
      settings: { currency_format: 'indian' },
      server_time: null,
    });
    expect(ui.currentBusiness.value.name).toBe('Asha Traders');
    expect(ui.currentSettings.value).toEqual({ currency_format: 'indian' });
    expect(ui.currentMoney.value('123456.5', true)).toBe('₹1,23,456.50');
    expect(ui.currentFormat.value).toBe(shop.format);

    currentShop.value = fakeShop({ uuid: 'b2', name: 'Green Mart', currency: 'USD' }, {});
    expect(ui.currentBusiness.value.name).toBe('Green Mart');
    expect(ui.currentMoney.value('5', true)).toBe('$5.00');
  });

  test('fall back to the shop profile while the holder is empty', () => {
    currentShop.value = fakeShop({ uuid: 'b3', name: 'Corner Shop' }, { gst_enabled: false }, { holder: false });
    expect(ui.currentBusiness.value.name).toBe('Corner Shop');
    expect(ui.currentSettings.value).toEqual({ gst_enabled: false });
  });
});
