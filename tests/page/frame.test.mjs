// The page frame in Chromium: main pages, header popovers and their closing rules, Escape, the
// keyboard guard, the context menu, tooltips, toasts inside the page, the drawer on a host
// without windows, and the header and footer by keyboard.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, hostile, waitFor } from './harness.mjs';

const harness = new Harness();
let page;
before(async () => {
  await harness.start();
  // The clock runs as usual until a test pauses it.
  page = await harness.open('main', { clock: true });
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});
beforeEach(async () => {
  await page.keyboard.press('Escape');
  await page.mouse.click(640, 300);
});

const hidden = (id) => page.$eval(`#${id}`, (element) => element.classList.contains('hidden'));
const expanded = (id) => page.getAttribute(`#${id}`, 'aria-expanded');

describe('main pages', () => {
  it('shows one page at a time, the chosen button active', async () => {
    const pages = { home: 'home-content', settings: 'settings-page', mods: 'mods-page', stats: 'stats-page' };
    for (const [name, id] of Object.entries(pages)) {
      await page.click(`[data-main-nav="${name}"]`);
      for (const other of Object.values(pages)) assert.equal(await hidden(other), other !== id, `${name}: ${other}`);
      assert.deepEqual(await page.$$eval('.nav-active', (active) => active.map((button) => button.dataset.mainNav)), [name]);
      // Shown as the sheet draws it, not only marked.
      assert.equal(await page.isVisible('#home-stats-toggle'), name === 'home', `${name}: the cards toggle`);
    }
    await page.click('[data-main-nav="home"]');
  });

  it('locks the card of chats and calls', async () => {
    const locked = await page.$$eval('#settings-page .settings-card', (cards) => cards.map((card) => ({
      chats: card.textContent.includes('Чаты и звонки'),
      disabled: [...card.querySelectorAll('input, select, button')].map((control) => control.disabled),
    })));
    assert.deepEqual(locked.filter((card) => card.chats).map((card) => card.disabled), [[true, true]]);
    assert.ok(locked.filter((card) => !card.chats).some((card) => card.disabled.includes(false)));
  });
});

describe('popovers', () => {
  it('are exclusive, close on a second click and on a press outside', async () => {
    await page.click('#style-btn');
    assert.deepEqual([await hidden('style-popover'), await expanded('style-btn')], [false, 'true']);
    await page.click('#lang-btn');
    assert.deepEqual([await hidden('style-popover'), await expanded('style-btn')], [true, 'false']);
    assert.deepEqual([await hidden('lang-popover'), await expanded('lang-btn')], [false, 'true']);
    await page.click('#lang-btn');
    assert.deepEqual([await hidden('lang-popover'), await expanded('lang-btn')], [true, 'false']);
    await page.click('#header-bell');
    assert.equal(await hidden('notice-popover'), false);
    await page.mouse.click(400, 400);
    assert.deepEqual([await hidden('notice-popover'), await expanded('header-bell')], [true, 'false']);
  });

  it('sit at body level, below their trigger and 8 px inside the window', async () => {
    await page.click('#header-bell');
    const [menu, trigger] = await page.evaluate(() => [
      document.getElementById('notice-popover'), document.getElementById('header-bell'),
    ].map((element) => ({ parent: element.parentElement.tagName, ...element.getBoundingClientRect().toJSON() })));
    assert.equal(menu.parent, 'BODY');
    assert.equal(menu.top, trigger.bottom + 8);
    assert.ok(menu.right <= 1280 - 8, `right edge ${menu.right}`);
  });

  it('the notices link leads to the notices page', async () => {
    await page.click('#header-bell');
    await page.click('#notice-show-all');
    assert.deepEqual([await hidden('notices-page'), await hidden('notice-popover'), await hidden('home-content')], [false, true, true]);
    await page.click('[data-main-nav="home"]');
  });
});

