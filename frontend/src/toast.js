// The toast window's page: shows the latest message that the main window sends it, for 3.6 s.
import { listen, windowCall } from './bridge.js';
import { englishFor } from './dictionary.js';
import { toastKind } from './notify.js';

const TITLES = { success: 'Готово', error: 'Ошибка', warning: 'Внимание', info: '' };
const LIFE_MS = 3600;
let hideTimer = null;

const hide = () => {
  clearTimeout(hideTimer);
  hideTimer = null;
  windowCall('hide').catch(() => {});
};

function show(toast) {
  const kind = toastKind(toast?.kind);
  const root = document.documentElement;
  if (typeof toast?.accent === 'string' && toast.accent) root.style.setProperty('--accent-color', toast.accent);
  const theme = toast?.theme ?? {};
  root.classList.toggle('dark', toast?.dark === true || String(theme.htmlClass ?? '').split(/\s+/).includes('dark'));
  if (typeof theme.dataTheme === 'string') root.setAttribute('data-theme', theme.dataTheme);
  const card = document.getElementById('toast-card');
  card.dataset.kind = kind;
  const title = document.getElementById('toast-title');
  title.textContent = toast?.language === 'en' ? englishFor(TITLES[kind]) ?? TITLES[kind] : TITLES[kind];
  title.hidden = !TITLES[kind];
  document.getElementById('toast-message').textContent = String(toast?.message ?? '');
  const life = document.getElementById('toast-life');
  life.classList.remove('running');
  void life.offsetWidth;  // restarts the animation
  life.classList.add('running');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(hide, LIFE_MS);
}

listen('os-toast', show);
document.getElementById('toast-close').addEventListener('click', hide);
