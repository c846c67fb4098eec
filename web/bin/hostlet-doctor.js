#!/usr/bin/env node
// hostlet-doctor: finds out why a web page cannot use the hostlet agent on this computer.
// It checks desktop.json as the agent reads it, the page's origin against its appOrigin, and
// the running agent over plain HTTP and over TLS, and prints one line per check with the fix
// for each failure.

import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { DEFAULT_PORT } from '../hostlet-client.js';
import { checkAgent } from '../doctor/agent.js';
import { skip, fail, pass } from '../doctor/check.js';
import { checkDesktopState, executableProblem } from '../doctor/desktop-state.js';
import { browserOrigin, originDifferences } from '../doctor/origins.js';
import { besideTheAgent, onMac, shippedMacAppLocation } from '../doctor/platform.js';

/** @typedef {import('../doctor/check.js').Check} Check */
/** @typedef {import('../doctor/desktop-state.js').DesktopState} DesktopState */

const USAGE = `Usage: hostlet-doctor --origin URL [--state PATH] [--port N] [--user ID] [--json]

Checks why a web page cannot use the hostlet agent on this computer, one line per check,
with the fix for each failure. It also calls the agent over TLS, prints its certificate's
SHA-256 fingerprint and end date, and asks whether the system trusts it, which Safari on
macOS and the WebKitGTK browsers on Linux (GNOME Web) need.

  --origin URL   the page's origin, as the browser sends it, e.g. https://app.morvex.com (required)
  --state PATH   the desktop.json the agent reads: checked, and its appOrigin compared
  --port N       the agent's port (default ${DEFAULT_PORT})
  --user ID      a user id to ask can-open for
  --json         print the result as one JSON object
  --help         print this text

Exit status: 0 when every check passes, 1 when one fails, 2 for bad usage.
`;

const OPTIONS = /** @type {const} */ ({
  origin: { type: 'string' },
  state: { type: 'string' },
  port: { type: 'string' },
  user: { type: 'string' },
  json: { type: 'boolean' },
  help: { type: 'boolean' },
});

class UsageError extends Error {}

/**
 * @typedef {object} Options
 * @property {string} origin
 * @property {string} [state]
 * @property {number} port
 * @property {string} [user]
 * @property {boolean} json
 * @property {boolean} help
 */

/**
 * @param {string[]} args
 * @returns {Options}
 */
function readOptions(args) {
  let values;
  try {
    ({ values } = parseArgs({ args, options: OPTIONS, strict: true, allowPositionals: false }));
  } catch (error) {
    throw new UsageError(error instanceof Error ? error.message : String(error));
  }
  const help = values.help ?? false;
  if (help) return { origin: '', port: DEFAULT_PORT, json: false, help };
  if (values.origin === undefined) throw new UsageError('--origin is required: the origin of the page that calls the agent');
  const origin = browserOrigin(values.origin);
  if (origin instanceof Error) throw new UsageError(`--origin: ${origin.message}`);
  const port = values.port === undefined ? DEFAULT_PORT : Number(values.port);
  if (values.port !== undefined && !(/^\d{1,5}$/.test(values.port) && port >= 1 && port <= 65535)) {
    throw new UsageError(`--port must be an integer from 1 to 65535, not "${values.port}"`);
  }
  if (values.state === '') throw new UsageError('--state must name a file');
  return { origin, state: values.state, port, user: values.user, json: values.json ?? false, help };
}

/**
 * Runs every check in order.
 * @param {Options} options
 * @returns {Promise<Check[]>}
 */
async function diagnose({ origin, state: statePath, port, user }) {
  const desktop = statePath === undefined ? undefined : await checkDesktopState(statePath);
  const checks = desktop?.checks ?? ['state-file', 'encoding', 'json', 'schema', 'executable', 'protocol']
    .map((id) => skip(id, 'no --state given'));
  const originCheck = compareOrigin(origin, desktop);
  checks.push(originCheck);
  checks.push(...await checkAgent({
    origin,
    port,
    user,
    ownVersion: ownVersion(),
    // desktop.json lies in the agent's app location unless the agent's settings say otherwise;
    // without it, only a Mac's shipped agent has a place known beforehand.
    appLocation: statePath !== undefined ? dirname(resolve(statePath)) : onMac() ? shippedMacAppLocation() : undefined,
    refusalHint: refusalHint(origin, statePath, desktop, originCheck),
    whyNotOpen: (id) => whyNotOpen(id, desktop?.state),
  }));
  return checks;
}

/**
 * @param {string} origin
 * @param {Awaited<ReturnType<typeof checkDesktopState>> | undefined} desktop
 * @returns {Check}
 */
