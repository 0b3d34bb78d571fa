// Run inside the desktop host's main page by the test build's page-script hook (the body of an
// async function): waits for the internet tab's rows, opens the favourites tab and answers its
// rows once the loopback servers' probes have named them.
const until = async (condition, what) => {
  for (let tries = 0; tries < 600; tries += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
};
const rows = () => [...document.querySelectorAll('#servers-list .server-row')].map((row) => ({
  ip: row.dataset.ip,
  name: row.querySelector('.srv-name-text').textContent,
  ping: row.querySelector('.ping-text').textContent,
}));
await until(() => document.documentElement.dataset.boot === 'ready' && rows().length > 0, 'the internet rows');
const internet = rows().length;
document.querySelector('[data-server-tab="favorites"]').click();
// The internet rows stay until the favourites arrive: as many rows as the tab counts.
const counted = () => Number(document.querySelector('[data-server-tab="favorites"] .tab-count').textContent);
await until(() => rows().length === counted() && rows().length !== internet &&
  rows().every((row) => row.ping !== '' && row.name !== row.ip), 'the probed favourites');
return { internet, favorites: rows() };
