// Drives the desktop host from inside its web views for tests/smoke/desktop_smoke.sh. Each step
// that works is told by calling a command named after it: no such command exists, but its
// refusal is an answer, and the host's answer trace shows it. Without the desktop's message
// handler (the headless host) it does nothing.
const bridge = window.webkit?.messageHandlers?.orvanix;
const handlers = new Map();

function call(cmd, args = {}) {
  return bridge.postMessage({ key: window.__orvanixKey, cmd, args }).then((text) => JSON.parse(text));
}

function report(step) {
  return call(`probe_${step}`).catch(() => {});
}

async function hideMainAndNavigateAway() {
  await call('plugin:window|close');
  if ((await call('plugin:window|is_visible')) === false) await report('main_hidden');
  // A page the host let through would replace this one long before the timer runs out.
  location.href = 'about:blank';
  setTimeout(() => report('navigation_refused'), 500);
}

async function runMain() {
  window.__orvanixEvent = (name, payload) => handlers.get(name)?.(JSON.parse(payload));
  handlers.set('probe-ping', () => report('event_reached_main'));
  handlers.set('window-destroyed', ({ label }) => {
    if (label === 'side') report('side_destroyed').then(hideMainAndNavigateAway);
  });
  await call('core_status');
  if ((await call('suppress_window_border')) === null) await report('border_suppressed');
  await call('plugin:window|create', { label: 'side', url: 'index.html?probe=side', visible: false });
  await report('side_created');
}

async function runSide() {
  await call('core_status');
  await call('plugin:event|emit', { event: 'probe-ping', payload: null });
  await call('plugin:window|close');
}

if (bridge) {
  (new URLSearchParams(location.search).get('probe') === 'side' ? runSide : runMain)();
}
