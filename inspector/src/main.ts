// The inspector page: a window's picture with outlines, its live tree, a selector box that counts and
// explains, the chosen element's properties, suggested selectors and acts, and a recorder of the
// user's steps.
import './style.css';
import {
  call, CallError, ElementInfo, Explanation, now, record, RecordedStep, Shot, stopRecording, Suggestion, Table, watch,
  WindowInfo,
} from './api';
import { addStep, copyLines, CopyLine, script, scriptKinds, stepLines } from './copy_as';

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const windowsBox = $<HTMLSelectElement>('windows');
const shotImage = $<HTMLImageElement>('shot');
const overlay = $<HTMLDivElement>('overlay');
const treeBox = $<HTMLDivElement>('tree');
const selectorBox = $<HTMLInputElement>('selector');
const matchCount = $<HTMLDivElement>('match-count');
const explainBox = $<HTMLPreElement>('explain');
const statusLine = $<HTMLSpanElement>('status');

let shot: Shot | null = null;
let elements: ElementInfo[] = [];
let matches: ElementInfo[] = [];
let chosen: { selector: string; element: ElementInfo } | null = null;
let events: EventSource | null = null;
let hovered: ElementInfo | null = null;
const titles = new Map<string, string>();  // hwnd -> window title

function say(text: string, error = false) {
  statusLine.textContent = text;
  statusLine.className = error ? 'error' : '';
}

function copyButton(label: string, text: string, said: string): HTMLButtonElement {
  const copy = document.createElement('button');
  copy.className = 'copy';
  copy.textContent = label;
  copy.title = text;
  copy.dataset.line = text;
  copy.onclick = () => { void navigator.clipboard?.writeText(text); say(`copied: ${said}`); };
  return copy;
}

function copyButtons(lines: CopyLine[]): HTMLButtonElement[] {
  return lines.map(({ label, line }) => copyButton(label, line, line));
}

function messageOf(error: unknown): string {
  return error instanceof CallError ? `${error.code}: ${error.message}` : String(error);
}

function debounce(run: () => void, ms: number): () => void {
  let timer: number | undefined;
  return () => {
    window.clearTimeout(timer);
    timer = window.setTimeout(run, ms);
  };
}

// --- the picture and its outlines ---

function scale(): number {
  return shot && shotImage.naturalWidth ? shotImage.clientWidth / shotImage.naturalWidth : 1;
}

function outline(element: ElementInfo, kind: string): HTMLDivElement | null {
  // What does not show (a hidden tab's controls) has no place on the picture.
  if (!shot || element.width <= 0 || element.height <= 0 || !element.states.includes('showing')) return null;
  const s = scale();
  const box = document.createElement('div');
  box.className = `outline ${kind}`;
  box.style.left = `${(element.x - shot.x) * s}px`;
  box.style.top = `${(element.y - shot.y) * s}px`;
  box.style.width = `${element.width * s}px`;
  box.style.height = `${element.height * s}px`;
  return box;
}

function drawOutlines() {
  overlay.replaceChildren();
  for (const element of matches.slice(0, 500)) {
    const box = outline(element, 'match');
    if (box) overlay.append(box);
  }
  if (chosen) {
    const box = outline(chosen.element, 'chosen');
    if (box) overlay.append(box);
  }
  if (hovered) {
    const box = outline(hovered, 'hover');
    if (box) overlay.append(box);
  }
}

async function loadShot() {
  try {
    shot = await call<Shot>('Screenshot', {});
    shotImage.src = `data:image/png;base64,${shot.png}`;
  } catch (error) {
    say(`picture: ${messageOf(error)}`, true);
  }
}
shotImage.addEventListener('load', drawOutlines);
window.addEventListener('resize', drawOutlines);

// Clicking the picture chooses the deepest element at that point.
$<HTMLDivElement>('picture').addEventListener('click', async (event) => {
  if (!shot) return;
  const rect = shotImage.getBoundingClientRect();
  const s = scale();
  const x = Math.round(shot.x + (event.clientX - rect.left) / s);
  const y = Math.round(shot.y + (event.clientY - rect.top) / s);
  try {
    const suggestion = await call<Suggestion>('SuggestSelectors', { point: { x, y } });
    showSuggestion(suggestion);
  } catch (error) {
    say(`at ${x}, ${y}: ${messageOf(error)}`, true);
  }
});

// --- the tree ---

