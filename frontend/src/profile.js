// profile.js: the player's profile card (nick, privilege password and, signed in, the saved
// profiles of the site account) and the client avatar wherever the page shows it: the home
// card's short form and the side panel's configuration tab, with their thumbnails, reset and
// upload. Everything goes into the page's client options; settings.js writes them.
import { onAccountChanged, signedInUserId } from './account.js';
import { invoke } from './bridge.js';
import { errorText, notify } from './notify.js';
import { fillSchemePicker, paintCurrentScheme } from './client_config.js';
import { settingsHooks, steamNick, writeClientOptions } from './settings.js';
import { gameFolder, pageState } from './page_state.js';
import { byId } from './dom.js';

// The backend's own limit and sentence: a larger picture is refused before its bytes are listed.
const AVATAR_LIMIT_BYTES = 8 * 1024 * 1024;
const AVATAR_TOO_LARGE = 'Картинка аватара должна быть не больше 8 МБ';
const GREY = '#8d8d8d';
const AVATAR_PAIRS = [['mini-avatar-select', 'mini-avatar-thumb'], ['client-avatar-select', 'client-avatar-thumb']];

const library = { avatars: [] };

function option(value, text) {
  const item = document.createElement('option');
  item.value = value;
  item.textContent = text;
  return item;
}

export async function loadProfileList() {
  const select = byId('profile-preset-select');
  const userId = signedInUserId();
  if (!select || !userId) return;
  const profiles = await invoke('player_profiles', { userId }).catch(() => []);
  const chosen = select.value;
  const items = [option('default', 'Выбрать профиль')];
  if (byId('setting-steam')?.checked) items.push(option('steam', 'Профиль Steam'));
  for (const profile of Array.isArray(profiles) ? profiles : []) items.push(option(profile.id, profile.nick));
  select.replaceChildren(...items);
  select.profiles = Array.isArray(profiles) ? profiles : [];
  select.value = items.some((item) => item.value === chosen) ? chosen : 'default';
  byId('delete-profile')?.toggleAttribute('disabled', select.value === 'steam');
}

function setNick(nick) {
  const field = byId('player-nick-input');
  if (field) field.value = nick;
}

function loadSavedProfile() {
  const select = byId('profile-preset-select');
  const choice = select.value;
  byId('delete-profile')?.toggleAttribute('disabled', choice === 'steam');
  if (choice === 'steam') {
    setNick(steamNick());
    return;
  }
  const profile = (select.profiles ?? []).find((saved) => saved.id === choice);
  if (!profile) return;
  setNick(profile.nick);
  byId('player-pw-input').value = profile.password;
}

