// `velto-host preview` on a page folder of the author's own, in headless
// chromium: what the terminal says when the page is broken.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, firstLine, BUNDLE, HOST } from './harness.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Resolves once `pattern` shows on the preview's standard error.
function waitForStderr(preview, pattern, timeout = 15000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${pattern} on stderr: ${preview.stderr}`)), timeout);
    const look = () => {
      if (!pattern.test(preview.stderr)) return;
      clearTimeout(timer);
      preview.child.stderr.off('data', look);
      resolve(preview.stderr);
    };
    preview.child.stderr.on('data', look);
    look();
  });
}

test('a page\'s syntax error, uncaught error and unhandled rejection are told in the terminal', async () => {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tonara-preview-page-'));
  await writeFile(path.join(dir, 'index.html'),
    '<!doctype html><html><head><script src="broken.js"></script><script src="later.js"></script>' +
    '</head><body><p id="status">Waiting for the plug-in\u2026</p></body></html>');
  await writeFile(path.join(dir, 'broken.js'), '// one good line\nvar x = ;\n');
  await writeFile(path.join(dir, 'later.js'),
    'setTimeout(function () { throw new Error("thrown later"); }, 0);\n' +
    'Promise.reject(new Error("refused"));\n');
  const child = spawn(HOST, ['preview', BUNDLE, '--ui', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  const preview = { child, stderr: '' };
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { preview.stderr += d; });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const page = await browser.newPage();
  try {
    const url = await firstLine(child);
    await page.goto(url);
    await waitForStderr(preview, /page error: broken\.js:2:\d+: Uncaught SyntaxError: Unexpected token/);
    await waitForStderr(preview, /page error: later\.js:1:\d+: Uncaught Error: thrown later/);
    const said = await waitForStderr(preview, /page error \(unhandled rejection\): Error: refused/);
    assert.ok(!said.includes(url), 'the session address (and its token) stays off the terminal');
  } finally {
    await page.close().catch(() => {});
    child.kill('SIGTERM');
    assert.equal(await exited, 0, preview.stderr);
    await rm(dir, { recursive: true, force: true });
  }
});
