// A small client for the hostlet agent, for web pages. No dependencies: copy or import it.
// Its types come from the agent's API description (api/openapi.yaml, turned into openapi.d.ts),
// referred to from comments only, so the file runs as it is. Outside a browser (Node.js) it
// works too, given a `fetch` that sends the "Origin" header the agent admits.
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

// The longest time-out: timers fire at once for any longer delay.
const MAX_TIMEOUT_MS = 2147483647;

/**
 * The ways a call can fail, as found in {@link HostletError#kind}. Their likely causes, how
 * to check each and the fixes are in the agent's docs/troubleshooting.md.
 * - `NOT_REACHABLE`: no answer. The agent is not installed or not running, it did not answer
 *   in time, or the browser blocked the request for a reason it does not tell the page (over
 *   HTTPS, also when the system does not trust the agent's certificate).
 * - `PERMISSION_DENIED`: no answer, and the browser reports that this page may not reach
 *   the local device (the loopback-network permission is denied).
 * - `REFUSED`: the agent answered 403: the request's origin is not the `appOrigin` of its
 *   desktop.json, or that file is unusable (then the agent refuses every origin).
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
 * The `fetch` the client calls: the global one, or one of the caller's own.
 * @typedef {(url: URL, init: RequestInit) => Promise<Response>} Fetch
 */

/**
 * How the client reaches the agent, which serves plain HTTP and HTTPS on the same port:
 * - `'auto'`: a call tries `http://127.0.0.1:PORT` first and, when that gets no answer at all
 *   (the browser blocked it, or nothing listens), `https://127.0.0.1:PORT`. The one that
 *   answered serves the client's later calls until one of them gets no answer; the call after
 *   that tries both again. Safari blocks plain HTTP to the loopback address from an HTTPS
 *   page, so there only HTTPS works, and only once the system trusts the agent's certificate;
 *   other browsers stay on plain HTTP.
 * - `'http'`: plain HTTP only.
 * - `'https'`: HTTPS only.
 * @typedef {'auto' | 'http' | 'https'} Transport
 */

/**
 * @typedef {object} ClientOptions
 * @property {number} [port] The agent's port: an integer from 1 to 65535 ({@link DEFAULT_PORT}).
 * @property {number} [timeoutMs] How long each call waits for an answer, in milliseconds: a
 *   positive number up to 2147483647 ({@link DEFAULT_TIMEOUT_MS}). With `'auto'` it bounds
 *   the call as a whole, both of its tries together.
 * @property {Transport} [transport] `'auto'` (the default), `'http'` or `'https'`: see
 *   {@link Transport}.
 * @property {Fetch} [fetch] What sends the requests; the global `fetch` by default. In a
 *   browser the request's origin is always the page's own. Outside one, nothing sends an
 *   "Origin" header unless this `fetch` does, and the agent refuses a request without one.
 */

/**
 * Creates a client for the agent on this device. Each method resolves to the route's JSON
 * record or rejects with a {@link HostletError}; none retries. Options of the wrong type
 * throw a TypeError here, and numbers out of range or an unknown transport a RangeError.
 * @param {ClientOptions} [options]
 * @returns {HostletClient}
 */
