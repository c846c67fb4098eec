// desktop.json judged by the rules the agent reads it with: its size limit, strict UTF-8 JSON
// within its parser's limits, the types of schema/desktop-state.schema.json, the last of a
// repeated key counting. Then what the agent does with the fields: the executable it looks
// for, the only URL scheme it opens.

import { readFile, stat } from 'node:fs/promises';
import { isAbsolute } from 'node:path';

import { fail, pass, skip } from './check.js';
import { besideTheAgent } from './platform.js';

/** @typedef {import('./check.js').Check} Check */

/**
 * The file laid over the agent's defaults; a field is undefined where the agent has nothing.
 * @typedef {object} DesktopState
 * @property {string[] | undefined} authedUserIDs
 * @property {string | undefined} appOrigin
 * @property {string | undefined} executablePath
 * @property {string | undefined} protocol
 */

const SIZE_LIMIT = 1048576;
// The agent's JSON parser refuses deeper nesting and exponents above this.
const DEPTH_LIMIT = 1000;
const EXPONENT_LIMIT = 2147483647;
// The only URLs the agent hands to the system begin with "morvex://".
export const SCHEME = 'morvex';
export const DEFAULT_APP_ORIGIN = 'https://app.morvex.com';

const HALF_WRITTEN_FIX = 'the desktop app must replace desktop.json atomically: write a temporary file in the ' +
  'same folder, then rename it over desktop.json (docs/desktop-state.md); an in-place rewrite can be read half-written';
const TYPES_FIX = 'write the keys with the types of schema/desktop-state.schema.json (docs/desktop-state.md)';

const FIELD_TYPES = {
  authedUserIDs: { expected: 'a list of strings or null', fits: (v) => Array.isArray(v) && v.every((item) => typeof item === 'string') },
  appOrigin: { expected: 'a string or null', fits: (v) => typeof v === 'string' },
  executablePath: { expected: 'a string or null', fits: (v) => typeof v === 'string' },
  protocol: { expected: 'a string or null', fits: (v) => typeof v === 'string' },
};

/** What the agent uses when there is no file. */
const DEFAULTS = Object.freeze({
  authedUserIDs: undefined, appOrigin: DEFAULT_APP_ORIGIN, executablePath: undefined, protocol: undefined,
});

// How the agent turns the file's bytes into its state; each step passes its value on, or fails.
const STEPS = /** @type {const} */ ([['encoding', decode], ['json', parseJson], ['schema', layOverDefaults]]);

/**
 * Checks the file at `path` in the order the agent reads it.
 * @param {string} path
 * @returns {Promise<{checks: Check[], state: DesktopState | undefined, missing: boolean}>}
 *   `state` is what the agent makes of the file (its defaults when `missing`), or undefined
 *   when the agent cannot use it.
 */
export async function checkDesktopState(path) {
  const file = await readStateFile(path);
  const checks = [file.check];
  const skipRest = (/** @type {string} */ reason) => {
    const made = new Set(checks.map((check) => check.id));
    for (const [id] of [...STEPS, ['executable'], ['protocol']]) if (!made.has(id)) checks.push(skip(id, reason));
  };
  if (file.missing) {
    skipRest('there is no desktop.json');
    return { checks, state: DEFAULTS, missing: true };
  }
  /** @type {any} what the last step made of the file; undefined once one failed */
  let value = file.bytes;
  for (const [, step] of STEPS) {
    if (value === undefined) break;
    const outcome = step(value);
    checks.push(outcome.check);
    value = outcome.value;
  }
  if (value === undefined) {
    skipRest('desktop.json is unusable (see above)');
    return { checks, state: undefined, missing: false };
  }
  const state = /** @type {DesktopState} */ (value);
  checks.push(await checkExecutable(state.executablePath), checkProtocol(state.protocol));
  return { checks, state, missing: false };
}

