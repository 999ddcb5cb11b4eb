import { createApp } from 'vue';
import './style.css';
import { isNative } from './core/bridge.js';
import { startUp } from './core/session.js';
import { readRoute } from './shell/route.js';
import App from './shell/App.vue';

readRoute();
window.addEventListener('hashchange', readRoute);
createApp(App).mount('#app');
startUp();

// The browser build works offline through its service worker; the desktop
// host serves the interface itself.
if (!isNative && 'serviceWorker' in navigator) {
  navigator.serviceWorker.register('./sw.js').catch(() => {});
}
