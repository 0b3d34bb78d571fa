// The server browser's figures in Chromium against the headless host, with 2,000 and 10,000
// addresses from the loopback master peer (the master query stops at 40 pages, so the larger
// list arrives as 9,960): the time from the page's start to its first rows, the cost of one
// rendering of the view as each probe batch causes it, and a keystroke in the search to the
// painted view. Prints figures and never fails. It runs the page-test harness in a network
// namespace of its own, so the probes of the listed addresses never leave loopback.
//
//   bench/support/page_bench.sh BUILD bench/servers/browser_bench.mjs [RUNS]     (default 9 runs)
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { Harness, waitFor } = await import(path.join(here, '..', '..', 'tests', 'page', 'harness.mjs'));
const runs = Math.max(1, Number.parseInt(process.argv[2] ?? '9', 10) || 9);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Before the page's scripts: the moment the first row appears, and each keystroke's time to
// the frame after its view was painted.
function watchList() {
  window.__keyToPaint = [];
  new MutationObserver((changes, observer) => {
    const list = document.getElementById('servers-list');
    if (list?.querySelector('.server-row')) {
      window.__firstRows = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
  document.addEventListener('keydown', (event) => {
    if (event.target.id !== 'server-search') return;
    const start = performance.now();
    requestAnimationFrame(() => requestAnimationFrame(() => window.__keyToPaint.push(performance.now() - start)));
  }, true);
}

for (const count of [2000, 10000]) {
  const harness = new Harness({ peers: { servers: [], masters: [{ count }] } });
  try {
    await harness.start();
    const page = await harness.open('main', { init: [watchList] });
    await waitFor(() => page.evaluate(() => window.__firstRows !== undefined), 'the first rows', 60000);
    const shown = await page.$$eval('#servers-list .server-row', (rows) => rows.length);
    const firstRows = await page.evaluate(() => window.__firstRows);
    // One probe batch ends in one rendering of the whole view, layout included.
    const renders = [];
    for (let run = 0; run < runs; run += 1) {
      renders.push(await page.evaluate(() => {
        const start = performance.now();
        document.getElementById('server-search').dispatchEvent(new Event('input'));
        void document.getElementById('servers-list').scrollHeight;
        return performance.now() - start;
      }));
    }
    await page.focus('#server-search');
    for (const key of '10.0.1') {
      const before = await page.evaluate(() => window.__keyToPaint.length);
      await page.keyboard.type(key);
      await waitFor(() => page.evaluate((seen) => window.__keyToPaint.length > seen, before), 'the painted view');
    }
    const keys = await page.evaluate(() => window.__keyToPaint);
    console.log(`${count} addresses asked, ${shown} rows: first rows ${firstRows.toFixed(0)} ms after the page's start; ` +
      `one probe batch's rendering median ${median(renders).toFixed(1)} ms over ${runs}; ` +
      `keystroke to painted view median ${median(keys).toFixed(1)} ms over ${keys.length} keys`);
  } finally {
    await harness.close();
  }
}