// A selector of the element at `index` by its place: the root by depth, then each child by its
// position. SuggestSelectors turns it into readable ones.
function placeSelector(index: number): string {
  const steps: string[] = [];
  let depth = elements[index].depth;
  for (let i = index; i >= 0 && depth >= 0; --i) {
    if (elements[i].depth !== depth) continue;
    steps.unshift(depth === 0 ? '[depth==0]' : `:nth-child(${elements[i].index_in_parent + 1})`);
    --depth;
  }
  return steps.join(' > ');
}

function sameElement(a: ElementInfo, b: ElementInfo): boolean {
  return a.role === b.role && a.name === b.name && a.x === b.x && a.y === b.y && a.width === b.width &&
         a.height === b.height && a.depth === b.depth;
}

function renderTree() {
  const rows = elements.map((element, index) => {
    const row = document.createElement('div');
    row.className = 'row';
    row.setAttribute('role', 'treeitem');
    row.dataset.index = String(index);
    row.style.paddingLeft = `${element.depth * 12}px`;
    const role = document.createElement('span');
    role.className = 'role';
    role.textContent = element.role;
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = element.name ? ` "${element.name}"` : '';
    const states = document.createElement('span');
    states.className = 'states';
    states.textContent = element.states.length ? ` ${element.states.join(',')}` : '';
    row.append(role, name, states);
    if (chosen && sameElement(chosen.element, element)) row.classList.add('chosen');
    return row;
  });
  treeBox.replaceChildren(...rows);
  $<HTMLSpanElement>('tree-count').textContent = `(${elements.length})`;
}

treeBox.addEventListener('mouseover', (event) => {
  const row = (event.target as HTMLElement).closest<HTMLElement>('.row');
  hovered = row ? elements[Number(row.dataset.index)] : null;
  drawOutlines();
});
treeBox.addEventListener('mouseleave', () => {
  hovered = null;
  drawOutlines();
});
treeBox.addEventListener('click', async (event) => {
  const row = (event.target as HTMLElement).closest<HTMLElement>('.row');
  if (!row) return;
  try {
    showSuggestion(await call<Suggestion>('SuggestSelectors', { selector: placeSelector(Number(row.dataset.index)) }));
  } catch (error) {
    say(messageOf(error), true);
  }
});

async function loadTree() {
  try {
    const answer = await call<{ elements: ElementInfo[] }>('GetInfoFromAll', now('*'));
    elements = answer.elements;
    renderTree();
  } catch (error) {
    say(`tree: ${messageOf(error)}`, true);
  }
}

// The application changed: the tree, the picture, the matches and the chosen element's properties again.
const onChange = debounce(() => {
  void loadTree();
  void loadShot();
  void runSelector();
  if (chosen) void loadProperties(chosen.selector);
}, 150);

// --- windows ---

async function loadWindows() {
  try {
    const answer = await call<{ windows: WindowInfo[] }>('ListJavaWindows');
    const current = windowsBox.value;
    windowsBox.replaceChildren(new Option('(choose a window)', ''));
    for (const window of answer.windows) {
      windowsBox.append(new Option(`${window.title} (${window.hwnd})`, window.hwnd));
      titles.set(window.hwnd, window.title);
    }
    windowsBox.value = answer.windows.some((w) => w.hwnd === current) ? current : '';
    say(`${answer.windows.length} Java window(s)`);
  } catch (error) {
    say(`windows: ${messageOf(error)}`, true);
  }
}

windowsBox.addEventListener('change', async () => {
  if (!windowsBox.value) return;
  events?.close();
  try {
    await call('SelectWindow', { hwnd: windowsBox.value });
    say(`selected ${windowsBox.selectedOptions[0].text}`);
    chosen = null;
    await Promise.all([loadShot(), loadTree()]);
    events = watch('*', onChange, (message) => say(message, true));
  } catch (error) {
    say(`select: ${messageOf(error)}`, true);
  }
});
$<HTMLButtonElement>('reload-windows').addEventListener('click', loadWindows);
$<HTMLButtonElement>('reload-shot').addEventListener('click', loadShot);

// --- the selector box ---

