// Keys that work across the page: zoom, the settings and alerts dialogs, closing the window, the depth and the
// price grouping, and Enter in the symbol field. The dialogs' own keys are in settings_dialog.js and
// alerts_dialog.js.

import { alertsShown, closeAlerts } from './alerts_dialog.js';
import { fireAndForget } from './commands.js';
import { setZoom, zoomKeyTarget } from './display_settings.js';
import { closeSettings, isSettingsField, openSettings, settingsShown } from './settings_dialog.js';
import { adjustDepth, adjustGrouping, handleConnect, symbolInput } from './toolbar.js';

function onSymbolKeyDown(e) {
  if (e.key === 'Enter') {
    handleConnect();
  } else if (e.ctrlKey && e.key === 'w') {
    e.preventDefault();
    fireAndForget('close_window');
  }
}

function onDocumentKeyDown(e) {
  // Zoom keys work wherever the focus is; without Ctrl the same keys change the depth below.
  const zoom = zoomKeyTarget(e);
  if (zoom !== null) {
    e.preventDefault();
    setZoom(zoom);
    return;
  }
  if (e.ctrlKey && e.key === ',') {
    e.preventDefault();
    closeAlerts();
    openSettings();
    return;
  }
  if (e.key === 'Escape') {
    if (alertsShown()) closeAlerts();
    else if (settingsShown()) closeSettings();
    else openSettings();
    return;
  }
  // The symbol field handles its own Ctrl+W, and keys typed into a text field are text.
  if (e.target === symbolInput) return;
  if (e.ctrlKey && e.key === 'w') {
    e.preventDefault();
    fireAndForget('close_window');
    return;
  }
  if (isSettingsField(e.target) || settingsShown() || alertsShown() || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === '+' || e.key === '=') adjustDepth(1);
  else if (e.key === '-') adjustDepth(-1);
  else if (e.key === '[') adjustGrouping(-1);
  else if (e.key === ']') adjustGrouping(1);
}

export function wireKeys() {
  symbolInput.addEventListener('keydown', onSymbolKeyDown);
  document.addEventListener('keydown', onDocumentKeyDown);
}
