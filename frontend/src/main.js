// The main window's page. For now it shows the backend's status and the tray's launch request;
// every further part of the page is started from here.
import './main.css';
import { invoke, listen } from './bridge.js';

function describeStatus(status) {
  return `Версия ${status.version} · пресет ${status.preset ?? '—'} · данные ${status.dataDir}`;
}

async function showCoreStatus() {
  const element = document.getElementById('core-status');
  try {
    element.textContent = describeStatus(await invoke('core_status'));
  } catch (error) {
    element.textContent = error.message;
    element.classList.add('error');
  }
}

listen('tray-launch-game', () => {
  document.getElementById('last-event').textContent = 'tray-launch-game';
});
showCoreStatus();