/**
 * @param {string} path
 * @returns {Promise<{check: Check, bytes?: Uint8Array, missing?: boolean}>}
 */
async function readStateFile(path) {
  const id = 'state-file';
  let status;
  try {
    status = await stat(path);
  } catch (error) {
    return {
      check: fail(id, `no file at ${path} (${codeOf(error)}): the agent then admits only its default origin ` +
                      `${DEFAULT_APP_ORIGIN}, and nobody can open the desktop app`,
                  `start the desktop app and sign in, so that it writes desktop.json ${besideTheAgent('the agent\'s')}; ` +
                  'or give --state the path the agent reads (HOSTLET_DESKTOP_STATE_FILE_LOCATION)'),
      missing: true,
    };
  }
  if (!status.isFile()) {
    return {
      check: fail(id, `${path} is not a regular file: the agent ignores it and uses its defaults`,
                  'desktop.json must be a file that the desktop app writes'),
      missing: true,
    };
  }
  if (status.size > SIZE_LIMIT) {
    return {
      check: fail(id, `${path} is ${status.size} bytes, more than the ${SIZE_LIMIT} bytes (1 MiB) the agent reads`,
                  'the desktop app writes only the four keys the agent needs, a few hundred bytes'),
    };
  }
  try {
    const bytes = await readFile(path);
    return { check: pass(id, `${path}, ${bytes.length} bytes`), bytes };
  } catch (error) {
    return {
      check: fail(id, `${path} cannot be read (${codeOf(error)})`,
                  'make it readable by the user who runs the agent, e.g. chmod 644'),
    };
  }
}

/** @param {Uint8Array} bytes */
function decode(bytes) {
  const id = 'encoding';
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    return { check: fail(id, 'the file begins with a UTF-8 byte-order mark (EF BB BF), which the agent refuses',
                         'write UTF-8 without a byte-order mark') };
  }
  if ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff)) {
    return { check: fail(id, 'the file is UTF-16 (it begins with a UTF-16 byte-order mark)', 'write it as UTF-8') };
  }
  try {
    return { check: pass(id, 'UTF-8 without a byte-order mark'), value: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch {
    const at = firstInvalidByte(bytes);
    const where = at < bytes.length ? `byte ${at} (counted from 0) begins no valid UTF-8 character`
                                    : 'the file ends in the middle of a UTF-8 character';
    return { check: fail(id, `not UTF-8: ${where}`, 'write the file as UTF-8') };
  }
}

/**
 * The offset of the byte at which the text stops being UTF-8: the end of the longest prefix
 * that still decodes (a character cut off at the prefix's end is allowed in streaming mode).
 * @param {Uint8Array} bytes
 */
function firstInvalidByte(bytes) {
  const decodes = (length) => {
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(0, length), { stream: true });
      return true;
    } catch {
      return false;
    }
  };
  if (decodes(bytes.length)) return bytes.length;
  let good = 0;
  let bad = bytes.length;
  while (bad - good > 1) {
    const middle = (good + bad) >>> 1;
    if (decodes(middle)) good = middle;
    else bad = middle;
  }
  return good;
}

/** @param {string} text */
function parseJson(text) {
  const id = 'json';
  if (/^[ \t\n\r]*$/.test(text)) {
    return { check: fail(id, 'the file is empty: half-written, or written in place while the agent read it', HALF_WRITTEN_FIX) };
  }
  let document;
  try {
    document = JSON.parse(text);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (stopsAtTheEnd(message, text)) {
      return { check: fail(id, `the JSON stops before it is complete (${message}): the file is half-written`, HALF_WRITTEN_FIX) };
    }
    return { check: fail(id, `not JSON: ${withLineAndColumn(message, text)}`,
                         'write strict JSON: no comments, no trailing commas, strings in double quotes') };
  }
  const beyond = beyondTheAgentsParser(text);
  if (beyond.problem) return { check: fail(id, beyond.problem, beyond.fix) };
  const repeated = beyond.repeatedKeys.length
    ? `; ${beyond.repeatedKeys.map((key) => `"${key}"`).join(', ')} occurs more than once, and the agent takes the last`
    : '';
  return { check: pass(id, `valid JSON${repeated}`), value: document };
}

