// releases.js: the release block of the main window: the installed versions and the offers in
// the "Система и версии" panel and the footer, the check at start-up and every 30 minutes, the
// apply buttons, and the automatic updates (client first, then launcher, each offer once a run).
// One operation at a time; every transition repaints.
import { invoke } from './bridge.js';
import { failLauncherTask, finishLauncherTask, paintLauncherTask, recordActivity, resetTaskLog } from './activity.js';
import { errorText, showToast } from './notify.js';
import { openModal, switchMainPage } from './page_frame.js';
import {
  clientAppliedMessage, launcherOfferOpen, offerKey, releaseDateText, releaseDetail, releaseStatusLine, releaseText, updateAvailable,
} from './release_rules.js';
import { pageState } from './page_state.js';
import { byId } from './dom.js';

const CHECK_EVERY_MS = 30 * 60 * 1000;
const GAME_RUNNING = 'Закройте CS 1.6';

const block = {
  status: null,
  check: null,
  operation: null,
  message: '',
  launcherApplied: false,
  tried: new Set(),
};

const language = () => (pageState.preferences?.locale === 'en' ? 'en' : 'ru');

function setText(id, text) {
  const element = byId(id);
  if (element) element.textContent = text;
}

function setStatus(status) {
  block.status = status;
  pageState.releaseStatus = status;
}

function applyButton(id, shown, textKey, offer) {
  const button = byId(id);
  if (!button) return;
  button.classList.toggle('hidden', !shown);
  button.disabled = Boolean(block.operation);
  button.textContent = releaseText(textKey, language()) + (offer ? ` · ${offer.version}` : '');
}

function noteEntry(kind, offer) {
  const entry = document.createElement('div');
  entry.className = 'history-entry';
  const title = document.createElement('strong');
  title.textContent = `${releaseText(kind, language())} ${offer.version}`;
  const notes = document.createElement('p');
  notes.textContent = typeof offer.notes === 'string' && offer.notes ? offer.notes : '—';
  entry.append(title, notes);
  return entry;
}

export function paintReleaseBlock() {
  const lang = language();
  const { status, check } = block;
  for (const element of document.querySelectorAll('[data-release-text]')) {
    element.textContent = releaseText(element.dataset.releaseText, lang);
  }
  for (const id of ['launcher-version', 'stats-launcher-version']) setText(id, status?.launcherVersion ?? '—');
  const client = status?.clientVersion ? `VelmoraClient ${status.clientVersion}` : '—';
  setText('client-version', client);
  setText('stats-client-version', status?.clientBranch ? `${client} · ${status.clientBranch}` : client);
  setText('stats-launcher-updated', releaseDateText(status?.launcherUpdatedAt, lang));
  setText('stats-client-updated', releaseDateText(status?.clientUpdatedAt, lang));
  const auto = byId('release-auto-update');
  if (auto) {
    auto.checked = status ? Boolean(status.autoUpdate) : true;
    auto.disabled = !status || Boolean(block.operation);
  }
  const available = updateAvailable(block);
  pageState.launcherUpdateReady = Boolean(status && !status.autoUpdate && available);
  window.dispatchEvent(new CustomEvent('launcher-notices'));
  const header = byId('header-update');
  if (header) header.dataset.tooltip = releaseText('available', lang);
  const checkButton = byId('check-updates');
  if (checkButton) checkButton.disabled = Boolean(block.operation);
  applyButton('apply-launcher-update', launcherOfferOpen(block), 'updateLauncher', check?.launcher);
  applyButton('apply-client-update', Boolean(check?.clientAvailable), 'updateClient', check?.client);
  setText('release-detail', releaseDetail(block, lang));
  setText('release-status', releaseStatusLine(block, lang));
  const notes = [];
  if (check?.launcher) notes.push(noteEntry('launcher', check.launcher));
  if (check?.client) notes.push(noteEntry('client', check.client));
  byId('release-notes')?.replaceChildren(...(notes.length ? notes : ['—']));
}

