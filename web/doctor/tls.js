// The agent over TLS, which it serves on the same port as plain HTTP for WebKit's browsers
// (Safari on a Mac, GNOME Web and the other WebKitGTK browsers on Linux): WebKit blocks plain
// HTTP to 127.0.0.1 from an HTTPS page as mixed content. The doctor reads the certificate the
// agent serves (its SHA-256 fingerprint and end date) and asks whether the system trusts it as
// those browsers will: on a Mac through `security verify-cert`, on Linux by looking for it in the
// system's store, which WebKitGTK reads through GnuTLS. The Windows agent serves no TLS: no
// browser there needs it.

import { execFile } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { fail, pass, skip } from './check.js';
import { onMac, onWindows } from './platform.js';

/** @typedef {import('./check.js').Check} Check */
/** @typedef {import('node:tls').DetailedPeerCertificate} PeerCertificate */

// The agent's certificate, in its app location.
export const CERTIFICATE_FILE = join('tls', 'MorvexHostlet.crt');
// The agent makes a new certificate at start when its own ends within this many days.
const RENEWAL_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;
const TRUST_TIMEOUT_MS = 10000;

const NO_TLS_FIX = 'this agent serves plain HTTP only, which Safari and the other WebKit browsers block from an HTTPS ' +
  'page (Chrome, Edge and Firefox are not affected): update the desktop helper to a release that serves TLS';
const WINDOWS_PLAIN = 'the Windows agent serves plain HTTP only, as built: Edge, Chrome and Firefox on Windows reach ' +
  'it so from an HTTPS page, and Safari, the browser that needs TLS, does not run there';
// The system's store as GnuTLS reads it by default, one file of every certificate it trusts, where
// each family of distributions keeps it: Debian, Ubuntu, Arch; Fedora, RHEL; openSUSE. Each is
// written by the system's own tool (update-ca-certificates, update-ca-trust) from its sources.
const SYSTEM_STORES = ['/etc/ssl/certs/ca-certificates.crt', '/etc/pki/tls/certs/ca-bundle.crt',
  '/etc/ssl/ca-bundle.pem'];
const PEM_CERTIFICATE = /-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----/g;

/**
 * @typedef {object} TlsQuestions
 * @property {string} origin the page's origin
 * @property {number} port
 * @property {boolean} reachable whether something listens on the port
 * @property {boolean} notTheAgent whether an earlier check found another program on the port
 * @property {string | undefined} appLocation the folder that holds the agent's tls/ folder, when known
 * @property {number} timeoutMs how long the whole TLS call may take
 */

/**
 * @param {TlsQuestions} questions
 * @returns {Promise<Check[]>}
 */
export async function checkTls({ origin, port, reachable, notTheAgent, appLocation, timeoutMs }) {
  const skipBoth = (/** @type {string} */ reason) => [skip('tls', reason), skip('tls-trust', reason)];
  if (!reachable) return skipBoth(`nothing answers on port ${port}`);
  // Its certificate, or its lack of TLS, would say nothing about the agent.
  if (notTheAgent) return skipBoth(`the checks above found another program on port ${port}, not the agent`);
  const served = await askOverTls(origin, port, timeoutMs);
  if (onWindows() && (served.error || !served.certificate)) return skipBoth(WINDOWS_PLAIN);
  const tls = judgeCertificate(served, port);
  if (tls.status !== 'pass' || !served.certificate) return [tls, skip('tls-trust', 'no certificate to ask about')];
  return [tls, await checkTrust(served.certificate, appLocation)];
}

/**
 * A health check over TLS, with the page's origin, that notes the certificate the agent
 * served. It always settles: on an answer, on any failure, or after `timeoutMs`.
 * @param {string} origin
 * @param {number} port
 * @param {number} timeoutMs
 * @returns {Promise<{status?: number, certificate?: PeerCertificate, error?: Error}>}
 */
