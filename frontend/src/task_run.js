// task_run.js: the rules of one task-bar run, apart from the page: the bar never goes back,
// the unpacking label is not replaced by a late download label, and each new tens step from
// 10 up is written to the journal once.

const DOWNLOAD_LABEL = 'Загрузка клиента';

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
