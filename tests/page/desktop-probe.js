// Run inside the desktop host's main page by the test build's page-script hook (the body of an
// async function): waits for the start-up, opens the side panel and a toast, shows the stats
// page once its storage rows hold the measurement, and answers where the shell put the windows
// and what the rows read.
const call = (cmd, args) => window.webkit.messageHandlers.orvanix
  .postMessage({ key: window.__orvanixKey, cmd, args: args ?? {} }).then((text) => JSON.parse(text));
const until = async (condition, what) => {
  for (let tries = 0; tries < 600; tries += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
};
const bounds = async (label) => ({
  ...(await call('plugin:window|outer_position', { label })),
  ...(await call('plugin:window|outer_size', { label })),
});
await until(() => document.documentElement.dataset.boot === 'ready', 'the start-up');
document.getElementById('open-config-drawer').click();
// The click creates the panel's window later: it is asked about once it exists.
await until(async () => (await call('plugin:window|get_all_windows')).includes('side') &&
  call('plugin:window|is_visible', { label: 'side' }), 'the side panel');
// The classic look, already on, chosen again: its toast.
document.querySelector('#style-popover [data-theme-card="classic"]').click();
await until(async () => (await call('plugin:window|get_all_windows')).includes('toast') &&
  call('plugin:window|is_visible', { label: 'toast' }), 'the toast window');
document.querySelector('[data-main-nav="stats"]').click();
const rows = () => [...document.querySelectorAll('.stats-storage-row')].map((row) => [
  row.querySelector('strong').textContent, row.querySelector('.storage-row-size').textContent]);
await until(() => rows()[0]?.[1] !== undefined && rows()[0][1] !== '0 Б', 'the measured cache');
return {
  booted: document.documentElement.dataset.boot,
  ip: document.getElementById('footer-ip').textContent,
  scale: await call('plugin:window|scale_factor'),
  main: await bounds('main'),
  side: await bounds('side'),
  toast: await bounds('toast'),
  monitor: await call('plugin:window|primary_monitor'),
  stats: { shown: document.getElementById('stats-page').getClientRects().length > 0, rows: rows() },
};
