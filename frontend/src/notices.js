// notices.js: the bell's popover and the "Все уведомления" page: the update notice, incoming
// friend requests and the site's news, refreshed every minute, with read marks kept in local
// storage. Every text from the site is put in as text.
import { invoke } from './bridge.js';
import { buildSettings } from './build_settings.js';
import { onAccountChanged, signedInUserId } from './account.js';
import { errorText, notify } from './notify.js';
import {
  buildNotices, incomingRequests, markRead, newsItems, noticePage, parseReadList, resolveNoticeLink,
} from './notice_rules.js';
import { loadFriends } from './friends.js';
import { cached_public_call } from './site_cache.js';
import { pageState } from './page_state.js';

const READ_KEY = 'orv.noticeRead';
const UPDATE_SEEN_KEY = 'orv.updateSeen';
const NEWS_LIFETIME_MS = 60000;
const REFRESH_EVERY_MS = 60000;

const TEXTS = {
  ru: {
    none: 'Новых уведомлений нет', empty: 'Уведомлений пока нет', read: 'Читать полностью на сайте',
    accept: 'Принять', decline: 'Отклонить', update: 'Обновить',
  },
  en: {
    none: 'No new notices', empty: 'No notices yet', read: 'Read on the site',
    accept: 'Accept', decline: 'Decline', update: 'Update',
  },
};

const state = { notices: [], page: 1, requested: 0, running: null, again: false, fresh: false, started: false };

const locale = () => (pageState.preferences?.locale === 'en' ? 'en' : 'ru');
const storage = () => window.localStorage;
const readList = () => parseReadList(storage().getItem(READ_KEY));

function timeText(at) {
  const date = at ? new Date(at) : null;
  if (!date || Number.isNaN(date.getTime())) return '';
  return date.toLocaleString(locale() === 'en' ? 'en-GB' : 'ru-RU', { dateStyle: 'medium', timeStyle: 'short' });
}

function button(text, className, action) {
  const element = document.createElement('button');
  element.type = 'button';
  element.className = className;
  element.textContent = text;
  element.addEventListener('click', (event) => {
    event.stopPropagation();
    action();
  });
  return element;
}

function closePopover() {
  document.getElementById('notice-popover')?.classList.add('hidden');
  document.getElementById('header-bell')?.setAttribute('aria-expanded', 'false');
}

function noticeActions(notice) {
  const texts = TEXTS[locale()];
  if (notice.kind === 'news' && notice.url) {
    return [button(texts.read, 'btn btn-ghost btn-xs notice-action', () => openNoticeLink(notice.id, notice.url))];
  }
  if (notice.kind === 'friend') {
    return [
      button(texts.accept, 'btn btn-primary btn-xs notice-action', () => acceptFriendNotice(notice.friendId)),
      button(texts.decline, 'btn btn-ghost btn-xs notice-action', () => declineFriendNotice(notice.friendId)),
    ];
  }
  if (notice.kind === 'update') {
    return [button(texts.update, 'btn btn-primary btn-xs notice-action', () => {
      markNoticeRead('update');
      document.getElementById('header-update')?.click();
      closePopover();
    })];
  }
  return [];
}

// Inline in the popover, a paragraph on the page.
function noticeRow(notice, compact) {
  const row = document.createElement('div');
  row.className = 'notice-row';
  row.dataset.noticeId = notice.id;
  const title = document.createElement('strong');
  title.textContent = notice.title;
  const body = document.createElement(compact ? 'span' : 'p');
  body.className = 'notice-text';
  body.textContent = notice.text;
  const actions = document.createElement('div');
  actions.className = 'notice-actions';
  actions.append(...noticeActions(notice));
  row.append(title, compact ? ' ' : '', body, actions);
  return row;
}

function emptyLine(text) {
  const line = document.createElement('p');
  line.className = 'notice-empty';
  line.textContent = text;
  return line;
}

