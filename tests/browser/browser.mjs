// Starts Debian's Chromium (over CDP) or Firefox ESR (over WebDriver BiDi) headless through
// playwright-core, with a fresh profile each time.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium, firefox } from 'playwright-core';
import { ws as WebSocket } from 'playwright-core/lib/utilsBundle';

export const kChromium = process.env.FB_CHROMIUM || '/usr/bin/chromium';
// The program itself: /usr/bin/firefox-esr is a link to it.
export const kFirefox = process.env.FB_FIREFOX || '/usr/lib/firefox-esr/firefox-esr';

// What headless Chromium needs on this platform: no sandbox (the test may run as root), no GPU, and
// none of the browser's own traffic to the network.
const kArguments = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * Launches Chromium with a new profile folder and opens one page. AIgnoreCertificates makes the
 * browser accept the test's self-signed certificate; AHostRules maps made-up host names to the
 * loopback address.
 */
export async function launchBrowser({ ignoreCertificates = false, hostRules, args: extraArgs = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fb-chromium-'));
  const args = [...kArguments, ...extraArgs];
  if (hostRules) args.push(`--host-resolver-rules=${hostRules}`);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: kChromium,
    headless: true,
    args,
    ignoreHTTPSErrors: ignoreCertificates,
    viewport: { width: 1280, height: 900 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(20000);
  return {
    page,
    preflights: await recordPreflights(page),
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

const header = (AHeaders, AName) =>
  Object.entries(AHeaders).find(([name]) => name.toLowerCase() === AName.toLowerCase())?.[1];

// The CORS pre-flight requests that the browser sends on the page's behalf, with their answers,
// from the browser's own network log (the page never sees them).
async function recordPreflights(APage) {
  const preflights = [];
  const byId = new Map();
  const session = await APage.context().newCDPSession(APage);
  session.on('Network.requestWillBeSent', ({ requestId, request }) => {
    if (request.method !== 'OPTIONS') return;
    const preflight = {
      url: request.url,
      requestMethod: header(request.headers, 'Access-Control-Request-Method'),
      requestHeaders: header(request.headers, 'Access-Control-Request-Headers'),
    };
    byId.set(requestId, preflight);
    preflights.push(preflight);
  });
  session.on('Network.responseReceived', ({ requestId, response }) => {
    const preflight = byId.get(requestId);
    if (!preflight) return;
    preflight.status = response.status;
    preflight.allowOrigin = header(response.headers, 'Access-Control-Allow-Origin');
    preflight.allowHeaders = header(response.headers, 'Access-Control-Allow-Headers');
  });
  await session.send('Network.enable');
  return preflights;
}

// playwright-core 1.66 sets the colour scheme of every new page through the BiDi command
// "emulation.setMediaFeaturesOverride", which Firefox ESR 153 does not have ("unknown command"),
// so that no page could be opened at all. Nothing here depends on the colour scheme: the command
// is answered as done, on the test's side of the socket, and everything else goes to the browser.
let mediaOverrideAnswered = false;
function answerMediaOverride() {
  if (mediaOverrideAnswered) return;
  mediaOverrideAnswered = true;
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function sendOrAnswer(AData, ...ARest) {
    if (typeof AData === 'string' && AData.includes('"emulation.setMediaFeaturesOverride"')) {
      const { id, method } = JSON.parse(AData);
      if (method === 'emulation.setMediaFeaturesOverride') {
        setImmediate(() => this.emit('message', Buffer.from(JSON.stringify({ type: 'success', id, result: {} })), false));
        return;
      }
    }
    return send.call(this, AData, ...ARest);
  };
}

/**
 * Launches Firefox ESR with a new profile and opens one page. APrefs are preferences of the profile;
 * AIgnoreCertificates makes it accept self-signed certificates.
 */
export async function launchFirefox({ ignoreCertificates = false, prefs = {} } = {}) {
  answerMediaOverride();
  const browser = await firefox.launch({
    channel: 'moz-firefox',
    executablePath: kFirefox,
    headless: true,
    firefoxUserPrefs: prefs,
  });
  const context = await browser.newContext({ ignoreHTTPSErrors: ignoreCertificates, viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  return {
    page,
    version: browser.version(),
    async close() {
      await browser.close();
    },
  };
}
