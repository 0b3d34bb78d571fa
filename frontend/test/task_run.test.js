// One task-bar run: what is painted and what reaches the journal, step by step.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { advanceTaskRun, journalAfter, newTaskRun } from '../src/task_run.js';

// Each step is [label, percent, expected painted percent or null, journal line expected].
function play(steps, run = newTaskRun()) {
  for (const [label, percent, painted, journal] of steps) {
    const step = advanceTaskRun(run, label, percent);
    assert.equal(step?.run.percent ?? null, painted, `${label} ${percent}`);
    if (step) {
      assert.equal(step.journal, journal, `${label} ${percent} journal`);
      run = step.run;
    }
  }
  return run;
}

describe('a task-bar run', () => {
  const cases = [
    { name: '40 after 50 stays at 50', steps: [['Загрузка', 50, 50, true], ['Загрузка', 40, null]] },
    { name: 'the same figure again paints without a journal line', steps: [['A', 30, 30, true], ['A', 30, 30, false]] },
    { name: 'below 10 writes no journal line', steps: [['A', 9, 9, false], ['A', 10, 10, true]] },
    { name: 'one line per tens step', steps: [['A', 12, 12, true], ['A', 19, 19, false], ['A', 20, 20, true]] },
    { name: 'a jump writes the step reached once', steps: [['A', 5, 5, false], ['A', 47, 47, true], ['A', 49, 49, false]] },
    { name: 'rounded and clamped', steps: [['A', -5, 0, false], ['A', 49.6, 50, true], ['A', 250, 100, true]] },
    { name: 'not a number counts as 0', steps: [['A', 'half', 0, false], ['A', Number.NaN, 0, false]] },
  ];
  for (const c of cases) it(c.name, () => play(c.steps));

  it('a new run may start lower again', () => {
    play([['A', 100, 100, true]]);
    play([['B', 1, 1, false]]);
  });

  it('while unpacking, download labels are ignored and others still paint', () => {
    const run = { ...play([['Загрузка клиента 3/4', 80, 80, true]]), unpacking: true };
    play([['Распаковка клиента…', 90, 90, true], ['Загрузка клиента 4/4', 95, null], ['Клиент установлен', 100, 100, true]], run);
  });
});

describe('the activity journal', () => {
  it('keeps the newest 80 lines, trimmed: the 81st drops the oldest, a blank text adds nothing', () => {
    let lines = [];
    for (let index = 1; index <= 81; index += 1) lines = journalAfter(lines, `  строка ${index} `, index);
    assert.equal(journalAfter(lines, '   ', 82), lines);
    assert.deepEqual([lines.length, lines[0], lines.at(-1)], [80, { text: 'строка 81', at: 81 }, { text: 'строка 2', at: 2 }]);
  });
});
