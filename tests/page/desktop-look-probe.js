// Run inside the desktop host's main page by the test build's page-script hook (the body of an
// async function): answers the look the page started with, and applies "Ember" (storing it)
// when that was not it, so the next start shows whether the stored theme came back.
const until = async (condition, what) => {
  for (let tries = 0; tries < 600; tries += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
};
await until(() => document.documentElement.dataset.boot === 'ready', 'the start-up');
const seen = {
  preset: document.documentElement.dataset.preset,
  body: document.body.className,
  dark: document.documentElement.classList.contains('dark'),
};
if (seen.preset !== 'ember') {
  document.getElementById('styles-more-open').click();
  document.querySelector('#styles-more-grid [data-theme-card="ember"]').click();
}
return { ...seen, stored: window.localStorage.getItem('orv.stylePreset') };
