import { createApp } from 'vue';
import './style.css';
import App from './shell/App.vue';

createApp(App).mount('#app');
