// The notices apart from the page: the list, its pages, the read marks and the link rule.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildNotices, incomingRequests, markRead, newsItems, noticePage, parseReadList, resolveNoticeLink,
} from '../src/notice_rules.js';

const SITE = 'https://site.example';

describe('the notice link rule', () => {
  const cases = [
    { name: 'a site path', url: '/news/12', opened: 'https://site.example/news/12' },
    { name: 'a path without its slash stays on the site', url: 'news/12', opened: 'https://site.example/news/12' },
    { name: 'an at sign cannot name another host', url: '@elsewhere/x', opened: 'https://site.example/@elsewhere/x' },
    { name: 'a protocol-relative link would leave the site', url: '//elsewhere/x', opened: null },
    { name: 'backslashes would leave it too', url: '\\\\elsewhere\\x', opened: null },
    { name: 'javascript is no web address', url: 'javascript:alert(1)', opened: null },
    { name: 'nor a data address', url: 'data:text/html,<b>x</b>', opened: null },
    { name: 'an absolute https link', url: 'https://other.example/post?id=1', opened: 'https://other.example/post?id=1' },
    { name: 'an absolute http link', url: 'http://other.example/', opened: 'http://other.example/' },
    { name: 'a file address', url: 'file:///etc/passwd', opened: null },
    { name: 'blanks only', url: '   ', opened: null },
    { name: 'missing', url: undefined, opened: null },
  ];
  for (const c of cases) {
    it(c.name, () => assert.equal(resolveNoticeLink(c.url, SITE), c.opened));
  }

  it('takes the origin of an origin with a path, and refuses an unreadable origin', () => {
    assert.equal(resolveNoticeLink('/n/1', 'https://site.example/some/page'), 'https://site.example/n/1');
    assert.equal(resolveNoticeLink('/n/1', ''), null);
  });
});

describe('the notice list', () => {
  const friends = {
    data: [
      { id: 'U1', name: '<b>Ann</b>', status: 'pending', incoming: true, since: '2026-01-02T10:00:00Z' },
      { id: 'U2', name: 'Bob', status: 'pending', incoming: false },
      { id: 'U3', name: 'Cid', status: 'accepted', incoming: true },
      { id: 'U4', name: 'Dee', incoming: true },
      { name: 'no id', status: 'pending', incoming: true },
    ],
  };
  const news = { data: [{ id: 7, title: 'Patch', excerpt: 'Fixes', published_at: '2026-01-03T00:00:00Z', url: '/news/7' }, { title: 'no id' }] };

  it('puts the update first, then open incoming requests, then the news', () => {
    const list = buildNotices({
      locale: 'ru', updateReady: true, updateAt: 'T', requests: incomingRequests(friends), news: newsItems(news),
    });
    assert.deepEqual(list, [
      { id: 'update', kind: 'update', title: 'Доступно обновление', text: 'Версия лаунчера или клиента на сайте новее установленной', at: 'T' },
      { id: 'friend:U1', kind: 'friend', title: 'Заявка в друзья', text: '<b>Ann</b> хочет добавить вас', at: '2026-01-02T10:00:00Z', friendId: 'U1' },
      { id: 'news:7', kind: 'news', title: 'Patch', text: 'Fixes', at: '2026-01-03T00:00:00Z', url: '/news/7' },
    ]);
  });

  it('speaks English for "en" and leaves the update out when none is ready', () => {
    const list = buildNotices({ locale: 'en', updateReady: false, updateAt: 'T', requests: incomingRequests(friends), news: [] });
    assert.deepEqual(list.map((notice) => [notice.title, notice.text]), [['Friend request', '<b>Ann</b> wants to add you']]);
  });

  it('reads answers of any other shape as nothing', () => {
    for (const answer of [null, {}, { data: 'x' }, []]) {
      assert.deepEqual([incomingRequests(answer), newsItems(answer)], [[], []]);
    }
  });

  it('cuts 31 notices into three pages of 15, 15 and 1; a page past the end is the last', () => {
    const notices = Array.from({ length: 31 }, (_, index) => ({ id: `n${index}` }));
    assert.deepEqual(noticePage(notices, 3).items.map((notice) => notice.id), ['n30']);
    assert.deepEqual([noticePage(notices, 9).page, noticePage(notices, 9).pages, noticePage(notices, 0).page], [3, 3, 1]);
    assert.deepEqual(noticePage([], 4), { page: 1, pages: 1, items: [] });
  });
});

describe('the read marks', () => {
  it('keep the last 300 ids, each once, and only texts', () => {
    let list = [];
    for (let index = 0; index < 305; index += 1) list = markRead(list, `n${index}`);
    list = markRead(list, 'n10');
    assert.equal(list.length, 300);
    assert.deepEqual([list[0], list.at(-1), list.filter((id) => id === 'n10').length], ['n5', 'n10', 1]);
    assert.deepEqual(parseReadList('["a", 1, null, "b"]'), ['a', 'b']);
    for (const stored of [null, '', '{', '{"a":1}']) assert.deepEqual(parseReadList(stored), []);
  });
});
