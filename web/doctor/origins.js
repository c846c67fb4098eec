// The page's origin against appOrigin. The agent compares the two as whole strings, exactly,
// and a browser always sends the origin in one form: lower-case scheme and host, the port only
// when it is not the scheme's default, nothing after it. So what tells them apart is named.

const DEFAULT_PORTS = { http: '80', https: '443' };

/**
 * The origin a browser would send for `text`, or an Error that says why `text` is none.
 * @param {string} text
 * @returns {string | Error}
 */
export function browserOrigin(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return new Error(`"${text}" is no URL; give the page's origin, such as https://app.morvex.com`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return new Error(`"${text}" is no web page's origin: its scheme must be http or https`);
  }
  if (url.origin !== text) {
    return new Error(`"${text}" is not an origin as the browser sends it; the browser sends "${url.origin}"`);
  }
  return text;
}

/**
 * What makes `appOrigin` differ from `pageOrigin` (as a browser sends it): an empty list when
 * they are equal, undefined when appOrigin names another site altogether.
 * @param {string} appOrigin
 * @param {string} pageOrigin
 * @returns {string[] | undefined}
 */
export function originDifferences(appOrigin, pageOrigin) {
  if (appOrigin === pageOrigin) return [];
  const differences = [];
  const trimmed = appOrigin.trim();
  if (trimmed !== appOrigin) differences.push('white space around it');
  const app = split(trimmed);
  const page = /** @type {OriginParts} */ (split(pageOrigin));
  if (!app || app.host.toLowerCase() !== page.host) return undefined;

  const appScheme = app.scheme.toLowerCase();
  if (appScheme !== page.scheme) differences.push(`the scheme (${appScheme} in appOrigin, ${page.scheme} in the page)`);
  if (app.scheme !== appScheme || app.host !== page.host) differences.push('letter case (browsers send scheme and host in lower case)');
  // Under another scheme the default ports differ too; only a written port is then worth naming.
  const appPort = app.port ?? (appScheme === page.scheme ? DEFAULT_PORTS[appScheme] : undefined);
  const pagePort = page.port ?? (appScheme === page.scheme ? DEFAULT_PORTS[page.scheme] : undefined);
  if (appPort !== pagePort) {
    differences.push(`the port (${appPort ?? 'none'} in appOrigin, ${pagePort ?? 'none'} in the page)`);
  } else if (app.port !== page.port) {
    differences.push(`the default port written out (:${app.port}), which browsers leave out`);
  }
  if (app.rest === '/') differences.push('a trailing "/"');
  else if (app.rest) differences.push(`what follows the host and port ("${app.rest}")`);
  return differences;
}

/**
 * @typedef {object} OriginParts
 * @property {string} scheme
 * @property {string} host
 * @property {string | undefined} port
 * @property {string} rest
 */

/**
 * An origin's parts as written.
 * @param {string} text
 * @returns {OriginParts | undefined}
 */
function split(text) {
  const match = /^([^:/?#]+):\/\/(\[[^\]]*\]|[^/?#:]*)(?::([^/?#]*))?(.*)$/s.exec(text);
  if (!match) return undefined;
  const [, scheme, host, port, rest] = match;
  return { scheme, host, port, rest };
}