async function saveNewProfile() {
  const userId = signedInUserId();
  if (!userId) {
    notify('Список профилей доступен после входа', 'info');
    return;
  }
  try {
    await invoke('store_profile', {
      userId,
      nick: byId('player-nick-input').value.trim(),
      password: byId('player-pw-input').value,
    });
    await loadProfileList();
    notify('Профиль сохранён', 'success');
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

async function deleteCurrentProfile() {
  const userId = signedInUserId();
  const choice = byId('profile-preset-select')?.value ?? 'default';
  if (!userId || choice === 'default') return;
  if (choice === 'steam') {
    notify('Профиль Steam удалить нельзя: это синхронизация', 'info');
    return;
  }
  try {
    await invoke('remove_profile', { userId, profileId: choice });
    await loadProfileList();
    notify('Профиль удалён', 'success');
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

async function applyProfileSettings() {
  const options = pageState.clientOptions;
  if (!options) return;
  options.nickname = byId('player-nick-input').value.trim();
  options.password = byId('player-pw-input').value;
  if ((await writeClientOptions()) === 'written') notify('Профиль записан в клиент', 'success');
}

function togglePwVisibility() {
  const field = byId('player-pw-input');
  const plain = field.type === 'password';
  field.type = plain ? 'text' : 'password';
  byId('pw-eye-icon')?.classList.toggle('fa-eye', !plain);
  byId('pw-eye-icon')?.classList.toggle('fa-eye-slash', plain);
}

// Steam's nick goes in when the player has not chosen a profile of their own.
export function offerSteamNick(nick) {
  const choice = byId('profile-preset-select')?.value ?? 'default';
  const field = byId('player-nick-input');
  if (!field || !pageState.clientOptions) return;
  if (choice === 'default' || choice === 'steam' || !field.value) {
    field.value = nick;
    pageState.clientOptions.nickname = nick;
  }
}

export function fillProfile(options) {
  if (options.nickname) setNick(options.nickname);
  const password = byId('player-pw-input');
  if (password) password.value = options.password ?? '';
}

function showAvatar(value) {
  for (const [selectId] of AVATAR_PAIRS) {
    const select = byId(selectId);
    if (!select) continue;
    const listed = [...select.options].some((item) => item.value === value);
    select.value = listed ? value : 'default';
  }
}

// Standard Base64 only: the text goes into a style's url().
const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

// Each thumbnail shows the answer of its latest read only, however the reads overtake each other.
const thumbReads = new WeakMap();

async function paintThumb(thumb, value) {
  const read = {};
  thumbReads.set(thumb, read);
  thumb.style.backgroundImage = '';
  thumb.style.backgroundColor = GREY;
  if (!value || !gameFolder()) return;
  const file = value === 'default' ? 'default.tga' : value;
  const png = await invoke('avatar_png', { path: gameFolder(), file }).catch(() => null);
  if (thumbReads.get(thumb) !== read) return;
  if (typeof png === 'string' && BASE64.test(png)) thumb.style.backgroundImage = `url("data:image/png;base64,${png}")`;
}

export function paintAvatars() {
  const avatar = pageState.clientOptions?.avatar;
  if (avatar !== undefined) showAvatar(avatar);
  for (const [selectId, thumbId] of AVATAR_PAIRS) {
    const thumb = byId(thumbId);
    if (thumb) paintThumb(thumb, byId(selectId)?.value ?? '');
  }
}

export async function readClientLibrary() {
  if (!gameFolder() || !pageState.clientOptions) return;
  const answer = await invoke('client_library', { path: gameFolder() }).catch(() => null);
  if (!answer) return;
  library.avatars = Array.isArray(answer.avatars) ? answer.avatars.filter((name) => typeof name === 'string') : [];
  for (const [selectId] of AVATAR_PAIRS) {
    byId(selectId)?.replaceChildren(option('default', 'Стандартный'), ...library.avatars.map((name) => option(name, name)));
  }
  paintAvatars();
  // The configuration tab fills its scheme picker from the same read.
  fillSchemePicker(answer);
}

function chooseAvatar(value) {
  if (!pageState.clientOptions) return;
  pageState.clientOptions.avatar = value || 'default';
  paintAvatars();
}

async function writeAvatar(value, confirmation) {
  if (!pageState.clientOptions) return;
  pageState.clientOptions.avatar = value || 'default';
  paintAvatars();
  if ((await writeClientOptions()) === 'written') notify(confirmation, 'success');
}

async function uploadAvatar(file) {
  if (!file || !gameFolder() || !pageState.clientOptions) return;
  try {
    if (file.size > AVATAR_LIMIT_BYTES) throw new Error(AVATAR_TOO_LARGE);
    const bytes = [...new Uint8Array(await file.arrayBuffer())];
    const name = await invoke('store_avatar', { path: gameFolder(), bytes });
    pageState.clientOptions.avatar = name;
    await readClientLibrary();
    await writeAvatar(name, 'Аватар записан в клиент');
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

export function bindProfileHandlers() {
  byId('profile-preset-select')?.addEventListener('change', loadSavedProfile);
  byId('save-profile')?.addEventListener('click', saveNewProfile);
  byId('delete-profile')?.addEventListener('click', deleteCurrentProfile);
  byId('apply-profile')?.addEventListener('click', applyProfileSettings);
  byId('pw-eye')?.addEventListener('click', togglePwVisibility);
  for (const [selectId] of AVATAR_PAIRS) byId(selectId)?.addEventListener('change', (event) => chooseAvatar(event.target.value));
  byId('mini-avatar-save')?.addEventListener('click', () => writeAvatar(byId('mini-avatar-select').value, 'Аватар записан в клиент'));
  byId('avatar-reset')?.addEventListener('click', () => writeAvatar('default', 'Аватар сброшен на стандартный'));
  byId('avatar-upload')?.addEventListener('click', () => byId('avatar-file')?.click());
  byId('avatar-file')?.addEventListener('change', (event) => {
    const [file] = event.target.files ?? [];
    event.target.value = '';
    uploadAvatar(file);
  });
}

Object.assign(settingsHooks, {
  fillProfile,
  paintAvatars: () => {
    paintAvatars();
    paintCurrentScheme();
  },
  readClientLibrary,
  offerSteamNick,
  loadProfileList,
});
onAccountChanged(() => loadProfileList());
