// The toast window's page: shows the latest message that the main window sends it.
import { listen } from './bridge.js';

const titles = new Map([['success', 'Готово'], ['error', 'Ошибка'], ['warning', 'Внимание']]);

listen('os-toast', (toast) => {
  document.getElementById('toast-title').textContent = titles.get(toast.kind) ?? '';
  document.getElementById('toast-message').textContent = toast.message;
});
