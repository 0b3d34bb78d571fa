import daisyui from 'daisyui';

export default {
  content: {
    files: ['./index.html', './toast.html', './src/**/*.js'],
    // A script's "!menu" is a negation, not a class with the important modifier: read as one, it
    // put a second, important copy of whole components into the sheet. The pages use no such class.
    transform: { js: (text) => text.replaceAll('!', ' ') },
  },
  // "dark:" utilities follow the class on the root element, not the system's setting.
  darkMode: 'class',
  theme: {
    extend: {
      fontFamily: { sans: ['Inter', 'ui-sans-serif', 'system-ui', 'sans-serif'] },
    },
  },
  plugins: [daisyui],
  daisyui: {
    themes: ['light', 'dark'],
    // Components take their colours from the root's data-theme alone, never from the system's
    // setting: the page decides its base itself.
    darkTheme: false,
    logs: false,
  },
};
