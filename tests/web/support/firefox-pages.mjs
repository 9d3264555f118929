// Loads pages one after another in one Firefox, driven over WebDriver BiDi, as a person
// with that Firefox profile would open them, and keeps what each page shows once it is
// done: its DOM (<out>/<name>.html) and a screenshot (<out>/<name>.png). Nothing about
// certificates is relaxed: the profile's own certificate database decides what is trusted.
//
//   node firefox-pages.mjs --firefox /usr/bin/firefox-esr --profile DIR --out DIR \
//        --done 'CSS selector' [--public HOST:PORT]... [--loopback ORIGIN=STATE]... NAME=URL...
//
// A page is done when an element matching the selector appears (up to --wait seconds).
// --public makes Firefox count a server of this machine as a public site, as an operator's
// site on the internet is (Local Network Access then applies to its pages); --loopback sets
// what the person answered to Firefox's prompt for that origin's pages to reach services on
// this computer (the "loopback-network" permission: granted or denied).
// Every failed request, console message and page error is printed with the page's name,
// so that a refused certificate or a blocked request shows in the test's output.
// Exit codes: 0 every page done, 1 a page was not done or Firefox failed, 2 bad usage,
// 3 puppeteer-core is not installed (npm ci in tests/web).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: options, positionals } = parseArgs({
  options: {
    firefox: { type: 'string', default: '/usr/bin/firefox-esr' },
    profile: { type: 'string' },
    out: { type: 'string' },
    done: { type: 'string' },
    wait: { type: 'string', default: '120' },
    public: { type: 'string', multiple: true, default: [] },
    loopback: { type: 'string', multiple: true, default: [] },
  },
  allowPositionals: true,
});
const pages = positionals.map((item) => {
  const equals = item.indexOf('=');
  return { name: item.slice(0, equals), url: item.slice(equals + 1) };
});
const answers = options.loopback.map((item) => {
  const equals = item.lastIndexOf('=');
  return { origin: item.slice(0, equals), state: item.slice(equals + 1) };
});
if (!options.profile || !options.out || !options.done || pages.length === 0 ||
    pages.some(({ name, url }) => !/^[\w-]+$/.test(name) || !url) ||
    answers.some(({ origin, state }) => !origin || !['granted', 'denied'].includes(state))) {
  console.error('usage: firefox-pages.mjs [--firefox FILE] --profile DIR --out DIR --done SELECTOR ' +
    '[--wait SECONDS] [--public HOST:PORT]... [--loopback ORIGIN=granted|denied]... NAME=URL...');
  process.exit(2);
}

let puppeteer;
try {
  ({ default: puppeteer } = await import('puppeteer-core'));
} catch (error) {
  console.error(`puppeteer-core is not installed (${error.message}); run: npm ci --prefix tests/web`);
  process.exit(3);
}

// Only what keeps a test profile quiet: no first-run pages, no update or telemetry traffic.
const quietProfile = {
  'app.update.auto': false,
  'app.update.enabled': false,
  'browser.aboutwelcome.enabled': false,
  'browser.newtabpage.enabled': false,
  'datareporting.policy.firstRunURL': '',
  'toolkit.telemetry.reportingpolicy.firstRun': false,
  'toolkit.telemetry.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
};

mkdirSync(options.out, { recursive: true });
const waitMs = Number(options.wait) * 1000;
let failed = false;
const browser = await puppeteer.launch({
  browser: 'firefox',
  executablePath: options.firefox,
  userDataDir: options.profile,
  headless: true,
  // Local Network Access switched on as it is for the people it has reached, whatever
  // stage of its roll-out this Firefox is at.
  extraPrefsFirefox: options.public.length
    ? { ...quietProfile, 'network.lna.enabled': true, 'network.lna.blocking': true,
        'network.lna.address_space.public.override': options.public.join(',') }
    : quietProfile,
  protocolTimeout: waitMs + 30000,
});
try {
  console.log(`Firefox ${await browser.version()} with the profile ${options.profile}`);
  const page = await browser.newPage();
  for (const { origin, state } of answers)
    await page.browserContext().setPermission(origin, { permission: { name: 'loopback-network' }, state });
  await page.setViewport({ width: 1280, height: 900 });
  let current = '';
  page.on('console', (message) => console.log(`[${current}] console.${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => console.log(`[${current}] page error: ${error.message}`));
  page.on('requestfailed', (request) =>
    console.log(`[${current}] request failed: ${request.method()} ${request.url()}: ${request.failure()?.errorText}`));
  for (const { name, url } of pages) {
    current = name;
    const started = Date.now();
    let done = true;
    try {
      await page.goto(url, { waitUntil: 'load' });
      await page.waitForSelector(options.done, { timeout: waitMs });
    } catch (error) {
      done = false;
      failed = true;
      console.log(`[${name}] not done: ${error.message}`);
    }
    writeFileSync(path.join(options.out, `${name}.html`), await page.content());
    await page.screenshot({ path: path.join(options.out, `${name}.png`), fullPage: true });
    console.log(`[${name}] ${done ? 'done' : 'NOT done'} in ${Date.now() - started} ms`);
  }
} catch (error) {
  failed = true;
  console.log(`Firefox failed: ${error.stack ?? error}`);
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
