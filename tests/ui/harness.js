// Test harness for the editor page: Debian's chromium through playwright-core
// (never a downloaded browser), against the live plug-in served by
// `velto-host preview`: the built bundle's page, with the bridge and the
// preview's shim injected, its controller and processor running as in a DAW.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// CTest names the build's outputs; run by hand, the ci preset's are used.
const BUILD = path.resolve(fileURLToPath(new URL('../../build/ci', import.meta.url)));
export const BUNDLE = process.env.VELTO_TEST_BUNDLE || path.join(BUILD, 'Tonara.vst3');
// The same code built with sample playback on, for the Banks panel.
export const SAMPLER_BUNDLE = process.env.VELTO_TEST_SAMPLER_BUNDLE || path.join(BUILD, 'tests/sampler-bundle/Tonara.vst3');
// A product's bundle, for its own page tests (tests/products/<name>/*.test.js):
// CTest gives every product's as VELTO_TEST_PRODUCT_BUNDLE_<NAME> (the name
// upper-cased, anything but letters, digits and '_' made '_'); run by hand,
// the ci preset's <bundleName>.vst3.
export function productBundle(name, bundleName) {
  const variable = `VELTO_TEST_PRODUCT_BUNDLE_${name.replace(/[^A-Za-z0-9_]/g, '_').toUpperCase()}`;
  return process.env[variable] || path.join(BUILD, `${bundleName}.vst3`);
}
export const HOST = process.env.VELTO_TONARA_HOST || path.join(BUILD, 'host/velto-host');
export const SCREENSHOTS = process.env.VELTO_SCREENSHOT_DIR || path.join(BUILD, 'tests/ui/screenshots');

// Runs before any script of the page: keeps every message the page posts
// and every one it is handed in window.__sent and window.__received. The
// bridge script assigns window.veltoHost once; the setter wraps it.
const RECORDER = `(() => {
  window.__sent = [];
  window.__received = [];
  let host;
  Object.defineProperty(window, 'veltoHost', {
    configurable: true,
    get() { return host; },
    set(value) {
      const post = value.postMessage;
      const deliver = value._deliver;
      value.postMessage = function (message) {
        window.__sent.push(JSON.parse(JSON.stringify(message)));
        return post.call(this, message);
      };
      value._deliver = function (message) {
        window.__received.push(message);
        return deliver.call(this, message);
      };
      host = value;
    },
  });
})();`;

export async function launchBrowser() {
  const args = [];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

export function firstLine(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolve(line.trim()));
    child.once('exit', (code) => reject(new Error(`velto-host preview ended (${code}) before it printed an address`)));
  });
}

// One plug-in instance and one page on it.
export class Session {
  static async open(browser, { width = 640, height = 420, cacheDir, colorScheme = 'dark', bundle = BUNDLE } = {}) {
    const s = new Session();
    const env = { ...process.env };
    if (cacheDir) env.XDG_DATA_HOME = cacheDir; // hosted banks are cached under it
    s.stderr = '';
    s.preview = spawn(HOST, ['preview', bundle, '--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'], env });
    s.preview.stderr.on('data', (d) => { s.stderr += d; });
    s.exited = new Promise((resolve) => s.preview.once('exit', resolve));
    try {
      s.url = await firstLine(s.preview);
    } catch (error) {
      throw new Error(`${error.message}: ${s.stderr}`);
    }
    s.page = await browser.newPage({ viewport: { width, height }, colorScheme });
    s.errors = [];
    s.foreign = []; // requests that leave the page's own address
    s.page.on('pageerror', (e) => s.errors.push(String(e)));
    s.page.on('console', (m) => { if (m.type() === 'error') s.errors.push(m.text()); });
    s.page.on('request', (r) => {
      if (!r.url().startsWith(s.url) && !r.url().startsWith('data:')) s.foreign.push(r.url());
    });
    await s.page.addInitScript(RECORDER);
    await s.page.goto(s.url);
    await s.page.waitForSelector('#knob-1');
    return s;
  }

  // Hands the page one text as the web view does.
  deliverRaw(text) {
    return this.page.evaluate(`window.veltoHost._deliver(JSON.parse(${JSON.stringify(text)}))`);
  }

  sent() {
    return this.page.evaluate(() => window.__sent.slice());
  }

  received() {
    return this.page.evaluate(() => window.__received.slice());
  }

  // Posts one message as the page would and waits for the controller's
  // answer of the given type.
  async ask(message, type) {
    const from = (await this.received()).length;
    await this.page.evaluate((m) => window.veltoHost.postMessage(m), message);
    return this.waitForMessage(type, from);
  }

  async waitForMessage(type, from = 0) {
    const handle = await this.page.waitForFunction(([t, i]) => window.__received.slice(i).find((m) => m && m.type === t),
      [type, from], { timeout: 15000 });
    return handle.jsonValue();
  }

  // The host's side: a DAW's automation, project save and reopen, state.
  async host(command) {
    const answer = await fetch(`${this.url}.velto/host`, { method: 'POST', body: JSON.stringify(command) });
    const body = await answer.json();
    if (!answer.ok) throw new Error(`host ${command.op}: ${JSON.stringify(body)}`);
    return body;
  }

  // The controller's state document, asked for through the page's own
  // channel, so it comes after everything the page sent before.
  async getState() {
    return (await this.ask({ type: 'velto.getState' }, 'velto.state')).state;
  }

  async close() {
    await this.page.close().catch(() => {});
    this.preview.kill('SIGTERM');
    const code = await this.exited;
    if (code !== 0) throw new Error(`velto-host preview ended with ${code}: ${this.stderr}`);
  }
}

// Opens a session, runs `body` and checks that the page logged no errors and
// stayed on its own address.
export async function withSession(browser, options, body) {
  const s = await Session.open(browser, options);
  try {
    await body(s);
    if (s.errors.length) throw new Error(`the page logged errors: ${s.errors.join('; ')}`);
    if (s.foreign.length) throw new Error(`the page reached beyond its own address: ${s.foreign.join(', ')}`);
  } finally {
    await s.close();
  }
}
