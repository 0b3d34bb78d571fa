// One language at a time: every page and dialog, signed out and signed in, walked in English and
// in Russian. The servers, the catalog, the friends and the news here all have Latin names, so
// in English any Cyrillic letter on screen is one of the launcher's own texts left untranslated;
// in Russian any Latin word that is neither such data nor a name listed below is an English
// text of ours.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { GAME_NICK, Harness, PEER_SERVERS } from './harness.mjs';
import { TOUR_SITE, tour } from './views.mjs';

const SERVERS = PEER_SERVERS.map((server, index) => (server.silent ? server : { ...server, name: `Walk Arena ${index}` }));
// Latin words the Russian page may show: names of games, game modes, styles, presets and
// programs, the game's own terms and units, and the wallpaper choice "Custom" as it is named.
const NAMES = new Set(['Orvanix', 'ORVANIX', 'CS', 'CS2', 'Steam', 'SteamID', 'Counter', 'Strike', 'Red', 'Dragon', 'Matrix',
  'Dota', 'Standoff', 'Ember', 'Neon', 'Classic', 'Custom', 'CSDM', 'Public', 'Zombie', 'JailBreak', 'Surf', 'Deathrun',
  'English', 'HUD', 'FPS', 'VIP', 'IP', 'ID', 'HD', 'Hz', 'PNG', 'WEBP', 'setinfo', 'pw', 'GameMenu', 'config', 'cfg',
  'userconfig', 'configs', 'customconfig', 'exec', 'platform', 'loginusers', 'vdf', 'stable', 'cstrike', 'downloads', 'MB', 'HTTP',
  'Valve', 'Anti', 'Cheat',
  // The client's languages, each named in itself.
  'English', 'Polski', 'Português']);

const harness = new Harness({ peers: { servers: SERVERS, masters: [{ list: 'servers' }, { silent: true }, { count: 0 }] } });
// Words of the data above and of the sandbox (its folder, the nick in its config).
let dataWords;
before(async () => {
  await harness.start();
  harness.siteAnswers(TOUR_SITE);
  const data = JSON.stringify([SERVERS, TOUR_SITE, GAME_NICK, harness.folder, harness.game]);
  dataWords = new Set(data.match(/[A-Za-z]+/g));
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});

// What the player can read now: visible text, and the placeholders, titles, labels and
// tooltips of visible elements (a closed select's options among them).
function readable(target) {
  return target.evaluate(() => {
    const seen = (element) => element.checkVisibility({ visibilityProperty: true })
      || (element.tagName === 'OPTION' && element.closest('select').checkVisibility({ visibilityProperty: true }));
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeValue.trim() && seen(node.parentElement) && !node.parentElement.closest('script, style')) texts.push(node.nodeValue.trim());
    }
    for (const element of document.body.querySelectorAll('[placeholder], [title], [aria-label], [data-tooltip], [alt]')) {
      if (!seen(element)) continue;
      for (const name of ['placeholder', 'title', 'aria-label', 'data-tooltip', 'alt']) {
        const value = element.getAttribute(name)?.trim();
        if (value) texts.push(`${name}: ${value}`);
      }
    }
    texts.push(`title: ${document.title}`);
    return texts;
  });
}

const FOREIGN = {
  // A language's own name stays in that language in the language choice.
  en: (text) => /[\u0400-\u04FF]/u.test(text.replace(/Русский/gu, '')),
  ru: (text) => {
    const shown = text.replace(/^(placeholder|title|aria-label|data-tooltip|alt): /, '');
    // The game's console commands, as the binds dialog shows them.
    if (/^\+?[a-z]+[0-9]*$/.test(shown)) return false;
    // A masked e-mail keeps only the first letters of the data; a path is an address.
    const words = (shown.replace(/\S*\*\*\*\S*|\/\S+/g, '').match(/\p{Script=Latin}{2,}/gu) ?? [])
      .filter((word) => !NAMES.has(word) && !dataWords.has(word));
    return words.length > 0;
  },
};

async function walk(language) {
  await harness.call('set_launcher_language', { language });
  const found = {};
  const look = async (page, name) => {
    const foreign = [...new Set((await readable(page)).filter((text) => FOREIGN[language](text)))];
    if (foreign.length) found[name] = foreign;
    await harness.screenshot(page, `walk-${language}-${name.replace(/[^a-z]+/g, '-')}`);
  };
  await tour(harness, [{ open: (role) => harness.open(role, { tab: 'config' }), look }]);
  return found;
}

// The visible icons whose glyph is missing: the build keeps only the icon rules the pages name
// whole, so an icon named some other way draws nothing.
function undrawnIcons(target) {
  return target.evaluate(() => [...document.querySelectorAll('.fa-solid, .fa-regular')]
    .filter((icon) => icon.checkVisibility({ visibilityProperty: true }))
    .filter((icon) => !/^".+"$/.test(getComputedStyle(icon, '::before').content))
    .map((icon) => icon.className));
}

describe('the page in one language', () => {
  it('in English shows no Russian text of its own', async () => {
    assert.deepEqual(await walk('en'), {});
  });

  it('in Russian shows no English text of its own', async () => {
    assert.deepEqual(await walk('ru'), {});
  });

  it('draws every icon it shows', async () => {
    const found = {};
    const look = async (page, name) => {
      const undrawn = await undrawnIcons(page);
      if (undrawn.length) found[name] = undrawn;
    };
    await tour(harness, [{ open: (role) => harness.open(role, { tab: 'config' }), look }]);
    assert.deepEqual(found, {});
  });
});
