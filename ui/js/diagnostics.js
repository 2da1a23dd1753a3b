// The Diagnostics panel: the processor's runtime health, the lifecycle log
// (a live feed while the panel is open), the host facts with the transport and
// the plug-in's identity. The lifecycle and transport feeds are asked for only
// while someone looks at them.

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

export class DiagnosticsPanel {
  constructor(root) {
    this.root = root;
    this.open = false;
    this.events = [];
    this.host = null;
    this.healthEl = h('div', { id: 'diag-health' });
    this.logEl = h('ol', { class: 'log', id: 'diag-log', 'aria-label': 'Lifecycle events' });
    this.droppedEl = h('p', { class: 'hint', id: 'diag-dropped' });
    this.hostEl = h('dl', { class: 'facts', id: 'diag-host' });
    this.identityEl = h('dl', { class: 'facts', id: 'diag-identity' });
    this.transportEl = h('p', { class: 'hint', id: 'diag-transport' });
    const card = (id, title, ...body) => h('section', { class: 'card', 'aria-labelledby': id }, h('h2', { id, text: title }), ...body);
    const log = card('diag-log-title', 'Lifecycle',
      h('div', { class: 'log-wrap', tabindex: '0', role: 'region', 'aria-labelledby': 'diag-log-title' }, this.logEl), this.droppedEl);
    log.classList.add('grow');
    clear(root, h('div', { class: 'diag-grid' },
      h('div', { class: 'diag-col' },
        card('diag-health-title', 'Runtime health', this.healthEl),
        card('diag-host-title', 'Host', this.hostEl, this.transportEl)),
      h('div', { class: 'diag-col' }, log, card('diag-identity-title', 'Identity', this.identityEl))));
    this.reset({});
  }

  // From a hello: everything starts again from what it carries.
  reset(hello) {
    this.events = [];
    this.droppedEl.textContent = '';
    this.transportEl.textContent = '';
    this.host = isObject(hello.host) ? { ...hello.host } : null;
    let ok = true;
    try {
      this.health(hello.runtimeHealth);
    } catch (error) {
      if (!(error instanceof BadMessage)) throw error;
      clear(this.healthEl, h('p', { class: 'hint', text: 'The plug-in\u2019s runtime report could not be read.' }));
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
    send({ type: MSG.diagSubscribe, feeds: ['lifecycle', 'transport'], hz: 10 });
  }

  health(report) {
    if (report === undefined) {
      clear(this.healthEl, h('p', { class: 'hint', text: 'No report from the processor: nothing has gone wrong so far.' }));
      return;
    }
    need(isObject(report) && typeof report.status === 'string', 'runtime report');
    const list = Array.isArray(report.diagnostics) ? report.diagnostics.filter(isObject) : [];
    const counters = isObject(report.counters) ? report.counters : {};
    const dropped = counters['diagnostics.dropped'];
    const shown = list.slice(-3);
    clear(this.healthEl,
      h('p', { class: `health ${report.status}`, id: 'diag-status' },
        h('span', { class: 'dot', 'aria-hidden': 'true' }), report.status,
        h('span', { class: 'hint', text: `lifecycle ${str(report.lifecycle, '?')} \u00b7 ${list.length} diagnostic${list.length === 1 ? '' : 's'}${isNumber(dropped) && dropped > 0 ? `, ${dropped} dropped` : ''}` })),
      shown.length ? h('ul', { class: 'diag-list' }, ...shown.map((d) => {
        const detail = isObject(d.context) ? str(d.context.detail) : '';
        const line = `${str(d.severity)} \u00b7 ${str(d.code)} \u00b7 ${str(d.phase)}: ${str(d.message)}`;
        return h('li', { class: `sev-${str(d.severity)}`, title: detail ? `${line} (${detail})` : line, text: line });
      })) : null,
      list.length > shown.length ? h('p', { class: 'hint', text: `and ${list.length - shown.length} earlier` }) : null);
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
      this.transportEl.textContent = `Last change: ${m.event.kind}`;
    }
  }

  // "frame" holds the transport's "state" (flags, tempo, metre, positions)
  // and the "capabilities" saying which of them the host supplies.
  transport(m) {
    need(isObject(m.frame) && isObject(m.frame.state), 'transport');
    const s = m.frame.state;
    const can = isObject(m.frame.capabilities) ? m.frame.capabilities : {};
    const words = [s.playing === true ? 'playing' : 'stopped'];
    if (s.recording === true) words.push('recording');
    if (s.looping === true) words.push('looping');
    const parts = [words.join(' ')];
    if (can.tempo !== false) parts.push(`${numberOr(s.tempo)} BPM`);
    if (can.timeSignature !== false && isObject(s.timeSignature)) {
      parts.push(`${numberOr(s.timeSignature.numerator)}/${numberOr(s.timeSignature.denominator)}`);
    }
    if (can.position === true && isNumber(s.ppqPosition)) parts.push(`beat ${s.ppqPosition}`);
    this.transportEl.textContent = `Transport: ${parts.join(', ')}`;
  }

  renderHost() {
    const host = this.host;
    if (!host) {
      clear(this.hostEl, ...fact('Host', 'not set up yet: the host has not prepared processing'));
      return;
    }
    const tail = host.tailSamples;
    const buses = Array.isArray(host.buses) ? host.buses : [];
    clear(this.hostEl,
      ...fact('Host', str(host.hostName, 'unnamed') + (host.validatorHost ? ` (${str(host.validatorHost)})` : '')),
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
