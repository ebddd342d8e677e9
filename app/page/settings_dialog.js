// The connection settings dialog, and the notice about a settings file the back end could not use.

import { $, setText } from './dom.js';
import { parseLargePrintSize } from './format.js';
import { invoke, errorText } from './commands.js';
import { display, applyPalette } from './display_settings.js';

const settingsOverlay = $('settings-overlay');
const settingsRemote = $('settings-remote');
const settingsLuld = $('settings-luld');
const settingsApiKey = $('settings-apikey');
const apiKeyToggle = $('apikey-toggle');
const settingsLargePrint = $('settings-large-print');
const settingsColourBlind = $('settings-colour-blind');
const settingsJournal = $('settings-journal');
const settingsSave = $('settings-save');
const settingsCancel = $('settings-cancel');
const settingsNotice = $('settings-notice');
const settingsNoticeText = $('settings-notice-text');

let focusBeforeSettings = null;
let pointerDownOnVeil = false;

export function settingsShown() {
  return !settingsOverlay.classList.contains('hidden');
}

export async function openSettings() {
  if (!settingsShown()) focusBeforeSettings = document.activeElement;
  try {
    const settings = await invoke('get_settings');
    settingsRemote.value = settings.remote;
    settingsLuld.value = settings.luld_ws_url;
    settingsApiKey.value = settings.api_key;
  } catch (err) {
    console.error('get_settings failed:', err);
  }
  settingsLargePrint.value = display.largePrintSize === null ? '' : String(display.largePrintSize);
  settingsColourBlind.checked = display.colourBlindSafe;
  settingsJournal.checked = display.journalEnabled;
  settingsOverlay.classList.remove('hidden');
  settingsApiKey.focus();
}

export function closeSettings() {
  const wasShown = settingsShown();
  settingsOverlay.classList.add('hidden');
  // Give the keyboard back to whatever had it before the dialog opened.
  if (wasShown && focusBeforeSettings && focusBeforeSettings !== document.body && focusBeforeSettings.isConnected) {
    focusBeforeSettings.focus();
  }
  focusBeforeSettings = null;
}

async function saveSettings() {
  if (settingsSave.disabled) return;
  const largePrintSize = parseLargePrintSize(settingsLargePrint.value);
  if (largePrintSize === undefined) {
    alert('Large print size: a whole number of shares from 1 up, or empty for the 95th percentile of recent prints');
    settingsLargePrint.focus();
    return;
  }
  const colourBlindSafe = settingsColourBlind.checked;
  const journalEnabled = settingsJournal.checked;
  settingsSave.disabled = true;
  try {
    await invoke('save_settings', {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApiKey.value,
      luldWsUrl: settingsLuld.value.trim(),
      largePrintSize,
      colourBlindSafe,
      journalEnabled,
    });
    display.largePrintSize = largePrintSize;
    display.colourBlindSafe = colourBlindSafe;
    display.journalEnabled = journalEnabled;
    applyPalette(colourBlindSafe);
    closeSettings();
  } catch (err) {
    alert('Failed to save settings: ' + errorText(err));
  }
  settingsSave.disabled = false;
}

function toggleApiKey() {
  const masked = settingsApiKey.type === 'password';
  settingsApiKey.type = masked ? 'text' : 'password';
  apiKeyToggle.title = masked ? 'Hide key' : 'Show key';
}

export function isSettingsField(el) {
  return el === settingsRemote || el === settingsLuld || el === settingsApiKey || el === settingsLargePrint;
}

// Enter saves from any field of the dialog; Tab cycles inside the dialog instead of wandering
// to the controls behind the veil.
function onDialogKeyDown(e) {
  if (e.key === 'Enter' && isSettingsField(e.target)) {
    e.preventDefault();
    saveSettings();
  } else if (e.key === 'Tab') {
    const focusable = [settingsRemote, settingsLuld, settingsApiKey, apiKeyToggle, settingsLargePrint,
      settingsColourBlind, settingsJournal, settingsSave, settingsCancel]
      .filter((el) => !el.disabled);
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Settings file notice. When the back end could not use the saved settings file (get_state's
// settings_file at start-up) or moved it aside before a save (the "settings-file" event), an amber bar
// at the top says which file, why and what happens to changes. A locked keyring holding the key the file
// lacks (get_state's keyring_locked, the "keyring" event) is said in the same bar. Null hides it; so does
// its × button, until the next notice.

const KEYRING_LOCKED = 'The keyring is locked: unlock it, or enter the key in Settings';
let fileNotice = '';
let keyringNotice = '';

function writeNotice() {
  const message = [fileNotice, keyringNotice].filter((text) => text !== '').join(' ');
  setText(settingsNoticeText, message);
  settingsNotice.hidden = message === '';
}

export function showSettingsNotice(notice) {
  fileNotice = notice === null ? '' : notice.message;
  writeNotice();
}

export function showKeyringNotice(locked) {
  keyringNotice = locked === true ? KEYRING_LOCKED : '';
  writeNotice();
}

export function wireSettingsDialog() {
  $('settings-notice-close').addEventListener('click', () => {
    settingsNotice.hidden = true;
  });
  $('settings-btn').addEventListener('click', () => openSettings());
  settingsOverlay.addEventListener('keydown', onDialogKeyDown);
  settingsCancel.addEventListener('click', () => closeSettings());
  settingsSave.addEventListener('click', () => saveSettings());
  apiKeyToggle.addEventListener('click', toggleApiKey);

  // Only a click that both starts and ends on the veil closes the dialog, so a text selection
  // dragged out of a field does not.
  settingsOverlay.addEventListener('mousedown', (e) => {
    pointerDownOnVeil = e.target === settingsOverlay;
  });
  settingsOverlay.addEventListener('click', (e) => {
    if (pointerDownOnVeil && e.target === settingsOverlay) closeSettings();
    pointerDownOnVeil = false;
  });
}
