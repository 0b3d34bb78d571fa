// icon_rules.js: the build keeps only the icon rules the pages use. The icon sheet names about
// two thousand icons and the pages draw a few dozen; the web engine parses and matches every rule
// before the page's script runs. A name counts as used when it is written whole in a page or a
// script, so names must never be put together from parts.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

const ICON_CLASS = /\.(fa-[a-z0-9-]+)/g;

// A name followed by a dot is a font file's (fa-solid-900.woff2), not a class.
export function iconNamesIn(text) {
  return new Set(text.match(/\bfa-[a-z0-9-]*[a-z0-9](?![\w.-])/g) ?? []);
}

// A name cut short before a quote or an interpolation, the start of a name made from parts.
export function partialIconNamesIn(text) {
  return text.match(/\bfa-(?:[a-z0-9-]*-)?(?=['"`]|\$\{)/g) ?? [];
}

// The pages and every script under the source folder, as the style sheet's build reads them.
export function pageSources(root) {
  const scripts = readdirSync(path.join(root, 'src'), { recursive: true })
    .filter((name) => name.endsWith('.js'))
    .map((name) => path.join(root, 'src', name));
  return [path.join(root, 'index.html'), path.join(root, 'toast.html'), ...scripts];
}

export function usedIconNames(files) {
  const names = new Set();
  for (const file of files) for (const name of iconNamesIn(readFileSync(file, 'utf8'))) names.add(name);
  return names;
}

// A PostCSS plugin: each selector naming an icon class not in `used` goes, and a rule left with no
// selector goes with it.
export function keepUsedIcons(used) {
  const isKept = (selector) => [...selector.matchAll(ICON_CLASS)].every(([, name]) => used.has(name));
  return {
    postcssPlugin: 'keep-used-icons',
    Once(root) {
      root.walkRules((rule) => {
        const kept = rule.selectors.filter(isKept);
        if (kept.length === 0) rule.remove();
        else if (kept.length < rule.selectors.length) rule.selectors = kept;
      });
      root.walkAtRules((atRule) => {
        if (atRule.nodes?.length === 0) atRule.remove();
      });
    },
  };
}
