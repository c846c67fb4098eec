// A small client for the hostlet agent, for web pages. No dependencies: copy or import it.
// Its types come from the agent's API description (api/openapi.yaml, turned into openapi.d.ts),
// referred to from comments only, so the file runs as it is.
//
// Every call is a plain GET with no custom headers and no credentials. Anything more makes
// the browser send a preflight OPTIONS first, which the agent answers with 404, so the GET
// would never be sent; and credentials would make the browser reject the agent's
// "Access-Control-Allow-Origin: *" after the agent has already done the work.

/** @typedef {import('./openapi.js').paths} Paths The agent's routes, as its API description states them. */
/** @typedef {keyof Paths} Route A route's path, such as '/can-open'. */
/** @typedef {import('./openapi.js').components['schemas']} Schemas The records of the API description. */
/** @typedef {Schemas['HealthCheckResult']} HealthCheckResult The answer of `healthCheck`. */
/** @typedef {Schemas['CanOpenResult']} CanOpenResult The answer of `canOpen`. */
/** @typedef {Schemas['OpenURLResult']} OpenURLResult The answer of `openUrl`. */
/** @typedef {Schemas['CommandResult']} CommandResult The answer of the commands. */

/**
 * The JSON record that a route answers with.
 * @template {Route} R
 * @typedef {Paths[R]['get']['responses'][200]['content']['application/json']} Answer
 */

/**
 * The query fields that a route reads.
 * @template {Route} R
 * @typedef {NonNullable<Paths[R]['get']['parameters']['query']>} Query
 */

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

/** @typedef {typeof Failure[keyof typeof Failure]} FailureKind */

/**
 * A failed call. `kind` is one of {@link Failure}'s values; `status` and `body` hold the
 * agent's answer when there was one (REFUSED, UNEXPECTED), and `cause` the browser's error
 * when there was none.
 */
export class HostletError extends Error {
  /**
   * @param {FailureKind} kind
   * @param {string} message
   * @param {{status?: number, body?: string, cause?: unknown}} [details]
   */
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
      // Names newer than the DOM library's list of permission names.
      return (await permissions.query({ name: /** @type {PermissionName} */ (name) })).state;
    } catch {
      // this browser does not know the name
    }
  }
  return 'unknown';
}

/**
 * @typedef {object} HostletClient
 * @property {() => Promise<HealthCheckResult>} healthCheck
 *   Whether the agent runs, its version, and whether it starts at login.
 * @property {(userId: string) => Promise<CanOpenResult>} canOpen
 *   Whether the desktop application is installed and `userId` is signed in there.
 * @property {(path: string, userId: string) => Promise<OpenURLResult>} openUrl
 *   Opens `path` in the desktop application. Never retried: a call that failed without an
 *   answer may still have opened it.
 * @property {() => Promise<CommandResult>} enableAutostart Starts the agent at login.
 * @property {() => Promise<CommandResult>} disableAutostart Stops starting it at login.
 * @property {() => Promise<CommandResult>} shutdown Stops the agent.
 */

/**
 * Creates a client for the agent on this device. Each method resolves to the route's JSON
 * record or rejects with a {@link HostletError}; none retries.
 * @param {{port?: number, timeoutMs?: number}} [options]
 * @returns {HostletClient}
 */
export function createClient({ port = DEFAULT_PORT, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
  const origin = `http://127.0.0.1:${port}`;
  /** @type {<R extends Route>(path: R, query?: Query<R>) => Promise<Answer<R>>} */
  const get = (path, query) => call(origin, path, query, timeoutMs);
  /** @type {HostletClient} */
  const client = {
    healthCheck: () => get('/health-check'),
    canOpen: (userId) => get('/can-open', { user_id: userId }),
    openUrl: (path, userId) => get('/open-url', { path, user_id: userId }),
    enableAutostart: () => get('/enable-autostart'),
    disableAutostart: () => get('/disable-autostart'),
    shutdown: () => get('/shutdown'),
  };
  return Object.freeze(client);
}

/**
 * @template {Route} R
 * @param {string} origin
 * @param {R} path
 * @param {Query<R> | undefined} query
 * @param {number} timeoutMs
 * @returns {Promise<Answer<R>>}
 */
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
  // The agent is held to its description by its own tests, so its record is taken as typed.
  return /** @type {Answer<R>} */ (record);
}

/**
 * @param {string} body
 * @returns {object | undefined}
 */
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
/**
 * @param {string} origin
 * @param {number} timeoutMs
 * @param {unknown} cause what fetch threw: a TypeError, or a DOMException on time-out
 * @returns {Promise<HostletError>}
 */
async function unreachable(origin, timeoutMs, cause) {
  if (await loopbackPermission() === 'denied') {
    return new HostletError(Failure.PERMISSION_DENIED,
                            'the browser does not let this page reach apps on this device', { cause });
  }
  const name = /** @type {{name?: unknown} | null | undefined} */ (cause)?.name;
  const why = name === 'TimeoutError' ? `no answer within ${timeoutMs} ms` : String(cause);
  return new HostletError(Failure.NOT_REACHABLE,
                          `hostlet is not reachable at ${origin} (${why}): not installed, not running, or blocked by the browser`,
                          { cause });
}
