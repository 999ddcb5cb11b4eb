// The printing modules bundled as the interface bundles them, with the
// packed fonts, for the printing tests and the printing benchmark.
import '@fontsource/ibm-plex-sans/400.css';
import '@fontsource/ibm-plex-sans/600.css';
import * as bridge from '../../ui/core/bridge.js';
import * as decimal from '../../ui/core/decimal.js';
import * as format from '../../ui/core/format.js';
import * as escpos from '../../ui/core/print/escpos.js';
import * as receipt from '../../ui/core/print/receipt.js';
import * as fixtures from '../../ui/core/print/receipt.fixture.js';

window.printing = { bridge, decimal, format, escpos, receipt, fixtures };