describe('Escape', () => {
  it('closes the popovers, the menus and the dialogs, and gives the focus back to the trigger', async () => {
    await harness.press(page, '[data-storage-card="cache"]');
    assert.equal(await hidden('storage-modal'), false);
    await page.focus('#lang-btn');
    await page.keyboard.press('Enter');
    assert.equal(await hidden('lang-popover'), false);
    await page.keyboard.press('Escape');
    assert.deepEqual([await hidden('lang-popover'), await hidden('storage-modal'), await expanded('lang-btn')], [true, true, 'false']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'lang-btn');
  });
});

describe('modal dialogs', () => {
  // Each dialog opened from the keyboard on its own control: what to press first, the control,
  // the dialog, and where the focus goes back to (the popover's trigger when the control sat in one).
  const cases = [
    { name: 'storage', before: ['[data-main-nav="stats"]'], opener: '#stats-page [data-storage-card="cache"]', dialog: 'storage-modal' },
    { name: 'update history', before: ['[data-main-nav="stats"]'], opener: '#open-release-history', dialog: 'stats-history-modal' },
    { name: 'binds', before: ['[data-main-nav="settings"]', '[data-settings-tab="game"]'], opener: '#read-binds', dialog: 'bind-dialog' },
    { name: 'restore all mods', before: ['[data-main-nav="mods"]'], opener: '#mods-restore-all', dialog: 'mods-restore-confirm' },
    { name: 'sign-in', before: ['[data-main-nav="home"]'], opener: '#login-btn', dialog: 'auth-dialog' },
    { name: 'extra styles', before: ['#style-btn'], opener: '#styles-more-open', dialog: 'styles-more-modal', back: '#style-btn' },
  ];
  const focused = (selector) => page.evaluate((match) => document.activeElement === document.querySelector(match), selector);
  const focusInside = (id) => page.evaluate((dialog) => document.getElementById(dialog).contains(document.activeElement), id);
  for (const c of cases) {
    it(`${c.name}: Escape closes it, Tab stays inside, the focus goes back`, async () => {
      for (const selector of c.before) await page.click(selector);
      await page.focus(c.opener);
      await page.keyboard.press('Enter');
      await waitFor(async () => !(await hidden(c.dialog)), 'the dialog');
      await waitFor(() => focusInside(c.dialog), 'the focus in the dialog');
      for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
        await page.keyboard.press(key);
        assert.equal(await focusInside(c.dialog), true, `${key} left the dialog`);
      }
      await harness.screenshot(page, `dialog-${c.name.replaceAll(' ', '-')}`);
      await page.keyboard.press('Escape');
      assert.equal(await hidden(c.dialog), true);
      assert.equal(await focused(c.back ?? c.opener), true, 'the focus back');
    });
  }
});

describe('keyboard guard', () => {
  it('F5 and Ctrl+R read the client settings again without reloading the page', async () => {
    await page.evaluate(() => { window.__notReloaded = true; });
    for (const key of ['F5', 'Control+r']) {
      const before = harness.callsOf('main').filter((call) => call.cmd === 'read_client').length;
      await page.keyboard.press(key);
      await waitFor(() => harness.callsOf('main').filter((call) => call.cmd === 'read_client').length === before + 1, `${key} to read again`);
    }
    assert.equal(await page.evaluate(() => window.__notReloaded), true);
  });

  it('keys of the developer tools do nothing', async () => {
    const reached = await page.evaluate(() => {
      const seen = [];
      const record = (event) => seen.push(event.key);
      window.addEventListener('keydown', record);
      const keys = [{ key: 'F12' }, { key: 'I', ctrlKey: true, shiftKey: true }, { key: 'u', ctrlKey: true },
        { key: 'J', metaKey: true, shiftKey: true }, { key: 'a' }];
      const cancelled = keys.map((init) => !document.dispatchEvent(new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true })));
      window.removeEventListener('keydown', record);
      return { seen, cancelled };
    });
    assert.deepEqual(reached, { seen: ['a'], cancelled: [true, true, true, true, false] });
  });
});