function askOverTls(origin, port, timeoutMs) {
  return new Promise((resolve) => {
    /** @type {PeerCertificate | undefined} */
    let certificate;
    const call = request({
      host: '127.0.0.1',
      port,
      path: '/health-check',
      headers: { Origin: origin, Connection: 'close' },
      agent: false,
      ALPNProtocols: ['http/1.1'],
      // The certificate is the agent's own and self-signed: whether the system trusts it is
      // the next check's question, asked of the system itself.
      rejectUnauthorized: false,
    });
    const timer = setTimeout(() => call.destroy(new Error(`no answer within ${timeoutMs} ms`)), timeoutMs);
    const settle = (/** @type {Parameters<typeof resolve>[0]} */ outcome) => {
      clearTimeout(timer);
      resolve(outcome);
      call.destroy();
    };
    call.on('socket', (socket) => socket.once('secureConnect', () => {
      certificate = /** @type {import('node:tls').TLSSocket} */ (socket).getPeerCertificate(true);
    }));
    call.on('response', (response) => settle({ status: response.statusCode, certificate }));
    call.on('error', (error) => settle({ error }));
    call.end();
  });
}

/**
 * @param {{status?: number, certificate?: PeerCertificate, error?: Error}} served
 * @param {number} port
 * @returns {Check}
 */
function judgeCertificate({ status, certificate, error }, port) {
  const id = 'tls';
  const address = `https://127.0.0.1:${port}`;
  if (error || !certificate) return fail(id, `${address} gives no answer over TLS (${describe(error)})`, NO_TLS_FIX);
  const names = (certificate.subjectaltname ?? '').split(', ');
  if (!names.includes('IP Address:127.0.0.1')) {
    return fail(id, `the certificate served on port ${port} does not name 127.0.0.1 (its names: ` +
                    `${certificate.subjectaltname || 'none'}), so no browser accepts it there`,
                'another program serves TLS on the port, or it is no hostlet agent: stop it, or give --port the agent\'s port');
  }
  const ends = new Date(certificate.valid_to);
  const facts = `certificate SHA-256 ${certificate.fingerprint256}, valid until ${ends.toISOString().slice(0, 16).replace('T', ' ')} UTC`;
  const daysLeft = (ends.getTime() - Date.now()) / DAY_MS;
  if (daysLeft <= 0) {
    return fail(id, `${address} answers ${status}, but its ${facts} has ended`,
                'restart the agent: at start it makes a new certificate when its own ends within 30 days; the system ' +
                'must then trust the new one');
  }
  const renewal = daysLeft < RENEWAL_DAYS
    ? `; it ends within ${RENEWAL_DAYS} days, so the agent makes a new one at its next start, which the system must trust again`
    : '';
  return pass(id, `${address} answers ${status}; ${facts}${renewal}`);
}

/**
 * Whether the system trusts the certificate as the browsers that need TLS will, on each system.
 * @param {PeerCertificate} certificate
 * @param {string | undefined} appLocation
 * @returns {Promise<Check>}
 */
async function checkTrust(certificate, appLocation) {
  const file = appLocation === undefined ? `<the agent's folder>/${CERTIFICATE_FILE}` : join(appLocation, CERTIFICATE_FILE);
  if (onMac()) return checkMacTrust(certificate, file);
  if (onWindows()) return skip('tls-trust', 'no browser on Windows needs TLS to reach the agent');
  return checkStoreTrust(certificate, file);
}

/**
 * @param {PeerCertificate} certificate
 * @param {string} file the agent's certificate file
 * @returns {Promise<Check>}
 */
async function checkMacTrust(certificate, file) {
  const id = 'tls-trust';
  const verdict = await systemVerdict(certificate.raw);
  if (verdict.trusted) return pass(id, 'the system trusts the agent\'s certificate for TLS to 127.0.0.1, so Safari can reach the agent');
  return fail(id, `the system does not trust the agent's certificate for TLS to 127.0.0.1, so Safari cannot reach the ` +
                  `agent (security verify-cert: ${verdict.said})`,
              `security add-trusted-cert -r trustRoot -p ssl -s 127.0.0.1 -k ~/Library/Keychains/login.keychain-db ` +
              `"${file}" (macOS asks for your password); its SHA-256 fingerprint must be the one above`);
}