/**
 * Whether JSON.parse's complaint is that the text ends too early, the mark of a file read
 * while it was being written.
 * @param {string} message
 * @param {string} text
 */
function stopsAtTheEnd(message, text) {
  const position = /at position (\d+)/.exec(message);
  return /end of (JSON )?input/i.test(message) || (position !== null && Number(position[1]) >= text.trimEnd().length);
}

/**
 * What JSON.parse lets through and the agent's parser refuses, found by walking the tokens
 * of text that is known to be JSON. Also notes which of the agent's keys the top level repeats.
 * @param {string} text
 * @returns {{problem?: string, fix?: string, repeatedKeys: string[]}}
 */
function beyondTheAgentsParser(text) {
  const string = /"(?:[^"\\]|\\.)*"/y;
  const number = /-?\d+(?:\.\d+)?(?:[eE][+-]?(\d+))?/y;
  /** @type {(Set<string> | null)[]} the keys of each open object; null for a list */
  const open = [];
  const repeatedKeys = new Set();
  for (let at = 0; at < text.length;) {
    const c = text[at];
    if (c === '"') {
      string.lastIndex = at;
      const token = /** @type {RegExpExecArray} */ (string.exec(text))[0];
      const value = JSON.parse(token);
      if (/\p{Surrogate}/u.test(value)) {
        return {
          problem: `${lineAndColumn(text, at)}: a string holds half of a surrogate pair (such as \\ud800 alone), which the agent refuses`,
          fix: 'write characters as UTF-8, or escape one beyond U+FFFF as both halves of its pair',
          repeatedKeys: [],
        };
      }
      at += token.length;
      const keys = open.at(-1);
      if (keys && /^[ \t\n\r]*:/.test(text.slice(at, at + 64))) {
        if (open.length === 1 && keys.has(value) && Object.hasOwn(FIELD_TYPES, value)) repeatedKeys.add(value);
        keys.add(value);
      }
      continue;
    }
    if (c === '{' || c === '[') {
      open.push(c === '{' ? new Set() : null);
      if (open.length > DEPTH_LIMIT) {
        return { problem: `${lineAndColumn(text, at)}: nested more than ${DEPTH_LIMIT} levels deep, beyond what the agent reads`,
                 fix: 'keep the desktop app\'s own data flat', repeatedKeys: [] };
      }
    } else if (c === '}' || c === ']') {
      open.pop();
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      number.lastIndex = at;
      const [token, exponent] = /** @type {RegExpExecArray} */ (number.exec(text));
      if (exponent !== undefined && Number(exponent) > EXPONENT_LIMIT) {
        return { problem: `${lineAndColumn(text, at)}: the number's exponent is beyond what the agent reads`,
                 fix: 'write the number without so large an exponent', repeatedKeys: [] };
      }
      at += token.length;
      continue;
    }
    at += 1;
  }
  return { repeatedKeys: [...repeatedKeys] };
}

/**
 * JSON.parse's message with the offset it names ("at position 134") as line and column, which
 * an editor can go to.
 * @param {string} message
 * @param {string} text
 */
function withLineAndColumn(message, text) {
  return message.replace(/at position (\d+)/, (_, offset) => `at ${lineAndColumn(text, Number(offset))}`);
}

/**
 * @param {string} text
 * @param {number} offset
 */
function lineAndColumn(text, offset) {
  const before = text.slice(0, offset).split('\n');
  return `line ${before.length}, column ${before.at(-1).length + 1}`;
}

