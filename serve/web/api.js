// The service's API as the page calls it: every call carries the token of
// this tab (session storage only; it never goes into a URL), and every
// refusal becomes an ApiError with the service's own words.
const KEY = 'pgksi-token';

export class ApiError extends Error {
  constructor(status, detail) {
    super(detail);
    this.status = status;
  }
}

export function token() { return sessionStorage.getItem(KEY) || ''; }
export function setToken(value) { sessionStorage.setItem(KEY, value); }
export function forget() { sessionStorage.removeItem(KEY); }

// Called when the service says the token is no longer valid (401).
let onUnauthorized = () => {};
export function whenUnauthorized(callback) { onUnauthorized = callback; }

// The answer to METHOD PATH (with a JSON body), as `kind`: 'json', 'text'
// or 'blob'.
export async function call(method, path, { body, kind = 'json' } = {}) {
  const headers = { Authorization: 'Bearer ' + token() };
  const init = { method, headers, credentials: 'omit', cache: 'no-store' };
  if (method === 'POST') {
    headers['Content-Type'] = 'application/json';
    init.body = body === undefined ? '' : JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, 'the service cannot be reached: ' + e.message);
  }
  if (!response.ok) {
    let detail = response.status + ' ' + response.statusText;
    try {
      const problem = await response.json();
      if (problem && typeof problem.detail === 'string') detail = problem.detail;
    } catch (e) { /* not a problem document: the status says it */ }
    const error = new ApiError(response.status, detail);
    if (response.status === 401) onUnauthorized(error);
    throw error;
  }
  if (kind === 'text') return response.text();
  if (kind === 'blob') return response.blob();
  return response.json();
}

export const get = (path, options) => call('GET', path, options);
export const post = (path, body, options = {}) => call('POST', path, { ...options, body });

// A path segment or query value, encoded.
export const seg = encodeURIComponent;
