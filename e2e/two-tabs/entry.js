// The interface's bridge, store and shop modules as the browser build bundles
// them, handed to the two-tab test through the page's global scope.
import { withLock, withLockIfFree } from '../../ui/core/bridge.js';
import { Shop } from '../../ui/core/shop.js';
import { openBrowserStore, putOp } from '../../ui/core/store.js';

window.tillvane = { withLock, withLockIfFree, Shop, openBrowserStore, putOp };
window.dispatchEvent(new Event('tillvane-ready'));
