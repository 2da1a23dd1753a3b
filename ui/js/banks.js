// The Banks panel: load a hosted bank (https address plus its pinned
// SHA-256) or a bank folder, the bank state the controller reports with its
// reason, the bank's presets and the pad overrides. While a hosted bank is
// downloaded, unpacked and staged the state carries "loading": the panel shows
// how far it got and offers to cancel the download. Every refusal is said in words; the codes are
// the controller's.

import { h, clear, fact } from './dom.js';
import { need, isObject, isNumber, send, str } from './bridge.js';
import { MSG } from './messages.js';

const ERROR_WORDS = {
  'bank-missing': 'Not found: no bank, folder or preset by that name',
  'bank-fetch-failed': 'The hosted bank could not be fetched, or its bytes did not match the pinned SHA-256',
  'bank-hash-mismatch': 'An asset of the bank differs from what its manifest says',
  'bank-malformed': 'The bank\u2019s documents are not in the bank format',
  'bank-unsupported-codec': 'An asset of the bank is not a WAV file this plug-in reads',
  'bank-too-large': 'The bank was refused: this product plays no sample banks',
  'bank-instrument-unknown': 'The bank has no instrument or kit of that name',
  missing: 'The plug-in\u2019s processor could not be asked to load the bank',
};

const REASON_WORDS = {
  loadBank: 'after a load', setPadOverrides: 'after a pad change', query: 'as asked', restore: 'after a state restore',
  loadProgress: 'while loading', cancelBankLoad: 'after a cancel',
};

const MIB = 1024 * 1024;

function amount(bytes) {
  return bytes >= MIB ? `${(bytes / MIB).toFixed(1)} MiB` : `${bytes} bytes`;
}

// "Downloading… 1.5 MiB of 12.0 MiB" / "Unpacking… 300 bytes".
export function loadingText(loading) {
  if (loading.phase === 'stage') return 'Preparing the bank\u2026';
  const done = isNumber(loading.bytesDone) ? loading.bytesDone : 0;
  const total = isNumber(loading.bytesTotal) ? loading.bytesTotal : 0;
  const verb = loading.phase === 'unpack' ? 'Unpacking' : 'Downloading';
  return total > 0 ? `${verb}\u2026 ${amount(done)} of ${amount(total)}` : `${verb}\u2026 ${amount(done)}`;
}

export function refusalText(code, requestedId) {
  const words = ERROR_WORDS[code] || `The bank was refused (${code})`;
  return requestedId ? `${words} \u2014 \u201c${requestedId}\u201d` : words;
}

// What the page can say before asking: the controller answers only
// "bank-fetch-failed" for any of these.
export function checkHosted(url, sha256) {
  if (!/^[0-9a-f]{64}$/.test(sha256)) {
    return /^[0-9a-fA-F]{64}$/.test(sha256)
      ? 'The SHA-256 must be written in lower-case hexadecimal'
      : 'The SHA-256 must be 64 hexadecimal digits';
  }
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return 'The address is not a valid URL';
  }
  if (parsed.protocol !== 'https:') return 'Hosted banks must be served over https';
  return '';
}

export class BanksPanel {
  constructor(root) {
    this.root = root;
    this.url = h('input', { type: 'url', id: 'bank-url', placeholder: 'https://\u2026/bank.zip', autocomplete: 'off', spellcheck: 'false' });
    this.sha = h('input', { type: 'text', id: 'bank-sha', placeholder: '64 hex digits', autocomplete: 'off', spellcheck: 'false', maxlength: '64' });
    this.folder = h('input', { type: 'text', id: 'bank-folder', placeholder: '/path/to/bank', autocomplete: 'off', spellcheck: 'false' });
    this.message = h('p', { class: 'status', id: 'bank-message', role: 'status', 'aria-live': 'polite' });
    this.progress = h('progress', { id: 'bank-progress', max: '1', 'aria-label': 'Bank download' });
    this.cancel = h('button', {
      type: 'button', id: 'bank-cancel', text: 'Cancel download',
      onclick: () => send({ type: MSG.cancelBankLoad }),
    });
    this.loadingEl = h('div', { class: 'form-actions', id: 'bank-loading' }, this.progress, this.cancel);
    this.stateEl = h('dl', { class: 'facts', id: 'bank-state' });
    this.presetsEl = h('div', { class: 'chips', id: 'bank-presets' });
    this.padsEl = h('div', { class: 'pads', id: 'bank-pads' });
    const hosted = h('form', { class: 'bank-form', id: 'bank-hosted-form', 'aria-label': 'Hosted bank', novalidate: true },
      h('label', { class: 'field wide', for: 'bank-url' }, h('span', { text: 'Address' })), this.url,
      h('label', { class: 'field wide', for: 'bank-sha' }, h('span', { text: 'SHA-256' })), this.sha,
      h('button', { type: 'submit', class: 'primary', id: 'bank-load-hosted', text: 'Load hosted bank' }));
    hosted.addEventListener('submit', (e) => { e.preventDefault(); this.loadHosted(); });
    const local = h('form', { class: 'bank-form', id: 'bank-folder-form', 'aria-label': 'Bank folder', novalidate: true },
      h('label', { class: 'field wide', for: 'bank-folder' }, h('span', { text: 'Folder' })), this.folder,
      h('div', { class: 'form-actions' },
        h('button', { type: 'submit', id: 'bank-load-folder', text: 'Load folder' }),
        h('button', { type: 'button', id: 'bank-pick', text: 'Choose folder\u2026', onclick: () => this.pick() })));
    local.addEventListener('submit', (e) => { e.preventDefault(); this.loadFolder(); });
    clear(root,
      h('div', { class: 'bank-columns' },
        h('section', { class: 'card', 'aria-labelledby': 'bank-load-title' },
          h('h2', { id: 'bank-load-title', text: 'Load' }), hosted, local, this.message, this.loadingEl),
        h('section', { class: 'card', 'aria-labelledby': 'bank-state-title' },
          h('h2', { id: 'bank-state-title', text: 'Bank state' }), this.stateEl,
          h('h3', { text: 'Presets' }), this.presetsEl,
          h('h3', { text: 'Pads' }), this.padsEl)));
    this.reset();
  }

