// The running agent, asked as the page would ask it: through the client, with a fetch that
// sends the page's origin, and once without an origin, which only the agent refuses.

import { connect } from 'node:net';

import { Failure, HostletError, createClient } from '../hostlet-client.js';
import { fail, pass, skip } from './check.js';
import { besideTheAgent, onMac } from './platform.js';
import { checkTls } from './tls.js';

/** @typedef {import('./check.js').Check} Check */

const CONNECT_TIMEOUT_MS = 3000;
// A health check answers within about a second even while the login-item query waits on the
// system; the room beyond that is for a machine under load.
const ANSWER_TIMEOUT_MS = 10000;

const notTheAgent = 'another program holds the port, or it is no hostlet agent: stop it, or move the agent ' +
  'to a free port (server_port) and give that with --port; an agent that finds its port taken exits with ' +
  '"Err: binding failed: Address already in use" in its log (on Windows "Err: binding failed: Address already ' +
  'in use (os error 10048)")';
const silent = 'the agent took the connection but did not answer: it may be overloaded or stuck; restart it';

/**
 * @typedef {object} AgentQuestions
 * @property {string} origin the page's origin
 * @property {number} port
 * @property {string} [user] a user id to ask can-open for
 * @property {string} ownVersion the client package's version
 * @property {string | undefined} appLocation the folder that holds the agent's files, its tls/ folder among them,
 *   when known
 * @property {string} refusalHint what to look at when the agent refuses the origin
 * @property {(user: string) => Promise<{problem: string, fix: string} | undefined>} whyNotOpen
 *   why desktop.json keeps `user` from opening the desktop app, as far as the doctor can see
 */

/**
 * @param {AgentQuestions} questions
 * @returns {Promise<Check[]>}
 */
export async function checkAgent({ origin, port, user, ownVersion, appLocation, refusalHint, whyNotOpen }) {
  const listening = await checkPort(port);
  // Over TLS last, once plain HTTP has had its say.
  const overTls = (/** @type {boolean} */ reachable, notTheAgent = false) =>
    checkTls({ origin, port, reachable, notTheAgent, appLocation, timeoutMs: ANSWER_TIMEOUT_MS });
  if (listening.status !== 'pass') {
    const reason = `nothing answers on port ${port}`;
    return [listening, skip('health-check', reason), skip('origin-rule', reason), skip('can-open', reason),
            ...await overTls(false)];
  }
  const fromPage = createClient({ port, timeoutMs: ANSWER_TIMEOUT_MS, fetch: withOrigin(origin) });
  const health = await checkHealth(fromPage, origin, ownVersion, refusalHint);
  const originRule = await checkOriginRule(createClient({ port, timeoutMs: ANSWER_TIMEOUT_MS }), port);
  let canOpen;
  if (user === undefined) canOpen = skip('can-open', 'no --user given');
  else if (health.status !== 'pass') canOpen = skip('can-open', 'the health check failed');
  else canOpen = await checkCanOpen(fromPage, user, whyNotOpen);
  const anotherProgram = [health, originRule].some((check) => check.fix === notTheAgent);
  return [listening, health, originRule, canOpen, ...await overTls(true, anotherProgram)];
}

/**
 * A fetch that sends `origin` as a page there would.
 * @param {string} origin
 * @returns {import('../hostlet-client.js').Fetch}
 */
function withOrigin(origin) {
  return (url, init) => fetch(url, { ...init, headers: { Origin: origin } });
}

/**
 * @param {number} port
 * @returns {Promise<Check>}
 */
function checkPort(port) {
  const id = 'port';
  const start = `${onMac() ? 'start the desktop helper (MorvexHostlet.app)' : 'start the agent'}; if it exits at once, ` +
    `its log (logs/MorvexHostlet.log ${besideTheAgent()}) or its standard error says why; if it listens on another ` +
    'port (server_port, HOSTLET_SERVER_PORT), give that with --port';
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    const done = (/** @type {Check} */ check) => {
      socket.destroy();
      resolve(check);
    };
    socket.setTimeout(CONNECT_TIMEOUT_MS, () =>
      done(fail(id, `127.0.0.1:${port} did not accept a connection within ${CONNECT_TIMEOUT_MS} ms`, start)));
    socket.once('connect', () => done(pass(id, `something listens on 127.0.0.1:${port}`)));
    socket.once('error', (error) => {
      const code = /** @type {NodeJS.ErrnoException} */ (error).code ?? error.message;
      done(fail(id, `nothing listens on 127.0.0.1:${port} (${code})`, start));
    });
  });
}

/**
 * @param {import('../hostlet-client.js').HostletClient} client
 * @param {string} origin
 * @param {string} ownVersion
 * @param {string} refusalHint
 * @returns {Promise<Check>}
 */
async function checkHealth(client, origin, ownVersion, refusalHint) {
  const id = 'health-check';
  let answer;
  try {
    answer = await client.healthCheck();
  } catch (error) {
    if (error instanceof HostletError && error.kind === Failure.REFUSED) {
      return fail(id, `the agent refuses ${origin} (${error.body})`, refusalHint);
    }
    return failure(id, error);
  }
  if (!answer.healthy) {
    return fail(id, `the agent answers but calls itself unhealthy (version ${answer.currentVersion})`,
                'reinstall the desktop helper: this build carries no version');
  }
  const autostart = answer.autostartEnabled ? 'starts at login' : 'does not start at login';
  const versions = answer.currentVersion === ownVersion ? '' : `; this doctor and client are ${ownVersion}`;
  return pass(id, `hostlet ${answer.currentVersion} answers ${origin} and ${autostart}${versions}`);
}

/**
 * @param {import('../hostlet-client.js').HostletClient} client a client that sends no origin
 * @param {number} port
 * @returns {Promise<Check>}
 */
async function checkOriginRule(client, port) {
  const id = 'origin-rule';
  try {
    await client.healthCheck();
  } catch (error) {
    if (error instanceof HostletError && error.kind === Failure.REFUSED) {
      return pass(id, 'a request without Origin is refused (403), as only the agent does');
    }
    return failure(id, error, 'a request without Origin: ');
  }
  return fail(id, `port ${port} answers a request without Origin as if it came from the page: that is no hostlet agent`,
              notTheAgent);
}

/**
 * @param {import('../hostlet-client.js').HostletClient} client
 * @param {string} user
 * @param {AgentQuestions['whyNotOpen']} whyNotOpen
 * @returns {Promise<Check>}
 */
async function checkCanOpen(client, user, whyNotOpen) {
  const id = 'can-open';
  let answer;
  try {
    answer = await client.canOpen(user);
  } catch (error) {
    return failure(id, error);
  }
  if (answer.canOpen) return pass(id, `user "${user}" may open the desktop app`);
  const why = await whyNotOpen(user);
  return fail(id, `canOpen is false for user "${user}"${why ? `: ${why.problem}` : ''}`,
              why?.fix ?? 'run the agent with HOSTLET_LOG_LEVEL=debug: its log then says why');
}

/**
 * A call that got no usable answer.
 * @param {string} id
 * @param {unknown} error
 * @param {string} [asked]
 * @returns {Check}
 */
function failure(id, error, asked = '') {
  if (error instanceof HostletError && error.kind === Failure.UNEXPECTED) {
    return fail(id, `${asked}the answer is not the agent's: ${error.status} ${JSON.stringify((error.body ?? '').slice(0, 120))}`,
                notTheAgent);
  }
  if (error instanceof HostletError && error.kind === Failure.NOT_REACHABLE) return fail(id, asked + error.message, silent);
  return fail(id, asked + (error instanceof Error ? error.message : String(error)), notTheAgent);
}
