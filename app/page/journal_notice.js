// The journal's notice: when the back end stops journaling a connection for a fault (the disk full or too slow,
// another viewer writing the same file), an amber bar says so and why; the live view goes on. Switching the
// journal off in the settings dialog is the user's choice and shows nothing.

import { $, setText } from './dom.js';

const notice = $('journal-notice');
const noticeText = $('journal-notice-text');

// `status` is a "journal-status" payload (or get_state's "journal"), or null.
export function showJournalStatus(status) {
  const stopped = status !== null && status !== undefined && status.journaling === false && status.failure === true;
  setText(noticeText, stopped ? `Journal of ${status.symbol} stopped: ${status.reason}. The live view goes on; `
    + 'the rest of this session is not recorded.' : '');
  notice.hidden = !stopped;
}

export function wireJournalNotice() {
  $('journal-notice-close').addEventListener('click', () => {
    notice.hidden = true;
  });
}
