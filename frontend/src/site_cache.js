// site_cache.js: the page's short-lived cache of public site answers, keyed by the full request
// path. The catalog and the notices read through it; a language switch empties it.
import { invoke } from './bridge.js';

const answers = new Map();  // path -> { at, answer }

// A failed call is not stored, so the next read asks the site again.
export async function cached_public_call(path, lifetimeMs, force = false) {
  const stored = answers.get(path);
  if (!force && stored && Date.now() - stored.at < lifetimeMs) return stored.answer;
  const answer = await invoke('public_call', { path });
  answers.set(path, { at: Date.now(), answer });
  return answer;
}

export function clearSiteCache() {
  answers.clear();
}
