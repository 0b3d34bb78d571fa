// The account in the page against the real account commands and the loopback site: the
// signed-out look, the sign-in dialog's three modes, a session the site no longer takes, the
// masked e-mail, privacy, the password-change link; and the saved player profiles of the
// profile card, which exist only while signed in.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { AxeBuilder } from '@axe-core/playwright';
import { Harness, hostile, waitFor } from './harness.mjs';

const harness = new Harness();
const USER_ID = '01HZX3K8Q4V7N2M5R9T6W1Y3BC';
const privacy = {
  avatar_sync_enabled: true, messages_visibility: 'friends', server_visibility: 'nobody',
  nickname_history_visibility: 'everyone', last_seen_visibility: 'friends',
};
const user = (fields) => ({ data: { id: USER_ID, name: hostile[0], email: 'ab.cd@example.org', privacy, ...fields } });
const tokens = { data: { access_token: 'page-access', refresh_token: 'page-refresh' } };

// The site's answers, in front of the fixture's: each test sets what it needs.
const siteAnswers = (routes) => harness.siteAnswers(routes);
const signedInSite = (me = user()) => [
  { method: 'GET', path: '/api/v1/me', status: 200, body: me },
  { method: 'POST', path: '/api/v1/auth/login', status: 200, body: tokens },
  { method: 'POST', path: '/api/v1/auth/register', status: 201, body: tokens },
  { method: 'POST', path: '/api/v1/auth/forgot-password', status: 200, body: { message: 'sent' } },
  { method: 'POST', path: '/api/v1/auth/logout', status: 204, body: {} },
  { method: 'PATCH', path: '/api/v1/me/privacy', status: 200, body: { data: privacy } },
  { method: 'POST', path: '/api/v1/auth/browser-code', status: 200, body: { data: { url: 'https://elsewhere.example:9443/one-time/login?code=a1' } } },
];

const callsNamed = (cmd) => harness.callsOf('main').filter((call) => call.cmd === cmd);
const toasts = (page) => page.$$eval('#toast-container .page-toast-message', (items) => items.map((item) => item.textContent));
const shown = (page, id) => page.isVisible(`#${id}`);

async function signIn(page, login = 'player', password = 'secret-pass1') {
  await page.click('#login-btn');
  await page.fill('#auth-login', login);
  await page.fill('#auth-password', password);
  await page.click('#auth-dialog button[type="submit"]');
}

before(async () => {
  await harness.start();
});
after(async () => {
  await harness.expectClean();
  await harness.close();
});
beforeEach(() => {
  harness.failures.clear();
  siteAnswers(signedInSite());
});

describe('signed out', () => {
  it('shows the login button and the empty account cards, hides the profile list, without a toast', async () => {
    const page = await harness.open('main');
    assert.deepEqual(await Promise.all(['login-btn', 'profile-btn', 'profile-manage', 'saved-profiles-block'].map((id) => shown(page, id))),
      [true, false, false, false]);
    assert.equal(await page.textContent('#account-email'), 'Нет входа');
    assert.equal(await page.textContent('#account-login'), 'Не авторизован');
    assert.deepEqual(await toasts(page), []);
    await page.evaluate(() => document.getElementById('save-profile').click());
    await waitFor(async () => (await toasts(page)).includes('Список профилей доступен после входа'), 'the info toast');
    await page.close();
  });
});

