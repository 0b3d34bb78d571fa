// notify: which texts become toasts, and with which kind.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { errorText, isSuppressedMessage, notify, setToastSink, toastKind } from '../src/notify.js';

describe('notify', () => {
  const cases = [
    { name: 'a plain error shows', text: 'Папка игры не найдена', kind: 'error', shown: ['Папка игры не найдена', 'error'] },
    { name: 'kind defaults to info', text: 'Сохранено', kind: undefined, shown: ['Сохранено', 'info'] },
    { name: 'an unknown kind shows as info', text: 'Сохранено', kind: 'loud', shown: ['Сохранено', 'info'] },
    { name: 'a missing element error never shows', text: 'x: TypeError: Cannot set properties of null (setting "textContent")', kind: 'info', shown: null },
    { name: 'in any letter case', text: 'TYPEERROR: CANNOT SET PROPERTIES OF NULL', kind: 'error', shown: null },
    { name: 'the master server as an error', text: 'Мастер-сервер не ответил вовремя', kind: 'error', shown: null },
    { name: 'master server in English', text: 'Master server timed out', kind: 'error', shown: null },
    { name: 'master-server with one character between', text: 'the master-server is down', kind: 'error', shown: null },
    { name: 'masterserver without one', text: 'MASTERSERVER down', kind: 'error', shown: null },
    { name: 'two characters between do not match', text: 'master  server down', kind: 'error', shown: ['master  server down', 'error'] },
    { name: 'the master server as info shows', text: 'Мастер-сервер не ответил', kind: 'info', shown: ['Мастер-сервер не ответил', 'info'] },
    { name: 'the master server as a warning shows', text: 'Master server slow', kind: 'warning', shown: ['Master server slow', 'warning'] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const shown = [];
      setToastSink((message, kind) => shown.push([message, kind]));
      notify(c.text, c.kind);
      assert.deepEqual(shown, c.shown ? [c.shown] : []);
      assert.equal(isSuppressedMessage(c.text, c.kind ?? 'info'), c.shown === null);
    });
  }

  it('turns whatever was thrown into its text', () => {
    assert.equal(errorText(new Error('Игра не найдена')), 'Игра не найдена');
    assert.equal(errorText('invalid args `path` for command `read_client`: missing'), 'invalid args `path` for command `read_client`: missing');
    assert.equal(toastKind('success'), 'success');
  });
});
