// A short message at the foot of the page that goes by itself: what a click did, or why it could not.

import { $, setText } from './dom.js';

const toast = $('toast');

const TOAST_MS = 3000;

let toastTimer = null;

export function showToast(text, failed = false) {
  setText(toast, text);
  toast.classList.toggle('toast-failed', failed);
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    toast.hidden = true;
  }, TOAST_MS);
}
