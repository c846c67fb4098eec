/**
 * What the browser says about this page's permission to reach services on this device:
 * 'granted', 'denied' or 'prompt', or 'unknown' when the browser does not report it.
 * Only 'denied' is conclusive: Chromium also answers 'prompt' for pages that need no
 * permission at all (pages served from the device itself).
 * @returns {Promise<'granted'|'denied'|'prompt'|'unknown'>}
 */
export function loopbackPermission(): Promise<"granted" | "denied" | "prompt" | "unknown">;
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
export function createClient({ port, timeoutMs, transport, fetch: send }?: ClientOptions): HostletClient;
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
export const DEFAULT_PORT: 42950;
/** How long a call waits for an answer, in milliseconds, unless told otherwise. */
export const DEFAULT_TIMEOUT_MS: 5000;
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
export const Failure: Readonly<{
    NOT_REACHABLE: "not-reachable";
    PERMISSION_DENIED: "permission-denied";
    REFUSED: "refused";
    UNEXPECTED: "unexpected";
}>;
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
    constructor(kind: FailureKind, message: string, { status, body, cause }?: {
        status?: number;
        body?: string;
        cause?: unknown;
    });
    kind: FailureKind;
    status: number | undefined;
    body: string | undefined;
}
export type HostletClient = {
    /**
     *   Whether the agent runs, its version, and whether it starts at login.
     */
    healthCheck: () => Promise<HealthCheckResult>;
    /**
     *   Whether the desktop application is installed and `userId` is signed in there.
     */
    canOpen: (userId: string) => Promise<CanOpenResult>;
    /**
     *   Opens `path` in the desktop application. Never retried: a call that failed without an
     *   answer may still have opened it.
     */
    openUrl: (path: string, userId: string) => Promise<OpenURLResult>;
    /**
     * Starts the agent at login.
     */
    enableAutostart: () => Promise<CommandResult>;
    /**
     * Stops starting it at login.
     */
    disableAutostart: () => Promise<CommandResult>;
    /**
     * Stops the agent.
     */
    shutdown: () => Promise<CommandResult>;
};
/**
 * The `fetch` the client calls: the global one, or one of the caller's own.
 */
export type Fetch = (url: URL, init: RequestInit) => Promise<Response>;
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
 */
export type Transport = "auto" | "http" | "https";
export type ClientOptions = {
    /**
     * The agent's port: an integer from 1 to 65535 ({@link DEFAULT_PORT}).
     */
    port?: number | undefined;
    /**
     * How long each call waits for an answer, in milliseconds: a
     * positive number up to 2147483647 ({@link DEFAULT_TIMEOUT_MS}). With `'auto'` it bounds
     * the call as a whole, both of its tries together.
     */
    timeoutMs?: number | undefined;
    /**
     * `'auto'` (the default), `'http'` or `'https'`: see
     * {@link Transport}.
     */
    transport?: Transport | undefined;
    /**
     * What sends the requests; the global `fetch` by default. In a
     * browser the request's origin is always the page's own. Outside one, nothing sends an
     * "Origin" header unless this `fetch` does, and the agent refuses a request without one.
     */
    fetch?: Fetch | undefined;
};
/**
 * Which origins a call tries, in order, and what the client remembers between calls.
 */
export type OriginChooser = {
    /**
     * the origins for the next call
     */
    next: () => string[];
    /**
     * `origin` answered
     */
    answered: (origin: string) => void;
    /**
     * a call got no answer from any origin it tried
     */
    failed: () => void;
};
/**
 * The agent's routes, as its API description states them.
 */
export type Paths = import("./openapi.js").paths;
/**
 * A route's path, such as '/can-open'.
 */
export type Route = keyof Paths;
/**
 * The records of the API description.
 */
export type Schemas = import("./openapi.js").components["schemas"];
/**
 * The answer of `healthCheck`.
 */
export type HealthCheckResult = Schemas["HealthCheckResult"];
/**
 * The answer of `canOpen`.
 */
export type CanOpenResult = Schemas["CanOpenResult"];
/**
 * The answer of `openUrl`.
 */
export type OpenURLResult = Schemas["OpenURLResult"];
/**
 * The answer of the commands.
 */
export type CommandResult = Schemas["CommandResult"];
/**
 * The JSON record that a route answers with.
 */
export type Answer<R extends Route> = Paths[R]["get"]["responses"][200]["content"]["application/json"];
/**
 * The query fields that a route reads.
 */
export type Query<R extends Route> = NonNullable<Paths[R]["get"]["parameters"]["query"]>;
export type FailureKind = (typeof Failure)[keyof typeof Failure];
