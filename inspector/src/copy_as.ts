// A selector, or a recorded step, as a line of each client, ready to paste; and a recording as the
// whole script. The lines are those `corvane record` writes (client/record_command.cc): the same
// quoting and the same keywords, so that a step copied from the page and the CLI's file agree.

import type { RecordedStep } from './api';

// A Python string literal, double-quoted, as the CLI writes it: the text's own characters kept,
// control characters escaped.
export function pythonString(text: string): string {
  let quoted = '"';
  for (const c of text) {
    const code = c.codePointAt(0) ?? 0;
    if (c === '\\') quoted += '\\\\';
    else if (c === '"') quoted += '\\"';
    else if (c === '\n') quoted += '\\n';
    else if (c === '\r') quoted += '\\r';
    else if (c === '\t') quoted += '\\t';
    else if (code < 0x20 || code === 0x7f) quoted += `\\x${code.toString(16).padStart(2, '0')}`;
    else quoted += c;
  }
  return `${quoted}"`;
}

// A POSIX shell word in single quotes.
export function shellWord(text: string): string {
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

// A Robot Framework argument: backslashes, variables' openings, line breaks and the spaces that
// would separate cells (a run of them, or one at either end) escaped; an empty one is ${EMPTY}.
export function robotArgument(text: string): string {
  if (text === '') return '${EMPTY}';
  let escaped = '';
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    const opensVariable = '$@&%'.includes(c) && text[i + 1] === '{';
    if (c === '\\' || opensVariable) escaped += `\\${c}`;
    else if (c === '\n') escaped += '\\n';
    else if (c === '\t') escaped += '\\t';
    else if (c === ' ' && (i === 0 || i + 1 === text.length || text[i + 1] === ' ')) escaped += '${SPACE}';
    else escaped += c;
  }
  return escaped;
}

export interface CopyLine { label: string; line: string }

export function copyLines(selector: string): CopyLine[] {
  return [
    { label: 'Python', line: `app.locator(${pythonString(selector)}).click()` },
    { label: 'CLI', line: `corvane do ${shellWord(selector)} click` },
    { label: 'WebDriver', line: `driver.find_element(By.CSS_SELECTOR, ${pythonString(selector)}).click()` },
    { label: 'Robot Framework', line: `Click Element    ${robotArgument(selector)}` },
  ];
}

// --- recorded steps ---

export type ScriptKind = 'Python' | 'CLI' | 'Robot Framework';
export const scriptKinds: ScriptKind[] = ['Python', 'CLI', 'Robot Framework'];

function unknownKind(step: RecordedStep): string {
  return `# a step of a kind this client does not know: ${step.kind}`;
}

function pythonLine(step: RecordedStep): string {
  const locator = `app.locator(${pythonString(step.selector)})`;
  switch (step.kind) {
    case 'CLICK': return `${locator}.click()`;
    case 'SET_TEXT': return `${locator}.set_text(${pythonString(step.text)})`;
    case 'SELECT': return `${locator}.select()`;
    case 'WAIT_FOR_WINDOW': return `app.wait_for_window(title=${pythonString(step.text)})`;
    case 'WINDOW_CLOSED': return `app.wait_for_window_gone(title=${pythonString(step.text)})`;
    case 'PRESS_KEYS': return `${locator}.press(${pythonString(step.keys)})`;
    default: return unknownKind(step);
  }
}

function shellLine(step: RecordedStep): string {
  const selector = shellWord(step.selector);
  switch (step.kind) {
    case 'CLICK': return `corvane do ${selector} click`;
    case 'SET_TEXT': return `corvane type ${selector} ${shellWord(step.text)}`;
    case 'SELECT': return `corvane choose ${selector}`;
    case 'WAIT_FOR_WINDOW': return `corvane wait-window ${shellWord(step.text)}`;
    case 'WINDOW_CLOSED': return `corvane wait-window --gone ${shellWord(step.text)}`;
    case 'PRESS_KEYS': return `corvane keys --on ${selector} ${shellWord(step.keys)}`;
    default: return unknownKind(step);
  }
}