async function runSelector() {
  const selector = selectorBox.value.trim();
  explainBox.hidden = true;
  selectorBox.classList.remove('invalid');
  if (!selector) {
    matches = [];
    matchCount.textContent = '';
    drawOutlines();
    return;
  }
  try {
    const answer = await call<{ elements: ElementInfo[] }>('GetInfoFromAll', now(selector));
    if (selectorBox.value.trim() !== selector) return;
    matches = answer.elements;
    matchCount.textContent = `${matches.length} match${matches.length === 1 ? '' : 'es'}`;
    if (matches.length === 0) {
      const explanation = await call<Explanation>('Explain', now(selector));
      if (selectorBox.value.trim() !== selector) return;
      explainBox.textContent = explanation.text;
      explainBox.hidden = false;
    }
  } catch (error) {
    matches = [];
    matchCount.textContent = messageOf(error);
    selectorBox.classList.add('invalid');
  }
  drawOutlines();
}
selectorBox.addEventListener('input', debounce(runSelector, 200));

// --- the chosen element ---

function showSuggestion(suggestion: Suggestion) {
  const selector = suggestion.selectors[0];
  chosen = { selector, element: suggestion.element };
  const e = suggestion.element;
  $<HTMLDivElement>('chosen').textContent = `${e.role}${e.name ? ` "${e.name}"` : ''} at ${e.x}, ${e.y} (${e.width} x ${e.height})`;
  const list = $<HTMLUListElement>('suggestions');
  list.replaceChildren(...suggestion.selectors.map((text) => {
    const item = document.createElement('li');
    const code = document.createElement('code');
    code.className = 'suggested';
    code.textContent = text;
    const use = document.createElement('button');
    use.className = 'copy';
    use.textContent = 'try';
    use.onclick = () => { selectorBox.value = text; void runSelector(); };
    item.append(code, use);
    item.append(...copyButtons(copyLines(text)));
    return item;
  }));
  renderTree();
  treeBox.querySelector('.row.chosen')?.scrollIntoView({ block: 'nearest' });
  drawOutlines();
  void loadProperties(selector);
}

async function loadProperties(selector: string) {
  const properties = $<HTMLTableElement>('properties');
  const locator = now(selector);
  const [info, text, actions, value] = await Promise.allSettled([
    call<ElementInfo>('GetInfo', locator),
    call<{ text: string }>('GetText', locator),
    call<{ actions: { name: string }[] }>('GetActions', locator),
    call<{ current: string; minimum: string; maximum: string }>('GetValue', locator),
  ]);
  if (chosen?.selector !== selector) return;
  const rows: [string, string][] = [];
  if (info.status === 'fulfilled') {
    const e = info.value;
    chosen.element = e;
    rows.push(['role', e.role], ['name', e.name], ['description', e.description], ['states', e.states.join(', ')],
              ['bounds', `${e.x}, ${e.y}, ${e.width} x ${e.height}`], ['children', String(e.children_count)],
              ['index in parent', String(e.index_in_parent)], ['depth', String(e.depth)]);
  } else {
    rows.push(['error', messageOf(info.reason)]);
  }
  if (value.status === 'fulfilled') {
    rows.push(['value', `${value.value.current} (${value.value.minimum} … ${value.value.maximum})`]);
  }
  properties.replaceChildren(...rows.map(([key, text]) => {
    const row = properties.insertRow();
    row.insertCell().textContent = key;
    row.insertCell().textContent = text;
    return row;
  }));
  $<HTMLPreElement>('element-text').textContent = text.status === 'fulfilled' ? text.value.text : '';
  const names = actions.status === 'fulfilled' ? actions.value.actions.map((a) => a.name) : [];
  $<HTMLSelectElement>('action-names').replaceChildren(...names.map((name) => new Option(name, name)));
  const tablePage = $<HTMLDivElement>('table-page');
  tablePage.replaceChildren();
  if (info.status === 'fulfilled' && info.value.role === 'table') {
    try {
      const table = await call<Table>('GetTable', { locator, first_row: 0, row_count: 20 });
      const grid = document.createElement('table');
      grid.className = 'cells';
      const head = grid.createTHead().insertRow();
      for (const header of table.column_headers) head.append(Object.assign(document.createElement('th'), { textContent: header }));
      for (const row of table.rows) {
        const line = grid.insertRow();
        for (const cell of row.cells) line.insertCell().textContent = cell.text;
      }
      tablePage.append(`${table.row_count} rows, ${table.column_count} columns (first page)`, grid);
    } catch (error) {
      tablePage.textContent = messageOf(error);
    }
  }
  drawOutlines();
}

