// friends.js: the signed-in user's friends from the account site: the side panel's list and
// player search, the counters and the home avatar row, a friend's profile with its connect, and
// the removal. Every site text goes in as text, a friend's colour only as a style value, and a
// friend's id is percent-encoded in every path.
import { onAccountChanged, signedInUserId } from './account.js';
import { invoke } from './bridge.js';
import { byId, element, ownText } from './dom.js';
import { connectToIp } from './launch.js';
import { errorText, notify } from './notify.js';
import { closeModal, openModal } from './page_frame.js';
import { contextMenuPosition } from './placement.js';
import { openRightDrawer, shellHooks } from './window_shell.js';

const SEARCH_PAUSE_MS = 350;
const HOME_AVATARS = 5;
const SIGN_IN_HINT = 'Авторизуйтесь чтобы искать и добавлять друзей';
const RELATION_LABELS = {
  accepted: 'Уже у вас в друзьях',
  outgoing: 'Заявка уже отправлена',
  pending: 'Заявка уже отправлена',
  incoming: 'Этот игрок уже отправил вам заявку',
};

const state = {
  relations: new Map(),
  friends: [],
  contextFriend: null,
  searchTimer: null,
  // Each load, search and profile takes the next number; only the latest paints.
  loadNumber: 0,
  searchNumber: 0,
  profileNumber: 0,
};

const text = (value) => (value === null || value === undefined ? '' : String(value));
const initial = (name, fallback) => ([...text(name)][0] ?? fallback).toUpperCase();
const friendPath = (id) => `/api/v1/friends/${encodeURIComponent(text(id))}`;
const siteGet = (path) => invoke('account_call', { method: 'GET', path, body: null });

function setText(id, value) {
  const node = byId(id);
  if (node) node.textContent = value;
}