// Also on a language switch, so the page's own texts follow at once; the site's come with the
// refresh.
export function repaintNotices() {
  const texts = TEXTS[locale()];
  const read = new Set(readList());
  const unread = state.notices.filter((notice) => !read.has(notice.id));
  document.getElementById('notice-dot')?.classList.toggle('hidden', unread.length === 0);
  const list = document.getElementById('notice-list');
  list?.replaceChildren(...(unread.length ? unread.map((notice) => noticeRow(notice, true)) : [emptyLine(texts.none)]));
  const { page, pages, items } = noticePage(state.notices, state.page);
  state.page = page;
  const cards = items.map((notice) => {
    const card = document.createElement('article');
    card.className = 'notice-card';
    const time = document.createElement('time');
    time.className = 'notice-time';
    time.textContent = timeText(notice.at);
    card.append(noticeRow(notice, false), time);
    return card;
  });
  document.getElementById('notices-list')?.replaceChildren(...(cards.length ? cards : [emptyLine(texts.empty)]));
  const pager = document.getElementById('notices-pager');
  const numbers = [];
  for (let number = 1; pages > 1 && number <= pages; number += 1) {
    const choice = button(String(number), 'btn btn-ghost btn-xs notice-page', () => showNoticePage(number));
    if (number === page) {
      choice.classList.add('font-bold');
      choice.setAttribute('aria-current', 'page');
    }
    numbers.push(choice);
  }
  pager?.replaceChildren(...numbers);
}

function updateTime() {
  const seen = storage().getItem(UPDATE_SEEN_KEY);
  const at = seen || new Date().toISOString();
  if (pageState.launcherUpdateReady) storage().setItem(UPDATE_SEEN_KEY, at);
  return at;
}

async function readNotices(fresh) {
  const language = locale();
  const news = await cached_public_call(`/api/v1/news/notices?locale=${language}`, NEWS_LIFETIME_MS, fresh)
    .then(newsItems, () => []);
  const requests = signedInUserId()
    ? await invoke('account_call', { method: 'GET', path: '/api/v1/friends', body: null }).then(incomingRequests, () => [])
    : [];
  return buildNotices({
    locale: language, updateReady: Boolean(pageState.launcherUpdateReady), updateAt: updateTime(), requests, news,
  });
}

// Refreshes asked for while one runs become one more run after it; a run that a newer request
// overtook does not paint, so an answer that arrives late never paints over a fresher one.
// `fresh` (the minute timer's) asks the site for the news past the cache: the timer's period is
// the cache's lifetime, so a cached answer would be a minute old and the news would come every
// other minute.
export function refresh_notices(fresh = false) {
  state.requested += 1;
  state.fresh ||= fresh;
  if (state.running) {
    state.again = true;
    return state.running;
  }
  state.running = (async () => {
    try {
      do {
        state.again = false;
        const asked = state.requested;
        const { fresh } = state;
        state.fresh = false;
        const notices = await readNotices(fresh);
        if (asked !== state.requested) continue;
        state.notices = notices;
        repaintNotices();
      } while (state.again);
    } finally {
      state.running = null;
    }
  })();
  return state.running;
}

export function showNoticePage(number) {
  state.page = Math.max(1, Number(number) || 1);
  repaintNotices();
}

export function markNoticeRead(id) {
  storage().setItem(READ_KEY, JSON.stringify(markRead(readList(), String(id))));
  repaintNotices();
}

export async function openNoticeLink(id, url) {
  markNoticeRead(id);
  const origin = pageState.preferences?.origin || new URL(buildSettings.siteHomePage).origin;
  const address = resolveNoticeLink(url, origin);
  if (!address) {
    notify('Некорректная ссылка', 'error');
    return;
  }
  try {
    await invoke('open_external_url', { url: address });
  } catch (error) {
    notify(errorText(error), 'error');
  }
}

const friendPath = (id) => `/api/v1/friends/${encodeURIComponent(id)}`;

export async function acceptFriendNotice(id) {
  try {
    await invoke('account_call', { method: 'POST', path: `${friendPath(id)}/accept`, body: {} });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  markNoticeRead(`friend:${id}`);
  refresh_notices();
  loadFriends();
  notify('Заявка принята', 'success');
}

export async function declineFriendNotice(id) {
  try {
    await invoke('account_call', { method: 'DELETE', path: friendPath(id), body: null });
  } catch (error) {
    notify(errorText(error), 'error');
    return;
  }
  markNoticeRead(`friend:${id}`);
  refresh_notices();
  notify('Заявка отклонена', 'info');
}

// An account change once the notices run: the last account's requests go at once, the refresh
// brings the new one's. Listening from the module's loading puts this ahead of the other account
// listeners, so no view shows the signed-out account while its requests are still listed.
onAccountChanged(() => {
  if (!state.started) return;
  state.notices = state.notices.filter((notice) => notice.kind !== 'friend');
  repaintNotices();
  refresh_notices();
});

// The end of the main window's start-up: the first refresh, the minute timer, and the page's
// "launcher-notices" event (the release block's repaints and the bell).
export async function startNotices() {
  state.started = true;
  window.setInterval(() => refresh_notices(true), REFRESH_EVERY_MS);
  window.addEventListener('launcher-notices', () => refresh_notices());
  await refresh_notices();
}