describe('the sign-in dialog', () => {
  it('a failed sign-in keeps the dialog and what was typed; blanks around the password are not sent', async () => {
    siteAnswers([{ method: 'POST', path: '/api/v1/auth/login', status: 401, body: { message: 'The supplied credentials are invalid.' } }]);
    const page = await harness.open('main');
    await signIn(page, '  player ', ' secret-pass1  ');
    await waitFor(async () => (await toasts(page)).includes('Неверный логин или пароль'), 'the error');
    assert.equal(await shown(page, 'auth-dialog'), true);
    assert.deepEqual([await page.inputValue('#auth-login'), await page.inputValue('#auth-password')], ['  player ', ' secret-pass1  ']);
    assert.deepEqual(callsNamed('account_login').at(-1).args, { loginName: 'player', password: 'secret-pass1' });
    await page.close();
  });

  it('has its three modes and named fields, takes the focus in; Escape gives it back', async () => {
    const page = await harness.open('main');
    await page.focus('#login-btn');
    await page.keyboard.press('Enter');
    const modes = [
      ['login', 'Вход на Orvanix', ['auth-login', 'auth-password'], 'Войти', null],
      ['register', 'Регистрация', ['auth-email', 'auth-name', 'auth-password', 'auth-password-2'], 'Создать', 'Регистрация'],
      ['reset', 'Восстановление пароля', ['auth-email'], 'Отправить', 'Вспомнить пароль'],
    ];
    for (const [mode, heading, fields, submit, link] of modes) {
      if (link) {
        await page.click('#auth-cancel');
        await page.click('#login-btn');
        await page.click(`#auth-dialog .auth-link >> text=${link}`);
      }
      assert.equal(await page.textContent('#auth-heading'), heading, mode);
      assert.deepEqual(await page.$$eval('#auth-dialog input', (inputs) => inputs.map((input) => input.id)), fields, mode);
      assert.equal(await page.textContent('#auth-dialog button[type="submit"]'), submit, mode);
      assert.equal(await page.evaluate(() => document.activeElement.id), fields[0], mode);
      const results = await new AxeBuilder({ page }).include('#auth-dialog').withRules(['label', 'button-name', 'aria-dialog-name']).analyze();
      assert.deepEqual(results.violations.map((v) => v.id), [], mode);
      for (const dark of [false, true]) {
        await page.evaluate((isDark) => document.documentElement.classList.toggle('dark', isDark), dark);
        await harness.screenshot(page, `account-dialog-${mode}-${dark ? 'dark' : 'light'}`);
      }
      await page.evaluate(() => document.documentElement.classList.remove('dark'));
    }
    await page.keyboard.press('Escape');
    assert.equal(await shown(page, 'auth-dialog'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'login-btn');
    await page.click('#login-btn');
    await page.mouse.click(10, 10);
    assert.equal(await shown(page, 'auth-dialog'), false);
    await page.close();
  });

  it('a reset request closes the dialog with its info toast', async () => {
    const page = await harness.open('main');
    await page.click('#login-btn');
    await page.click('#auth-dialog .auth-link >> text=Вспомнить пароль');
    await page.fill('#auth-email', ' nobody@example.org ');
    await page.click('#auth-dialog button[type="submit"]');
    await waitFor(async () => (await toasts(page)).includes('Если почта зарегистрирована, мы отправили ссылку для сброса пароля'), 'the toast');
    assert.equal(await shown(page, 'auth-dialog'), false);
    assert.deepEqual(callsNamed('account_password_reset').at(-1).args, { email: 'nobody@example.org' });
    await page.close();
  });
});

describe('signed in', () => {
  let page;
  before(async () => {
    siteAnswers(signedInSite());
    page = await harness.open('main');
    await signIn(page);
    await waitFor(async () => (await toasts(page)).includes('Вход выполнен'), 'the sign-in');
  });
  after(() => page.close());

  it('shows the name as text, its initial, the masked e-mail and the privacy the site sent', async () => {
    assert.equal(await shown(page, 'auth-dialog'), false);
    // The focus stays in the header, on the account button that took the sign-in button's place.
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'profile-btn');
    assert.deepEqual(await Promise.all(['login-btn', 'profile-btn', 'profile-manage', 'saved-profiles-block'].map((id) => shown(page, id))),
      [false, true, true, true]);
    assert.equal(await page.textContent('#profile-name'), hostile[0]);
    assert.equal(await page.textContent('#profile-initial'), '<');
    assert.equal(await page.textContent('#account-login'), hostile[0]);
    assert.equal(await page.textContent('#account-email'), 'ab***@example.org');
    const selects = ['privacy-messages', 'privacy-server', 'privacy-nicks', 'privacy-online'];
    assert.deepEqual(await Promise.all(selects.map((id) => page.inputValue(`#${id}`))), ['friends', 'nobody', 'everyone', 'friends']);
    await page.click('#profile-btn');
    await harness.screenshot(page, 'account-signed-in-menu');
    await page.keyboard.press('Escape');
  });

  it('one privacy change sends all four values and the flag as the site sent it', async () => {
    await page.click('[data-main-nav="settings"]');
    await page.selectOption('#privacy-online', 'nobody');
    await waitFor(async () => (await toasts(page)).includes('Приватность сохранена'), 'the toast');
    assert.deepEqual(callsNamed('account_call').at(-1).args, {
      method: 'PATCH',
      path: '/api/v1/me/privacy',
      body: {
        avatar_sync_enabled: true, messages_visibility: 'friends', server_visibility: 'nobody',
        nickname_history_visibility: 'everyone', last_seen_visibility: 'nobody',
      },
    });
    await page.click('[data-main-nav="home"]');
  });

  it('the password link opens only a path of the account site', async () => {
    await page.click('[data-main-nav="settings"]');
    const opened = harness.openedAddresses().length;
    await page.click('#account-password');
    await waitFor(() => harness.openedAddresses().length === opened + 1, 'xdg-open');
    assert.equal(harness.openedAddresses().at(-1), `http://localhost:${harness.site.port}/one-time/login?code=a1`);
    siteAnswers([{ method: 'POST', path: '/api/v1/auth/browser-code', status: 200, body: { data: {} } }, ...signedInSite()]);
    await page.click('#account-password');
    await waitFor(async () => (await toasts(page)).includes('Сайт не выдал ссылку'), 'the error');
    await page.click('[data-main-nav="home"]');
  });

  describe('saved profiles', () => {
    const options = () => page.$$eval('#profile-preset-select option', (items) => items.map((item) => [item.value, item.textContent]));
    const choose = (value) => page.selectOption('#profile-preset-select', value);

    it('five nicks at most; the same nick changes only its password', async () => {
      for (const [index, nick] of ['one', 'two', 'three', 'four', 'five'].entries()) {
        await page.fill('#player-nick-input', `  ${nick} `);
        await page.fill('#player-pw-input', `pw-${index}`);
        await page.click('#save-profile');
        await waitFor(async () => (await options()).length === index + 2, `profile ${nick}`);
      }
      await page.fill('#player-nick-input', 'six');
      await page.click('#save-profile');
      await waitFor(async () => (await toasts(page)).includes('Можно сохранить не больше 5 профилей'), 'the refusal');
      await page.fill('#player-nick-input', 'two');
      await page.fill('#player-pw-input', ' new pw ');
      await page.click('#save-profile');
      await waitFor(async () => (await toasts(page)).includes('Профиль сохранён'), 'the toast');
      const saved = await harness.call('player_profiles', { userId: USER_ID });
      assert.deepEqual(saved.map((profile) => [profile.nick, profile.password]),
        [['one', 'pw-0'], ['two', ' new pw '], ['three', 'pw-2'], ['four', 'pw-3'], ['five', 'pw-4']]);
      assert.deepEqual((await options())[0], ['default', 'Выбрать профиль']);
    });

    it('choosing a profile fills the fields and writes nothing; "Применить" trims the nick, not the password', async () => {
      const writes = callsNamed('write_client').length;
      await choose('p2');
      assert.deepEqual([await page.inputValue('#player-nick-input'), await page.inputValue('#player-pw-input')], ['two', ' new pw ']);
      assert.equal(callsNamed('write_client').length, writes);
      await page.fill('#player-nick-input', '  two  ');
      await page.click('#apply-profile');
      await waitFor(async () => (await toasts(page)).includes('Профиль записан в клиент'), 'the toast');
      const written = callsNamed('write_client').at(-1).args.options;
      assert.deepEqual([written.nickname, written.password], ['two', ' new pw ']);
      await harness.screenshot(page, 'profile-card');
    });

    it('the Steam entry only while the switch is on; it fills only the nick and cannot be deleted', async () => {
      assert.ok(!(await options()).some(([value]) => value === 'steam'));
      await page.click('[data-main-nav="settings"]');
      await page.check('#setting-steam');
      await waitFor(async () => (await options()).some(([value]) => value === 'steam'), 'the Steam entry');
      await page.click('[data-main-nav="home"]');
      await page.fill('#player-pw-input', 'kept');
      await choose('steam');
      assert.equal(await page.inputValue('#player-pw-input'), 'kept');
      assert.equal(await page.isDisabled('#delete-profile'), true);
      await page.evaluate(() => document.getElementById('delete-profile').click());
      await page.click('[data-main-nav="settings"]');
      await page.uncheck('#setting-steam');
      await waitFor(async () => !(await options()).some(([value]) => value === 'steam'), 'the entry to go');
      await page.click('[data-main-nav="home"]');
      assert.equal(await page.inputValue('#profile-preset-select'), 'default');
    });

    it('deleting the chosen profile falls back to "Выбрать профиль"', async () => {
      await choose('p3');
      await page.click('#delete-profile');
      await waitFor(async () => (await toasts(page)).includes('Профиль удалён'), 'the toast');
      assert.equal(await page.inputValue('#profile-preset-select'), 'default');
      assert.ok(!(await options()).some(([value]) => value === 'p3'));
    });

    it('signing out hides them and shows the signed-out look', async () => {
      await page.click('#profile-btn');
      await page.click('#menu-logout');
      await waitFor(async () => shown(page, 'login-btn'), 'the signed-out look');
      assert.deepEqual(await Promise.all(['profile-btn', 'profile-manage', 'saved-profiles-block'].map((id) => shown(page, id))), [false, false, false]);
      assert.equal(await page.textContent('#account-email'), 'Нет входа');
    });
  });
});

