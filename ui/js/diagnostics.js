// The Diagnostics panel. In front, for the musician: which host runs the
// plug-in, at what rate and block size, what its transport is doing (live
// while the panel is open) and whether the plug-in is well, in words. Behind
// "Developer details": diagnostic codes, the technical host facts, the
// lifecycle log and the plug-in's identity. The lifecycle and transport
// feeds are asked for only while someone looks at them.

import { h, clear, fact } from './dom.js';
import { BadMessage, need, isObject, isNumber, send, str } from './bridge.js';
import { MSG } from './messages.js';

const LOG_LIMIT = 256; // the controller's own log holds as many

// A long digest on one line: its head, the whole of it on hover and for
// screen readers.
function short(term, value) {
  const [dt, dd] = fact(term, value.length > 16 ? `${value.slice(0, 16)}\u2026` : value || '\u2014');
  dd.classList.add('mono');
  if (value) { dd.title = value; dd.setAttribute('aria-label', value); }
  return [dt, dd];
}

const numberOr = (v, fallback = '\u2014') => (isNumber(v) ? String(v) : fallback);

const STATUS_WORDS = {
  healthy: 'Working normally',
  degraded: 'Working, with warnings',
  failed: 'Something went wrong',
};

// 48000 -> "48 kHz", 44100 -> "44.1 kHz".
export function rateText(hz) {
  if (!isNumber(hz) || hz <= 0) return 'not set yet';
  return `${Number((hz / 1000).toFixed(2))} kHz`;
}

export function blockText(host) {
  const max = host.maxBlockFrames;
  if (!isNumber(max) || max <= 0) return 'not set yet';
  const ms = isNumber(host.sampleRate) && host.sampleRate > 0 ? ` (${Number((max * 1000 / host.sampleRate).toFixed(1))} ms)` : '';
  return `up to ${max} samples${ms}`;
}

// Where the transport stands, in bars and beats when the host gives the
// bar's start and the metre (as if it held from the start), else in
// quarter notes from the start.
function positionText(s) {
  const sig = isObject(s.timeSignature) ? s.timeSignature : {};
  const { numerator: n, denominator: d } = sig;
  if (isNumber(s.barPositionPpq) && isNumber(n) && isNumber(d) && n > 0 && d > 0) {
    const beatLength = 4 / d;
    const bar = Math.round(s.barPositionPpq / (n * beatLength)) + 1;
    const beat = Math.floor((s.ppqPosition - s.barPositionPpq) / beatLength + 1e-9) + 1;
    return `bar ${bar}, beat ${beat}`;
  }
  return `${Number(s.ppqPosition.toFixed(2))} beats in`;
}

// "frame" holds the transport's "state" (flags, tempo, metre, positions)
// and the "capabilities" saying which of them the host supplies.
export function transportText(frame) {
  const s = frame.state;
  const can = isObject(frame.capabilities) ? frame.capabilities : {};
  const words = [s.playing === true ? 'Playing' : 'Stopped'];
  if (s.recording === true) words.push('recording');
  if (s.looping === true) words.push('looping');
  const parts = [words.join(', ')];
  if (can.tempo !== false && isNumber(s.tempo)) parts.push(`${Number(s.tempo.toFixed(2))} BPM`);
  if (can.timeSignature !== false && isObject(s.timeSignature)) {
    parts.push(`${numberOr(s.timeSignature.numerator)}/${numberOr(s.timeSignature.denominator)}`);
  }
  if (can.position === true && isNumber(s.ppqPosition)) parts.push(positionText(can.timeSignature === false ? { ...s, timeSignature: null } : s));
  return parts.join(' \u00b7 ');
}

