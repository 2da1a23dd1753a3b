// The editor page: tabs, the hello that (re)builds every panel, and the
// routing of the controller's messages to the panels.

import { h, clear } from './dom.js';
import { connect, need, isObject, isNumber, on, send, str } from './bridge.js';
import { paramByPath, readParamDescriptors } from './params.js';
// The product's own panel (its page folder's js/play.js): the controls it
// plays, and the parameter a new CC binding starts on.
import { PlayPanel, NEW_BINDING_PATH } from './play.js';
import { CcPanel } from './ccmap.js';
import { BanksPanel } from './banks.js';
import { DiagnosticsPanel } from './diagnostics.js';
import { readCapabilities, tabsFor } from './capabilities.js';
import { showNotice } from './notice.js';
import { MSG } from './messages.js';

const TABS = ['play', 'cc', 'banks', 'diagnostics'];
let active = 'play';
let panels = null;
let params = null; // the descriptors of the hello the panels were built from
let shown = TABS; // the tabs the product's capabilities leave

function panelRoot(name) {
  return document.getElementById(`panel-${name}`);
}

// Builds every panel into fresh containers, so a hello that turns out to be
// unusable halfway leaves the old view standing.
function buildPanels(hello, described) {
  const roots = Object.fromEntries(TABS.map((t) => [t, h('div', { class: 'panel-body' })]));
  const next = {
    play: new PlayPanel(roots.play, described),
    cc: new CcPanel(roots.cc, described, { newBindingPath: NEW_BINDING_PATH }),
    banks: new BanksPanel(roots.banks),
    diagnostics: new DiagnosticsPanel(roots.diagnostics),
  };
  for (const p of hello.params) next.play.setParam(p.path, p.normalized);
  // The optional blocks spoil only their own panel.
  const unreadable = [];
  if (!next.cc.reset(hello.ccMap)) unreadable.push('CC map');
  if (!next.diagnostics.reset(hello)) unreadable.push('runtime report');
  if (unreadable.length) showNotice(`The plug-in\u2019s ${unreadable.join(' and ')} could not be read`);
  return { next, roots };
}

function hello(m) {
  need(Array.isArray(m.params) && m.params.every((p) => isObject(p) && typeof p.path === 'string' && isNumber(p.normalized)), 'hello params');
  // The plug-in's parameter table. A hello without one keeps the table the
  // page already has; the first hello must bring it.
  const described = m.paramDescriptors === undefined ? params : readParamDescriptors(m.paramDescriptors);
  need(described !== null, 'hello paramDescriptors');
  const { next, roots } = buildPanels(m, described);
  if (panels) panels.diagnostics.hide();
  panels = next;
  params = described;
  for (const t of TABS) clear(panelRoot(t), roots[t]);
  const plugin = isObject(m.plugin) ? m.plugin : {};
  document.getElementById('product-name').textContent = str(plugin.name, '');
  document.getElementById('product-meta').textContent = `${str(plugin.vendor, 'Velto Music')} \u00b7 ${str(plugin.version, '')}`;
  document.body.classList.add('connected');
  document.getElementById('connection').textContent = 'connected';
  const capabilities = readCapabilities(m);
  showTabs(tabsFor(TABS, capabilities));
  select(shown.includes(active) ? active : shown[0], false);
  // A product that plays no samples has no bank state to ask for.
  if (capabilities.playsSamples) send({ type: MSG.getBankState });
}

// Hides the tabs (and their panels) of what the product does not support.
function showTabs(tabs) {
  shown = tabs;
  for (const t of TABS) document.getElementById(`tab-${t}`).hidden = !shown.includes(t);
}

function whenReady(fn) {
  return (m) => {
    if (panels) fn(m);
  };
}

function routes() {
  on(MSG.hello, hello);
  on(MSG.paramChanged, whenReady((m) => {
    need(typeof m.path === 'string' && isNumber(m.normalized), 'paramChanged');
    if (!paramByPath(params, m.path)) return;
    panels.play.setParam(m.path, m.normalized);
  }));
  on(MSG.ccMapChanged, whenReady((m) => panels.cc.adopted(m.map)));
  on(MSG.midiCc, whenReady((m) => {
    panels.cc.midiCc(m);
    panels.diagnostics.midiCc(m);
  }));
  on(MSG.bankState, whenReady((m) => panels.banks.bankState(m)));
  on(MSG.folderPicked, whenReady((m) => panels.banks.folderPicked(m)));
  on(MSG.runtimeDiagnostics, whenReady((m) => panels.diagnostics.health(m.report)));
  on(MSG.lifecycle, whenReady((m) => panels.diagnostics.lifecycle(m)));
  on(MSG.hostChanged, whenReady((m) => panels.diagnostics.hostChanged(m)));
  on(MSG.transport, whenReady((m) => panels.diagnostics.transport(m)));
  on(MSG.counters, whenReady((m) => panels.diagnostics.counters(m)));
  on(MSG.state, (m) => need(isObject(m.state), 'state'));
}

function select(name, focus) {
  active = name;
  for (const t of TABS) {
    const tab = document.getElementById(`tab-${t}`);
    const selected = t === name;
    tab.setAttribute('aria-selected', selected ? 'true' : 'false');
    tab.tabIndex = selected ? 0 : -1;
    panelRoot(t).hidden = !selected || !shown.includes(t);
    if (selected && focus) tab.focus();
  }
  if (!panels) return;
  if (name === 'diagnostics') panels.diagnostics.show();
  else panels.diagnostics.hide();
}

function wireTabs() {
  TABS.forEach((t) => {
    const tab = document.getElementById(`tab-${t}`);
    tab.addEventListener('click', () => select(t, false));
    tab.addEventListener('keydown', (e) => {
      // Among the tabs shown: a hidden one is skipped.
      const i = shown.indexOf(t);
      const moves = { ArrowRight: 1, ArrowLeft: -1, Home: -i, End: shown.length - 1 - i };
      if (i < 0 || !(e.key in moves)) return;
      e.preventDefault();
      select(shown[(i + moves[e.key] + shown.length) % shown.length], true);
    });
  });
}

function start() {
  wireTabs();
  select(active, false);
  routes();
  if (!connect()) {
    document.getElementById('connection').textContent = 'no plug-in';
    showNotice('This page runs inside the plug-in\u2019s editor; no plug-in is connected.', 60000);
  }
}

start();