function robotLine(step: RecordedStep): string {
  const selector = robotArgument(step.selector);
  switch (step.kind) {
    case 'CLICK': return `Click Element    ${selector}`;
    case 'SET_TEXT': return `Set Text    ${selector}    ${robotArgument(step.text)}`;
    case 'SELECT': return `Select Item    ${selector}`;
    case 'WAIT_FOR_WINDOW': return `Wait For Window    ${robotArgument(step.text)}`;
    case 'WINDOW_CLOSED': return `Wait Until Window Is Gone    ${robotArgument(step.text)}`;
    case 'PRESS_KEYS': return `Press Keys    ${selector}    ${robotArgument(step.keys)}`;
    default: return unknownKind(step);
  }
}

const lineOf: Record<ScriptKind, (step: RecordedStep) => string> = {
  'Python': pythonLine, 'CLI': shellLine, 'Robot Framework': robotLine,
};

export function stepLines(step: RecordedStep): CopyLine[] {
  return scriptKinds.map((label) => ({ label, line: lineOf[label](step) }));
}

// Adds a step to the recording's list as the CLI does: a text's later step replaces its earlier one.
export function addStep(steps: RecordedStep[], step: RecordedStep): void {
  const last = steps[steps.length - 1];
  if (step.replaces_previous && last && last.selector === step.selector && (last.window ?? '') === (step.window ?? '')) {
    steps[steps.length - 1] = step;
  } else {
    steps.push(step);
  }
}

// The line that selects the window titled `title`.
function selectLine(kind: ScriptKind, title: string): string {
  switch (kind) {
    case 'Python': return `app.select_window(title=${pythonString(title)})`;
    case 'CLI': return `corvane select --title ${shellWord(title)}`;
    case 'Robot Framework': return `Select Window    ${robotArgument(title)}`;
  }
}

// The whole recording as the file `corvane record -o` writes (.py, .sh, .robot), in window `title`.
export function script(kind: ScriptKind, title: string, steps: RecordedStep[]): string {
  // A step in another window (a dialog) selects it first, and the next step in the recording's
  // window selects that one again.
  const lines = (indent: string) => {
    let selected = '';
    let text = '';
    for (const step of steps) {
      const window = step.window ?? '';
      if (step.selector !== '' && window !== selected) {
        selected = window;
        text += `${indent}${selectLine(kind, selected === '' ? title : selected)}\n`;
      }
      text += `${indent}${lineOf[kind](step)}\n`;
    }
    return text;
  };
  switch (kind) {
    case 'Python':
      return `"""Recorded by corvane record in the window ${pythonString(title)}.\n\n` +
             'Run with pytest and the application\'s command: --corvane-app or CORVANE_APP.\n"""\n\n\n' +
             'def test_recorded(corvane_app):\n    app = corvane_app\n' + (steps.length ? '' : '    pass\n') +
             lines('    ');
    case 'CLI':
      return `#!/bin/sh\n# Recorded by corvane record in the window ${shellWord(title)}.\n` +
             '# CORVANE: the corvane program; CORVANE_ADDRESS: the server (HOST:PORT).\nset -e\n' +
             'corvane() { "${CORVANE:-corvane}" --server "${CORVANE_ADDRESS:-127.0.0.1:50051}" "$@"; }\n' +
             `${selectLine(kind, title)}\n` + lines('');
    case 'Robot Framework':
      return `*** Settings ***\nDocumentation    Recorded by corvane record in the window ${robotArgument(title)}.\n` +
             'Library          corvane.robot.CorvaneLibrary\n\n*** Test Cases ***\nRecorded\n' +
             '    Connect To Corvane    %{CORVANE_ADDRESS=127.0.0.1:50051}\n' +
             `    ${selectLine(kind, title)}\n` + lines('    ');
  }
}
