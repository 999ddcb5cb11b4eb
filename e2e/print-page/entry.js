// The printing modules bundled as the interface bundles them, with the
// packed fonts, for the printing tests and the printing benchmark.
import '@fontsource/ibm-plex-sans/400.css';
import '@fontsource/ibm-plex-sans/600.css';
import * as bridge from '../../ui/core/bridge.js';
import * as decimal from '../../ui/core/decimal.js';
import * as format from '../../ui/core/format.js';
import * as escpos from '../../ui/core/print/escpos.js';
import * as invoice from '../../ui/core/print/invoice.js';
import * as print from '../../ui/core/print/print.js';
import * as receipt from '../../ui/core/print/receipt.js';
import * as fixtures from '../../ui/core/print/receipt.fixture.js';
import * as reportpage from '../../ui/core/print/reportpage.js';
import * as share from '../../ui/core/print/share.js';
import * as session from '../../ui/core/session.js';

// A shop as printing reads it: settings, business, format and the logo.
function useShop(settings = fixtures.settings, business = fixtures.business, logo = null) {
  const shop = {
    settings,
    business,
    format: format.makeFormat(business, settings),
    state: { logo, online: false, signedOut: false },
  };
  session.currentShop.value = shop;
  return shop;
}

window.printing = { bridge, decimal, format, escpos, invoice, print, receipt, fixtures, reportpage, share, session, useShop };
