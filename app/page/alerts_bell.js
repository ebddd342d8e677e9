// The toolbar's bell: how many alerts have fired since the alerts dialog was last opened, as a small
// badge that is hidden at 0.

import { $, setText } from './dom.js';

const alertsButton = $('alerts-btn');
const alertsCount = $('alerts-count');

const MAX_SHOWN = 99;

let unseen = 0;

function showCount() {
  setText(alertsCount, unseen > MAX_SHOWN ? MAX_SHOWN + '+' : String(unseen));
  alertsCount.hidden = unseen === 0;
  const label = unseen === 0 ? 'Alerts' : 'Alerts: ' + unseen + ' new';
  if (alertsButton.title !== label) alertsButton.title = label;
  alertsButton.setAttribute('aria-label', label);
}

// One more alert has fired while nobody was looking.
export function noteUnseenAlert() {
  unseen++;
  showCount();
}

export function markAlertsSeen() {
  unseen = 0;
  showCount();
}
