// Reading barcodes with the camera: starting the ZXing reader, handing each
// code out once (the same code held in view is read at every attempt), and
// releasing the camera on every close.

import { uiText } from '../../core/text.js';

export const SAME_CODE_WAIT = 1500;

export const constraints = Object.freeze({ video: { facingMode: 'environment', width: { ideal: 1280 } } });

const texts = {
  NotAllowedError: 'The camera is blocked. Allow it in the browser settings for this site, then try again.',
  NotFoundError: 'No camera was found on this device.',
  OverconstrainedError: 'No camera was found on this device.',
  Insecure: 'The camera only works when the site is opened with https.',
};

export function cameraErrorText(error) {
  const name = error && typeof error === 'object' ? error.name : '';
  return uiText(Object.hasOwn(texts, name) ? texts[name] : 'The camera could not be started. Close other apps that use it and try again.');
}

// The reader library, fetched the first time a camera dialog opens.
export const loadReader = () => import('@zxing/browser');

// Starts the camera into `video`. `onCode(text)` gets each code handed out,
// `onDone()` is called after the first one when `once` is set, `onError(text)`
// gets the failure of the start. Answers { close }, which stops the reader
// (at once, or as soon as a start still under way has finished).
export function openCamera({ video, once = false, onCode, onDone = () => {}, onError, load = loadReader, media, now = Date.now }) {
  let closed = false;
  let stop = null;
  let last = null;
  let lastAt = 0;

  const close = () => {
    if (closed) return;
    closed = true;
    if (stop) stop();
  };

  const handOut = (text) => {
    if (closed) return;
    const at = now();
    if (text === last && at - lastAt < SAME_CODE_WAIT) return;
    last = text;
    lastAt = at;
    onCode(text);
    if (once && !closed) {
      close();
      onDone();
    }
  };

  (async () => {
    const devices = media === undefined ? globalThis.navigator?.mediaDevices : media;
    if (typeof devices?.getUserMedia !== 'function') throw Object.assign(new Error('Insecure'), { name: 'Insecure' });
    const { BrowserMultiFormatReader } = await load();
    if (closed) return;
    const reader = new BrowserMultiFormatReader(undefined, { delayBetweenScanAttempts: 120 });
    const controls = await reader.decodeFromConstraints(constraints, video, (result) => {
      if (result) handOut(result.getText());
    });
    stop = () => {
      stop = null;
      controls.stop();
    };
    if (closed) stop();
  })().catch((error) => {
    if (!closed) onError(cameraErrorText(error));
  });

  return { close };
}
