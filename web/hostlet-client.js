// A small client for the hostlet agent, for web pages. No dependencies: copy or import it.
//
// Every call is a plain GET with no custom headers and no credentials. Anything more makes
// the browser send a preflight OPTIONS first, which the agent answers with 404, so the GET
// would never be sent; and credentials would make the browser reject the agent's
// "Access-Control-Allow-Origin: *" after the agent has already done the work.

/** The port the agent listens on unless its settings say otherwise. */
export const DEFAULT_PORT = 42950;

/** How long a call waits for an answer, in milliseconds, unless told otherwise. */
export const DEFAULT_TIMEOUT_MS = 5000;

/**
 * The ways a call can fail, as found in {@link HostletError#kind}.
 * - `NOT_REACHABLE`: no answer. The agent is not installed or not running, it did not answer
 *   in time, or the browser blocked the request for a reason it does not tell the page.
 * - `PERMISSION_DENIED`: no answer, and the browser reports that this page may not reach
 *   the local device (the loopback-network permission is denied).
 * - `REFUSED`: the agent answered 403: it does not serve this page's origin.
 * - `UNEXPECTED`: the agent answered something else than its JSON record.
 */
export const Failure = Object.freeze({
  NOT_REACHABLE: 'not-reachable',
  PERMISSION_DENIED: 'permission-denied',
  REFUSED: 'refused',
  UNEXPECTED: 'unexpected',
});

/**
 * A failed call. `kind` is one of {@link Failure}'s values; `status` and `body` hold the
 * agent's answer when there was one (REFUSED, UNEXPECTED), and `cause` the browser's error
 * when there was none.
 */
export class HostletError extends Error {
  constructor(kind, message, { status, body, cause } = {}) {
    super(message, { cause });
    this.name = 'HostletError';
    this.kind = kind;
    this.status = status;
    this.body = body;
  }
}

/**
 * What the browser says about this page's permission to reach services on this device:
 * 'granted', 'denied' or 'prompt', or 'unknown' when the browser does not report it.
 * Only 'denied' is conclusive: Chromium also answers 'prompt' for pages that need no
 * permission at all (pages served from the device itself).
 * @returns {Promise<'granted'|'denied'|'prompt'|'unknown'>}
 */
export async function loopbackPermission() {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions?.query) return 'unknown';
  // Chromium releases before the permission was split in two know only the older name,
  // which covered the local network and this device together.
  for (const name of ['loopback-network', 'local-network-access']) {
    try {
      return (await permissions.query({ name })).state;
    } catch {
      // this browser does not know the name
    }
  }
  return 'unknown';
}

/**
 * @typedef {object} HostletClient
 * @property {() => Promise<{healthy: boolean, currentVersion: string, autostartEnabled: boolean}>} healthCheck
 *   Whether the agent runs, its version, and whether it starts at login.
 * @property {(userId: string) => Promise<{canOpen: boolean}>} canOpen
 *   Whether the desktop application is installed and `userId` is signed in there.
 * @property {(path: string, userId: string) => Promise<{opened: boolean}>} openUrl
 *   Opens `path` in the desktop application. Never retried: a call that failed without an
 *   answer may still have opened it.
 * @property {() => Promise<{success: boolean}>} enableAutostart Starts the agent at login.
 * @property {() => Promise<{success: boolean}>} disableAutostart Stops starting it at login.
 * @property {() => Promise<{success: boolean}>} shutdown Stops the agent.
 */

/**
 * Creates a client for the agent on this device. Each method resolves to the route's JSON
 * record or rejects with a {@link HostletError}; none retries.
 * @param {{port?: number, timeoutMs?: number}} [options]
 * @returns {HostletClient}
 */
export function createClient({ port = DEFAULT_PORT, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
  const origin = `http://127.0.0.1:${port}`;
  const get = (path, query) => call(origin, path, query, timeoutMs);
  return Object.freeze({
    healthCheck: () => get('/health-check'),
    canOpen: (userId) => get('/can-open', { user_id: userId }),
    openUrl: (path, userId) => get('/open-url', { path, user_id: userId }),
    enableAutostart: () => get('/enable-autostart'),
    disableAutostart: () => get('/disable-autostart'),
    shutdown: () => get('/shutdown'),
  });
}

async function call(origin, path, query = {}, timeoutMs) {
  const url = new URL(path, origin);
  for (const [name, value] of Object.entries(query)) {
    if (value !== undefined && value !== null) url.searchParams.set(name, String(value));
  }
  let response, body;
  try {
    response = await fetch(url, {
      method: 'GET',
      credentials: 'omit',
      cache: 'no-store',
      signal: AbortSignal.timeout(timeoutMs),
    });
    body = await response.text();
  } catch (error) {
    throw await unreachable(origin, timeoutMs, error);
  }
  if (response.status === 403) {
    throw new HostletError(Failure.REFUSED, `hostlet refused this page's origin: ${body}`,
                           { status: 403, body });
  }
  const record = response.status === 200 ? parseRecord(body) : undefined;
  if (record === undefined) {
    throw new HostletError(Failure.UNEXPECTED,
                           `unexpected answer from hostlet: ${response.status} ${body}`,
                           { status: response.status, body });
  }
  return record;
}

function parseRecord(body) {
  try {
    const value = JSON.parse(body);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

// The browser tells the page nothing about why a request failed; its permission state is
// the one clue that tells "blocked by the browser" from "nothing there".
async function unreachable(origin, timeoutMs, cause) {
  if (await loopbackPermission() === 'denied') {
    return new HostletError(Failure.PERMISSION_DENIED,
                            'the browser does not let this page reach apps on this device', { cause });
  }
  const why = cause?.name === 'TimeoutError' ? `no answer within ${timeoutMs} ms` : String(cause);
  return new HostletError(Failure.NOT_REACHABLE,
                          `hostlet is not reachable at ${origin} (${why}): not installed, not running, or blocked by the browser`,
                          { cause });
}
