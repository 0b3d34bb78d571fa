import { defineConfig } from 'vite';
import tailwindcss from 'tailwindcss';
import { keepUsedIcons, pageSources, usedIconNames } from './icon_rules.js';

// The build's settings, shared with the backend's build; CMake passes them in the environment.
// A bare `vite build` (or a test of the page's modules) gets the defaults below.
const buildSettings = {
  masterServer: process.env.ORVANIX_MASTER_SERVER ?? 'master.orvanix.net:27010',
  siteHomePage: process.env.ORVANIX_SITE_HOME_PAGE ?? 'https://orvanix.net/',
  supportContact: process.env.ORVANIX_SUPPORT_CONTACT ?? 'https://t.me/orvanix_support',
};

// Each page's script ships as one classic script (format iife), which takes a single entry: one
// build per page, ORVANIX_PAGE naming it. CMake builds "main" into an emptied folder, then "toast"
// beside it. The web engine of the desktop host takes several times longer to load the same code
// as a module graph: about 80 ms of a start, before the page's first line runs.
const pages = { main: 'index.html', toast: 'toast.html' };
const page = process.env.ORVANIX_PAGE ?? 'main';
if (!Object.hasOwn(pages, page)) throw new Error(`ORVANIX_PAGE names no page: ${page}`);

// Vite writes the entry as a module script; deferred, the classic one runs at the same point: after
// the document is parsed and the style sheet is in, and after the scripts deferred before it.
const classicEntryScript = {
  name: 'classic-entry-script',
  transformIndexHtml: {
    order: 'post',
    handler: (html) => html.replaceAll('<script type="module" crossorigin src=', '<script defer src='),
  },
};

export default defineConfig({
  css: { postcss: { plugins: [tailwindcss(), keepUsedIcons(usedIconNames(pageSources(import.meta.dirname)))] } },
  define: { __ORVANIX_BUILD_SETTINGS__: JSON.stringify(buildSettings) },
  plugins: [classicEntryScript],
  build: {
    // Every font and picture stays a file of its own, served by the shell under its hashed name.
    assetsInlineLimit: 0,
    modulePreload: false,
    // The sheet stays a file the page links, rather than a style the script inserts.
    cssCodeSplit: false,
    emptyOutDir: page === 'main',
    rollupOptions: { input: { [page]: pages[page] }, output: { format: 'iife' } },
  },
});
