// notice_rules.js: what the notices are, apart from the page: the list built from the update
// flag, the friend requests and the site's news; its pages; the read marks; and which address a
// notice link may open.

export const NOTICES_PER_PAGE = 15;
const READ_KEPT = 300;

const TEXTS = {
  ru: {
    updateTitle: 'Доступно обновление',
    updateText: 'Версия лаунчера или клиента на сайте новее установленной',
    friendTitle: 'Заявка в друзья',
    friendText: ' хочет добавить вас',
  },
  en: {
    updateTitle: 'Update available',
    updateText: 'A newer launcher or client is published',
    friendTitle: 'Friend request',
    friendText: ' wants to add you',
  },
};

const text = (value) => (typeof value === 'string' ? value : '');
const idText = (value) => (typeof value === 'string' || typeof value === 'number' ? String(value) : '');

// The entries of the site's friends answer that are requests sent to this user and still open.
export function incomingRequests(answer) {
  const entries = Array.isArray(answer?.data) ? answer.data : [];
  return entries.filter((entry) => entry && entry.incoming === true && entry.status === 'pending' && idText(entry.id));
}

export function newsItems(answer) {
  const items = Array.isArray(answer?.data) ? answer.data : [];
  return items.filter((item) => item && idText(item.id));
}

export function buildNotices({ locale, updateReady, updateAt, requests, news }) {
  const texts = TEXTS[locale === 'en' ? 'en' : 'ru'];
  const list = [];
  if (updateReady) {
    list.push({ id: 'update', kind: 'update', title: texts.updateTitle, text: texts.updateText, at: updateAt });
  }
  for (const request of requests) {
    const friendId = idText(request.id);
    list.push({
      id: `friend:${friendId}`, kind: 'friend', title: texts.friendTitle,
      text: text(request.name) + texts.friendText, at: text(request.since), friendId,
    });
  }
  for (const item of news) {
    list.push({
      id: `news:${idText(item.id)}`, kind: 'news', title: text(item.title), text: text(item.excerpt),
      at: text(item.published_at), url: text(item.url),
    });
  }
  return list;
}

// The page cut to what exists, and the notices on it.
export function noticePage(notices, wanted) {
  const pages = Math.max(1, Math.ceil(notices.length / NOTICES_PER_PAGE));
  const page = Math.min(Math.max(1, wanted), pages);
  return { page, pages, items: notices.slice((page - 1) * NOTICES_PER_PAGE, page * NOTICES_PER_PAGE) };
}

// Only texts count as ids; anything unreadable is an empty list.
export function parseReadList(stored) {
  try {
    const list = JSON.parse(stored ?? '[]');
    return Array.isArray(list) ? list.filter((id) => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function markRead(list, id) {
  return [...list.filter((other) => other !== id), id].slice(-READ_KEPT);
}

// An absolute link opens only over http or https; any other is resolved against the site origin
// and must stay on it, so "//host" or a "javascript:" link never leaves through the site's name.
export function resolveNoticeLink(url, siteOrigin) {
  let origin;
  try {
    origin = new URL(siteOrigin).origin;
  } catch {
    return null;
  }
  const link = String(url ?? '').trim();
  if (!link) return null;
  let absolute = null;
  try {
    absolute = new URL(link);
  } catch {
    // relative to the site
  }
  if (absolute) return absolute.protocol === 'http:' || absolute.protocol === 'https:' ? absolute.href : null;
  try {
    const resolved = new URL(link, `${origin}/`);
    return resolved.origin === origin ? resolved.href : null;
  } catch {
    return null;
  }
}
