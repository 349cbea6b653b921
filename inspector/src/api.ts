// The inspector's calls to corvane-server: each service method as POST /api/call/METHOD with protobuf's
// JSON form of its request and answer (field names as in jab.proto), and the Watch stream as
// server-sent events. The token rides along as a header (and as the cookie the page's load set).

export interface ElementInfo {
  name: string; role: string; states: string[]; description: string;
  x: number; y: number; width: number; height: number;
  accessible_action: boolean; accessible_text: boolean; accessible_selection: boolean;
  children_count: number; index_in_parent: number; depth: number;
}
export interface WindowInfo { hwnd: string; title: string }
export interface Shot { png: string; x: number; y: number; width: number; height: number }
export interface Suggestion { element: ElementInfo; selectors: string[] }
export interface Explanation { text: string; summary: string; matches: string }
export interface RecordedStep {
  kind: string; selector: string; text: string; element?: ElementInfo; replaces_previous: boolean; keys: string;
  // The title of the window the step acts in when it is not the recording's (a dialog); empty otherwise.
  window?: string;
}
export interface Table {
  row_count: number; column_count: number; column_headers: string[];
  rows: { index: number; cells: { text: string; selected: boolean }[] }[];
}

export class CallError extends Error {
  constructor(readonly code: string, message: string) { super(message); }
}

const token = new URLSearchParams(location.search).get('token') ?? '';

export async function call<T>(method: string, request: object = {}): Promise<T> {
  const response = await fetch(`api/call/${method}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Corvane-Token': token },
    body: JSON.stringify(request),
  });
  const body = await response.json();
  if (!response.ok) throw new CallError(body?.error?.code ?? 'UNKNOWN', body?.error?.message ?? response.statusText);
  return body as T;
}

// Calls `changed` for every batch of Watch events the server sends; `ended` with the status that ends it.
export function watch(selector: string, changed: () => void, ended: (message: string) => void): EventSource {
  const source = new EventSource(`api/watch?selector=${encodeURIComponent(selector)}&token=${encodeURIComponent(token)}`);
  source.onmessage = () => changed();
  source.addEventListener('end', (event) => {
    source.close();
    ended(JSON.parse((event as MessageEvent).data)?.error?.message ?? 'the watch ended');
  });
  return source;
}

// How a stream ended: the status' code and text (code OK: the recording was stopped).
export interface Ended { code: string; message: string }

// Records through the Record stream: `started` with the recording's id (for stop), `step` for every
// step as the server sends it; resolves with the end. Read with fetch rather than EventSource, so that
// a refusal's text (another recording runs) reaches the page. `signal` aborts the stream.
export async function record(started: (id: string) => void, step: (step: RecordedStep) => void,
                             signal: AbortSignal): Promise<Ended> {
  const response = await fetch('api/record', { headers: { 'X-Corvane-Token': token }, signal });
  if (!response.ok || !response.body) {
    const body = await response.json().catch(() => null);
    throw new CallError(body?.error?.code ?? 'UNKNOWN', body?.error?.message ?? response.statusText);
  }
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return { code: 'UNAVAILABLE', message: 'the connection to the server was lost' };
    buffer += value;
    let end: number;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let event = 'message';
      let data = '';
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) event = line.slice(7);
        else if (line.startsWith('data: ')) data += line.slice(6);
      }
      if (!data) continue;  // a comment that keeps the stream alive
      const parsed = JSON.parse(data);
      if (event === 'started') started(parsed.id);
      else if (event === 'end') return { code: parsed?.error?.code ?? 'UNKNOWN', message: parsed?.error?.message ?? '' };
      else step(parsed as RecordedStep);
    }
  }
}

// Ends the recording `id` at once; its stream then ends with code OK.
export async function stopRecording(id: string): Promise<void> {
  const response = await fetch(`api/record/stop?id=${encodeURIComponent(id)}`, {
    method: 'POST', headers: { 'X-Corvane-Token': token },
  });
  if (!response.ok) {
    const body = await response.json().catch(() => null);
    throw new CallError(body?.error?.code ?? 'UNKNOWN', body?.error?.message ?? response.statusText);
  }
}

// A locator that answers at once: the inspector shows what is there now, it does not wait.
export function now(selector: string) {
  return { selector, timeout_ms: '0' };
}
