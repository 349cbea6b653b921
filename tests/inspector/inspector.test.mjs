// The inspector's page in Debian's Chromium (headless), driven by Playwright (npm playwright-core,
// pinned and locked), against the real corvane-server --inspector and the Swing test application:
// node's own test runner, started by ctest (inspector_browser_test) with CORVANE_SERVER,
// CORVANE_APP_JAR and CORVANE_AGENT_JAR, from a copy beside the installed packages.
// CORVANE_INSPECTOR_SHOT, when set, names a PNG file for a picture of the page (the README's).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const MAIN_TITLE = 'Corvane Swing Test';
const PRESS = "push_button[name='Press Me']";
const WAIT = { timeout: 60000 };

function lines(stream) {
  const seen = [];
  const waiters = [];
  createInterface({ input: stream }).on('line', (line) => {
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

let app, appLine, server, serverExit, xvfb, browser, page, url, base, token, env;
// A display and a bridge directory of its own, as the other end-to-end tests have.
const runtime = mkdtempSync(join(tmpdir(), 'corvane-inspector-'));

// One of the service's methods through the inspector, as the page calls it.
async function call(method, request = {}, headers = { 'X-Corvane-Token': token }) {
  const response = await fetch(`${base}/api/call/${method}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(request),
  });
  return { status: response.status, body: await response.json() };
}

// GET /api/record as a script would open it: the status, and for a stream its id (the first event)
// and a reader of the rest up to its end.
async function openRecording(headers = { 'X-Corvane-Token': token }) {
  const response = await fetch(`${base}/api/record`, { headers });
  if (response.status !== 200) return { status: response.status, body: await response.json() };
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let text = '';
  const until = async (pattern) => {
    while (!pattern.test(text)) {
      const { value, done } = await reader.read();
      if (done) throw new Error(`the stream ended before ${pattern}: ${text}`);
      text += value;
    }
    return text;
  };
  const id = (await until(/^event: started\ndata: (.*)\n\n/)).match(/^event: started\ndata: (.*)\n/)[1];
  return { status: 200, id: JSON.parse(id).id, until, cancel: () => reader.cancel() };
}

async function stopRecording(id) {
  const response = await fetch(`${base}/api/record/stop?id=${encodeURIComponent(id)}`, {
    method: 'POST', headers: { 'X-Corvane-Token': token },
  });
  return { status: response.status, body: await response.json() };
}

// The user, at the X server: the pointer and the keyboard, as on a desktop.
function user(...words) {
  execFileSync('xdotool', words, { env });
}

async function centre(selector) {
  const info = (await call('GetInfo', { selector, timeout_ms: '30000' })).body;
  return [String(info.x + Math.floor(info.width / 2)), String(info.y + Math.floor(info.height / 2))];
}

// Does `act` until `heard` holds: the recording's subscription reaches the application a moment
// after the stream starts, and nothing tells when.
async function actUntil(act, heard, what) {
  const deadline = Date.now() + 90000;
  for (;;) {
    act();
    const next = Date.now() + 5000;
    while (Date.now() < next) {
      if (await heard()) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (Date.now() > deadline) throw new Error(`never heard: ${what}`);
  }
}

const stepRows = (where = page) => where.locator('#steps li').evaluateAll((items) => items.map((item) => ({
  kind: item.querySelector('.kind').textContent,
  selector: item.querySelector('.step-selector')?.textContent ?? '',
  lines: Object.fromEntries([...item.querySelectorAll('button.copy')].map((b) => [b.textContent, b.dataset.line])),
})));

before(async () => {
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
               { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve) => createInterface({ input: xvfb.stdio[3] }).once('line', resolve));
  env = { ...process.env, XDG_RUNTIME_DIR: runtime, DISPLAY: `:${display.trim()}` };
  app = spawn('java', ['-jar', process.env.CORVANE_APP_JAR], {
    env: { ...env, JAVA_TOOL_OPTIONS: `-javaagent:${process.env.CORVANE_AGENT_JAR}` },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  appLine = lines(app.stdout);
  await appLine((line) => line === 'ready');
  server = spawn(process.env.CORVANE_SERVER, ['--inspector', '0', '127.0.0.1', '0'],
                 { env, stdio: ['ignore', 'ignore', 'pipe'] });
  serverExit = new Promise((resolve) => server.once('exit', (code, signal) => resolve({ code, signal })));
  const said = await lines(server.stderr)((line) => line.startsWith('Inspector page: '), 60000);
  url = said.slice('Inspector page: '.length);
  base = url.slice(0, url.indexOf('/?token='));
  token = url.slice(url.indexOf('token=') + 'token='.length);
  browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // As root (CI) Chromium runs only without its sandbox.
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
  page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(url);
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.exitCode === null) server.kill('SIGTERM');
  if (app) {
    const ended = new Promise((resolve) => app.once('exit', resolve));
    app.stdin.end('quit\n');
    await ended;
  }
  if (xvfb) xvfb.kill('SIGTERM');
  rmSync(runtime, { recursive: true, force: true });
});

test('the URL waits in the runtime directory for corvane inspect, readable by the user alone', () => {
  const files = readdirSync(runtime).filter((name) => /^corvane-inspector-127\.0\.0\.1_\d+\.url$/.test(name));
  assert.equal(files.length, 1);
  const file = join(runtime, files[0]);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(readFileSync(file, 'utf8'), `${url}\n`);
  const grpcPort = files[0].match(/_(\d+)\.url$/)[1];
  const printed = execFileSync(process.env.CORVANE_CLI, ['--server', `127.0.0.1:${grpcPort}`, 'inspect'],
                               { env: { ...process.env, XDG_RUNTIME_DIR: runtime } }).toString();
  assert.equal(printed, `${url}\n`);
  assert.throws(() => execFileSync(process.env.CORVANE_CLI, ['--server', '127.0.0.1:1', 'inspect'],
                                   { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, stdio: 'pipe' }),
                (error) => error.status === 3 && /no inspector runs beside the server at 127\.0\.0\.1:1/.test(error.stderr));
});

test('a bad --inspector address ends the start with status 1 before anything listens', () => {
  for (const address of ['localhost:8765', '127.0.0.1:99999', '8765x']) {
    const run = spawnSync(process.env.CORVANE_SERVER, ['--inspector', address, '127.0.0.1', '0'],
                          { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, encoding: 'utf8', timeout: 60000 });
    assert.equal(run.status, 1, address);
    assert.match(run.stderr, /Error: invalid socket address syntax/, address);
    assert.doesNotMatch(run.stdout, /listening/, address);
  }
});

test('a request without the token, or with another, is refused and changes nothing', async () => {
  for (const path of ['/', '/?token=', `/?token=${token.slice(1)}x`, '/assets/inspector.js', '/api/watch', '/api/record']) {
    const response = await fetch(base + path);
    assert.equal(response.status, 403, path);
    const body = await response.json();
    assert.equal(body.error.code, 'PERMISSION_DENIED');
    assert.match(body.error.message, /token/);
  }
  for (const headers of [{}, { 'X-Corvane-Token': 'wrong' }, { Cookie: 'corvane_inspector_token=wrong' }]) {
    const refused = await call('ListJavaWindows', {}, headers);
    assert.equal(refused.status, 403);
    const stop = await fetch(`${base}/api/record/stop?id=x`, { method: 'POST', headers });
    assert.equal(stop.status, 403);
  }
  const windows = await call('ListJavaWindows');
  assert.equal(windows.status, 200);
  const hwnd = windows.body.windows.find((w) => w.title === MAIN_TITLE).hwnd;
  assert.equal((await call('SelectWindow', { hwnd }, {})).status, 403);
  // The refused selection did not happen: the inspector has none yet.
  const selected = await call('GetSelectedWindowHwnd');
  assert.notEqual(selected.status === 200 ? selected.body.hwnd : '0', hwnd);
});

test('the page lists the window, and its tree shows a known button', async () => {
  const option = page.locator('#windows option', { hasText: MAIN_TITLE });
  await option.waitFor({ state: 'attached', ...WAIT });
  await page.selectOption('#windows', await option.getAttribute('value'));
  await page.locator('#tree .row', { hasText: 'push_button "Press Me"' }).waitFor(WAIT);
  await page.waitForFunction(() => document.querySelector('#shot').naturalWidth > 0, null, WAIT);
});

test('hovering a tree row outlines its element on the picture', async () => {
  await page.locator('#tree .row', { hasText: 'push_button "Press Me"' }).hover();
  const box = page.locator('#overlay .outline.hover');
  await box.waitFor(WAIT);
  const button = (await call('GetInfo', { selector: PRESS, timeout_ms: '0' })).body;
  const shot = (await call('Screenshot')).body;
  const scale = await page.evaluate(() => { const i = document.querySelector('#shot'); return i.clientWidth / i.naturalWidth; });
  const left = parseFloat(await box.evaluate((e) => e.style.left));
  assert.ok(Math.abs(left - (button.x - shot.x) * scale) < 1.5, `outline at ${left}`);
});

test("clicking the button's place on the picture selects it and offers a selector that matches only it", async () => {
  const button = (await call('GetInfo', { selector: PRESS, timeout_ms: '0' })).body;
  const shot = (await call('Screenshot')).body;
  const scale = await page.evaluate(() => { const i = document.querySelector('#shot'); return i.clientWidth / i.naturalWidth; });
  await page.locator('#shot').click({
    position: { x: (button.x - shot.x + button.width / 2) * scale, y: (button.y - shot.y + button.height / 2) * scale },
  });
  await page.locator('#chosen', { hasText: 'push_button "Press Me"' }).waitFor(WAIT);
  await page.locator('#tree .row.chosen', { hasText: 'Press Me' }).waitFor(WAIT);
  const offered = await page.locator('#suggestions code.suggested').first().textContent();
  const matched = await call('GetInfoFromAll', { selector: offered, timeout_ms: '0' });
  assert.equal(matched.body.elements.length, 1, offered);
  assert.equal(matched.body.elements[0].name, 'Press Me');
  assert.equal(matched.body.elements[0].role, 'push_button');
  const lines = await page.locator('#suggestions li').first().locator('button.copy[data-line]').evaluateAll(
    (buttons) => buttons.map((b) => [b.textContent, b.dataset.line]));
  assert.deepEqual(lines.map(([label]) => label), ['Python', 'CLI', 'WebDriver', 'Robot Framework']);
  for (const [, line] of lines) assert.ok(line.includes('Press Me'), line);
  // Its actions and properties are shown, and its click runs from the page.
  await page.locator('#action-names option[value="click"]').waitFor({ state: 'attached', ...WAIT });
  await page.click('#run-action');
  await appLine((line) => /^pressed \d+$/.test(line));
  await page.locator('#act-result', { hasText: 'click: done' }).waitFor(WAIT);
});

test("the page's buttons focus an element and type into it", async () => {
  const FIELD = "text[text='Field text']";
  const field = (await call('GetInfo', { selector: FIELD, timeout_ms: '0' })).body;
  const shot = (await call('Screenshot')).body;
  const scale = await page.evaluate(() => { const i = document.querySelector('#shot'); return i.clientWidth / i.naturalWidth; });
  await page.locator('#shot').click({
    position: { x: (field.x - shot.x + field.width / 2) * scale, y: (field.y - shot.y + field.height / 2) * scale },
  });
  await page.locator('#chosen', { hasText: /^text / }).waitFor(WAIT);
  await page.click('#focus');
  await page.locator('#act-result', { hasText: 'focus: done' }).waitFor(WAIT);
  await page.fill('#type-text', ' typed');
  await page.click('#type');
  await page.locator('#act-result', { hasText: 'type: done' }).waitFor(WAIT);
  const typed = await call('GetText', { selector: "text[text*=' typed']", timeout_ms: '30000' });
  assert.equal(typed.status, 200);
  assert.match(typed.body.text, /^Field text typed$|^ typedField text$/);
  app.stdin.write('settext field Field text\n');
  await appLine((line) => line === 'done settext');
});

test('typing a selector shows how many elements match', async () => {
  for (const selector of ['push_button', PRESS, "check_box[name='Check Me']"]) {
    await page.fill('#selector', selector);
    const elements = (await call('GetInfoFromAll', { selector, timeout_ms: '0' })).body.elements;
    assert.ok(elements.length > 0);
    await page.locator('#match-count', { hasText: new RegExp(`^${elements.length} match(es)?$`) }).waitFor(WAIT);
    // Outlined: the matches that show (a hidden tab's buttons match too, with no place on the picture).
    const showing = elements.filter((e) => e.states.includes('showing') && e.width > 0 && e.height > 0);
    assert.ok(showing.length > 0);
    assert.equal(await page.locator('#overlay .outline.match').count(), showing.length);
    assert.equal(await page.locator('#explain').isHidden(), true);
  }
});

test("a selector with a typo shows Explain's near miss", async () => {
  await page.fill('#selector', "push_button[name='Pres Me']");
  await page.locator('#match-count', { hasText: '0 matches' }).waitFor(WAIT);
  const explain = page.locator('#explain');
  await explain.waitFor(WAIT);
  assert.match(await explain.textContent(), /near miss: push_button "Press Me" \(name differs\)/);
  await page.fill('#selector', "push_button[name='Press Me'");
  await page.locator('#selector.invalid').waitFor(WAIT);
  assert.match(await page.locator('#match-count').textContent(), /^INVALID_ARGUMENT: /);
});

test('a change in the application appears in the tree without a reload', async () => {
  const loads = [];
  page.on('load', () => loads.push('load'));
  app.stdin.write('rename press Renamed Live\n');
  await appLine((line) => line === 'done rename');
  await page.locator('#tree .row', { hasText: 'push_button "Renamed Live"' }).waitFor(WAIT);
  app.stdin.write('rename press Press Me\n');
  await page.locator('#tree .row', { hasText: 'push_button "Press Me"' }).waitFor(WAIT);
  assert.deepEqual(loads, []);
  if (process.env.CORVANE_INSPECTOR_SHOT) {
    await page.locator('#tree .row', { hasText: 'push_button "Press Me"' }).click();
    await page.fill('#selector', "push_button");
    await page.locator('#match-count', { hasText: 'matches' }).waitFor(WAIT);
    await page.screenshot({ path: process.env.CORVANE_INSPECTOR_SHOT });
  }
});

test("Record shows the user's click and typing as steps with the CLI's lines, and Stop ends the recording", async () => {
  assert.equal(await page.locator('#recording').isHidden(), true);
  await page.click('#record');
  await page.locator('#record-state', { hasText: `recording “${MAIN_TITLE}”` }).waitFor(WAIT);
  await page.locator('#record', { hasText: 'Stop' }).waitFor(WAIT);
  const press = await centre(PRESS);
  await actUntil(() => user('mousemove', ...press, 'click', '1'),
                 async () => (await stepRows()).length > 0, "the button's click");
  const clicks = await stepRows();
  // Maybe more than one click (until one was heard): each is the button's.
  for (const step of clicks) {
    assert.equal(step.kind, 'CLICK');
    assert.equal(step.selector, clicks[0].selector);
  }
  const selector = clicks[0].selector;
  const matched = (await call('GetInfoFromAll', { selector, timeout_ms: '0' })).body.elements;
  assert.equal(matched.length, 1, selector);
  assert.equal(matched[0].role, 'push_button');
  assert.equal(matched[0].name, 'Press Me');
  const quotedPython = JSON.stringify(selector);  // a selector without control characters or backslashes
  assert.deepEqual(clicks[0].lines, {
    'Python': `app.locator(${quotedPython}).click()`,
    'CLI': `corvane do '${selector.replace(/'/g, `'\\''`)}' click`,
    'Robot Framework': `Click Element    ${selector}`,
  });

  // Typing into the field: one SET_TEXT step with the whole text, however many keys made it.
  user('mousemove', ...(await centre("text[text='Field text']")), 'click', '1');
  user('key', 'ctrl+a', 'BackSpace');
  user('type', '--delay', '30', 'Recorded text');
  await page.locator('#steps li .step-text', { hasText: /^Recorded text$/ }).waitFor(WAIT);
  const all = await stepRows();
  const texts = all.filter((step) => step.kind === 'SET_TEXT');
  assert.equal(texts.length, 1, JSON.stringify(all));
  assert.equal(all.at(-1).kind, 'SET_TEXT');
  const field = texts[0].selector;
  assert.equal((await call('GetInfoFromAll', { selector: field, timeout_ms: '0' })).body.elements.length, 1, field);
  assert.equal(texts[0].lines['Python'], `app.locator(${JSON.stringify(field)}).set_text("Recorded text")`);
  assert.equal(texts[0].lines['CLI'], `corvane type '${field.replace(/'/g, `'\\''`)}' 'Recorded text'`);
  assert.equal(texts[0].lines['Robot Framework'], `Set Text    ${field}    Recorded text`);
  await page.locator('#step-count', { hasText: `(${all.length})` }).waitFor(WAIT);
  // The whole script, as corvane record -o session.py would write it.
  const python = await page.locator('#copy-all button[data-script="Python"]').getAttribute('data-line');
  assert.ok(python.startsWith(`"""Recorded by corvane record in the window "${MAIN_TITLE}".`), python);
  assert.ok(python.endsWith(`    ${clicks[0].lines.Python}\n    ${texts[0].lines.Python}\n`), python);
  const robot = await page.locator('#copy-all button[data-script="Robot Framework"]').getAttribute('data-line');
  assert.match(robot, new RegExp(`\n    Select Window    ${MAIN_TITLE}\n    Click Element    `));

  await page.click('#record');
  await page.locator('#record-state', { hasText: `recorded ${all.length} steps` }).waitFor(WAIT);
  await page.locator('#record', { hasText: 'Record' }).waitFor(WAIT);
  // Stopped on the server too: a new recording starts at once, and its Stop ends its stream with OK.
  const next = await openRecording();
  assert.equal(next.status, 200, JSON.stringify(next.body));
  // A quiet stream's comment lines are whole lines: the event after one still parses.
  assert.doesNotMatch(await next.until(/\n: idle\n\n/), /\0/);
  assert.deepEqual(await stopRecording(next.id), { status: 200, body: {} });
  const ended = await next.until(/event: end\n.*\n\n/);
  assert.match(ended, /\n\nevent: end\ndata: \{"error":\{"code":"OK","message":"the recording was stopped"\}\}\n\n$/);
  assert.doesNotMatch(ended, /\0/);
  // The steps stay on the page after the stop.
  assert.equal((await stepRows()).length, all.length);
  app.stdin.write('settext field Field text\n');
  await appLine((line) => line === 'done settext');
});

test("one recording at a time in the server: the page shows another's refusal, and a page's closed stream ends its own", async () => {
  const held = await openRecording();
  assert.equal(held.status, 200);
  // Opened twice: the service's refusal, before any event.
  const twice = await openRecording();
  assert.equal(twice.status, 409);
  assert.deepEqual(twice.body.error, {
    code: 'FAILED_PRECONDITION', message: 'A recording is already running. Only one Record stream may be open at a time.',
  });
  const stepsBefore = await stepRows();
  assert.ok(stepsBefore.length > 0);
  await page.click('#record');
  await page.locator('#record-state.error', { hasText: 'Record: FAILED_PRECONDITION: A recording is already running' }).waitFor(WAIT);
  await page.locator('#record', { hasText: 'Record' }).waitFor(WAIT);
  // The refused recording changed nothing: the last recording's steps are still there.
  assert.deepEqual(await stepRows(), stepsBefore);
  // A recorder of the gRPC port (the shared selection) is refused as well.
  const grpcPort = readdirSync(runtime).find((name) => name.startsWith('corvane-inspector-')).match(/_(\d+)\.url$/)[1];
  const cli = (...words) => spawnSync(process.env.CORVANE_CLI, ['--server', `127.0.0.1:${grpcPort}`, ...words],
                                      { env, encoding: 'utf8', timeout: 60000 });
  assert.equal(cli('select', '--title', MAIN_TITLE).status, 0);
  const script = join(runtime, 'refused.py');
  const refused = cli('record', '-o', script);
  assert.notEqual(refused.status, 0);
  assert.match(refused.stderr, /A recording is already running/);
  // Stops with a bad name change nothing.
  for (const [id, message] of [['', /does not name the recording/], ['nosuch', /no recording of the inspector runs/]]) {
    const stop = await stopRecording(id);
    assert.equal(stop.status, 404, id);
    assert.equal(stop.body.error.code, 'NOT_FOUND');
    assert.match(stop.body.error.message, message);
  }
  assert.equal((await openRecording()).status, 409);
  // A stream dropped by its reader (a page that went away) ends its recording.
  await held.cancel();
  const other = await browser.newPage();
  await other.goto(url);
  const option = other.locator('#windows option', { hasText: MAIN_TITLE });
  await option.waitFor({ state: 'attached', ...WAIT });
  await other.selectOption('#windows', await option.getAttribute('value'));
  await other.locator('#status', { hasText: 'selected' }).waitFor(WAIT);
  const pause = () => new Promise((resolve) => setTimeout(resolve, 200));
  for (const deadline = Date.now() + 60000; ;) {
    await other.click('#record');
    await other.locator('#record-state', { hasText: /^(recording “|Record: )/ }).waitFor(WAIT);
    if ((await other.locator('#record-state').textContent()).startsWith('recording')) break;
    assert.ok(Date.now() < deadline, 'the dropped stream never ended its recording');
    await pause();
  }
  await other.locator('#record', { hasText: 'Stop' }).waitFor(WAIT);
  // The other page goes away while it records: the server ends that recording.
  await other.close();
  for (const deadline = Date.now() + 60000; ;) {
    const probe = await openRecording();
    if (probe.status === 200) {
      assert.equal((await stopRecording(probe.id)).status, 200);
      break;
    }
    assert.ok(Date.now() < deadline, 'the closed page never ended its recording');
    await pause();
  }
  // Now `corvane record` may run, and it writes what the page writes for the same click.
  const cliScript = join(runtime, 'after.robot');
  const recorder = spawn(process.env.CORVANE_CLI, ['--server', `127.0.0.1:${grpcPort}`, 'record', '-o', cliScript],
                         { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  recorder.stderr.on('data', (data) => { stderr += data; });
  const said = lines(recorder.stdout);
  const exited = new Promise((resolve) => recorder.once('exit', (code) => resolve(code)));
  const press = await centre(PRESS);
  await actUntil(() => user('mousemove', ...press, 'click', '1'), async () => {
    if (recorder.exitCode !== null) throw new Error(`corvane record ended: ${stderr}`);
    try { return readFileSync(cliScript, 'utf8').includes('Click Element'); } catch { return false; }
  }, "the CLI recording's click");
  await said((line) => line.startsWith('recorded CLICK'));
  recorder.kill('SIGINT');
  assert.equal(await exited, 0, stderr);
  const recorded = readFileSync(cliScript, 'utf8');
  const pageRobot = (await stepRows()).find((step) => step.kind === 'CLICK').lines['Robot Framework'];
  assert.ok(recorded.split('\n').includes(`    ${pageRobot}`), `${pageRobot}\n${recorded}`);
});

test('bad input gets a clear error and changes nothing', async () => {
  const before = (await call('GetSelectedWindowHwnd')).body.hwnd;
  const cases = [
    ['a hostile selector', 'GetInfoFromAll', { selector: ':not('.repeat(30000) + '*' + ')'.repeat(30000) }, 400, 'INVALID_ARGUMENT'],
    ['a selector that does not parse', 'Explain', { selector: "push_button[name='" }, 400, 'INVALID_ARGUMENT'],
    ['a field the request has not', 'GetInfo', { selectr: PRESS }, 400, 'INVALID_ARGUMENT'],
    ['a method the inspector does not call', 'CloseWindow', { hwnd: before }, 404, 'NOT_FOUND'],
    ['a window that is not there', 'SelectWindow', { hwnd: '12345' }, 400, 'INVALID_ARGUMENT'],
  ];
  for (const [what, method, request, status, code] of cases) {
    const answer = await call(method, request);
    assert.equal(answer.status, status, what);
    assert.equal(answer.body.error.code, code, what);
    assert.ok(answer.body.error.message.length > 0, what);
  }
  const huge = await fetch(`${base}/api/call/GetInfo`, {
    method: 'POST', headers: { 'X-Corvane-Token': token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ selector: 'x'.repeat(4 * 1024 * 1024) }),
  });
  assert.equal(huge.status, 413);
  assert.match((await huge.json()).error.message, /larger than the inspector takes/);
  const notJson = await fetch(`${base}/api/call/GetInfo`, { method: 'POST', headers: { 'X-Corvane-Token': token }, body: '{' });
  assert.equal(notJson.status, 400);
  assert.equal((await call('GetSelectedWindowHwnd')).body.hwnd, before);
  assert.equal((await call('GetInfoFromAll', { selector: PRESS, timeout_ms: '0' })).body.elements.length, 1);
});

test("a stop ends the page's event streams, and the server exits 0 and takes its URL file away", async () => {
  await page.click('#record');
  await page.locator('#record-state', { hasText: 'recording' }).waitFor(WAIT);
  server.kill('SIGTERM');
  // Status 0 also under the sanitizers, which report leaks and races in the status.
  assert.deepEqual(await serverExit, { code: 0, signal: null });
  await page.locator('#status.error', { hasText: 'The server is shutting down' }).waitFor(WAIT);
  await page.locator('#record-state.error', { hasText: 'recording ended: UNAVAILABLE: The server is shutting down' }).waitFor(WAIT);
  await page.locator('#record', { hasText: 'Record' }).waitFor(WAIT);
  assert.equal(readdirSync(runtime).filter((name) => name.startsWith('corvane-inspector-')).length, 0);
});
