// task_run.js: the rules of one task-bar run, apart from the page: the bar never goes back,
// the unpacking label is not replaced by a late download label, and each new tens step from
// 10 up is written to the journal once; the journal keeps the newest 80 lines.

const DOWNLOAD_LABEL = 'Загрузка клиента';
const JOURNAL_LINES = 80;

export function newTaskRun() {
  return { percent: -1, tens: -1, unpacking: false };
}

// The next run and what to paint, or null when the call changes nothing.
export function advanceTaskRun(run, label, percent) {
  if (run.unpacking && label.startsWith(DOWNLOAD_LABEL)) return null;
  const number = Number(percent);
  const painted = Math.min(100, Math.max(0, Math.round(Number.isFinite(number) ? number : 0)));
  if (run.percent >= 0 && painted < run.percent) return null;
  const tens = Math.floor(painted / 10) * 10;
  const journal = tens >= 10 && tens > run.tens;
  return {
    run: { ...run, percent: painted, tens: journal ? tens : run.tens },
    label,
    journal,
  };
}

// The journal, newest first, after one more text: blank texts add nothing.
export function journalAfter(lines, text, at) {
  const line = String(text ?? '').trim();
  if (!line) return lines;
  return [{ text: line, at }, ...lines].slice(0, JOURNAL_LINES);
}