export class DiagnosticsPanel {
  constructor(root) {
    this.root = root;
    this.open = false;
    this.events = [];
    this.host = null;
    this.transportFrame = null;
    this.healthEl = h('div', { id: 'diag-health' });
    this.healthDevEl = h('div', { id: 'diag-health-dev' });
    this.logEl = h('ol', { class: 'log', id: 'diag-log', 'aria-label': 'Lifecycle events' });
    this.droppedEl = h('p', { class: 'hint', id: 'diag-dropped' });
    this.hostEl = h('dl', { class: 'facts', id: 'diag-host' });
    this.techEl = h('dl', { class: 'facts', id: 'diag-tech' });
    this.changeEl = h('p', { class: 'hint', id: 'diag-change' });
    this.identityEl = h('dl', { class: 'facts', id: 'diag-identity' });
    this.transportEl = h('dd', { id: 'diag-transport' });
    this.controllerEl = h('dd', { id: 'diag-controller', text: 'none seen yet' });
    this.notesEl = h('dd', { id: 'diag-notes', text: 'Shown while this panel is open' });
    const card = (id, title, ...body) => h('section', { class: 'card', 'aria-labelledby': id }, h('h2', { id, text: title }), ...body);
    const sub = (id, title, ...body) => h('section', { class: 'dev-part', 'aria-labelledby': id }, h('h3', { id, text: title }), ...body);
    this.devEl = h('details', { class: 'card dev', id: 'diag-dev' },
      h('summary', { text: 'Developer details' }),
      h('div', { class: 'dev-grid' },
        h('div', { class: 'diag-col' },
          sub('diag-health-dev-title', 'Runtime report', this.healthDevEl),
          sub('diag-tech-title', 'Processing', this.techEl, this.changeEl),
          sub('diag-identity-title', 'Identity', this.identityEl)),
        sub('diag-log-title', 'Lifecycle',
          h('div', { class: 'log-wrap', tabindex: '0', role: 'region', 'aria-labelledby': 'diag-log-title' }, this.logEl), this.droppedEl)));
    // Opened at the foot of a small view, the details would stay below it.
    this.devEl.addEventListener('toggle', () => {
      if (this.devEl.open) this.devEl.scrollIntoView({ block: 'start' });
    });
    clear(root, h('div', { class: 'diag-stack' },
      h('div', { class: 'diag-grid' },
        card('diag-host-title', 'Host', this.hostEl),
        card('diag-health-title', 'Plug-in health', this.healthEl)),
      this.devEl));
    this.reset({});
  }

  // From a hello: everything starts again from what it carries.
  reset(hello) {
    this.events = [];
    this.droppedEl.textContent = '';
    this.changeEl.textContent = '';
    this.transportFrame = null;
    this.host = isObject(hello.host) ? { ...hello.host } : null;
    let ok = true;
    try {
      this.health(hello.runtimeHealth);
    } catch (error) {
      if (!(error instanceof BadMessage)) throw error;
      clear(this.healthEl, h('p', { class: 'hint', text: 'The plug-in\u2019s runtime report could not be read.' }));
      clear(this.healthDevEl);
      ok = false;
    }
    this.renderLog();
    this.renderHost();
    this.renderIdentity(hello.identity, hello.plugin, hello.presetState);
    if (this.open) this.subscribe();
    return ok;
  }

  show() {
    if (this.open) return;
    this.open = true;
    this.subscribe();
  }

  hide() {
    if (!this.open) return;
    this.open = false;
    send({ type: MSG.diagUnsubscribe });
  }

  subscribe() {
    send({ type: MSG.diagSubscribe, feeds: ['lifecycle', 'transport', 'counters'], hz: 10 });
  }