describe('context menu', () => {
  const items = () => page.$$eval('#app-context-menu:not(.hidden) [role="menuitem"]', (all) => all.map((item) => item.textContent));
  const cases = [
    { name: 'in a text field: the editing items', target: '#player-nick-input', page: 'home',
      items: ['Назад', 'Обновить', 'Вырезать', 'Копировать', 'Вставить', 'Вставить как обычный текст', 'Выделить всё', 'Открыть наш сайт'] },
    { name: 'elsewhere', target: '#launcher-status', page: 'home', items: ['Назад', 'Обновить', 'Открыть наш сайт'] },
    { name: 'the server list has its own', target: '#servers-list', page: 'home', items: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await page.click(`[data-main-nav="${c.page}"]`);
      await page.click(c.target, { button: 'right' });
      assert.deepEqual(await items(), c.items);
      await page.mouse.click(640, 300);
      assert.deepEqual(await items(), []);
    });
  }

  it('stays inside the window at the bottom right', async () => {
    await page.mouse.click(1270, 750, { button: 'right' });
    const box = await page.$eval('#app-context-menu', (menu) => menu.getBoundingClientRect().toJSON());
    assert.deepEqual([box.left, box.top], [1280 - 210, 760 - 220]);
    await page.keyboard.press('Escape');
  });

  it('pastes the clipboard as plain text and opens the site in the system browser', async () => {
    await harness.browser.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.click('[data-main-nav="home"]');
    await page.fill('#player-nick-input', '');
    await page.evaluate(() => navigator.clipboard.writeText('Игрок<b>'));
    await page.click('#player-nick-input', { button: 'right' });
    await page.click('#app-context-menu >> text=Вставить как обычный текст');
    await waitFor(async () => (await page.inputValue('#player-nick-input')) === 'Игрок<b>', 'the paste');
    await page.click('#launcher-status', { button: 'right' }).catch(() => page.mouse.click(640, 300, { button: 'right' }));
    await page.click('#app-context-menu >> text=Открыть наш сайт');
    await waitFor(() => harness.openedAddresses().length === 1, 'xdg-open');
    assert.deepEqual(harness.openedAddresses(), [process.env.ORVANIX_SITE_HOME_PAGE ?? 'https://orvanix.net/']);
    await page.click('[data-main-nav="home"]');
  });
});

describe('tooltips', () => {
  it('replace titles, show below a button at the top edge and keep 8 px from the edges', async () => {
    assert.equal(await page.$$eval('[title]', (all) => all.length), 0);
    assert.equal(await page.getAttribute('#win-close', 'aria-label'), 'Закрыть');
    await page.hover('#win-close');
    const [tip, button] = await page.evaluate(() => [document.getElementById('launcher-tooltip'), document.getElementById('win-close')]
      .map((element) => ({ text: element.textContent, hidden: element.classList.contains('hidden'), ...element.getBoundingClientRect().toJSON() })));
    assert.deepEqual([tip.text, tip.hidden], ['Закрыть', false]);
    assert.equal(tip.top, button.bottom + 9);
    assert.ok(tip.right <= 1280 - 8, `right edge ${tip.right}`);
    await page.mouse.move(640, 400);
    assert.equal(await hidden('launcher-tooltip'), true);
  });

  it('hide when their trigger opens something, and show the trigger\'s current text', async () => {
    const tip = () => page.evaluate(() => {
      const element = document.getElementById('launcher-tooltip');
      return element.classList.contains('hidden') ? null : element.textContent;
    });
    await page.hover('#style-btn');
    assert.equal(await tip(), 'Стиль лаунчера');
    await page.click('#style-btn');
    assert.deepEqual([await hidden('style-popover'), await tip()], [false, null]);
    await harness.screenshot(page, 'tooltip-popover-open');
    await page.keyboard.press('Escape');
    // The cards toggle changes its tooltip with its state: the next showing reads the new one.
    await page.hover('#home-stats-toggle');
    const folded = await tip();
    await page.click('#home-stats-toggle');
    assert.equal(await tip(), null);
    await page.mouse.move(640, 400);
    await page.hover('#home-stats-toggle');
    assert.notEqual(await tip(), folded);
    assert.equal(await tip(), await page.getAttribute('#home-stats-toggle', 'data-tooltip'));
    // A text a script changes while it shows.
    await page.evaluate(() => { document.getElementById('home-stats-toggle').dataset.tooltip = 'Новая подсказка'; });
    await waitFor(async () => (await tip()) === 'Новая подсказка', 'the changed text');
    await page.click('#home-stats-toggle');
    await page.mouse.move(640, 400);
  });

  it('show a title that a script set later, as text', async () => {
    await page.evaluate((text) => document.getElementById('launcher-status').setAttribute('title', text), hostile[1]);
    await page.hover('#launcher-status');
    assert.equal(await page.textContent('#launcher-tooltip'), hostile[1]);
    await page.mouse.move(640, 400);
  });
});

