// The alerts dialog, opened by the toolbar's bell: the alerts of one symbol (list, add, edit, enable and
// remove), the switch that mutes their sounds, and the log of the last alerts that fired, newest first. The
// back end keeps the alerts and checks each one it is given; its refusals are shown in the dialog as they come.

import { $, setText } from './dom.js';
import { invoke, errorText } from './commands.js';
import { alertFromFields, alertText, fieldsFromAlert, logTimeText, repeatText, sameFiring } from './alert_format.js';
import { markAlertsSeen, noteUnseenAlert } from './alerts_bell.js';
import { isConnected, pictureSymbol } from './health.js';
import { symbolInput } from './toolbar.js';

const overlay = $('alerts-overlay');
const symbolLabel = $('alerts-symbol-label');
const list = $('alerts-list');
const emptyNote = $('alerts-empty');
const form = $('alert-form');
const kindSelect = $('alert-kind');
const priceInput = $('alert-price');
const directionSelect = $('alert-direction');
const distanceInput = $('alert-distance');
const minSizeInput = $('alert-min-size');
const afterInput = $('alert-after');
const repeatSelect = $('alert-repeat');
const submitButton = $('alert-submit');
const cancelEditButton = $('alert-cancel-edit');
const errorLine = $('alerts-error');
const mutedCheckbox = $('alerts-muted');
const logList = $('alerts-log');

const LOG_SIZE = 100;
const NEW_ALERT = { kind: 'price', price: '', direction: 'either', distance: '1.00', minSize: '', afterSeconds: '15', repeat: 'every' };

let symbol = null; // the symbol whose alerts the dialog shows
let alerts = [];
let editing = null; // the alert the form edits, or null while it adds one
let log = []; // firings of any symbol, oldest first
let listRequests = 0; // list_alerts calls made; only the newest one's answer is shown
let focusBefore = null;
let pointerDownOnVeil = false;

export function alertsShown() {
  return !overlay.classList.contains('hidden');
}

// The alerts of the connected symbol, else of the one typed in the toolbar.
function dialogSymbol() {
  if (isConnected() && pictureSymbol()) return pictureSymbol();
  const typed = symbolInput.value.trim().toUpperCase();
  return typed === '' ? null : typed;
}

function showError(text) {
  setText(errorLine, text);
  errorLine.hidden = text === '';
}

// ---- The symbol's alerts ----

function alertRow(alert) {
  const row = document.createElement('li');
  row.className = 'alert-item' + (alert.enabled ? '' : ' alert-off') + (editing !== null && editing.id === alert.id ? ' alert-editing' : '');
  row.dataset.id = String(alert.id);
  const enabled = document.createElement('input');
  enabled.type = 'checkbox';
  enabled.className = 'alert-enabled';
  enabled.checked = alert.enabled;
  enabled.title = alert.enabled ? 'Enabled: click to disable' : 'Disabled: click to enable';
  enabled.addEventListener('change', () => setEnabled(alert, enabled));
  const text = document.createElement('span');
  text.className = 'alert-text';
  text.textContent = alertText(alert);
  const repeat = document.createElement('span');
  repeat.className = 'alert-repeat';
  repeat.textContent = repeatText(alert.repeat);
  const edit = document.createElement('button');
  edit.type = 'button';
  edit.className = 'alert-button alert-edit';
  edit.textContent = 'Edit';
  edit.addEventListener('click', () => startEdit(alert));
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'alert-button alert-remove';
  remove.textContent = '\u00D7';
  remove.title = 'Remove';
  remove.setAttribute('aria-label', 'Remove');
  remove.addEventListener('click', () => removeAlert(alert));
  row.append(enabled, text, repeat, edit, remove);
  return row;
}

function renderAlerts() {
  list.replaceChildren(...alerts.map(alertRow));
  setText(emptyNote, symbol === null ? 'Type a symbol in the toolbar to set its alerts.' : alerts.length === 0 ? 'No alerts for ' + symbol + ' yet.' : '');
  emptyNote.hidden = alerts.length > 0;
}