/** @param {unknown} document */
function layOverDefaults(document) {
  const id = 'schema';
  if (document === null || typeof document !== 'object' || Array.isArray(document)) {
    return { check: fail(id, `the top level is ${kindOf(document)}, not an object`, TYPES_FIX) };
  }
  const problems = [];
  const state = { ...DEFAULTS };
  for (const [key, { expected, fits }] of Object.entries(FIELD_TYPES)) {
    if (!Object.hasOwn(document, key)) continue;
    const value = document[key];
    if (value === null) state[key] = undefined;
    else if (fits(value)) state[key] = value;
    else problems.push(`${key} is ${kindOf(value)}${Array.isArray(value) ? ' holding other things than strings' : ''}, not ${expected}`);
  }
  if (problems.length) return { check: fail(id, problems.join('; '), TYPES_FIX) };
  const signedIn = state.authedUserIDs === undefined ? 'no authedUserIDs' : `${state.authedUserIDs.length} signed-in user(s)`;
  return { check: pass(id, `the keys have the types the agent reads; ${signedIn}`), value: state };
}

/** @param {unknown} value */
function kindOf(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'a list';
  return { boolean: 'a boolean', number: 'a number', string: 'a string' }[typeof value] ?? 'an object';
}

/**
 * Why the agent would not find the executable at `path`, or undefined when it would.
 * @param {string | undefined} path
 * @returns {Promise<{problem: string, fix: string} | undefined>}
 */
export async function executableProblem(path) {
  if (path === undefined) {
    return { problem: 'executablePath is not set, so the desktop app counts as not installed',
             fix: 'the desktop app writes the absolute path of its executable file as executablePath' };
  }
  if (!isAbsolute(path)) {
    return { problem: `executablePath "${path}" is relative, and the agent takes it from the folder it was started in`,
             fix: 'write the absolute path of the executable file' };
  }
  let status;
  try {
    status = await stat(path);
  } catch (error) {
    return { problem: `no file at executablePath ${path} (${codeOf(error)})`,
             fix: 'write the path of the installed desktop app\'s executable file' };
  }
  if (status.isDirectory()) {
    const inside = path.replace(/\/+$/, '').endsWith('.app') ? `, such as ${path.replace(/\/+$/, '')}/Contents/MacOS/<name>` : '';
    return { problem: `executablePath ${path} is a folder, not the executable file in it`,
             fix: `name the executable file inside it${inside}` };
  }
  if (!status.isFile()) return { problem: `executablePath ${path} is not a regular file`, fix: 'name the executable file' };
  if ((status.mode & 0o111) === 0) {
    return { problem: `executablePath ${path} has no execute permission`, fix: `chmod +x ${path}` };
  }
  return undefined;
}

/** @param {string | undefined} path */
async function checkExecutable(path) {
  const found = await executableProblem(path);
  return found ? fail('executable', found.problem, found.fix) : pass('executable', `${path} is an executable file`);
}

/** @param {string | undefined} protocol */
function checkProtocol(protocol) {
  const id = 'protocol';
  const fix = `set protocol to "${SCHEME}"`;
  if (protocol === SCHEME) return pass(id, `"${SCHEME}": open-url opens ${SCHEME}:// URLs`);
  if (protocol === undefined) return fail(id, 'protocol is not set, so open-url answers opened false', fix);
  const example = `${protocol}://project/42`;
  if (example.startsWith(`${SCHEME}://`)) {
    return fail(id, `protocol "${protocol}" makes open-url open URLs such as ${example}: protocol is the scheme alone, without "://"`, fix);
  }
  const why = protocol.toLowerCase() === SCHEME ? 'URL schemes are compared in their letter case'
                                                : `the agent opens only ${SCHEME}:// URLs`;
  return fail(id, `protocol "${protocol}" makes every open-url answer opened false: ${why}`, fix);
}

/** @param {unknown} error */
function codeOf(error) {
  const code = /** @type {{code?: unknown}} */ (error)?.code;
  return typeof code === 'string' ? code : String(error);
}
