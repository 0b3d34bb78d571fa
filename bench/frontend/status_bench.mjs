// Half an hour of the main page on Playwright's fake clock in Chromium against the headless host,
// signed in, with 20 fresh news every minute: each minute the backend's task events run and the
// news are read from the bell, so the read marks (300 ids) pass their bound by the 15th minute.
// One page's task bar never goes back, so only the first minute's run writes journal lines. Every five minutes, after a garbage collection: the page's JS heap,
// its DOM nodes and listeners, the journal's lines, the read marks and the launcher's resident
// memory. Then the friend requests the page sends per release check: the timed one of the 30th
// minute, and checks asked with the button. Prints figures and never fails.
//
//   bench/support/page_bench.sh BUILD bench/frontend/status_bench.mjs [CHECKS]     (default 5)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { Harness, waitFor } = await import(path.join(here, '..', '..', 'tests', 'page', 'harness.mjs'));
const checks = Math.max(1, Number.parseInt(process.argv[2] ?? '5', 10) || 5);

const MINUTES = 30;
const NEWS_PER_MINUTE = 20;
const tokens = { data: { access_token: 'bench-access', refresh_token: 'bench-refresh' } };
const me = { data: { id: '01HZX3K8Q4V7N2M5R9T6W1Y3BC', name: 'player', email: 'pl@example.org', privacy: {} } };
const friends = { data: [{ id: 'F1', name: 'Ann', status: 'pending', incoming: true, since: '2026-03-02T08:30:00Z' }] };
const newsOf = (minute) => ({
  data: Array.from({ length: NEWS_PER_MINUTE }, (_, index) => {
    const id = minute * NEWS_PER_MINUTE + index;
    return { id, title: `Новость ${id}`, excerpt: `Кратко ${id}`, published_at: '2026-03-01T12:00:00Z', url: `/news/${id}` };
  }),
});

const harness = new Harness();
const asked = (line) => harness.site.requests.filter((request) => request === line).length;
const friendRequests = () => asked('GET /api/v1/friends');
const newsRequests = () => harness.site.requests.filter((request) => request.startsWith('GET /api/v1/news/notices')).length;
// Long enough for a refresh the last repaint raised to be asked.
const settle = () => new Promise((resolve) => { setTimeout(resolve, 300); });
const residentKiB = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${harness.launcher.pid}/status`, 'utf8'))[1]);

try {
  await harness.start();
  const newsRoute = { method: 'GET', path: '/api/v1/news/notices', status: 200, body: newsOf(0) };
  harness.siteAnswers([
    { method: 'POST', path: '/api/v1/auth/login', status: 200, body: tokens },
    { method: 'GET', path: '/api/v1/me', status: 200, body: me },
    { method: 'GET', path: '/api/v1/friends', status: 200, body: friends },
    newsRoute,
  ]);
  await harness.call('set_release_preferences', { autoUpdate: false, branch: 'stable' });
  const signIn = await harness.open('main');
  await signIn.click('#login-btn');
  await signIn.fill('#auth-login', 'player');
  await signIn.fill('#auth-password', 'secret-pass1');
  await signIn.click('#auth-dialog button[type="submit"]');
  await waitFor(() => signIn.evaluate(() => [...document.querySelectorAll('.page-toast-message')]
    .some((toast) => toast.textContent === 'Вход выполнен')), 'the sign-in');
  await signIn.close();

  const page = await harness.open('main', { clock: true });
  const idle = () => waitFor(async () => !(await page.isDisabled('#check-updates')), 'the release block idle', 60000);
  await idle();
  await waitFor(() => page.evaluate(() => document.querySelectorAll('#notice-list .notice-row').length > 0), 'the notices');
  const cdp = await page.context().newCDPSession(page);
  const sample = async (minute) => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
    const held = await page.evaluate(() => ({
      lines: document.querySelectorAll('#activity-log li').length,
      read: JSON.parse(localStorage.getItem('orv.noticeRead') ?? '[]').length,
    }));
    console.log(`minute ${String(minute).padStart(2)}: JS heap ${(usedSize / 1024).toFixed(0).padStart(6)} KiB, ` +
      `${String(nodes).padStart(5)} DOM nodes, ${String(jsEventListeners).padStart(4)} listeners, journal ${held.lines} lines, ` +
      `read marks ${held.read}, launcher resident ${residentKiB()} KiB`);
  };

  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await sample(0);
  const checksBefore = () => harness.callsOf('main').filter((call) => call.cmd === 'check_releases').length;
  let timedCheck = null;
  for (let minute = 1; minute <= MINUTES; minute += 1) {
    newsRoute.body = newsOf(minute);
    for (let percent = 10; percent <= 100; percent += 10) {
      await harness.call('plugin:event|emit', { event: 'launcher-task', payload: { label: `Задача ${minute}, шаг ${percent}`, percent } });
    }
    // Each news read from the bell: "Читать" marks it read.
    const from = (minute - 1) * NEWS_PER_MINUTE;
    await page.evaluate(({ first, count }) => {
      for (let id = first; id < first + count; id += 1) {
        document.querySelector(`#notice-list [data-notice-id="news:${id}"] .notice-action`)?.click();
      }
    }, { first: from, count: NEWS_PER_MINUTE });
    const news = newsRequests();
    const friendsBefore = friendRequests();
    const checksSoFar = checksBefore();
    await page.clock.runFor(60000);
    await waitFor(() => newsRequests() > news, `minute ${minute}'s news`);
    await waitFor(() => page.evaluate((id) => Boolean(document.querySelector(`#notice-list [data-notice-id="news:${id}"]`)),
      minute * NEWS_PER_MINUTE + NEWS_PER_MINUTE - 1), `minute ${minute}'s notices`);
    if (checksBefore() > checksSoFar) {
      await idle();
      await settle();
      timedCheck = { minute, friends: friendRequests() - friendsBefore };
    }
    if (minute % 5 === 0) await sample(minute);
  }
  if (timedCheck) {
    console.log(`the timed release check of minute ${timedCheck.minute}: ${timedCheck.friends} friend requests in that minute, ` +
      'the minute refresh included');
  } else {
    console.log(`no timed release check in ${MINUTES} minutes`);
  }

  // Checks by hand, each one let settle: what they send beyond the minute refresh.
  await page.clock.resume();
  await page.click('[data-main-nav="stats"]');
  const before = friendRequests();
  for (let run = 0; run < checks; run += 1) {
    const seen = friendRequests();
    await page.click('#check-updates');
    await idle();
    await waitFor(() => friendRequests() > seen, 'the notices refresh of the check');
    await settle();
  }
  console.log(`${checks} release checks with the button: ${((friendRequests() - before) / checks).toFixed(1)} friend requests each`);
} catch (error) {
  console.log(`status pages not measured: ${error.message}`);
} finally {
  await harness.close();
}