// The list leaves out the characters that would read as markup; the profile shows the name whole.
export const listName = (name) => text(name).replace(/[&<>"']/g, '');

function friendRow(friend) {
  const row = element('button', 'friend-row');
  row.type = 'button';
  row.dataset.friendIndex = String(state.friends.indexOf(friend));
  const name = listName(friend.name);
  const avatar = element('span', 'friend-avatar', initial(name, '?'));
  avatar.style.backgroundColor = text(friend.color);
  avatar.setAttribute('aria-hidden', 'true');
  const texts = element('span', 'friend-texts');
  const seen = element('span', `friend-seen ${friend.presence === 'online' ? 'friend-online' : ''}`, text(friend.seen));
  texts.append(element('span', 'friend-name', name), seen);
  const rank = element('span', 'friend-rank', text(friend.rank));
  rank.style.color = text(friend.color);
  rank.style.borderColor = text(friend.color);
  row.append(avatar, texts, rank);
  return row;
}

function homeAvatars(friends) {
  const row = byId('home-friend-avatars');
  if (!row) return;
  if (friends.length === 0) {
    row.replaceChildren(element('span', 'home-friend-avatar home-friend-empty', '+'));
    return;
  }
  row.replaceChildren(...friends.slice(0, HOME_AVATARS).map((friend) => {
    const circle = element('span', 'home-friend-avatar', initial(friend.name, 'A'));
    circle.style.backgroundColor = text(friend.color);
    if (friend.presence === 'online') circle.append(element('span', 'home-friend-online'));
    return circle;
  }));
}

function paintWithoutFriends({ menuCount }) {
  state.friends = [];
  byId('drawer-badge')?.classList.add('hidden');
  byId('friend-list')?.replaceChildren(ownText(element('p', 'friend-hint', SIGN_IN_HINT)));
  setText('home-friend-count', '0');
  if (menuCount) setText('menu-friend-count', '0');
  homeAvatars([]);
}

// The page's reloadDrawerData: every friends view from the site's list, or the signed-out look.
export async function loadFriends() {
  const number = ++state.loadNumber;
  if (!signedInUserId()) {
    state.relations = new Map();
    paintWithoutFriends({ menuCount: true });
    return;
  }
  let entries;
  try {
    const answer = await siteGet('/api/v1/friends');
    entries = Array.isArray(answer?.data) ? answer.data.filter((entry) => entry && typeof entry === 'object') : [];
  } catch {
    if (number === state.loadNumber) paintWithoutFriends({ menuCount: false });
    return;
  }
  if (number !== state.loadNumber) return;
  const status = (entry) => entry.status ?? 'accepted';
  state.relations = new Map(entries.map((entry) => [text(entry.id), status(entry)]));
  state.friends = entries.filter((entry) => status(entry) === 'accepted');
  const count = String(state.friends.length);
  const badge = byId('drawer-badge');
  if (badge) {
    badge.textContent = count;
    badge.classList.remove('hidden');
  }
  const list = byId('friend-list');
  if (list) {
    list.replaceChildren(...(state.friends.length ? state.friends.map(friendRow)
      : [ownText(element('p', 'friend-hint', 'Список друзей пуст'))]));
  }
  setText('home-friend-count', count);
  setText('menu-friend-count', count);
  homeAvatars(state.friends);
}

function searchBox() {
  return byId('friend-search-result');
}

function showSearchBox(...children) {
  const box = searchBox();
  if (!box) return;
  box.replaceChildren(...children);
  box.classList.remove('hidden');
}

async function addFriend(player) {
  try {
    await invoke('account_call', { method: 'POST', path: '/api/v1/friends', body: { public_id: player.id } });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  searchBox()?.classList.add('hidden');
  notify('Заявка отправлена', 'success');
  loadFriends();
}

export async function searchPlayers(typed) {
  const number = ++state.searchNumber;
  const query = text(typed).trim();
  if (query.length < 2) {
    searchBox()?.classList.add('hidden');
    return;
  }
  let answer;
  try {
    answer = await siteGet(`/api/v1/players?q=${encodeURIComponent(query)}`);
  } catch (error) {
    if (number === state.searchNumber) notify(errorText(error), 'error');
    return;
  }
  if (number !== state.searchNumber) return;
  const player = Array.isArray(answer?.data) ? answer.data[0] : null;
  if (!player) {
    showSearchBox(element('p', 'friend-hint', 'Игрок с таким ником или ID не найден'));
    return;
  }
  const relation = player.relation ?? state.relations.get(text(player.id));
  const label = RELATION_LABELS[relation];
  const parts = [element('strong', 'friend-search-name', text(player.name))];
  if (label) {
    parts.push(element('p', 'friend-search-relation', label));
  } else {
    parts.push(element('p', 'friend-search-relation', `Ранг ${text(player.rank)}`));
    const add = element('button', 'btn btn-xs btn-primary', '+ В друзья');
    add.type = 'button';
    add.id = 'friend-add-button';
    add.addEventListener('click', () => addFriend(player));
    parts.push(add);
  }
  showSearchBox(...parts);
}

export function searchPlayersDebounced(typed) {
  clearTimeout(state.searchTimer);
  state.searchTimer = setTimeout(() => searchPlayers(typed), SEARCH_PAUSE_MS);
}

const hours = (value) => (Number(value) || 0).toFixed(1);

function profileLine(label, ...content) {
  const line = element('p', 'friend-profile-line');
  line.append(element('span', 'friend-profile-label', label), ' ', ...content);
  return line;
}

function profileBody(profile, name) {
  const presence = text(profile.seen) || (profile.presence === 'online' ? 'В сети' : 'Не в сети');
  const toNext = Math.max(0, (Number(profile.need_hours) || 0) - (Number(profile.into_hours) || 0));
  let nicknames = 'История ников пуста';
  if (profile.nicknames_hidden) nicknames = 'История ников скрыта';
  else if (Array.isArray(profile.nicknames) && profile.nicknames.length) nicknames = profile.nicknames.map(text).join(', ');
  const playing = [];
  if (profile.server_hidden) {
    playing.push('сервер скрыт');
  } else if (profile.server?.address) {
    const where = text(profile.server.address) + (profile.server.map ? ` · ${text(profile.server.map)}` : '');
    const connect = element('button', 'btn btn-xs btn-primary', 'Подключиться');
    connect.type = 'button';
    connect.id = 'friend-profile-connect';
    connect.addEventListener('click', () => connectToIp(text(profile.server.address), name));
    playing.push(where, ' ', connect);
  } else {
    playing.push('не в игре');
  }
  return [
    element('h2', 'friend-profile-name', name),
    element('p', 'friend-profile-presence', presence),
    profileLine('Ранг:', `${text(profile.rank_name)} · до следующего ${toNext.toFixed(1)} ч.`),
    profileLine('Наиграно:', `${hours(profile.hours)} ч.`),
    profileLine('Серверов:', text(profile.servers_visited)),
    profileLine('Модификации:', profile.modifications === null || profile.modifications === undefined ? '—' : text(profile.modifications)),
    profileLine('Сборка:', profile.preset === 'classic' ? 'Classic' : text(profile.preset)),
    profileLine('Ники:', nicknames),
    profileLine('Сейчас играет:', ...playing),
  ];
}

export async function openFriendProfile(id) {
  if (!id) return;
  const number = ++state.profileNumber;
  const body = byId('friend-profile-body');
  body?.replaceChildren(element('p', '', 'Загрузка профиля…'));
  openModal('friend-profile-modal');
  byId('friend-profile-close')?.focus();
  let answer;
  try {
    answer = await siteGet(`${friendPath(id)}/profile`);
  } catch (error) {
    if (number === state.profileNumber) body?.replaceChildren(element('p', 'friend-profile-error', errorText(error)));
    return;
  }
  if (number !== state.profileNumber) return;
  const profile = answer?.data && typeof answer.data === 'object' ? answer.data : {};
  body?.replaceChildren(...profileBody(profile, text(profile.name)));
}

function closeFriendContext() {
  byId('friend-context-menu')?.classList.add('hidden');
}

export function openFriendContext(event, id) {
  const menu = byId('friend-context-menu');
  if (!menu) return;
  state.contextFriend = id;
  const place = contextMenuPosition({ x: event.clientX, y: event.clientY },
    { width: window.innerWidth, height: window.innerHeight }, { width: 170, height: 55 });
  Object.assign(menu.style, { position: 'fixed', left: `${place.left}px`, top: `${place.top}px` });
  menu.classList.remove('hidden');
}

export async function removeFriendFromList() {
  closeFriendContext();
  const id = state.contextFriend;
  if (!id) return;
  try {
    await invoke('account_call', { method: 'DELETE', path: friendPath(id), body: null });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  await loadFriends();
  notify('Игрок удалён из друзей', 'success');
}

function friendOfEvent(event) {
  const row = event.target instanceof Element ? event.target.closest('.friend-row') : null;
  return row ? state.friends[Number(row.dataset.friendIndex)] ?? null : null;
}

// Both windows: the handlers, the page-wide names, and a load after every change of account.
export function setUpFriends() {
  const list = byId('friend-list');
  list?.addEventListener('click', (event) => {
    const friend = friendOfEvent(event);
    if (friend) openFriendProfile(text(friend.id));
  });
  list?.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const friend = friendOfEvent(event);
    if (friend) openFriendContext(event, text(friend.id));
  });
  byId('friend-search-input')?.addEventListener('input', (event) => searchPlayersDebounced(event.target.value));
  byId('friend-view-profile')?.addEventListener('click', () => {
    closeFriendContext();
    openFriendProfile(state.contextFriend);
  });
  byId('friend-remove')?.addEventListener('click', removeFriendFromList);
  byId('friend-profile-close')?.addEventListener('click', () => closeModal('friend-profile-modal'));
  const modal = byId('friend-profile-modal');
  modal?.addEventListener('click', (event) => {
    if (event.target === modal) closeModal('friend-profile-modal');
  });
  byId('home-friend-avatars')?.addEventListener('click', () => openRightDrawer('friends'));
  byId('drawer-refresh')?.addEventListener('click', () => loadFriends());
  shellHooks.reloadFriends = loadFriends;
  onAccountChanged(() => loadFriends());
}
