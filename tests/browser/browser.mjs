// Starts Debian's Chromium headless through playwright-core, with a fresh profile each time.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const kChromium = process.env.FB_CHROMIUM || '/usr/bin/chromium';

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
export async function launchBrowser({ ignoreCertificates = false, hostRules } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'fb-chromium-'));
  const args = [...kArguments];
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
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
