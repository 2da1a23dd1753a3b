// The types of the messages the page and the plug-in exchange, in one place:
// every other module names a message through MSG. The plug-in's list is
// product/bridge_message_ids.h (kSetParam there is setParam here), and a test
// keeps the two equal.

export const MSG = Object.freeze({
  // page to plug-in
  ready: 'velto.ready',
  setParam: 'velto.setParam',
  beginEdit: 'velto.beginEdit',
  endEdit: 'velto.endEdit',
  getState: 'velto.getState',
  setState: 'velto.setState',
  setCcMap: 'velto.setCcMap',
  noteOn: 'velto.noteOn',
  noteOff: 'velto.noteOff',
  loadFactoryPreset: 'velto.loadFactoryPreset',
  loadBank: 'velto.loadBank',
  loadBankPreset: 'velto.loadBankPreset',
  getBankState: 'velto.getBankState',
  pickFolder: 'velto.pickFolder',
  setPadOverrides: 'velto.setPadOverrides',
  cancelBankLoad: 'velto.cancelBankLoad',
  diagSubscribe: 'velto.diag.subscribe',
  diagUnsubscribe: 'velto.diag.unsubscribe',
  diagStimulus: 'velto.diag.stimulus',
  // plug-in to page
  hello: 'velto.hello',
  paramChanged: 'velto.paramChanged',
  state: 'velto.state',
  ccMapChanged: 'velto.ccMapChanged',
  runtimeDiagnostics: 'velto.runtimeDiagnostics',
  lifecycle: 'velto.lifecycle',
  transport: 'velto.transport',
  hostChanged: 'velto.hostChanged',
  bankState: 'velto.bankState',
  folderPicked: 'velto.folderPicked',
  midiCc: 'velto.midiCc',
  counters: 'velto.counters',
  // the editor helper to the page
  error: 'velto.error',
});
