import { createApp, nextTick, watch } from 'vue';
import './style.css';
import { isNative } from './core/bridge.js';
import { followDateFormat } from './core/dateorder.js';
import { AppState, startUp } from './core/session.js';
import { readRoute } from './shell/route.js';
import App from './shell/App.vue';

readRoute();
window.addEventListener('hashchange', readRoute);
createApp(App).mount('#app');
followDateFormat();
startUp();

// One console line for each of the first two frames worth timing: the first
// one painted after mount, and the first one showing where the start led
// (sign-in, the shop, or why it failed). Each carries wall-clock times in
// milliseconds, so a start-up measurement compares it with the moment it
// started the program. The desktop host writes console lines out only when
// its diagnostic variable is set.
// The second figure is when the page's navigation began.
const painted = (what) =>
  requestAnimationFrame(() =>
    console.info(`tillvane frame ${what} ${(performance.timeOrigin + performance.now()).toFixed(1)} ${performance.timeOrigin.toFixed(1)}`),
  );
painted('first');
const settled = watch(
  () => AppState.state,
  (state) => {
    if (state === 'starting') return;
    settled();
    nextTick(() => painted(state));
  },
);

// The browser build works offline through its service worker; the desktop
// host serves the interface itself.
if (!isNative && 'serviceWorker' in navigator) {
  navigator.serviceWorker.register('./sw.js').catch(() => {});
}
