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

export default defineConfig({
  css: { postcss: { plugins: [tailwindcss(), keepUsedIcons(usedIconNames(pageSources(import.meta.dirname)))] } },
  define: { __ORVANIX_BUILD_SETTINGS__: JSON.stringify(buildSettings) },
  build: {
    // Every font and picture stays a file of its own, served by the shell under its hashed name.
    assetsInlineLimit: 0,
    // Both hosts' web views support module preloading; the polyfill would be one more shared chunk.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { main: 'index.html', toast: 'toast.html' },
      output: {
        // The shell interface shared by both pages ships as assets/window-*.js.
        manualChunks: (id) => (id.endsWith('/src/bridge.js') ? 'window' : undefined),
      },
    },
  },
});