describe('a session the site no longer takes', () => {
  it('starts signed out, with no toast', async () => {
    const page = await harness.open('main');
    await signIn(page);
    await waitFor(async () => shown(page, 'profile-btn'), 'the sign-in');
    await page.close();
    siteAnswers([
      { method: 'GET', path: '/api/v1/me', status: 401, body: { message: 'Unauthenticated.' } },
      { method: 'POST', path: '/api/v1/auth/refresh', status: 401, body: { message: 'Unauthenticated.' } },
    ]);
    const again = await harness.open('main');
    await waitFor(() => harness.site.requests.includes('POST /api/v1/auth/refresh'), 'the refresh');
    assert.equal(await shown(again, 'login-btn'), true);
    assert.equal(await again.textContent('#profile-name'), 'Войти');
    assert.deepEqual(await toasts(again), []);
    await again.close();
  });
});

describe('the masked e-mail', () => {
  before(async () => {
    siteAnswers(signedInSite());
    const page = await harness.open('main');
    await signIn(page);
    await waitFor(async () => shown(page, 'profile-btn'), 'the sign-in');
    await page.close();
  });
  const cases = [
    ['a@example.org', 'a***@example.org'],
    ['ab.cd@example.org', 'ab***@example.org'],
    ['no-at-sign', 'no-at-sign'],
    ['x@one@two', 'x***@one'],
    [hostile[1], hostile[1]],
  ];
  for (const [email, masked] of cases) {
    it(`${email} shows as ${masked}`, async () => {
      siteAnswers(signedInSite(user({ email })));
      const page = await harness.open('side');
      await waitFor(async () => (await page.textContent('#account-email')) === masked, 'the e-mail');
      await page.close();
    });
  }
});