  health(report) {
    if (report === undefined) {
      clear(this.healthEl, h('p', { class: 'health healthy', id: 'diag-status' },
        h('span', { class: 'dot', 'aria-hidden': 'true' }), 'Working normally'));
      clear(this.healthDevEl, h('p', { class: 'hint', text: 'No report from the processor yet.' }));
      return;
    }
    need(isObject(report) && typeof report.status === 'string', 'runtime report');
    const list = Array.isArray(report.diagnostics) ? report.diagnostics.filter(isObject) : [];
    const counters = isObject(report.counters) ? report.counters : {};
    const dropped = counters['diagnostics.dropped'];
    const shown = list.slice(-3);
    clear(this.healthEl,
      h('p', { class: `health ${report.status}`, id: 'diag-status' },
        h('span', { class: 'dot', 'aria-hidden': 'true' }), STATUS_WORDS[report.status] || report.status),
      shown.length ? h('ul', { class: 'diag-list' }, ...shown.map((d) => h('li', { class: `sev-${str(d.severity)}`, text: str(d.message) }))) : null,
      list.length > shown.length ? h('p', { class: 'hint', text: `and ${list.length - shown.length} earlier` }) : null);
    clear(this.healthDevEl,
      h('p', { class: 'hint', text: `status ${report.status} \u00b7 lifecycle ${str(report.lifecycle, '?')} \u00b7 ${list.length} diagnostic${list.length === 1 ? '' : 's'}${isNumber(dropped) && dropped > 0 ? `, ${dropped} dropped` : ''}` }),
      list.length ? h('ul', { class: 'diag-list mono' }, ...list.map((d) => {
        const detail = isObject(d.context) ? str(d.context.detail) : '';
        return h('li', { class: `sev-${str(d.severity)}`, text: `${str(d.severity)} \u00b7 ${str(d.code)} \u00b7 ${str(d.phase)}${detail ? ` \u00b7 ${detail}` : ''}` });
      })) : null);
  }

  lifecycle(m) {
    need(Array.isArray(m.events), 'lifecycle');
    const fresh = m.events.filter((e) => isObject(e) && isNumber(e.seq) && typeof e.kind === 'string');
    need(fresh.length === m.events.length, 'lifecycle');
    const known = new Set(this.events.map((e) => e.seq));
    for (const e of fresh) if (!known.has(e.seq)) this.events.push(e);
    this.events.sort((a, b) => a.seq - b.seq);
    if (this.events.length > LOG_LIMIT) this.events.splice(0, this.events.length - LOG_LIMIT);
    if (isNumber(m.dropped) && m.dropped > 0) this.droppedEl.textContent = `${m.dropped} earlier events were overwritten in the plug-in\u2019s log`;
    this.renderLog();
  }

  renderLog() {
    clear(this.logEl);
    if (!this.events.length) {
      this.logEl.append(h('li', { class: 'hint', text: this.open ? 'Waiting for events\u2026' : 'Shown while this panel is open.' }));
      return;
    }
    for (const e of this.events.slice().reverse()) {
      const detail = isObject(e.detail)
        ? Object.entries(e.detail).map(([k, v]) => `${k}=${typeof v === 'string' ? v : JSON.stringify(v)}`).join(' ')
        : '';
      const time = isNumber(e.timeMs) ? `${(e.timeMs / 1000).toFixed(3)} s` : '';
      this.logEl.append(h('li', { class: 'log-event' },
        h('span', { class: 'log-seq', text: `#${e.seq}` }),
        h('span', { class: 'log-kind', text: e.kind }),
        h('span', { class: 'log-time', text: time }),
        h('span', { class: 'log-detail', text: detail })));
    }
  }

  hostChanged(m) {
    need(isObject(m.host), 'hostChanged');
    this.host = { ...(this.host || {}), ...m.host };
    this.renderHost();
    if (isObject(m.event) && typeof m.event.kind === 'string') {
      this.changeEl.textContent = `Last change: ${m.event.kind}`;
    }
  }

  // The note events the plug-in read and passed on since it started
  // (MSG.counters); the controller sends them when they change.
  counters(m) {
    const count = (v) => Number.isInteger(v) && v >= 0;
    need(count(m.notesIn) && count(m.notesOut), 'counters');
    this.notesEl.textContent = `Notes in ${m.notesIn} \u00b7 out ${m.notesOut}`;
  }

