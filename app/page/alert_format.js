// Alerts in words and alerts from the dialog's fields: pure functions with no access to the document, so
// that node can import them without a browser. The back end checks every alert it is given; the page only
// turns its texts into numbers, since a text that is no number cannot travel as one.

import { fmtPrice, fmtShares } from './format.js';

export const KINDS = ['price', 'luld', 'large_print', 'feed'];
export const DEFAULT_DISTANCE_PERCENT = 1;
export const DEFAULT_AFTER_SECONDS = 15;

const DIRECTION_WORDS = { up: 'up through', down: 'down through', either: 'through' };

// One line for an alert in the dialog's list: "Price up through 12.34", "Large print ≥ 5,000".
export function alertText(alert) {
  switch (alert.kind) {
    case 'price':
      return 'Price ' + (DIRECTION_WORDS[alert.direction] ?? alert.direction) + ' ' + fmtPrice(alert.price);
    case 'luld':
      return 'Within ' + Number(alert.distance_percent).toFixed(2) + '% of a LULD band';
    case 'large_print':
      return alert.min_size === null || alert.min_size === undefined
        ? 'Large print (the tape\u2019s rule)'
        : 'Large print \u2265 ' + fmtShares(alert.min_size);
    case 'feed':
      return 'Feed not live for ' + alert.after_seconds + 's';
    default:
      return String(alert.kind);
  }
}

export function repeatText(repeat) {
  return repeat === 'once' ? 'once' : 'every time';
}

const pad = (n) => String(n).padStart(2, '0');

// A firing's time in the log, in local time: "14:30:05" on the day of `now`, "01-02 14:30:05" before it.
export function logTimeText(time, now) {
  const at = new Date(time);
  const today = new Date(now);
  const clock = pad(at.getHours()) + ':' + pad(at.getMinutes()) + ':' + pad(at.getSeconds());
  const sameDay =
    at.getFullYear() === today.getFullYear() &&
    at.getMonth() === today.getMonth() &&
    at.getDate() === today.getDate();
  return sameDay ? clock : pad(at.getMonth() + 1) + '-' + pad(at.getDate()) + ' ' + clock;
}

// A number typed in a field: blanks and thousands separators allowed; NaN for anything else.
function numberOf(text) {
  const cleaned = text.replace(/[\s,_']/g, '');
  return cleaned === '' || !/^[+-]?(\d+\.?\d*|\.\d+)$/.test(cleaned) ? NaN : Number(cleaned);
}

// The alert the form describes, without its id: { alert } or { error } for a field that holds no number.
// `fields`: { kind, price, direction, distance, minSize, afterSeconds, repeat, enabled }, the texts as typed.
export function alertFromFields(fields) {
  const alert = { kind: fields.kind, enabled: fields.enabled !== false, repeat: fields.repeat };
  const need = (text, what) => {
    const value = numberOf(text);
    if (Number.isNaN(value)) throw new Error(what + ': ' + (text.trim() === '' ? 'empty' : '\u201C' + text.trim() + '\u201D is not a number'));
    return value;
  };
  try {
    if (fields.kind === 'price') {
      alert.price = need(fields.price, 'Price');
      alert.direction = fields.direction;
    } else if (fields.kind === 'luld') {
      alert.distance_percent = fields.distance.trim() === '' ? DEFAULT_DISTANCE_PERCENT : need(fields.distance, 'Distance');
    } else if (fields.kind === 'large_print') {
      alert.min_size = fields.minSize.trim() === '' ? null : need(fields.minSize, 'Min size');
    } else if (fields.kind === 'feed') {
      alert.after_seconds = fields.afterSeconds.trim() === '' ? DEFAULT_AFTER_SECONDS : need(fields.afterSeconds, 'After');
    }
  } catch (err) {
    return { error: err.message };
  }
  return { alert };
}

// The form's texts for a stored alert, the reverse of alertFromFields.
export function fieldsFromAlert(alert) {
  return {
    kind: alert.kind,
    price: alert.kind === 'price' ? String(alert.price) : '',
    direction: alert.kind === 'price' ? alert.direction : 'either',
    distance: (alert.kind === 'luld' ? alert.distance_percent : DEFAULT_DISTANCE_PERCENT).toFixed(2),
    minSize: alert.kind === 'large_print' && alert.min_size !== null && alert.min_size !== undefined ? String(alert.min_size) : '',
    afterSeconds: String(alert.kind === 'feed' ? alert.after_seconds : DEFAULT_AFTER_SECONDS),
    repeat: alert.repeat,
    enabled: alert.enabled,
  };
}

// Whether two firings are the same one (the back end's log and the events may both hold it).
export function sameFiring(a, b) {
  return a.id === b.id && a.symbol === b.symbol && a.time === b.time && a.text === b.text;
}