// Puts the stored alert the back end answered with in the list, in place of the one with its id.
function keepAlert(stored) {
  const index = alerts.findIndex((a) => a.id === stored.id);
  if (index < 0) alerts.push(stored);
  else alerts[index] = stored;
  renderAlerts();
}

async function setEnabled(alert, checkbox) {
  showError('');
  try {
    keepAlert(await invoke('update_alert', { symbol, alert: { ...alert, enabled: checkbox.checked } }));
  } catch (err) {
    checkbox.checked = alert.enabled;
    showError(errorText(err));
  }
}

async function removeAlert(alert) {
  showError('');
  try {
    await invoke('remove_alert', { symbol, id: alert.id });
    alerts = alerts.filter((a) => a.id !== alert.id);
    if (editing !== null && editing.id === alert.id) resetForm();
    renderAlerts();
  } catch (err) {
    showError(errorText(err));
  }
}

// ---- The form: a new alert, or the one being edited ----

function showKindFields() {
  for (const fields of form.querySelectorAll('.alert-kind-fields')) fields.hidden = fields.dataset.kind !== kindSelect.value;
}

function fillForm(fields) {
  kindSelect.value = fields.kind;
  priceInput.value = fields.price;
  directionSelect.value = fields.direction;
  distanceInput.value = fields.distance;
  minSizeInput.value = fields.minSize;
  afterInput.value = fields.afterSeconds;
  repeatSelect.value = fields.repeat;
  showKindFields();
}

// The form's first field for its kind.
function firstField() {
  return { price: priceInput, luld: distanceInput, large_print: minSizeInput, feed: afterInput }[kindSelect.value];
}

function resetForm() {
  editing = null;
  fillForm(NEW_ALERT);
  setText(submitButton, 'Add');
  cancelEditButton.hidden = true;
}

function startEdit(alert) {
  showError('');
  editing = alert;
  fillForm(fieldsFromAlert(alert));
  setText(submitButton, 'Save');
  cancelEditButton.hidden = false;
  renderAlerts();
  firstField().focus();
}

function cancelEdit() {
  showError('');
  resetForm();
  renderAlerts();
}

async function submitForm() {
  if (submitButton.disabled || symbol === null) return;
  const { alert, error } = alertFromFields({
    kind: kindSelect.value,
    price: priceInput.value,
    direction: directionSelect.value,
    distance: distanceInput.value,
    minSize: minSizeInput.value,
    afterSeconds: afterInput.value,
    repeat: repeatSelect.value,
    enabled: editing === null ? true : editing.enabled,
  });
  if (error) {
    showError(error);
    firstField().focus();
    return;
  }
  showError('');
  submitButton.disabled = true;
  try {
    const stored = editing === null
      ? await invoke('add_alert', { symbol, alert })
      : await invoke('update_alert', { symbol, alert: { ...alert, id: editing.id } });
    resetForm();
    keepAlert(stored);
  } catch (err) {
    showError(errorText(err));
  }
  submitButton.disabled = false;
}

// ---- Mute and the log ----

async function setMuted() {
  const muted = mutedCheckbox.checked;
  showError('');
  try {
    const answer = await invoke('set_alerts_muted', { muted });
    mutedCheckbox.checked = answer.muted;
  } catch (err) {
    mutedCheckbox.checked = !muted;
    showError(errorText(err));
  }
}

function renderLog() {
  const now = Date.now();
  const rows = log.slice().reverse().map((firing) => {
    const row = document.createElement('li');
    const time = document.createElement('span');
    time.className = 'log-time';
    time.textContent = logTimeText(firing.time, now);
    const text = document.createElement('span');
    text.className = 'log-text';
    // A firing of a replay is what would have fired then: marked, never taken for a live one.
    const shown = firing.replayed === true ? 'Replay: ' + firing.text : firing.text;
    text.textContent = shown;
    text.title = shown;
    row.classList.toggle('log-replayed', firing.replayed === true);
    row.append(time, text);
    return row;
  });
  logList.replaceChildren(...rows);
}

