// The page's scripts never put text into markup or code: no-unsanitized refuses innerHTML,
// insertAdjacentHTML, document.write and their kind.
import noUnsanitized from 'eslint-plugin-no-unsanitized';

const browser = {
  window: 'readonly', document: 'readonly', location: 'readonly', history: 'readonly',
  navigator: 'readonly', fetch: 'readonly', EventSource: 'readonly', URLSearchParams: 'readonly',
  CustomEvent: 'readonly', MutationObserver: 'readonly', Element: 'readonly',
  getComputedStyle: 'readonly', URL: 'readonly', requestAnimationFrame: 'readonly', setTimeout: 'readonly',
  clearTimeout: 'readonly', console: 'readonly', performance: 'readonly',
};

export default [
  {
    files: ['src/**/*.js', 'public/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: browser },
    plugins: { 'no-unsanitized': noUnsanitized },
    rules: {
      'no-unsanitized/method': 'error',
      'no-unsanitized/property': 'error',
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-undef': 'error',
      'no-unused-vars': 'error',
    },
  },
  {
    files: ['public/**/*.js'],
    languageOptions: { sourceType: 'script' },
  },
];
