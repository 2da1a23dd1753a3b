// The page's only way to the plug-in: window.veltoHost, which the web view
// injects before any page script runs. Incoming messages are routed by their
// "type"; a handler that finds a message it cannot use throws, and the
// message is then dropped with a small notice while the page goes on.

import { showNotice } from './notice.js';
import { MSG } from './messages.js';

export class BadMessage extends Error {}

// Shape checks for handlers: each returns the value or throws BadMessage.
export function need(ok, what) {
  if (!ok) throw new BadMessage(what);
}
export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
export const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
export function str(v, fallback = '') {
  return typeof v === 'string' ? v : fallback;
}

const handlers = new Map();

export function on(type, handler) {
  handlers.set(type, handler);
}

export function send(message) {
  const host = window.veltoHost;
  if (!host || typeof host.postMessage !== 'function') return false;
  try {
    host.postMessage(message);
    return true;
  } catch (error) {
    showNotice('Could not reach the plug-in');
    console.error(error);
    return false;
  }
}

function dispatch(message) {
  if (!isObject(message) || typeof message.type !== 'string') {
    showNotice('Ignored a message the page does not understand');
    return;
  }
  const handler = handlers.get(message.type);
  if (!handler) return; // a type of a newer or older plug-in: not ours to judge
  try {
    handler(message);
  } catch (error) {
    showNotice(`Ignored a malformed ${message.type.replace(/^velto\./, '')} message`);
    if (!(error instanceof BadMessage)) console.error(error);
  }
}

// Registers the router and announces the page. Returns false when the page
// runs outside the plug-in (no bridge).
export function connect() {
  const host = window.veltoHost;
  if (!host || typeof host.onMessage !== 'function') return false;
  host.onMessage(dispatch);
  return send({ type: MSG.ready });
}