// Adds firings the page has not seen yet and keeps the newest LOG_SIZE, oldest first.
function mergeLog(firings) {
  for (const firing of firings) if (!log.some((kept) => sameFiring(kept, firing))) log.push(firing);
  log.sort((a, b) => a.time - b.time);
  if (log.length > LOG_SIZE) log = log.slice(log.length - LOG_SIZE);
}

// Reads the symbol's alerts, the log and the mute switch from the back end.
async function refresh() {
  const request = ++listRequests;
  if (symbol === null) return;
  try {
    const answer = await invoke('list_alerts', { symbol });
    if (request !== listRequests) return;
    alerts = answer.alerts;
    if (editing !== null && !alerts.some((a) => a.id === editing.id)) resetForm();
    mergeLog(answer.log);
    mutedCheckbox.checked = answer.muted;
    renderAlerts();
    renderLog();
  } catch (err) {
    if (request === listRequests) showError(errorText(err));
  }
}

// An "alert" event: a new line in the log, and one more on the bell unless the dialog shows it. A shown
// list of the same symbol is read again, as an alert that fires once is disabled by then.
export function onAlert(p) {
  mergeLog([p]);
  if (!alertsShown()) {
    noteUnseenAlert();
    return;
  }
  renderLog();
  if (p.symbol === symbol) refresh();
}

// ---- Opening and closing ----

export function openAlerts() {
  if (alertsShown()) return;
  focusBefore = document.activeElement;
  const next = dialogSymbol();
  if (next !== symbol) alerts = [];
  symbol = next;
  setText(symbolLabel, symbol === null ? 'No symbol' : symbol + ' alerts');
  markAlertsSeen();
  showError('');
  resetForm();
  for (const el of form.querySelectorAll('input, select, button')) el.disabled = symbol === null;
  renderAlerts();
  renderLog();
  overlay.classList.remove('hidden');
  (symbol === null ? $('alerts-close') : firstField()).focus();
  refresh();
}

export function closeAlerts() {
  if (!alertsShown()) return;
  overlay.classList.add('hidden');
  listRequests++;
  // Give the keyboard back to whatever had it before the dialog opened.
  if (focusBefore && focusBefore !== document.body && focusBefore.isConnected) focusBefore.focus();
  focusBefore = null;
}

// Enter in a field of the form adds or saves; Tab cycles inside the dialog instead of wandering to the
// controls behind the veil.
function onDialogKeyDown(e) {
  if (e.key === 'Enter' && e.target.tagName === 'INPUT' && e.target.type === 'text' && form.contains(e.target)) {
    e.preventDefault();
    submitForm();
  } else if (e.key === 'Tab') {
    const focusable = [...overlay.querySelectorAll('input, select, button')].filter((el) => !el.disabled && el.getClientRects().length > 0);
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

export function wireAlertsDialog() {
  $('alerts-btn').addEventListener('click', () => openAlerts());
  $('alerts-close').addEventListener('click', () => closeAlerts());
  kindSelect.addEventListener('change', () => {
    showKindFields();
    showError('');
  });
  submitButton.addEventListener('click', () => submitForm());
  cancelEditButton.addEventListener('click', () => cancelEdit());
  mutedCheckbox.addEventListener('change', () => setMuted());
  overlay.addEventListener('keydown', onDialogKeyDown);

  // Only a click that both starts and ends on the veil closes the dialog, so a text selection dragged out
  // of a field does not.
  overlay.addEventListener('mousedown', (e) => {
    pointerDownOnVeil = e.target === overlay;
  });
  overlay.addEventListener('click', (e) => {
    if (pointerDownOnVeil && e.target === overlay) closeAlerts();
    pointerDownOnVeil = false;
  });
}