  reset() {
    this.message.textContent = '';
    this.renderLoading(undefined);
    this.renderState(null);
  }

  // A bar that fills when the size is known (and runs otherwise), and the
  // cancel button, only while something loads.
  renderLoading(loading) {
    this.loadingEl.hidden = !loading;
    if (!loading) return;
    // The processor's staging cannot be stopped; only a download can.
    this.cancel.hidden = loading.phase === 'stage';
    const done = isNumber(loading.bytesDone) ? loading.bytesDone : 0;
    const total = isNumber(loading.bytesTotal) ? loading.bytesTotal : 0;
    if (total > 0 && loading.phase !== 'unpack') this.progress.value = Math.min(1, done / total);
    else this.progress.removeAttribute('value');
  }

  say(text, isError = true) {
    this.message.textContent = text;
    this.message.classList.toggle('error', isError);
  }

  loadHosted() {
    const url = this.url.value.trim();
    const sha256 = this.sha.value.trim();
    const problem = checkHosted(url, sha256);
    if (problem) {
      this.say(problem);
      return;
    }
    this.say('Starting the download\u2026', false);
    send({ type: MSG.loadBank, source: 'hosted', url, sha256 });
  }

  loadFolder() {
    const bankPath = this.folder.value.trim();
    if (!bankPath) {
      this.say('Name a bank folder first, or choose one');
      return;
    }
    this.say('Loading\u2026', false);
    send({ type: MSG.loadBank, source: 'user-folder', bankPath });
  }

  pick() {
    send({ type: MSG.pickFolder });
  }

  folderPicked(m) {
    need(typeof m.ok === 'boolean', 'folderPicked');
    if (m.ok) {
      need(typeof m.path === 'string', 'folderPicked');
      this.folder.value = m.path;
      this.say(`Chose ${m.path}`, false);
    } else if (m.cancelled === true) this.say('No folder chosen', false);
    else this.say(`No folder picker: ${str(m.error, 'the plug-in could not open one')}`);
  }

  bankState(m) {
    need(typeof m.reason === 'string' && isObject(m.presets), 'bankState');
    need(m.pads === undefined || isObject(m.pads), 'bankState');
    need(m.runtime === undefined || isObject(m.runtime), 'bankState');
    need(m.error === undefined || isObject(m.error), 'bankState');
    need(m.loading === undefined || isObject(m.loading), 'bankState');
    this.renderState(m);
    this.renderLoading(m.loading);
    if (m.error) this.say(refusalText(str(m.error.code, 'unknown'), str(m.error.requestedId)));
    else if (m.loading) this.say(loadingText(m.loading), false);
    else if (m.reason === 'cancelBankLoad') this.say('Download cancelled', false);
    else if (m.reason === 'loadBank') this.say(m.runtime ? 'Bank loaded' : 'Done', false);
  }

  renderState(m) {
    const rows = [];
    if (!m) rows.push(fact('State', 'not reported yet'));
    else {
      rows.push(fact('Reason', `${m.reason} (${REASON_WORDS[m.reason] || 'from the plug-in'})`));
      const rt = m.runtime;
      if (rt) {
        rows.push(fact('Source', str(rt.source)), fact('From', str(rt.locator)));
        if (isObject(rt.instrument)) rows.push(fact('Instrument', `${str(rt.instrument.name)} (${str(rt.instrument.id)}, ${str(rt.instrument.list)})`));
        if (Array.isArray(rt.positionings) && rt.positionings.length) {
          rows.push(fact('Positionings', rt.positionings.map((p) => str(p && p.name) || str(p && p.id)).join(', ')));
        }
      } else rows.push(fact('Bank', 'none loaded'));
      if (isObject(m.loading)) rows.push(fact('Loading', str(m.loading.locator)));
      if (m.error) rows.push(fact('Refused', refusalText(str(m.error.code, 'unknown'), str(m.error.requestedId))));
    }
    clear(this.stateEl, ...rows);
    this.renderPresets(m && m.presets);
    this.renderPads(m && m.pads);
  }

  renderPresets(presets) {
    const items = presets && presets.bankScoped === true && Array.isArray(presets.items) ? presets.items : [];
    clear(this.presetsEl);
    if (!items.length) {
      this.presetsEl.append(h('p', { class: 'hint', text: 'The bank offers no presets.' }));
      return;
    }
    for (const item of items) {
      const id = str(item && item.id);
      if (!id) continue;
      this.presetsEl.append(h('button', {
        type: 'button', class: 'chip', text: str(item.name) || id,
        onclick: () => send({ type: MSG.loadBankPreset, id }),
      }));
    }
  }

  renderPads(pads) {
    clear(this.padsEl);
    const entries = pads ? Object.entries(pads).filter(([, v]) => isObject(v)) : [];
    if (!entries.length) {
      this.padsEl.append(h('p', { class: 'hint', text: 'No pad overrides.' }));
      return;
    }
    for (const [id, fields] of entries) {
      const text = Object.entries(fields).filter(([, v]) => isNumber(v)).map(([k, v]) => `${k} ${v}`).join(', ');
      this.padsEl.append(h('div', { class: 'pad' }, h('strong', { text: id }), h('span', { text: text || 'no settings' })));
    }
  }
}
