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

// A locator that answers at once: the inspector shows what is there now, it does not wait.
export function now(selector: string) {
  return { selector, timeout_ms: '0' };
}
