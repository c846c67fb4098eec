// The benchmark's same-work Node.js server: what the agent does for `/can-open` and for an
// unknown path, written as a small Node server would write it, with Node's own modules only.
// Every `/can-open` reads the desktop state afresh (opened without following a link, its status
// checked: a regular file of this user's, not writable by others, at most 1 MiB), checks the
// Origin against its appOrigin, checks that its executablePath is an executable file and that
// the user is listed, and answers the agent's JSON with the agent's headers.
//
// Usage: node bench/can_open_node.js DESKTOP_JSON PORT TLS_PORT CERTIFICATE KEY
// Prints "ready" once both servers listen. One process, one event loop, as Node runs.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');

const [desktopStatePath, port, tlsPort, certificate, key] = process.argv.slice(2);
const maxFileSize = 1024 * 1024;

const commonHeaders = {
  'Server': 'hostlet',
  'X-Content-Type-Options': 'nosniff',
  'X-Frame-Options': 'SAMEORIGIN',
  'Permissions-Policy': 'interest-cohort=()',
  'Access-Control-Allow-Origin': '*',
  'Vary': 'Origin',
};

// The desktop state, or null when it is missing, untrusted or no JSON object.
function readDesktopState() {
  let fd;
  try {
    fd = fs.openSync(desktopStatePath, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
  } catch {
    return null;
  }
  try {
    const status = fs.fstatSync(fd);
    if (!status.isFile() || status.uid !== process.getuid() || (status.mode & 0o022) !== 0 ||
        status.size > maxFileSize) {
      return null;
    }
    const buffer = Buffer.allocUnsafe(status.size + 1);
    let length = 0;
    for (let read; (read = fs.readSync(fd, buffer, length, buffer.length - length, null)) > 0;) {
      length += read;
      if (length === buffer.length) return null;  // grew beyond its status while being read
    }
    const state = JSON.parse(buffer.toString('utf8', 0, length));
    return state !== null && typeof state === 'object' && !Array.isArray(state) ? state : null;
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

function isExecutableFile(path) {
  if (typeof path !== 'string' || path.includes('\0')) return false;
  try {
    const status = fs.statSync(path);
    return status.isFile() && (status.mode & 0o111) !== 0;
  } catch {
    return false;
  }
}

function answer(response, status, contentType, body) {
  response.sendDate = false;  // the agent sends no Date either
  response.writeHead(status, {
    'Content-Type': contentType,
    'Content-Length': Buffer.byteLength(body),
    ...commonHeaders,
  });
  response.end(body);
}

function canOpen(request, response, query) {
  const state = readDesktopState();
  const origin = request.headers.origin;
  if (!origin || origin === 'null' || !state || state.appOrigin !== origin) {
    answer(response, 403, 'text/plain; charset=utf-8', `403 Forbidden (${request.url})`);
    return;
  }
  const users = query.getAll('user_id');
  const user = users.length === 1 ? users[0] : null;
  const open = user !== null && isExecutableFile(state.executablePath) &&
               Array.isArray(state.authedUserIDs) && state.authedUserIDs.includes(user);
  answer(response, 200, 'application/json', JSON.stringify({canOpen: open}));
}

function handle(request, response) {
  const question = request.url.indexOf('?');
  const path = question < 0 ? request.url : request.url.slice(0, question);
  if (request.method === 'GET' && path === '/can-open') {
    canOpen(request, response, new URLSearchParams(question < 0 ? '' : request.url.slice(question + 1)));
  } else {
    answer(response, 404, 'text/plain; charset=utf-8', `404 Not Found (${request.url})`);
  }
}

let listening = 0;
function ready() {
  if (++listening === 2) console.log('ready');
}

const options = {keepAliveTimeout: 5000};
http.createServer(options, handle).listen(Number(port), '127.0.0.1', ready);
https.createServer({...options, cert: fs.readFileSync(certificate), key: fs.readFileSync(key)}, handle)
    .listen(Number(tlsPort), '127.0.0.1', ready);
