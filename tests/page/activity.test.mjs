// The footer's task bar and the activity journal, painted from the host's "launcher-task" and
// "client-bootstrap-progress" events: the bar never goes back, hides 1.2 s after 100 %, writes
// each tens step once, and the journal keeps 80 lines; the bar opens the journal from the keyboard.
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

const harness = new Harness();
let page;

const task = (label, percent) => harness.call('plugin:event|emit', { event: 'launcher-task', payload: { label, percent } });
const bar = () => page.evaluate(() => ({
  running: document.getElementById('loading-bar-container').classList.contains('task-running'),
  label: document.getElementById('loading-status-text').textContent,
  percent: document.getElementById('loading-percent').textContent,
  width: document.getElementById('loading-progress-fill').style.width,
}));
// The journal's lines since the case's page opened (its start-up writes some), newest first.
let openingLines = 0;
const allLines = () => page.$$eval('#activity-log li', (lines) => lines.map((line) => line.querySelector('span').textContent));
const journal = async () => (await allLines()).slice(0, -openingLines || undefined);
// Every text the bar's figure showed, in order.
const seenFigures = () => page.evaluate(() => window.__figures);

before(() => harness.start());
after(() => harness.close());
// A page of its own per case: a run's bar never goes back, so each case starts a run afresh.
beforeEach(async () => {
  page = await harness.open('main', { clock: true });
  openingLines = (await allLines()).length;
  await page.evaluate(() => {
    window.__figures = [];
    const figure = document.getElementById('loading-percent');
    new MutationObserver(() => window.__figures.push(figure.textContent))
      .observe(figure, { childList: true, characterData: true, subtree: true });
  });
});
afterEach(async () => {
  await harness.expectClean();
  await page.close();
});

describe('the task bar', () => {
  it('waits hidden with "Ожидание" until the first task paints', async () => {
    assert.deepEqual(await bar(), { running: false, label: 'Ожидание', percent: '', width: '' });
  });

  it('shows the label and the figure, and 40 after 50 leaves it at 50', async () => {
    await task('Загрузка обновления', 50);
    await task('Загрузка обновления', 40);
    await task('Проверка файлов', 55);
    await waitFor(async () => (await bar()).label === 'Проверка файлов', 'the last paint');
    assert.deepEqual(await seenFigures(), ['(50%)', '(55%)']);
    assert.deepEqual(await bar(), { running: true, label: 'Проверка файлов', percent: '(55%)', width: '55%' });
  });

  it('writes each tens step from 10 once, with the label of that moment, newest first', async () => {
    for (const [label, percent] of [['A', 4], ['B', 12], ['C', 19], ['D', 20], ['E', 20], ['F', 57], ['G', 58]]) await task(label, percent);
    await waitFor(async () => (await bar()).label === 'G', 'the last paint');
    assert.deepEqual(await journal(), ['F', 'D', 'B']);
  });

  it('takes a figure that is no number as 0 and ignores an event without a label', async () => {
    await task('Подготовка', 'много');
    await waitFor(async () => (await bar()).label === 'Подготовка', 'the paint');
    await task('', 70);
    await harness.call('plugin:event|emit', { event: 'launcher-task', payload: { percent: 80 } });
    await task('Готово к установке', 5);
    await waitFor(async () => (await bar()).label === 'Готово к установке', 'the last paint');
    assert.deepEqual((await bar()).percent, '(5%)');
  });

  it('a finished client download is no unpacking while no preset bootstrap runs', async () => {
    await task('Загрузка клиента', 60);
    await harness.call('plugin:event|emit', { event: 'client-bootstrap-progress', payload: [100, 100] });
    await task('Загрузка клиента', 70);
    await waitFor(async () => (await bar()).percent === '(70%)', 'the download label again');
    assert.equal((await bar()).label, 'Загрузка клиента');
  });

  it('hides 1.2 s after 100 %, counted again from a later paint', async () => {
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await task('Установка', 100);
    await waitFor(async () => (await bar()).percent === '(100%)', 'the full bar');
    await page.clock.runFor(600);
    await task('Установка завершена', 100);
    await waitFor(async () => (await bar()).label === 'Установка завершена', 'the second paint');
    await page.clock.runFor(1199);
    assert.equal((await bar()).running, true, 'the first timer found a later paint');
    await page.clock.runFor(1);
    assert.equal((await bar()).running, false);
    await page.clock.resume();
  });

  it('sets the label as text', async () => {
    await task(hostile[0], 30);
    await waitFor(async () => (await bar()).label === hostile[0], 'the hostile label');
    assert.deepEqual(await journal(), [hostile[0]]);
  });
});

describe('the activity journal', () => {
  it('writes each line with its time, newest first', async () => {
    await task('Загрузка', 30);
    await task('Проверка', 40);
    await waitFor(async () => (await journal()).length === 2, 'two lines');
    assert.deepEqual(await journal(), ['Проверка', 'Загрузка']);
    const time = await page.$eval('#activity-log li time', (element) => [element.dateTime, element.textContent]);
    assert.ok(!Number.isNaN(Date.parse(time[0])), time[0]);
    assert.match(time[1], /^\d\d:\d\d:\d\d$/);
  });

  it('opens from the task bar with Enter and with Space, and "Назад" goes home', async () => {
    await task('Загрузка', 30);
    await waitFor(async () => (await bar()).running, 'the bar');
    for (const key of ['Enter', ' ']) {
      await page.focus('#loading-bar-container');
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      assert.equal(await page.isVisible('#activity-page'), true, key);
      await page.click('#activity-page [data-main-page="home"]');
      assert.equal(await page.isVisible('#home-content'), true, key);
    }
    const results = await new AxeBuilder({ page }).include('footer').include('#activity-page')
      .withRules(['button-name', 'aria-allowed-attr', 'nested-interactive']).analyze();
    assert.deepEqual(results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(', ')}`), []);
  });

  it('screenshots of a running task bar and the journal, light and dark, Russian and English', async () => {
    await task('Применение обновления клиента…', 42);
    await waitFor(async () => (await bar()).percent === '(42%)', 'the bar');
    await harness.screenshotLooks(page, 'task-bar-home');
    await page.click('#loading-bar-container');
    await harness.screenshotLooks(page, 'task-bar-activity');
  });
});