function begin(operation) {
  block.operation = operation;
  block.message = '';
  paintReleaseBlock();
}

function end() {
  block.operation = null;
  paintReleaseBlock();
}

export async function runReleaseCheck(allowAutomatic = true) {
  if (block.operation) return;
  begin('checking');
  try {
    setStatus(await invoke('get_release_status'));
    block.check = await invoke('check_releases');
    setStatus(block.check);
  } catch (error) {
    block.check = null;
    block.message = errorText(error);
  }
  end();
  const check = block.check;
  if (!allowAutomatic || !check || !block.status?.autoUpdate) return;
  const offers = [];
  if (check.clientAvailable) offers.push(['client', check.client]);
  if (check.launcherAvailable && !block.launcherApplied) offers.push(['launcher', check.launcher]);
  for (const [kind, offer] of offers) {
    const key = offerKey(kind, offer);
    if (block.tried.has(key)) continue;
    block.tried.add(key);
    await applyReleaseOffer(kind, true);
  }
}

export async function applyReleaseOffer(kind, automatic) {
  const offer = block.check?.[kind];
  if (!offer || block.operation) return;
  block.check.errors = [];
  begin('applying');
  resetTaskLog();
  paintLauncherTask(kind === 'client' ? 'Применение обновления клиента…' : 'Подготовка обновления лаунчера…', 1);
  recordActivity(kind === 'client' ? `Обновление клиента ${offer.version}` : `Обновление лаунчера ${offer.version}`);
  const command = kind === 'client' ? 'apply_client_release' : 'apply_launcher_release';
  try {
    const summary = await invoke(command, { version: offer.version, automatic });
    if (kind === 'launcher') {
      block.launcherApplied = true;
      block.message = releaseText('launcherApplied', language());
    } else {
      block.message = clientAppliedMessage(summary, language());
      setStatus(await invoke('get_release_status').catch(() => block.status));
      if (block.check) {
        block.check.clientAvailable = false;
        block.check.errors = [];
      }
      finishLauncherTask(block.message);
    }
  } catch (error) {
    block.message = errorText(error);
    failLauncherTask(block.message);
    if (automatic && kind === 'client' && block.message.includes(GAME_RUNNING)) block.tried.delete(offerKey(kind, offer));
    if (!automatic) showToast(block.message, 'error');
  }
  end();
}

export async function saveAutoUpdate() {
  const auto = byId('release-auto-update');
  if (block.operation || !block.status) {
    paintReleaseBlock();
    return;
  }
  // Read before the repaint below puts the stored state back on the switch.
  const autoUpdate = Boolean(auto?.checked);
  const branch = block.status.selectedBranch || block.status.clientBranch || 'stable';
  begin('saving');
  try {
    setStatus(await invoke('set_release_preferences', { autoUpdate, branch }));
    block.tried.clear();
  } catch (error) {
    block.message = errorText(error);
    showToast(block.message, 'error');
    end();
    return;
  }
  end();
  await runReleaseCheck(true);
}

// The update notice's button: the stats page, the panel in view, the apply button focused.
function showUpdate() {
  switchMainPage('stats', document.querySelector('[data-main-nav="stats"]'));
  document.querySelector('.stats-system-panel')?.scrollIntoView({ block: 'nearest' });
  byId(launcherOfferOpen(block) ? 'apply-launcher-update' : 'apply-client-update')?.focus();
}

export function bindReleaseBlock() {
  byId('check-updates')?.addEventListener('click', () => runReleaseCheck(true));
  byId('apply-launcher-update')?.addEventListener('click', () => applyReleaseOffer('launcher', false));
  byId('apply-client-update')?.addEventListener('click', () => applyReleaseOffer('client', false));
  byId('release-auto-update')?.addEventListener('change', saveAutoUpdate);
  byId('header-update')?.addEventListener('click', showUpdate);
  byId('open-release-history')?.addEventListener('click', () => openModal('stats-history-modal'));
  window.setInterval(() => runReleaseCheck(true), CHECK_EVERY_MS);
}
