// Pieces the counter's browser and window tests share: a camera picture of an
// EAN-13 barcode as a Y4M file, and a page script that records beeps and the
// camera's tracks.
import fs from 'node:fs';
import path from 'node:path';

const L = ['0001101', '0011001', '0010011', '0111101', '0100011', '0110001', '0101111', '0111011', '0110111', '0001011'];
const R = L.map((code) => [...code].map((b) => (b === '0' ? '1' : '0')).join(''));
const G = R.map((code) => [...code].reverse().join(''));
const PARITY = ['LLLLLL', 'LLGLGG', 'LLGGLG', 'LLGGGL', 'LGLLGG', 'LGGLLG', 'LGGGLL', 'LGLGLG', 'LGLGGL', 'LGGLGL'];

// The 95 modules of an EAN-13 code (1 = bar).
export function ean13Modules(code) {
  const d = [...code].map(Number);
  const parity = PARITY[d[0]];
  let bits = '101';
  for (let i = 1; i <= 6; i++) bits += (parity[i - 1] === 'L' ? L : G)[d[i]];
  bits += '01010';
  for (let i = 7; i <= 12; i++) bits += R[d[i]];
  return `${bits}101`;
}

// A short clip (Chromium loops it) of the code in black on white, 640 × 480.
export function writeBarcodeVideo(file, code, frames = 5) {
  const W = 640;
  const H = 480;
  const modules = ean13Modules(code);
  const scale = 4;
  const x0 = Math.floor((W - modules.length * scale) / 2);
  const y = Buffer.alloc(W * H, 235);
  for (let row = 120; row < 360; row++) {
    for (let m = 0; m < modules.length; m++) {
      if (modules[m] === '1') y.fill(16, row * W + x0 + m * scale, row * W + x0 + (m + 1) * scale);
    }
  }
  const chroma = Buffer.alloc((W / 2) * (H / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), y, chroma]);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`YUV4MPEG2 W${W} H${H} F10:1 Ip A1:1 C420\n`), ...Array(frames).fill(frame)]));
  return file;
}

// Runs in the page before the interface: beeps are recorded instead of
// played, and every camera track handed out is kept so that a test can see
// that each close ended it. `sessionStorage.cameraFault` makes the camera
// fail: "denied", "missing", "insecure" or "slow" (a start of 1.5 s).
export function pageRecorder() {
  window.__beeps = [];
  window.__tracks = [];
  window.AudioContext = class {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
    }
    createOscillator() {
      return { frequency: {}, connect() {}, start() {}, stop() { window.__beeps.push(this.frequency.value); } };
    }
    createGain() {
      return { gain: {}, connect() {} };
    }
  };
  const fault = sessionStorage.getItem('cameraFault');
  const media = navigator.mediaDevices;
  if (fault === 'insecure') {
    Object.defineProperty(navigator, 'mediaDevices', { value: undefined, configurable: true });
    return;
  }
  if (!media?.getUserMedia) return;
  const real = media.getUserMedia.bind(media);
  media.getUserMedia = async (constraints) => {
    window.__asked = constraints;
    if (fault === 'denied') throw new DOMException('Permission denied', 'NotAllowedError');
    if (fault === 'missing') throw new DOMException('Requested device not found', 'NotFoundError');
    if (fault === 'slow') await new Promise((r) => setTimeout(r, 1500));
    const stream = await real(constraints);
    window.__tracks.push(...stream.getTracks());
    return stream;
  };
}
