// account.js: the account of the site in the page: loading the signed-in user, the header's
// login button and profile menu, the sign-in dialog with its three modes, the account and
// privacy cards of the settings page and the link to the password change on the site. The
// signed-in user's id lives here; whoever depends on it listens with onAccountChanged.
import { invoke } from './bridge.js';
import { buildSettings } from './build_settings.js';
import { errorText, notify } from './notify.js';
import { closeModal, openModal } from './page_frame.js';
import { pageState } from './page_state.js';
import { openRightDrawer } from './window_shell.js';

const SITE_NAME = 'Orvanix';
const PRIVACY_SELECTS = [
  ['privacy-messages', 'messages_visibility'],
  ['privacy-server', 'server_visibility'],
  ['privacy-nicks', 'nickname_history_visibility'],
  ['privacy-online', 'last_seen_visibility'],
];

const account = { userId: null, avatarSync: false };
const listeners = new Set();

export function signedInUserId() {
  return account.userId;
}

// The listener runs after every account load with the new id (null when signed out); the
// returned function stops it.
export function onAccountChanged(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function maskEmail(email) {
  const text = String(email ?? '');
  const at = text.indexOf('@');
  if (at < 0) return text;
  const domain = text.slice(at + 1).split('@')[0];
  return `${text.slice(0, at).slice(0, 2)}***@${domain}`;
}

function setText(id, text) {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}

function setShown(id, shown, display = '') {
  const element = document.getElementById(id);
  if (!element) return;
  element.classList.toggle('hidden', !shown);
  element.style.display = shown ? display : '';
}

function readUser(answer) {
  const user = answer?.data;
  if (!user || typeof user !== 'object') return null;
  if (typeof user.id !== 'string' && typeof user.id !== 'number') return null;
  if (typeof user.name !== 'string') return null;
  return user;
}

function fillPrivacy(privacy) {
  account.avatarSync = Boolean(privacy?.avatar_sync_enabled);
  for (const [id, member] of PRIVACY_SELECTS) {
    const select = document.getElementById(id);
    const value = privacy?.[member];
    if (select && typeof value === 'string') select.value = value;
  }
}

function showSignedIn(user) {
  account.userId = String(user.id);
  setText('profile-name', user.name);
  setText('profile-initial', user.name.charAt(0).toUpperCase());
  setShown('profile-btn', true, 'inline-flex');
  setShown('profile-manage', true, 'inline-flex');
  setShown('saved-profiles-block', true);
  setShown('login-btn', false);
  setText('account-email', maskEmail(user.email));
  setText('account-login', user.name);
  fillPrivacy(user.privacy);
}

function showSignedOut() {
  account.userId = null;
  account.avatarSync = false;
  setText('profile-name', 'Войти');
  setShown('profile-btn', false);
  setShown('profile-manage', false);
  setShown('saved-profiles-block', false);
  setShown('login-btn', true);
  setText('account-email', 'Нет входа');
  setText('account-login', 'Не авторизован');
}

async function readAccount() {
  let user = null;
  try {
    user = readUser(await invoke('account_call', { method: 'GET', path: '/api/v1/me', body: null }));
  } catch {
    // Signed out, a session the site no longer takes, or the site away: all look signed out.
  }
  if (user) showSignedIn(user);
  else showSignedOut();
}

// The account load, then everyone who depends on the account, one after the other.
export async function loadAccount() {
  await readAccount();
  for (const listener of [...listeners]) {
    try {
      await listener(account.userId);
    } catch (error) {
      notify(errorText(error), 'error');
    }
  }
}

async function savePrivacy() {
  const body = { avatar_sync_enabled: account.avatarSync };
  for (const [id, member] of PRIVACY_SELECTS) body[member] = document.getElementById(id)?.value ?? '';
  try {
    await invoke('account_call', { method: 'PATCH', path: '/api/v1/me/privacy', body });
    notify('Приватность сохранена', 'success');
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

// Whatever host the site put in its link, only its path and query go on, to the site the
// preferences name.
function sitePathOf(link, origin) {
  let url = null;
  try {
    if (typeof link === 'string' && link) url = new URL(link, origin);
  } catch {
    // not a link at all
  }
  if (!url) throw new Error('Сайт не выдал ссылку');
  return url.pathname + url.search;
}

async function openPasswordChange() {
  try {
    const answer = await invoke('account_call', { method: 'POST', path: '/api/v1/auth/browser-code', body: {} });
    const origin = pageState.preferences?.origin || buildSettings.siteHomePage;
    await invoke('open_site', { path: sitePathOf(answer?.data?.url, origin) });
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

// The sign-in dialog: built once, its form rebuilt for each mode.
const MODES = {
  login: {
    heading: `Вход на ${SITE_NAME}`,
    fields: [
      { id: 'auth-login', type: 'text', placeholder: 'Логин или почта', autocomplete: 'username' },
      { id: 'auth-password', type: 'password', placeholder: 'Пароль', autocomplete: 'current-password' },
    ],
    hint: '',
    links: [['Вспомнить пароль', 'reset'], ['Регистрация', 'register']],
    submit: 'Войти',
  },
  register: {
    heading: 'Регистрация',
    fields: [
      { id: 'auth-email', type: 'email', placeholder: 'Почта', autocomplete: 'email' },
      { id: 'auth-name', type: 'text', placeholder: 'Логин', autocomplete: 'username' },
      { id: 'auth-password', type: 'password', placeholder: 'Пароль', autocomplete: 'new-password' },
      { id: 'auth-password-2', type: 'password', placeholder: 'Пароль ещё раз', autocomplete: 'new-password' },
    ],
    hint: 'Логин: латиница, цифры и _. Пароль от 10 символов, с буквой и цифрой.',
    links: [['Ко входу', 'login']],
    submit: 'Создать',
  },
  reset: {
    heading: 'Восстановление пароля',
    fields: [{ id: 'auth-email', type: 'email', placeholder: 'Почта аккаунта', autocomplete: 'email' }],
    hint: 'Ссылка для нового пароля придёт на почту и откроется на сайте.',
    links: [['Ко входу', 'login'], ['Регистрация', 'register']],
    submit: 'Отправить',
  },
};

const dialog = { overlay: null, form: null };

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function hideAuthDialog() {
  if (dialog.overlay) closeModal(dialog.overlay.id);
}

function createAuthDialog() {
  const overlay = element('div', 'auth-overlay hidden');
  overlay.id = 'auth-dialog';
  overlay.setAttribute('role', 'dialog');
  overlay.setAttribute('aria-modal', 'true');
  overlay.setAttribute('aria-labelledby', 'auth-heading');
  const form = element('form', 'auth-form');
  form.noValidate = true;
  overlay.append(form);
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) hideAuthDialog();
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submitAuthDialog(form.dataset.mode);
  });
  document.body.append(overlay);
  dialog.overlay = overlay;
  dialog.form = form;
}

function openAuthDialog(mode = 'login') {
  const chosen = MODES[mode] ? mode : 'login';
  const look = MODES[chosen];
  if (!dialog.overlay) createAuthDialog();
  const form = dialog.form;
  form.dataset.mode = chosen;
  const heading = element('h2', 'auth-heading', look.heading);
  heading.id = 'auth-heading';
  const fields = look.fields.map((field) => {
    const input = element('input', 'input input-sm input-bordered w-full');
    Object.assign(input, { id: field.id, type: field.type, placeholder: field.placeholder, autocomplete: field.autocomplete });
    input.setAttribute('aria-label', field.placeholder);
    return input;
  });
  const parts = [heading, ...fields];
  if (look.hint) parts.push(element('p', 'auth-hint', look.hint));
  const row = element('div', 'auth-row');
  for (const [label, next] of look.links) {
    const link = element('button', 'auth-link', label);
    link.type = 'button';
    link.addEventListener('click', () => openAuthDialog(next));
    row.append(link);
  }
  const cancel = element('button', 'btn btn-sm btn-ghost ml-auto', 'Отмена');
  cancel.type = 'button';
  cancel.id = 'auth-cancel';
  cancel.addEventListener('click', hideAuthDialog);
  const submit = element('button', 'btn btn-sm btn-primary', look.submit);
  submit.type = 'submit';
  row.append(cancel, submit);
  parts.push(row);
  form.replaceChildren(...parts);
  openModal(dialog.overlay.id);
  fields[0].focus();
}

const fieldValue = (id) => (document.getElementById(id)?.value ?? '').trim();

async function finishSignIn(message) {
  hideAuthDialog();
  await loadAccount();
  // "Войти" gave the focus back and is gone now: the account button in its place takes it.
  if (document.activeElement === document.body) document.getElementById('profile-btn')?.focus();
  notify(message, 'success');
}

async function submitAuthDialog(mode) {
  try {
    if (mode === 'register') {
      await invoke('account_register', {
        loginName: fieldValue('auth-name'),
        email: fieldValue('auth-email'),
        password: fieldValue('auth-password'),
        passwordConfirmation: fieldValue('auth-password-2'),
      });
      await finishSignIn('Аккаунт создан');
    } else if (mode === 'reset') {
      await invoke('account_password_reset', { email: fieldValue('auth-email') });
      hideAuthDialog();
      notify('Если почта зарегистрирована, мы отправили ссылку для сброса пароля', 'info');
    } else {
      await invoke('account_login', { loginName: fieldValue('auth-login'), password: fieldValue('auth-password') });
      await finishSignIn('Вход выполнен');
    }
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

export async function toggleAuthState(authorized) {
  if (authorized) {
    openAuthDialog('login');
    return;
  }
  try {
    await invoke('account_logout');
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  await loadAccount();
}

function hideProfileMenu() {
  document.getElementById('profile-menu')?.classList.add('hidden');
  document.getElementById('profile-btn')?.setAttribute('aria-expanded', 'false');
}

// Step 5's account buttons, in either window.
export function bindAccountHandlers() {
  document.getElementById('login-btn')?.addEventListener('click', () => toggleAuthState(true));
  document.getElementById('menu-logout')?.addEventListener('click', () => {
    hideProfileMenu();
    toggleAuthState(false);
  });
  document.getElementById('menu-friends')?.addEventListener('click', () => {
    hideProfileMenu();
    openRightDrawer('friends');
  });
  for (const [id] of PRIVACY_SELECTS) document.getElementById(id)?.addEventListener('change', savePrivacy);
  document.getElementById('account-password')?.addEventListener('click', openPasswordChange);
}
