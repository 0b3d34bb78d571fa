// The bridge module against fake hosts: a WebKit message handler for the desktop host, and fetch
// and EventSource fakes for the headless host. Each case loads its own copy of the module, since
// the module picks its transport when it loads.
import { afterEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';

const KEY = '0123456789abcdef'.repeat(4);
const pageGlobals = ['window', 'location', 'history', 'fetch', 'EventSource'];
const savedGlobals = Object.fromEntries(pageGlobals.map((name) => [name, globalThis[name]]));
let copies = 0;

afterEach(() => {
  for (const name of pageGlobals) {
    if (savedGlobals[name] === undefined) delete globalThis[name];
    else globalThis[name] = savedGlobals[name];
  }
});

function loadBridge(globals) {
  Object.assign(globalThis, globals);
  return import(`../src/bridge.js?copy=${++copies}`);
}

// reply(message) plays the shell: a promise of the value's JSON text.
function desktopHost(reply) {
  const messages = [];
  const window = {
    __orvanixKey: KEY,
    webkit: {
      messageHandlers: {
        orvanix: {
          postMessage(message) {
            messages.push(message);
            return reply(message);
          },
        },
      },
    },
  };
  return { messages, window, globals: { window, fetch: () => assert.fail('fetch on the desktop host') } };
}

class FakeEventSource {
  static opened = [];
  constructor(url) {
    this.url = url;
    this.handlers = {};
    FakeEventSource.opened.push(this);
  }
  addEventListener(name, handler) {
    (this.handlers[name] ??= []).push(handler);
  }
  send(name, data) {
    for (const handler of this.handlers[name] ?? []) handler({ data });
  }
}

function headlessHost({ status = 200, body = 'null', hash = `#key=${KEY}` } = {}) {
  const requests = [];
  const addresses = [];
  FakeEventSource.opened = [];
  const globals = {
    window: {},
    location: { hash, pathname: '/index.html', search: '?panel=side' },
    history: { state: null, replaceState: (state, title, url) => addresses.push(url) },
    fetch: async (url, init) => {
      requests.push({ url, init });
      return { status, text: async () => body };
    },
    EventSource: FakeEventSource,
  };
  return { requests, addresses, globals };
}

describe('transport choice', () => {
  it('posts to the message handler when the desktop host provides one', async () => {
    const host = desktopHost(async () => '{"version":"1.5.13"}');
    const bridge = await loadBridge(host.globals);
    assert.deepEqual(await bridge.invoke('core_status'), { version: '1.5.13' });
    assert.deepEqual(host.messages, [{ key: KEY, cmd: 'core_status', args: {} }]);
    assert.equal(bridge.hostHasWindows, true);
  });

  it('posts over HTTP with the key from the address otherwise, and hides the key', async () => {
    const host = headlessHost({ body: '{"ok":true}' });
    const bridge = await loadBridge(host.globals);
    assert.deepEqual(host.addresses, ['/index.html?panel=side']);
    // A browser on loopback: the page keeps its drawer and toasts inside itself.
    assert.equal(bridge.hostHasWindows, false);
    assert.deepEqual(await bridge.invoke('plugin:window|show', { label: 'side' }), { ok: true });
    assert.deepEqual(host.requests, [{
      url: '/ipc/plugin%3Awindow%7Cshow',
      init: {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Orvanix-Key': KEY },
        body: '{"label":"side"}',
      },
    }]);
  });

  it('leaves an address without a key alone', async () => {
    const host = headlessHost({ hash: '' });
    await loadBridge(host.globals);
    assert.deepEqual(host.addresses, []);
  });
});

describe('desktop host', () => {
  it('rejects with the error text unchanged, also when the message cannot be sent', async () => {
    const cases = [
      { name: 'refused by the shell', reply: async () => { throw new Error('Игра не найдена в папке'); }, text: 'Игра не найдена в папке' },
      { name: 'not sendable', reply: () => { throw new TypeError('not cloneable'); }, text: 'not cloneable' },
    ];
    for (const c of cases) {
      const bridge = await loadBridge(desktopHost(c.reply).globals);
      await assert.rejects(bridge.invoke('read_client', { path: '' }), { message: c.text }, c.name);
    }
  });

  it('hands events to the listeners of their name until they stop listening', async () => {
    const host = desktopHost(async () => 'null');
    const bridge = await loadBridge(host.globals);
    const received = [];
    const stop = bridge.listen('install-progress', (payload) => received.push(['first', payload]));
    bridge.listen('install-progress', (payload) => received.push(['second', payload]));
    bridge.listen('launcher-task', (payload) => received.push(['other', payload]));
    host.window.__orvanixEvent('install-progress', '{"percent":40,"label":"a.zip"}');
    stop();
    host.window.__orvanixEvent('install-progress', '{"percent":90,"label":"a.zip"}');
    host.window.__orvanixEvent('game-settings-changed', 'null');
    assert.deepEqual(received, [
      ['first', { percent: 40, label: 'a.zip' }],
      ['second', { percent: 40, label: 'a.zip' }],
      ['second', { percent: 90, label: 'a.zip' }],
    ]);
  });

  it('emits through the shell command with the event and its payload', async () => {
    const host = desktopHost(async () => 'null');
    const bridge = await loadBridge(host.globals);
    assert.equal(await bridge.emit('side-tab', 'friends'), null);
    assert.deepEqual(host.messages, [
      { key: KEY, cmd: 'plugin:event|emit', args: { event: 'side-tab', payload: 'friends' } },
    ]);
  });
});

describe('headless host', () => {
  it('resolves a 200 answer and rejects every other status with a text', async () => {
    const cases = [
      { status: 200, body: '[1,"два",null]', value: [1, 'два', null] },
      { status: 400, body: '"Папка игры не найдена"', error: 'Папка игры не найдена' },
      { status: 400, body: '"Command plugin:window|set_title not allowed by ACL"', error: 'Command plugin:window|set_title not allowed by ACL' },
      { status: 403, body: '', error: /\b403\b/ },
      { status: 500, body: 'asset not found: /ipc', error: /\b500\b/ },
    ];
    for (const c of cases) {
      const bridge = await loadBridge(headlessHost(c).globals);
      const call = bridge.invoke('servers');
      if (c.error === undefined) assert.deepEqual(await call, c.value);
      else await assert.rejects(call, { name: 'Error', message: c.error }, `status ${c.status}`);
    }
  });

  it('opens one event stream with the key and dispatches its named events', async () => {
    const bridge = await loadBridge(headlessHost().globals);
    const received = [];
    const stop = bridge.listen('tray-launch-game', (payload) => received.push(['tray', payload]));
    bridge.listen('launcher-task', (payload) => received.push(['task', payload]));
    assert.deepEqual(FakeEventSource.opened.map((source) => source.url), [`/ipc/events?key=${KEY}`]);
    const [events] = FakeEventSource.opened;
    events.send('tray-launch-game', 'null');
    events.send('launcher-task', '{"label":"Загрузка","percent":12}');
    stop();
    bridge.listen('tray-launch-game', (payload) => received.push(['tray again', payload]));
    events.send('tray-launch-game', 'null');
    assert.deepEqual(received, [
      ['tray', null],
      ['task', { label: 'Загрузка', percent: 12 }],
      ['tray again', null],
    ]);
  });
});