describe('toasts inside the page', () => {
  const toasts = () => page.$$('#toast-container .page-toast');
  // "Открыть папку CS 1.6" answers with a toast of its own; failing, with the backend's text.
  async function folderToast(failure) {
    if (failure === undefined) harness.failures.delete('reveal_folder');
    else harness.fail('reveal_folder', failure);
    const shown = (await toasts()).length;
    await harness.press(page, '#pick-game-folder');
    await waitFor(async () => (await toasts()).length === shown + 1, 'the toast');
  }

  it('stack, each as text with its title, and leave after their time', async () => {
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    for (const text of hostile) await folderToast(text);
    harness.failures.delete('reveal_folder');
    await page.clock.runFor(3600 + 189);
    assert.equal((await toasts()).length, hostile.length);
    await page.clock.runFor(1);
    assert.equal((await toasts()).length, 0);
    await page.clock.resume();
  });

  it('stack, each as text with its title, and leave when closed', async () => {
    await folderToast(hostile[0]);
    await folderToast();
    await harness.press(page, '#server-refresh');
    await waitFor(async () => (await toasts()).length === 3, 'the servers toast');
    const shown = await page.$$eval('#toast-container .page-toast', (all) => all.map((item) => ({
      role: item.getAttribute('role'), title: item.querySelector('strong').textContent, text: item.querySelector('p').textContent,
    })));
    assert.deepEqual(shown, [
      { role: 'alert', title: 'Не удалось выполнить', text: hostile[0] },
      { role: 'status', title: 'Orvanix', text: 'Открыта папка CS 1.6' },
      { role: 'status', title: 'Уведомление', text: 'Список серверов обновлён' },
    ]);
    assert.equal(await harness.reachable(page, '#launch-game-btn'), true, 'the launch button under the toasts');
    await harness.screenshot(page, 'page-toasts');
    for (let left = shown.length - 1; left >= 0; left -= 1) {
      await page.click('#toast-container .page-toast:not(.page-toast-leaving) .page-toast-close');
      await waitFor(async () => (await toasts()).length === left, 'the closed toast to leave');
    }
  });

  it('leave out what notify drops', async () => {
    for (const text of ['TypeError: Cannot set properties of null', 'Мастер-сервер не ответил']) {
      harness.fail('reveal_folder', text);
      const answered = harness.callsOf('main').filter((call) => call.cmd === 'reveal_folder').length + 1;
      await harness.press(page, '#pick-game-folder');
      await waitFor(() => harness.callsOf('main').filter((call) => call.cmd === 'reveal_folder').length === answered, 'the call');
    }
    await folderToast();
    assert.deepEqual(await page.$$eval('#toast-container .page-toast p', (all) => all.map((item) => item.textContent)), ['Открыта папка CS 1.6']);
  });
});