  // The controllers reaching the plug-in (MSG.midiCc).
  midiCc(m) {
    need(isNumber(m.cc) && isNumber(m.value), 'midiCc');
    const channel = isNumber(m.channel) && m.channel > 0 ? `, channel ${m.channel}` : '';
    this.controllerEl.textContent = `CC ${m.cc}${channel}: ${m.value}`;
  }

  transport(m) {
    need(isObject(m.frame) && isObject(m.frame.state), 'transport');
    this.transportFrame = m.frame;
    this.transportEl.textContent = transportText(m.frame);
  }

  renderHost() {
    const host = this.host || {};
    // Until the first frame arrives, and for a host that hands the plug-in
    // no process context, the line stays at this.
    this.transportEl.textContent = this.transportFrame ? transportText(this.transportFrame) : 'not reported by the host';
    clear(this.hostEl,
      ...fact('Host', this.host ? str(host.hostName, 'unnamed') + (host.validatorHost ? ` (${str(host.validatorHost)})` : '') : 'not set up yet: the host has not started processing'),
      ...fact('Sample rate', rateText(host.sampleRate)),
      ...fact('Block size', blockText(host)),
      h('dt', { text: 'Transport' }), this.transportEl,
      h('dt', { text: 'Note activity' }), this.notesEl,
      h('dt', { text: 'MIDI controller' }), this.controllerEl);
    this.renderTech(host);
  }

  renderTech(host) {
    if (!this.host) {
      clear(this.techEl, ...fact('Facts', 'none yet'));
      return;
    }
    const tail = host.tailSamples;
    const buses = Array.isArray(host.buses) ? host.buses : [];
    clear(this.techEl,
      ...fact('Rate', `${isNumber(host.sampleRate) ? `${host.sampleRate} Hz` : 'unknown'}, ${numberOr(host.maxBlockFrames)} frames max${isNumber(host.lastBlockFrames) ? ` (last ${host.lastBlockFrames})` : ''}`),
      ...fact('Mode', `${str(host.processMode, '?')}, ${numberOr(host.sampleSize)}-bit`),
      ...fact('Latency', `${numberOr(host.latencySamples)} samples, tail ${typeof tail === 'string' ? tail : `${numberOr(tail)} samples`}`),
      ...fact('Buses', buses.length ? buses.map((b) => `${str(b && b.id)} ${numberOr(b && b.channels)} ch`).join(', ') : 'events only'),
      ...(typeof host.bypassed === 'boolean' ? fact('Bypassed', host.bypassed ? 'yes' : 'no') : []));
  }

  renderIdentity(identity, plugin, presetState) {
    const id = isObject(identity) ? identity : {};
    const p = isObject(plugin) ? plugin : {};
    const ui = isObject(id.ui) ? id.ui : {};
    const build = isObject(id.build) ? id.build : {};
    const rows = [
      fact('Plug-in', `${str(id.name, str(p.name, '?'))} ${str(id.version, str(p.version))} \u00b7 ${str(id.vendor, str(p.vendor, '?'))}`),
      fact('Module', `${str(id.moduleId, str(p.id, '?'))} (${str(id.target, '?')})`),
      fact('Build', `${str(build.mode, '?')} ${str(build.configuration)}, ${str(id.hostClass, '?')}`),
    ];
    if (ui.buildTime || ui.sourceRevision || ui.sha256) {
      rows.push(fact('Page', `built ${str(ui.buildTime, '\u2014')}`), short('Revision', str(ui.sourceRevision)), short('SHA-256', str(ui.sha256)));
    } else rows.push(fact('Page', 'no build facts (no manifest in the bundle)'));
    if (isObject(presetState) && isNumber(presetState.lastStateBytes)) {
      rows.push(fact('Last state', `${presetState.lastStateBytes} bytes`));
    }
    clear(this.identityEl, ...rows);
  }
}
