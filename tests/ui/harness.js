// Test harness for the editor page: Debian's chromium through playwright-core
// (never a downloaded browser), and the plug-in's controller behind the page.
//
// The controller is the real one from the built bundle, driven by
// `tonara-host bridge` (one message per line in and out); the page's files
// come from the bundle's Resources/ui through a small static server with the
// web view's Content-Security-Policy, and the page gets window.veltoHost
// exactly as the web view's bridge script defines it.

import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// CTest names the build's outputs; run by hand, the ci preset's are used.
const BUILD = path.resolve(fileURLToPath(new URL('../../build/ci', import.meta.url)));
export const BUNDLE = process.env.VELTO_TEST_BUNDLE || path.join(BUILD, 'Tonara.vst3');
export const HOST = process.env.VELTO_TONARA_HOST || path.join(BUILD, 'host/tonara-host');
export const UI_DIR = process.env.VELTO_UI_DIR || path.join(BUNDLE, 'Contents/Resources/ui');
export const SCREENSHOTS = process.env.VELTO_SCREENSHOT_DIR || path.join(BUILD, 'tests/ui/screenshots');

// The policy the web view serves the page with (editor/page_rules.cpp).
export const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "font-src 'self'; media-src 'self'; frame-src 'none'; child-src 'none'; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'; connect-src 'none'";

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.svg': 'image/svg+xml', '.png': 'image/png',
};

export async function serveUi(root = UI_DIR) {
  const server = createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The web view's bridge script, in the page's world before any page script.
// Every message the page posts and every one it is handed is also kept in
// window.__sent and window.__received for the tests.
const BRIDGE = `(() => {
  const handlers = [];
  window.__sent = [];
  window.__received = [];
  window.veltoHost = {
    postMessage(message) {
      const text = JSON.stringify(message);
      window.__sent.push(JSON.parse(text));
      window.__veltoPost(text);
    },
    onMessage(handler) { handlers.push(handler); },
    _deliver(message) {
      window.__received.push(message);
      for (const handler of handlers) {
        try { handler(message); } catch (error) { console.error(error); }
      }
    },
  };
})();`;

export async function launchBrowser() {
  const args = [];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

// One plug-in instance with its controller talking to one page.
export class Session {
  static async open(browser, { width = 640, height = 420, sampleRate = 48000, cacheDir } = {}) {
    const s = new Session();
    s.server = await serveUi();
    const env = { ...process.env };
    if (cacheDir) env.XDG_DATA_HOME = cacheDir; // hosted banks are cached under it
    s.bridge = spawn(HOST, ['bridge', BUNDLE, '--sample-rate', String(sampleRate)], { stdio: ['pipe', 'pipe', 'pipe'], env });
    s.stderr = '';
    s.bridge.stderr.on('data', (d) => { s.stderr += d; });
    s.page = await browser.newPage({ viewport: { width, height } });
    s.errors = [];
    s.page.on('pageerror', (e) => s.errors.push(String(e)));
    s.page.on('console', (m) => { if (m.type() === 'error') s.errors.push(m.text()); });
    await s.page.exposeFunction('__veltoPost', (text) => { s.bridge.stdin.write(`${text}\n`); });
    await s.page.addInitScript(BRIDGE);
    createInterface({ input: s.bridge.stdout }).on('line', (line) => s.deliverRaw(line));
    await s.page.goto(s.server.url);
    await s.page.waitForSelector('#knob-1');
    return s;
  }

  // Hands the page one text exactly as the web view does: as the argument of
  // _deliver, unquoted.
  deliverRaw(text) {
    return this.page.evaluate(`window.veltoHost._deliver(${text})`).catch(() => {});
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

  async getState() {
    return (await this.ask({ type: 'velto.getState' }, 'velto.state')).state;
  }

  async close() {
    await this.page.close().catch(() => {});
    this.bridge.stdin.end();
    await new Promise((resolve) => {
      if (this.bridge.exitCode !== null) resolve();
      else this.bridge.on('exit', resolve);
    });
    await this.server.close();
  }
}