export function createClient({ port = DEFAULT_PORT, timeoutMs = DEFAULT_TIMEOUT_MS, transport = 'auto',
                               fetch: send } = {}) {
  checkNumber('port', port, (n) => Number.isInteger(n) && n >= 1 && n <= 65535, 'an integer from 1 to 65535');
  checkNumber('timeoutMs', timeoutMs, (n) => n > 0 && n <= MAX_TIMEOUT_MS,
              `a positive number of milliseconds up to ${MAX_TIMEOUT_MS}`);
  checkTransport(transport);
  if (send !== undefined && typeof send !== 'function') {
    throw new TypeError(`hostlet: fetch must be a function, not ${describe(send)}`);
  }
  const origins = originChooser(transport, port);
  // The global fetch is looked up at each call and called without a `this`, as browsers require.
  const sender = send ?? ((url, init) => fetch(url, init));
  /** @type {<R extends Route>(path: R, query?: Query<R>) => Promise<Answer<R>>} */
  const get = (path, query) => call(sender, origins, path, query, timeoutMs);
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
 * @param {string} name
 * @param {unknown} value
 * @param {(value: number) => boolean} inRange
 * @param {string} expected
 */
function checkNumber(name, value, inRange, expected) {
  if (typeof value !== 'number') throw new TypeError(`hostlet: ${name} must be ${expected}, not ${describe(value)}`);
  if (!inRange(value)) throw new RangeError(`hostlet: ${name} must be ${expected}, not ${value}`);
}

const TRANSPORTS = ['auto', 'http', 'https'];

/** @param {unknown} value */
function checkTransport(value) {
  const message = `hostlet: transport must be one of 'auto', 'http', 'https', not ${describe(value)}`;
  if (typeof value !== 'string') throw new TypeError(message);
  if (!TRANSPORTS.includes(value)) throw new RangeError(message);
}

/**
 * Which origins a call tries, in order, and what the client remembers between calls.
 * @typedef {object} OriginChooser
 * @property {() => string[]} next the origins for the next call
 * @property {(origin: string) => void} answered `origin` answered
 * @property {() => void} failed a call got no answer from any origin it tried
 */

/**
 * @param {Transport} transport
 * @param {number} port
 * @returns {OriginChooser}
 */
function originChooser(transport, port) {
  const http = `http://127.0.0.1:${port}`;
  const https = `https://127.0.0.1:${port}`;
  if (transport !== 'auto') {
    const only = [transport === 'http' ? http : https];
    return { next: () => only, answered() {}, failed() {} };
  }
  /** @type {string | undefined} */
  let remembered;
  return {
    next: () => (remembered ? [remembered] : [http, https]),
    answered: (origin) => { remembered = origin; },
    failed: () => { remembered = undefined; },
  };
}

/** @param {unknown} value */
function describe(value) {
  return typeof value === 'string' ? JSON.stringify(value) : value === null ? 'null' : typeof value;
}

/**
 * An abort signal that fires after `timeoutMs`. Browsers without `AbortSignal.timeout`
 * (Safari before 16) get a controller and a timer; `clear` stops the timer, which would
 * otherwise keep a Node.js process alive.
 * @param {number} timeoutMs
 * @returns {{signal: AbortSignal, clear: () => void}}
 */
function deadline(timeoutMs) {
  if (typeof AbortSignal.timeout === 'function') return { signal: AbortSignal.timeout(timeoutMs), clear() {} };
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  return { signal: controller.signal, clear: () => clearTimeout(timer) };
}

/**
 * @template {Route} R
 * @param {Fetch} send
 * @param {OriginChooser} origins
 * @param {R} path
 * @param {Query<R> | undefined} query
 * @param {number} timeoutMs
 * @returns {Promise<Answer<R>>}
 */
async function call(send, origins, path, query = {}, timeoutMs) {
  const tried = origins.next();
  // One deadline for the whole call: a later try gets only what the earlier ones left.
  const { signal, clear } = deadline(timeoutMs);
  /** @type {RequestInit} */
  const init = { method: 'GET', credentials: 'omit', cache: 'no-store', signal };
  let response, body;
  try {
    const answer = await firstAnswer(tried, (origin) => send(url(origin, path, query), init), signal);
    origins.answered(answer.origin);
    response = answer.response;
    // A body cut short is no answer either, but the request did arrive: no second try.
    body = await response.text();
  } catch (error) {
    origins.failed();
    // Only the deadline aborts the signal.
    throw await unreachable(tried, signal.aborted ? `no answer within ${timeoutMs} ms` : String(error), error);
  } finally {
    clear();
  }
  if (response.status === 403) throw refused(body);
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
 * Sends to each origin in turn until one answers.
 * @param {string[]} tried
 * @param {(origin: string) => Promise<Response>} sendTo
 * @param {AbortSignal} signal
 * @returns {Promise<{origin: string, response: Response}>}
 */
async function firstAnswer(tried, sendTo, signal) {
  for (let index = 0; ; index++) {
    try {
      return { origin: tried[index], response: await sendTo(tried[index]) };
    } catch (error) {
      // On to the next origin only after a failure without any answer, never after the deadline.
      if (signal.aborted || index === tried.length - 1) throw error;
    }
  }
}

/**
 * @param {string} origin
 * @param {string} path
 * @param {Record<string, unknown>} query
 */
function url(origin, path, query) {
  const url = new URL(path, origin);
  for (const [name, value] of Object.entries(query)) {
    if (value !== undefined && value !== null) url.searchParams.set(name, String(value));
  }
  return url;
}

// A 403 says only "not admitted"; the message names what the agent compared, so that whoever
// reads it knows where to look.
/**
 * @param {string} body
 * @returns {HostletError}
 */
function refused(body) {
  const pageOrigin = globalThis.location?.origin;
  const message = pageOrigin
    ? `hostlet refused this page's origin ${pageOrigin} (${body}): compare it with appOrigin in the agent's ` +
      `desktop.json, which must be exactly equal, or run npx hostlet-doctor --origin ${pageOrigin}`
    : `hostlet refused this request (${body}): its Origin header must equal appOrigin in the agent's ` +
      'desktop.json; outside a browser pass createClient a fetch that sends it, and run npx hostlet-doctor ' +
      '--origin <that origin> to compare';
  return new HostletError(Failure.REFUSED, message, { status: 403, body });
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
 * @param {string[]} origins the origins the call tried
 * @param {string} why
 * @param {unknown} cause what fetch threw last
 * @returns {Promise<HostletError>}
 */
async function unreachable(origins, why, cause) {
  if (await loopbackPermission() === 'denied') {
    return new HostletError(Failure.PERMISSION_DENIED,
                            'the browser does not let this page reach apps on this device', { cause });
  }
  return new HostletError(Failure.NOT_REACHABLE,
                          `hostlet is not reachable at ${origins.join(' or ')} (${why}): not installed, not running, or blocked by the browser`,
                          { cause });
}
