// The update check of the desktop host: ask the account server for a newer
// version and, when there is one, install it at once. The host checks the
// package's signature and copies the open shop's file before it installs.

import { connection } from '../api.js';
import { invoke } from '../bridge.js';
import { uiText } from '../text.js';

// Resolves to the sentence for the screen; the host's failures reject
// unchanged, for the caller to show.
export async function checkForUpdate() {
  const version = await invoke('update_check', { server: connection.server });
  if (version === null || version === undefined) return uiText('You have the latest version.');
  await invoke('update_install');
  return uiText('Version {v} is being installed.', { v: version });
}