function compareOrigin(origin, desktop) {
  const id = 'origin';
  if (!desktop) return skip(id, 'no --state given: appOrigin not compared');
  if (!desktop.state) return skip(id, 'desktop.json is unusable, so the agent refuses every origin');
  const appOrigin = desktop.state.appOrigin;
  const fix = `set appOrigin in desktop.json to exactly "${origin}"`;
  const source = desktop.missing ? 'the agent\'s default appOrigin (there is no desktop.json)' : 'appOrigin';
  if (appOrigin === undefined) return fail(id, 'appOrigin is null: the agent admits no page', fix);
  const differences = originDifferences(appOrigin, origin);
  if (differences === undefined) return fail(id, `${source} "${appOrigin}" names another site than the page's origin "${origin}"`, fix);
  if (differences.length === 0) return pass(id, `${source} is exactly the page's origin "${origin}"`);
  return fail(id, `${source} "${appOrigin}" is not the page's origin "${origin}": they differ by ${joined(differences)}`, fix);
}

/**
 * What to look at when the agent refuses the page's origin, from what the checks before found.
 * @param {string} origin
 * @param {string | undefined} statePath
 * @param {Awaited<ReturnType<typeof checkDesktopState>> | undefined} desktop
 * @param {Check} originCheck
 */
function refusalHint(origin, statePath, desktop, originCheck) {
  // What the agent's log holds: a refusal itself is never logged.
  const debugLog = 'run the agent with HOSTLET_LOG_LEVEL=debug: its log then names at start the folder it reads ' +
    'desktop.json from (app_location: "…"), and while that file is unusable it logs ' +
    '"error while parsing desktop_state: …" with the reason for every request';
  if (!desktop) return `check with --state that the desktop.json the agent reads has appOrigin "${origin}"; or ${debugLog}`;
  if (!desktop.state) return 'fix desktop.json (see above): while it is unusable, the agent refuses every origin';
  if (originCheck.status === 'fail') return originCheck.fix ?? '';
  return `${statePath} admits ${origin}, so the agent reads another file or one that has changed since: the one ` +
    `${besideTheAgent()}, or the one HOSTLET_DESKTOP_STATE_FILE_LOCATION names; ${debugLog}`;
}

/**
 * Why desktop.json keeps `user` from opening the desktop app, in the order the agent checks.
 * @param {string} user
 * @param {DesktopState | undefined} state
 */
async function whyNotOpen(user, state) {
  if (!state) {
    return { problem: 'give --state for the reason', fix: 'run the agent with HOSTLET_LOG_LEVEL=debug: its log then says why' };
  }
  const executable = await executableProblem(state.executablePath);
  if (executable) return executable;
  const users = state.authedUserIDs;
  const signIn = `sign in to the desktop app as "${user}", or ask with the id the desktop app lists`;
  if (users === undefined) return { problem: 'nobody is signed in: desktop.json has no authedUserIDs', fix: signIn };
  if (!users.includes(user)) {
    const near = users.find((listed) => listed.trim().toLowerCase() === user.trim().toLowerCase());
    const nearly = near === undefined ? '' : `; "${near}" differs only in letter case or spaces, and ids are compared exactly`;
    return { problem: `"${user}" is not among the ${users.length} signed-in user(s) in authedUserIDs${nearly}`, fix: signIn };
  }
  return {
    problem: 'although desktop.json lets this user open it, so the agent reads another file or one that has changed since',
    fix: 'run the agent with HOSTLET_LOG_LEVEL=debug: its log then says why',
  };
}

/** @param {string[]} items */
function joined(items) {
  return items.length < 2 ? items.join('') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`;
}

function ownVersion() {
  return JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version;
}

const MARKS = { pass: 'PASS', fail: 'FAIL', skip: 'SKIP' };

/**
 * @param {Options} options
 * @param {Check[]} checks
 */
function report(options, checks) {
  const ok = checks.every((check) => check.status !== 'fail');
  if (options.json) {
    // Every key always: null for an option not given.
    const { origin, state = null, port, user = null } = options;
    return `${JSON.stringify({ version: ownVersion(), origin, state, port, user, ok, checks }, null, 2)}\n`;
  }
  const width = Math.max(...checks.map((check) => check.id.length));
  const lines = checks.map(({ id, status, message, fix }) =>
    `${MARKS[status]}  ${id.padEnd(width)}  ${message}${fix ? `. Fix: ${fix}.` : ''}`);
  const failed = checks.filter((check) => check.status === 'fail').length;
  lines.push(ok ? 'Every check passed.' : `${failed} check(s) failed.`);
  return `${lines.join('\n')}\n`;
}

/** @param {string[]} args */
async function main(args) {
  let options;
  try {
    options = readOptions(args);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`hostlet-doctor: ${error.message}\nRun hostlet-doctor --help for its options.\n`);
    return 2;
  }
  if (options.help) {
    process.stdout.write(USAGE);
    return 0;
  }
  if (typeof fetch !== 'function') {
    process.stderr.write('hostlet-doctor: needs Node.js 18 or newer\n');
    return 2;
  }
  const checks = await diagnose(options);
  process.stdout.write(report(options, checks));
  return checks.some((check) => check.status === 'fail') ? 1 : 0;
}

main(process.argv.slice(2)).then(
  (status) => { process.exitCode = status; },
  (error) => {
    process.stderr.write(`hostlet-doctor: ${error instanceof Error ? error.message : String(error)}\n`);
    process.exitCode = 1;
  },
);
