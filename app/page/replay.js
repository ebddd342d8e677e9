// The replay: a bar under the toolbar while a journal is played (play/pause, speed, one beat on, a slider over the
// day that seeks, the recorded time), the status reading "Replay 4× · 10:31:05.2" in its own colour, and the
// "Replay…" dialog that lists the journaled days and starts one. A replay is never shown as live.

import { $, setText } from './dom.js';
import { invoke, errorText } from './commands.js';
import { showReplayStatus } from './health.js';

const bar = $('replay-bar');
const playBtn = $('replay-play');
const stepBtn = $('replay-step');
const speedSelect = $('replay-speed');
const slider = $('replay-slider');
const timeText = $('replay-time');
const errorLine = $('replay-error');
const overlay = $('replay-overlay');
const list = $('replay-list');

let status = null;  // the last "replay-status", or null while live
let dragging = false;  // the slider is held: the feed's moves do not fight the hand

const nyTime = new Intl.DateTimeFormat('en-US', {
  timeZone: 'America/New_York', hour12: false, hour: '2-digit', minute: '2-digit', second: '2-digit',
});

// 10:31:05.2: recorded New York time to a tenth of a second.
export function recordedTime(ms) {
  const clock = nyTime.format(new Date(ms)).replace(/^24:/, '00:');
  return clock + '.' + Math.floor((((ms % 1000) + 1000) % 1000) / 100);
}

// "4×", "0.25×", "max" (as fast as it goes).
export function speedText(speed) {
  return speed === null ? 'max' : String(speed) + '\u00D7';
}

// The status text of a replay: "Replay 4× · 10:31:05.2".
export function replayStatusText(s) {
  return 'Replay ' + speedText(s.speed) + ' \u00B7 ' + recordedTime(s.time);
}

function sizeText(bytes) {
  if (bytes >= 1024 * 1024) return (bytes / (1024 * 1024)).toFixed(1) + ' MiB';
  return Math.max(1, Math.round(bytes / 1024)) + ' KiB';
}

// A "replay-status" payload (or get_state's "replay"), or null: the replay ended.
export function onReplayStatus(s) {
  status = s ?? null;
  document.body.classList.toggle('replaying', status !== null);
  bar.hidden = status === null;
  if (status === null) {
    showReplayStatus(null);
    return;
  }
  showReplayStatus(replayStatusText(status));
  setText(playBtn, status.playing && !status.ended ? 'Pause' : 'Play');
  playBtn.setAttribute('aria-pressed', String(status.playing));
  const speed = status.speed === null ? 'max' : String(status.speed);
  if (speedSelect.value !== speed) speedSelect.value = speed;
  slider.min = String(status.start);
  slider.max = String(status.end);
  if (!dragging) slider.value = String(status.time);
  setText(timeText, recordedTime(status.time) + (status.ended ? ' (end)' : ''));
}

async function control(args) {
  try {
    onReplayStatus(await invoke('replay_control', args));
    setText(errorLine, '');
  } catch (err) {
    setText(errorLine, errorText(err));
  }
}

async function openList() {
  overlay.classList.remove('hidden');
  list.replaceChildren();
  let days = [];
  try {
    days = await invoke('list_journals');
  } catch (err) {
    setText(errorLine, errorText(err));
  }
  if (days.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'replay-empty';
    empty.textContent = 'No journaled sessions yet.';
    list.appendChild(empty);
  }
  for (const day of days) {
    const row = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'replay-day';
    button.textContent = day.symbol + ' ' + day.day + ' \u00B7 ' + recordedTime(day.first).slice(0, 8) + '\u2013'
      + recordedTime(day.last).slice(0, 8) + ' \u00B7 ' + sizeText(day.bytes);
    button.addEventListener('click', async () => {
      overlay.classList.add('hidden');
      try {
        onReplayStatus(await invoke('start_replay', { symbol: day.symbol, day: day.day }));
        setText(errorLine, '');
      } catch (err) {
        setText(errorLine, errorText(err));
      }
    });
    row.appendChild(button);
    list.appendChild(row);
  }
}

export function wireReplay() {
  playBtn.addEventListener('click', () => control({ action: status && status.playing && !status.ended ? 'pause' : 'play' }));
  stepBtn.addEventListener('click', () => control({ action: 'step' }));
  speedSelect.addEventListener('change', () => {
    const v = speedSelect.value;
    control({ action: 'speed', speed: v === 'max' ? 'max' : Number(v) });
  });
  slider.addEventListener('input', () => {
    dragging = true;
    setText(timeText, recordedTime(Number(slider.value)));
  });
  slider.addEventListener('change', () => {
    dragging = false;
    control({ action: 'seek', timeMs: Number(slider.value) });
  });
  $('replay-open').addEventListener('click', openList);
  $('replay-cancel').addEventListener('click', () => overlay.classList.add('hidden'));
}
