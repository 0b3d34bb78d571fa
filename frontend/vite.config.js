import { defineConfig } from 'vite';
import tailwindcss from 'tailwindcss';
import { keepUsedIcons, pageSources, usedIconNames } from './icon_rules.js';
import { scriptPieces } from './script_pieces.js';

// The build's settings, shared with the backend's build; CMake passes them in the environment.
// A bare `vite build` (or a test of the page's modules) gets the defaults below.
const buildSettings = {
  masterServer: process.env.ORVANIX_MASTER_SERVER ?? 'master.orvanix.net:27010',
  siteHomePage: process.env.ORVANIX_SITE_HOME_PAGE ?? 'https://orvanix.net/',
  supportContact: process.env.ORVANIX_SUPPORT_CONTACT ?? 'https://t.me/orvanix_support',
};

// Each page's script ships as deferred classic scripts: the web engine of the desktop host takes
// several times longer to load the same code as a module graph, about 80 ms of a start, before the
// page's first line runs. Rollup builds one page at a time (ORVANIX_PAGE names it) into a single
// chunk with no imports, which script_pieces.js cuts into a few files run in order. CMake builds
// "main" into an emptied folder, then "toast" beside it.
const pages = { main: 'index.html', toast: 'toast.html' };
const page = process.env.ORVANIX_PAGE ?? 'main';
if (!Object.hasOwn(pages, page)) throw new Error(`ORVANIX_PAGE names no page: ${page}`);

// Vite writes the entry as a module script; deferred, the classic pieces run at the same point:
// after the document is parsed and the style sheet is in, and after the scripts deferred before.
const classicScriptPieces = {
  name: 'classic-script-pieces',
  enforce: 'post',
  generateBundle(_, bundle) {
    const entry = Object.values(bundle).find((file) => file.type === 'chunk' && file.isEntry);
    const html = bundle[pages[page]];
    const moduleTag = `<script type="module" crossorigin src="/${entry.fileName}"></script>`;
    if (!String(html.source).includes(moduleTag)) throw new Error(`${pages[page]} has no ${moduleTag}`);
    const tags = scriptPieces(entry.code).map((source, i) => {
      const fileName = entry.fileName.replace(/\.js$/, `-${i}.js`);
      this.emitFile({ type: 'asset', fileName, source });
      return `<script defer src="/${fileName}"></script>`;
    });
    delete bundle[entry.fileName];
    html.source = String(html.source).replace(moduleTag, tags.join('\n    '));
  },
};

export default defineConfig({
  css: { postcss: { plugins: [tailwindcss(), keepUsedIcons(usedIconNames(pageSources(import.meta.dirname)))] } },
  define: { __ORVANIX_BUILD_SETTINGS__: JSON.stringify(buildSettings) },
  plugins: [classicScriptPieces],
  build: {
    // Every font and picture stays a file of its own, served by the shell under its hashed name.
    assetsInlineLimit: 0,
    modulePreload: false,
    // The sheet stays a file the page links, rather than a style the script inserts.
    cssCodeSplit: false,
    emptyOutDir: page === 'main',
    rollupOptions: { input: { [page]: pages[page] } },
  },
});
