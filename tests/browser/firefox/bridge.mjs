// Drives Debian's firefox-esr over WebDriver BiDi for the Python browser tests, one command a
// line: each line on standard input is {"op": ..., "args": [...]}, and each answer one line on
// standard output, {"ok": value} or {"error": text}. The first command is `launch`; the browser
// ends when standard input closes. Nothing is downloaded: the browser is the system's.
import { createInterface } from 'node:readline';
import puppeteer from 'puppeteer-core';

const FIREFOX = '/usr/bin/firefox-esr';
const COMMAND_SECONDS = 20;
const LAUNCH_SECONDS = 90;

let browser;
let page;

// Runs a script written for WebDriver's "execute async script": its arguments, then a callback
// that hands back its result.
function runAsync(source, args) {
  return new Promise((done, fail) => {
    try {
      new Function(source).apply(window, [...args, done]);
    } catch (error) {
      fail(error);
    }
  });
}

const commands = {
  async launch({ profile, prefs }) {
    browser = await puppeteer.launch({
      browser: 'firefox', protocol: 'webDriverBiDi', executablePath: FIREFOX, headless: true,
      userDataDir: profile, extraPrefsFirefox: prefs,
    });
    page = (await browser.pages())[0] ?? await browser.newPage();
    return browser.version();
  },
  async goto(url) {
    await page.goto(url, { waitUntil: 'load' });
    return page.url();
  },
  url: () => page.url(),
  script: (source, args) => page.evaluate((source, args) => new Function(source).apply(window, args), source, args),
  asyncScript: (source, args) => page.evaluate(runAsync, source, args),
  // A decision on a permission for an origin, as the user's answer to the prompt would store it.
  setPermission: (origin, name, state) =>
    browser.defaultBrowserContext().setPermission(origin, { permission: { name }, state }),
  screenshot: async (path) => { await page.screenshot({ path }); return path; },
};

function withDeadline(promise, seconds) {
  let timer;
  const deadline = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`no answer within ${seconds} s`)), seconds * 1000);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

async function answer(line) {
  try {
    const { op, args = [] } = JSON.parse(line);
    const seconds = op === 'launch' ? LAUNCH_SECONDS : COMMAND_SECONDS;
    const value = await withDeadline(Promise.resolve(commands[op](...args)), seconds);
    return { ok: value ?? null };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}

for await (const line of createInterface({ input: process.stdin })) {
  process.stdout.write(`${JSON.stringify(await answer(line))}\n`);
}
await browser?.close();
