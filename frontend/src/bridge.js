// bridge.js: the page's side of the shell's command bridge: program and shell commands, events
// from the backend, and events sent to every window. It speaks to whichever host loaded the page:
// the desktop host's WebKit message handler, or the headless host's HTTP endpoints.

// Event name -> Set of handlers. An emptied entry stays: the host already sends that name here.
const listeners = new Map();
const transport = window.webkit?.messageHandlers?.orvanix
  ? desktopTransport(window.webkit.messageHandlers.orvanix)
  : headlessTransport();

function dispatch(name, payloadText) {
  const handlers = listeners.get(name);
  if (!handlers?.size) return;
  const payload = JSON.parse(payloadText);
  for (const handler of [...handlers]) handler(payload);
}

// The answer comes back as JSON text, not as an object, so that member order survives.
function desktopTransport(handler) {
  const key = window.__orvanixKey;
  window.__orvanixEvent = dispatch;
  return {
    call: (cmd, args) => handler.postMessage({ key, cmd, args }).then((text) => JSON.parse(text)),
    subscribe: () => {},  // the shell calls __orvanixEvent for every event
    hasWindows: true,
  };
}

// The key arrives in the address's fragment; it is kept for the page's life and taken out of the
// visible address.
function takeHeadlessKey() {
  const key = new URLSearchParams(location.hash.slice(1)).get('key');
  if (key === null) return '';
  history.replaceState(history.state, '', location.pathname + location.search);
  return key;
}

function headlessTransport() {
  const key = takeHeadlessKey();
  let events = null;
  return {
    call: (cmd, args) => postCommand(key, cmd, args),
    subscribe(name) {
      events ??= new EventSource('/ipc/events?key=' + encodeURIComponent(key));
      events.addEventListener(name, (event) => dispatch(name, event.data));
    },
    // The headless host serves pages to a browser: it has no windows to create or move.
    hasWindows: false,
  };
}

async function postCommand(key, cmd, args) {
  const response = await fetch('/ipc/' + encodeURIComponent(cmd), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Orvanix-Key': key },
    body: JSON.stringify(args),
  });
  const body = await response.text();
  if (response.status === 200) return JSON.parse(body);
  if (response.status === 400) throw new Error(JSON.parse(body));
  throw new Error(`Command ${cmd} failed: HTTP status ${response.status}`);
}

// Resolves with the command's JSON value; rejects with an Error whose message is the command's
// error text, unchanged. Async, so that even a call that cannot be sent rejects rather than throws.
export async function invoke(cmd, args) {
  return transport.call(cmd, args ?? {});
}

// The handler receives each event's payload; the returned function stops it.
export function listen(name, handler) {
  if (!listeners.has(name)) {
    listeners.set(name, new Set());
    transport.subscribe(name);
  }
  listeners.get(name).add(handler);
  return () => listeners.get(name).delete(handler);
}

// Whether the host has windows of its own (side panel, toast window) for the page to steer.
export const hostHasWindows = transport.hasWindows;

// A shell window command ("show", "outer_size" …) on the window labelled `label`, or the
// caller's own when it is absent.
export function windowCall(operation, args) {
  return invoke('plugin:window|' + operation, args);
}

// Sends an event to the pages of every window.
export function emit(name, payload) {
  return invoke('plugin:event|emit', { event: name, payload });
}
