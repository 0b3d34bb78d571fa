// Run inside the desktop host's main page by the test build's page-script hook (the body of an
// async function): waits for the start-up, opens the mods page on its catalog, selects the item
// whose title is markup, and answers what the page shows.
const until = async (condition, what) => {
  for (let tries = 0; tries < 600; tries += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
};
const texts = (selector) => [...document.querySelectorAll(selector)].map((node) => node.textContent);
await until(() => document.documentElement.dataset.boot === 'ready', 'the start-up');
document.querySelector('[data-main-nav="mods"]').click();
await until(() => document.querySelectorAll('#mods-grid .mods-card').length === 3, 'the catalog');
document.querySelectorAll('#mods-grid .mods-card')[1].click();
return {
  cards: texts('#mods-grid .mods-card-name'),
  categories: texts('#mods-category-list .mods-category-name'),
  pager: texts('#mods-pager-buttons .mods-page'),
  detail: document.getElementById('mods-detail-name').textContent,
  description: document.getElementById('mods-detail-description').textContent,
  sentinel: window.__sentinel ?? null,
};