describe('the smallest window', () => {
  // Every box that overlaps another of the list, by its selector.
  const overlaps = (selectors) => page.evaluate((all) => {
    const boxes = all.map((selector) => [selector, document.querySelector(selector).getBoundingClientRect()]);
    return boxes.flatMap(([name, a], index) => boxes.slice(index + 1)
      .filter(([, b]) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
      .map(([other]) => `${name} × ${other}`));
  }, selectors);
  const headerControls = () => page.$$eval('#launcher-main-window > header button',
    (all) => all.filter((button) => button.getClientRects().length > 0).map((button) => button.id ? `#${button.id}` : `[data-main-nav="${button.dataset.mainNav}"]`));

  for (const drawer of [false, true]) {
    it(`1100×640${drawer ? ' with the side panel inside' : ''}: one header line, every control reachable, no card over another`, async () => {
      await page.setViewportSize({ width: 1100, height: 640 });
      try {
        await page.click('[data-main-nav="home"]');
        if (drawer) await page.click('#open-friends-drawer');
        const controls = await headerControls();
        assert.ok(controls.includes('#win-close') && controls.includes('[data-main-nav="stats"]'), controls.join());
        for (const control of controls) assert.equal(await harness.reachable(page, control), true, `${control} reachable`);
        assert.equal(await page.$eval('#launcher-main-window > header', (header) => header.scrollWidth <= header.clientWidth), true,
          'nothing in the header runs past it');
        const heights = await page.$$eval('[data-main-nav]', (all) => all.map((button) => button.getBoundingClientRect().height));
        assert.ok(heights.every((height) => height <= 40), `navigation on one line: ${heights}`);
        assert.deepEqual(await overlaps(['#server-browser', '#home-player-column', '#launcher-main-window > footer']), []);
        await harness.screenshot(page, `header-1100x640${drawer ? '-panel' : ''}`);
      } finally {
        if (drawer) await page.click('#drawer-close');
        await page.setViewportSize({ width: 1280, height: 720 });
      }
    });
  }
});

describe('drawer on a host without windows', () => {
  it('opens inside the page without an error and closes again', async () => {
    await page.click('#open-friends-drawer');
    assert.deepEqual([await hidden('right-drawer'), await page.textContent('#drawer-title')], [false, 'Друзья']);
    assert.equal(await page.evaluate(() => document.body.classList.contains('drawer-inline')), true);
    await page.click('#open-config-drawer');
    assert.equal(await page.textContent('#drawer-title'), 'Конфигурация');
    assert.deepEqual(await page.$$eval('#toast-container [role="alert"]', (all) => all.length), 0);
    await harness.screenshot(page, 'drawer-inline');
    await page.click('#drawer-close');
    assert.equal(await hidden('right-drawer'), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains('drawer-inline')), false);
  });
});

describe('keyboard', () => {
  it('reaches the header and footer by Tab with a visible focus, and Enter and Space act', async () => {
    await page.click('[data-main-nav="home"]');
    await page.evaluate(() => document.activeElement?.blur());
    const reached = [];
    for (let step = 0; step < 40; step += 1) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return { id: element.id || element.dataset.mainNav || element.tagName, outline: style.outlineStyle !== 'none' && style.outlineWidth !== '0px' };
      });
      // Past the last control the focus leaves the page (the body) and then comes round again.
      if (focused.id === 'BODY' || reached.some((seen) => seen.id === focused.id)) break;
      reached.push(focused);
    }
    const ids = reached.map((seen) => seen.id);
    for (const wanted of ['settings', 'lang-btn', 'header-bell', 'win-close', 'footer-site-link', 'launch-game-btn']) {
      assert.ok(ids.includes(wanted), `${wanted} in ${ids.join(' ')}`);
    }
    assert.deepEqual(reached.filter((seen) => !seen.outline).map((seen) => seen.id), []);
    for (const key of ['Enter', ' ']) {
      await page.focus('[data-main-nav="stats"]');
      await page.keyboard.press(key);
      assert.equal(await hidden('stats-page'), false, key);
      await page.focus('[data-main-nav="home"]');
      await page.keyboard.press(key);
      assert.equal(await hidden('home-content'), false, key);
    }
  });
});