/**
 * Linux and the other systems whose WebKit browsers read the system's store: trusted when the
 * store holds the very certificate served. Only those browsers need it, so a store without it is
 * no failure: Chromium and Firefox read stores of their own and reach the agent over plain HTTP.
 * @param {PeerCertificate} certificate
 * @param {string} file the agent's certificate file
 * @returns {Promise<Check>}
 */
async function checkStoreTrust(certificate, file) {
  const id = 'tls-trust';
  const others = 'Chromium and Firefox reach the agent over plain HTTP and need no trust';
  const store = await readStore();
  if (!store) {
    return skip(id, `no system store found (${SYSTEM_STORES.join(', ')}), so whether GNOME Web and the other WebKitGTK ` +
                    `browsers trust the agent's certificate is not known here; ${others}`);
  }
  const served = new X509Certificate(certificate.raw).fingerprint256;
  if (store.fingerprints.has(served)) {
    return pass(id, `the system's store (${store.path}) holds the agent's certificate, so GNOME Web and the other ` +
                    'WebKitGTK browsers can reach the agent over TLS');
  }
  return skip(id, `the system's store (${store.path}) does not hold the agent's certificate, so GNOME Web and the other ` +
                  `WebKitGTK browsers cannot reach the agent from an HTTPS page until it does: sudo cp "${file}" ` +
                  '/usr/local/share/ca-certificates/MorvexHostlet.crt && sudo update-ca-certificates (Debian, Ubuntu), ' +
                  `or sudo trust anchor "${file}" (Fedora, Arch); ${others}`);
}

/**
 * The first of the system's stores that exists, with the SHA-256 fingerprints of what it holds.
 * @returns {Promise<{path: string, fingerprints: Set<string>} | undefined>}
 */
async function readStore() {
  for (const path of SYSTEM_STORES) {
    let text;
    try {
      text = await readFile(path, 'latin1');
    } catch {
      continue;
    }
    const fingerprints = new Set();
    for (const [pem] of text.matchAll(PEM_CERTIFICATE)) {
      try {
        fingerprints.add(new X509Certificate(pem).fingerprint256);
      } catch {
        // A certificate that Node.js cannot read is none the agent made.
      }
    }
    return { path, fingerprints };
  }
  return undefined;
}

/**
 * Asks macOS whether it trusts the certificate for TLS to 127.0.0.1, as Safari would.
 * @param {Buffer} raw the certificate, DER
 * @returns {Promise<{trusted: boolean, said: string}>}
 */
async function systemVerdict(raw) {
  const folder = await mkdtemp(join(tmpdir(), 'hostlet-doctor-'));
  try {
    const file = join(folder, 'served.crt');
    await writeFile(file, new X509Certificate(raw).toString());
    return await new Promise((resolve) => {
      execFile('security', ['verify-cert', '-c', file, '-p', 'ssl', '-s', '127.0.0.1'], { timeout: TRUST_TIMEOUT_MS },
        (error, stdout, stderr) => {
          const said = `${stderr}\n${stdout}`.trim().split('\n').filter(Boolean).at(-1);
          resolve({ trusted: !error, said: said ?? describe(error ?? undefined) });
        });
    });
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

/** @param {Error | undefined} error */
function describe(error) {
  if (!error) return 'no certificate';
  const { code, reason } = /** @type {{code?: string, reason?: string}} */ (error);
  // OpenSSL's own text ends in "…:SSL routines:<function>:<reason>:<source file>:<line>:".
  const text = reason ?? /SSL routines:[^:]*:([^:]+)/.exec(error.message)?.[1] ?? error.message.split('\n')[0];
  // The mark of a plain HTTP answer to a TLS greeting.
  const plain = text === 'wrong version number' ? ', so it answered without TLS' : '';
  return `${code && !text.includes(code) ? `${code}: ` : ''}${text}${plain}`;
}
