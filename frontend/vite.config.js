import { defineConfig } from 'vite';
import tailwindcss from 'tailwindcss';

export default defineConfig({
  css: { postcss: { plugins: [tailwindcss()] } },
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
