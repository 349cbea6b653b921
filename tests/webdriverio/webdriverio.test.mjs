// WebdriverIO (npm, pinned in package.json) against corvane-server's WebDriver endpoint and the
// Swing test application: node's own test runner, started by ctest (webdriverio_test) with
// CORVANE_SERVER, CORVANE_APP_JAR and CORVANE_AGENT_JAR, from a copy beside the installed packages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { remote } from 'webdriverio';

const MAIN_TITLE = 'Corvane Swing Test';
const PRESS = "push_button[name='Press Me']";

function lines(child) {
  const seen = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    seen.push(line);
    for (const waiter of [...waiters]) {
      if (waiter.match(line)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve(line);
      }
    }
  });
  return (match, timeoutMs = 90000) => new Promise((resolve, reject) => {
    const found = seen.find(match);
    if (found) return resolve(found);
    const timer = setTimeout(() => reject(new Error('timed out waiting for a line')), timeoutMs);
    waiters.push({ match, resolve: (line) => { clearTimeout(timer); resolve(line); } });
  });
}

let app, appLine, server, browser, xvfb, env;
// A display and a bridge directory of its own: other tests run the same application, with the same
// title, at the same time (a server sees only the JVMs of its directory), and the windows opened
// here must not take the keyboard focus from theirs.
const runtime = mkdtempSync(join(tmpdir(), 'corvane-wdio-'));

before(async () => {
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
               { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve) => createInterface({ input: xvfb.stdio[3] }).once('line', resolve));
  env = { ...process.env, XDG_RUNTIME_DIR: runtime, DISPLAY: `:${display.trim()}` };
  app = spawn('java', ['-jar', process.env.CORVANE_APP_JAR], {
    env: { ...env, JAVA_TOOL_OPTIONS: `-javaagent:${process.env.CORVANE_AGENT_JAR}` },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  appLine = lines(app);
  await appLine((line) => line === 'ready');
  server = spawn(process.env.CORVANE_SERVER, ['--webdriver', '0', '127.0.0.1', '0'],
                 { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const listening = await lines(server)((line) => line.startsWith('WebDriver endpoint listening on '), 60000);
  const port = Number(listening.slice(listening.lastIndexOf(':') + 1));
  browser = await remote({
    hostname: '127.0.0.1', port, path: '/', logLevel: 'silent',
    capabilities: { platformName: 'linux', 'corvane:options': { title: MAIN_TITLE } },
  });
});

after(async () => {
  if (browser) await browser.deleteSession();
  if (server) server.kill('SIGTERM');
  if (app) {
    const ended = new Promise((resolve) => app.once('exit', resolve));
    app.stdin.end('quit\n');
    await ended;
  }
  if (xvfb) xvfb.kill('SIGTERM');
  rmSync(runtime, { recursive: true, force: true });
});

test('finds by css, clicks and reads the change', async () => {
  assert.equal(await browser.getTitle(), MAIN_TITLE);
  const button = await browser.$(PRESS);
  assert.equal(await button.getTagName(), 'push_button');
  assert.equal(await button.getAttribute('name'), 'Press Me');
  await button.click();
  const pressed = await appLine((line) => /^pressed \d+$/.test(line));
  const count = Number(pressed.split(' ')[1]);
  await browser.waitUntil(async () => (await browser.$("label[name^='Pressed ']").getText()) === `Pressed ${count} times`,
                          { timeout: 30000, interval: 100 });
});

test('types into a text field', async () => {
  const field = await browser.$("text[text='Field text']");
  await field.clearValue();
  await field.addValue('typed by wdio');
  await browser.waitUntil(async () => (await field.getProperty('text')) === 'typed by wdio', { timeout: 30000, interval: 100 });
  app.stdin.write('settext field Field text\n');
  await appLine((line) => line === 'done settext');
});

test('reads a table, a screenshot and the page source', async () => {
  const table = await browser.$("table[name='Data Table']");
  const cells = await table.$$('*');
  const names = [];
  for (const cell of cells) names.push(await cell.getAttribute('name'));
  assert.ok(names.includes('r3c2'));
  const png = Buffer.from(await browser.takeScreenshot(), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  const source = await browser.getPageSource();
  assert.match(source, /<push_button name="Press Me"/);
});

test('errors come as the protocol names them', async () => {
  await assert.rejects(browser.findElement('css selector', 'push_button[name='), /invalid selector/);
  await assert.rejects(browser.findElement('xpath', '//button'), /invalid argument/);
  const missing = await browser.findElement('css selector', "push_button[name='Nobody']").catch((error) => error);
  assert.match(String(missing?.error ?? missing?.name ?? missing), /no such element/);
});
