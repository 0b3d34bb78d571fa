// notify.js: the one way the page reports a result or a failure, and the toast inside the page
// (the side panel's toasts, and the main window's when its toast window fails).
import { inPageLanguage } from './dictionary.js';

const KINDS = new Set(['success', 'error', 'warning', 'info']);

export function toastKind(kind) {
  return KINDS.has(kind) ? kind : 'info';
}

// Errors about a missing element are the page's own slips, and the master server not answering
// shows in the server browser's footer instead: neither becomes a toast.
export function isSuppressedMessage(text, kind) {
  const message = String(text ?? '');
  if (/typeerror: cannot set properties of null/i.test(message)) return true;
  return kind === 'error' && /мастер-сервер не ответил|master.?server/i.test(message);
}

// Set once by the window shell: the toast window in the main window, the in-page toast elsewhere.
let toastSink = showInPageToast;

export function setToastSink(sink) {
  toastSink = sink;
}

export function showToast(message, kind) {
  // The toast window has no dictionary of its own.
  return toastSink(message == null ? '' : inPageLanguage(String(message)), toastKind(kind));
}

export function notify(text, kind = 'info') {
  if (isSuppressedMessage(text, kind)) return;
  showToast(text, kind);
}

// Every failure reaches the page as text, whatever was thrown.
export function errorText(error) {
  if (error instanceof Error) return error.message;
  return String(error);
}

const IN_PAGE = {
  success: { icon: 'fa-circle-check', title: 'Orvanix' },
  error: { icon: 'fa-circle-exclamation', title: 'Не удалось выполнить' },
  warning: { icon: 'fa-triangle-exclamation', title: 'Внимание' },
  info: { icon: 'fa-circle-info', title: 'Уведомление' },
};
const TOAST_LIFE_MS = 3600;
const TOAST_LEAVE_MS = 190;

export function showInPageToast(message, kind) {
  if (isSuppressedMessage(message, kind)) return;
  const container = document.getElementById('toast-container');
  if (!container) return;
  const look = IN_PAGE[toastKind(kind)];
  const item = document.createElement('div');
  item.className = `page-toast page-toast-${toastKind(kind)}`;
  item.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  const icon = document.createElement('i');
  icon.className = `fa-solid ${look.icon}`;
  icon.setAttribute('aria-hidden', 'true');
  const texts = document.createElement('div');
  texts.className = 'page-toast-texts';
  const title = document.createElement('strong');
  title.textContent = look.title;
  const body = document.createElement('p');
  body.className = 'page-toast-message';
  body.textContent = message == null ? '' : String(message);
  texts.append(title, body);
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'page-toast-close';
  close.textContent = '×';
  close.setAttribute('aria-label', 'Закрыть уведомление');
  item.append(icon, texts, close);
  container.append(item);
  let leaving = false;
  const leave = () => {
    if (leaving) return;
    leaving = true;
    item.classList.add('page-toast-leaving');
    setTimeout(() => item.remove(), TOAST_LEAVE_MS);
  };
  close.addEventListener('click', leave);
  setTimeout(leave, TOAST_LIFE_MS);
}
