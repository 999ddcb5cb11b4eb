// The audible answer to a scan: a short high tone for a known code, a longer
// low one for a new code. One audio context serves the whole page.

let audio = null;

export function beep(found) {
  try {
    if (!audio) {
      const Context = globalThis.AudioContext ?? globalThis.webkitAudioContext;
      if (!Context) return;
      audio = new Context();
    }
    // A context made before the page had a user gesture starts suspended.
    if (audio.state === 'suspended') audio.resume?.()?.catch?.(() => {});
    const tone = audio.createOscillator();
    const gain = audio.createGain();
    tone.type = 'sine';
    tone.frequency.value = found ? 1200 : 320;
    gain.gain.value = 0.06;
    tone.connect(gain);
    gain.connect(audio.destination);
    const now = audio.currentTime;
    tone.start(now);
    tone.stop(now + (found ? 0.07 : 0.22));
  } catch {
    // No sound device, or sound not allowed: a scan works without its beep.
  }
}
