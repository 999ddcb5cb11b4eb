// What the frame says about the connection and the waiting writes: the
// side bar's status box and the top bar's tag, both linking to the sync page.

import { uiText } from '../core/text.js';

// `failed` is the number of refused entries, `time` formats an instant.
export function statusTexts({ online, lastSync, pendingCount, failed }, time) {
  const check = failed > 0 ? uiText('Please check {n} records', { n: failed }) : '';
  let line = check;
  if (!check && online && lastSync && pendingCount === 0) line = uiText('All saved, {time}', { time: time(lastSync) });
  return {
    box: { title: uiText(online ? 'Online' : 'Offline'), line, tone: check ? 'bad' : 'muted' },
    tag: check
      ? { text: check, tone: 'bad' }
      : { text: uiText(online ? 'Online' : 'Offline'), tone: online ? 'good' : 'muted' },
  };
}
