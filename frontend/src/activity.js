// activity.js: the footer's task bar and the page's activity journal. Every long task but the
// mod install paints the bar through paintLauncherTask; the journal keeps what they wrote for
// the page's lifetime only (the launcher's own journal is not shown here).
import { listen } from './bridge.js';
import { element, ownText } from './dom.js';
import { pageState } from './page_state.js';
import { advanceTaskRun, journalAfter, newTaskRun } from './task_run.js';

const HIDE_AFTER_MS = 1200;
const UNPACKING_LABEL = 'Распаковка клиента…';

let run = newTaskRun();
let paints = 0;
let journal = [];
// The run's answer is painted: the host's events of that run, which may come after it on their
// own stream, change nothing.
let answered = false;

export function resetTaskLog() {
  run = newTaskRun();
  answered = false;
}

export function recordActivity(text) {
  const log = document.getElementById('activity-log');
  const lines = journalAfter(journal, text, new Date());
  if (lines === journal || !log) return;
  journal = lines;
  log.replaceChildren(...journal.map(({ text: line, at }) => {
    const entry = document.createElement('li');
    entry.className = 'activity-line';
    const time = document.createElement('time');
    time.dateTime = at.toISOString();
    time.textContent = at.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    // The page's own lines and the launcher's task names: the language reaches those it knows.
    const body = ownText(element('span', '', line));
    entry.append(time, body);
    return entry;
  }));
}

function showTask(label, percent) {
  document.getElementById('loading-bar-container')?.classList.add('task-running');
  const status = document.getElementById('loading-status-text');
  if (status) status.textContent = label;
  const figure = document.getElementById('loading-percent');
  if (figure) figure.textContent = percent > 0 ? `(${percent}%)` : '';
  const fill = document.getElementById('loading-progress-fill');
  if (fill) fill.style.width = `${percent}%`;
}

export function paintLauncherTask(label, percent) {
  const step = advanceTaskRun(run, String(label ?? ''), percent);
  if (!step) return;
  run = step.run;
  showTask(step.label, step.run.percent);
  if (step.journal) recordActivity(step.label);
  paints += 1;
  if (step.run.percent !== 100 || pageState.presetBusy) return;
  const paint = paints;
  setTimeout(() => {
    if (paint !== paints || pageState.presetBusy) return;
    hideLauncherTask();
  }, HIDE_AFTER_MS);
}

// A successful run's answer, at 100 %: the last word of the run.
export function finishLauncherTask(text) {
  paintLauncherTask(text, 100);
  answered = true;
}

// A failed run leaves the bar shown with its error text, at the percent it reached.
export function failLauncherTask(text) {
  paintLauncherTask(text, Math.max(run.percent, 0));
}

// A run that ended well leaves no bar behind.
export function hideLauncherTask() {
  document.getElementById('loading-bar-container')?.classList.remove('task-running');
}

// The backend's progress events; only the main window paints them.
export function listenToTasks() {
  listen('launcher-task', (payload) => {
    const label = typeof payload?.label === 'string' ? payload.label : '';
    if (!label || answered) return;
    const percent = typeof payload.percent === 'number' ? payload.percent : 0;
    paintLauncherTask(label, percent);
  });
  listen('client-bootstrap-progress', (payload) => {
    if (!pageState.presetBusy || !Array.isArray(payload)) return;
    const [done, total] = payload.map(Number);
    if (!total || !(done >= total)) return;
    run = { ...run, unpacking: true };
    paintLauncherTask(UNPACKING_LABEL, Math.max(run.percent, 90));
  });
}