async function act(what: string, run: (selector: string) => Promise<unknown>) {
  if (!chosen) return;
  const result = $<HTMLDivElement>('act-result');
  try {
    await run(chosen.selector);
    result.textContent = `${what}: done`;
    result.className = '';
  } catch (error) {
    result.textContent = `${what}: ${messageOf(error)}`;
    result.className = 'error';
  }
}
const actLocator = (selector: string) => ({ selector, timeout_ms: '2000' });
$<HTMLButtonElement>('run-action').addEventListener('click', () => {
  const name = $<HTMLSelectElement>('action-names').value;
  void act(name, (selector) => call('DoAction', { locator: actLocator(selector), action: { name } }));
});
$<HTMLButtonElement>('focus').addEventListener('click', () =>
  void act('focus', (selector) => call('Focus', actLocator(selector))));
$<HTMLButtonElement>('type').addEventListener('click', () => {
  const text = $<HTMLInputElement>('type-text').value;
  void act('type', (selector) => call('PressKeys', { locator: actLocator(selector), text }));
});

// --- recording ---

const recordButton = $<HTMLButtonElement>('record');
const recordState = $<HTMLSpanElement>('record-state');
let recording: { id: string | null; abort: AbortController } | null = null;
let steps: RecordedStep[] = [];
let recordedTitle = '';

function sayRecording(text: string, error = false) {
  recordState.textContent = text;
  recordState.className = error ? 'error' : '';
}

function renderSteps() {
  $<HTMLDivElement>('recording').hidden = steps.length === 0 && !recording;
  $<HTMLSpanElement>('step-count').textContent = `(${steps.length})`;
  $<HTMLDivElement>('copy-all').replaceChildren(
    'Copy all as ',
    ...scriptKinds.map((kind) => {
      const button = copyButton(kind, script(kind, recordedTitle, steps), `the ${kind} script (${steps.length} steps)`);
      button.dataset.script = kind;
      return button;
    }));
  $<HTMLOListElement>('steps').replaceChildren(...steps.map((step) => {
    const item = document.createElement('li');
    const kind = document.createElement('span');
    kind.className = 'kind';
    kind.textContent = step.kind;
    item.append(kind);
    if (step.selector) {
      const code = document.createElement('code');
      code.className = 'step-selector';
      code.textContent = step.selector;
      item.append(code);
    }
    const said = step.keys || step.text;
    if (said) item.append(Object.assign(document.createElement('span'), { className: 'step-text', textContent: said }));
    item.append(...copyButtons(stepLines(step)));
    return item;
  }));
  const list = $<HTMLOListElement>('steps');
  list.lastElementChild?.scrollIntoView({ block: 'nearest' });
}

function showRecording(on: boolean) {
  recordButton.textContent = on ? 'Stop' : 'Record';
  recordButton.classList.toggle('recording', on);
  renderSteps();
}

async function startRecording() {
  const abort = new AbortController();
  const mine = { id: null as string | null, abort };
  recording = mine;
  const title = titles.get(windowsBox.value) ?? '';
  recordButton.disabled = true;
  sayRecording('starting…');
  showRecording(true);
  try {
    const ended = await record((id) => {
      // A new recording's list; a refused one leaves the last recording's steps.
      mine.id = id;
      steps = [];
      recordedTitle = title;
      renderSteps();
      recordButton.disabled = false;
      sayRecording(`recording ${recordedTitle ? `“${recordedTitle}”` : 'the selected window'}`);
    }, (step) => {
      addStep(steps, step);
      renderSteps();
    }, abort.signal);
    if (ended.code === 'OK') sayRecording(`recorded ${steps.length} step${steps.length === 1 ? '' : 's'}`);
    else sayRecording(`recording ended: ${ended.code}: ${ended.message}`, true);
  } catch (error) {
    if (!abort.signal.aborted) sayRecording(`Record: ${messageOf(error)}`, true);
  } finally {
    if (recording === mine) recording = null;
    recordButton.disabled = false;
    showRecording(false);
  }
}

recordButton.addEventListener('click', async () => {
  if (!recording) return void startRecording();
  const { id, abort } = recording;
  recordButton.disabled = true;
  try {
    if (id) await stopRecording(id);
  } catch (error) {
    // The stream's end says why; without one, the stream is dropped, which ends the recording too.
    sayRecording(`Stop: ${messageOf(error)}`, true);
    abort.abort();
  }
});

// A page that goes away ends its recording at once (the server also finds the closed stream itself).
window.addEventListener('pagehide', () => {
  if (recording?.id) navigator.sendBeacon(`api/record/stop?id=${encodeURIComponent(recording.id)}`);
});

void loadWindows();
