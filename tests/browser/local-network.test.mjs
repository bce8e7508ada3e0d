// Local network access: the business application's page, on an HTTPS origin that the browser
// counts as public, calls the service on localhost, in Debian's Chromium and Firefox ESR, through
// web/fiscal-bridge.js and the diagnostic page. Without browser policies the calls are denied;
// with those that "fiscal-bridge --browser-policies ORIGIN" writes, every call is answered. No
// switch turns the browsers' check off: the page's address is only declared public (Chromium:
// --ip-address-space-overrides; Firefox: network.lna.address_space.public.override).
//
// The browsers read their policies from the system's folders only (/etc/chromium/policies/managed,
// /etc/firefox/policies), so the test writes there: it needs root, refuses to run over the policy
// file of a real installation, and takes out what it wrote.
//
// Run by ctest (test "browser-local-network"); the environment names what to test:
//   FB_BRIDGE, FB_PRINTER_SIM, FB_WEB_DIR, FB_ARTIFACTS  as for browser.test.mjs
//   FB_BROWSERS   the browsers, comma-separated (default: chromium,firefox)

import { after, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser, launchFirefox } from './browser.mjs';
import { startCountingProxy } from './counting-proxy.mjs';
import { DiagnosticPage } from './diagnostic-page.mjs';
import { freePort, startService } from './service.mjs';
import { serveFolder } from './static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kBridge = process.env.FB_BRIDGE;
const kPrinterSim = process.env.FB_PRINTER_SIM;
const kWebDir = process.env.FB_WEB_DIR || path.join(here, '..', '..', 'web');
const kArtifacts = process.env.FB_ARTIFACTS || os.tmpdir();
const kBrowsers = (process.env.FB_BROWSERS || 'chromium,firefox').split(',').filter(Boolean);
const kHost = 'pos.example.test';
const kPassword = 'till:s3cret';
const kOwnPolicyFile = '/etc/chromium/policies/managed/fiscal-bridge.json';

assert.ok(kBridge && fs.existsSync(kBridge), `FB_BRIDGE must name the built program (is "${kBridge}")`);
assert.ok(kPrinterSim && fs.existsSync(kPrinterSim), `FB_PRINTER_SIM must name the simulator (is "${kPrinterSim}")`);

const isRoot = process.getuid?.() === 0;
// The policy folders the command may create; those that did not exist go again when left empty.
const kPolicyFolders = ['/etc/chromium/policies/managed', '/etc/chromium/policies', '/etc/opt/chrome/policies/managed',
                        '/etc/opt/chrome/policies', '/etc/opt/chrome', '/etc/opt/edge/policies/managed', '/etc/opt/edge/policies',
                        '/etc/opt/edge', '/etc/opt', '/etc/firefox/policies', '/etc/firefox'];
const foldersBefore = new Set(kPolicyFolders.filter((folder) => fs.existsSync(folder)));
// A page of the business application: nothing but the module, which the test imports into it.
const kTillPage = '<!doctype html><meta charset="utf-8"><title>till</title><p>till</p>';

let site;
let hash;
const figures = [];

before(async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fb-site-'));
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', `/CN=${kHost}`,
    '-addext', `subjectAltName=DNS:${kHost}`,
    '-keyout', path.join(folder, 'site.key'), '-out', path.join(folder, 'site.crt'),
  ], { stdio: 'ignore' });
  const tls = { host: kHost, key: fs.readFileSync(path.join(folder, 'site.key')), cert: fs.readFileSync(path.join(folder, 'site.crt')) };
  fs.rmSync(folder, { recursive: true, force: true });
  site = await serveFolder(kWebDir, { tls, pages: { '/till.html': kTillPage } });
  hash = execFileSync(kBridge, ['--hash-password'], { input: `${kPassword}\n` }).toString().trim();
});

after(async () => {
  await site?.close();
  if (!figures.length) return;
  const table = [
    '| Browser | Page origin | Service | Setting | Result | Connections | Pre-flights | TLS handshakes begun |',
    '|---|---|---|---|---|---|---|---|',
    ...figures.map((row) => `| ${row.browser} | ${row.origin} | ${row.service} | ${row.setting} | ${row.result} | ` +
                            `${row.connections} | ${row.preflights} | ${row.handshakes} |`),
  ].join('\n');
  fs.mkdirSync(kArtifacts, { recursive: true });
  fs.writeFileSync(path.join(kArtifacts, 'local-network-figures.md'), `${table}\n`);
  console.log(table);
});

// Launches the browser with the page's server declared public.
function launch(AName) {
  if (AName === 'chromium') {
    return launchBrowser({ ignoreCertificates: true, hostRules: `MAP ${kHost} 127.0.0.1`,
                           args: [`--ip-address-space-overrides=127.0.0.1:${site.port}=public`] });
  }
  return launchFirefox({ ignoreCertificates: true, prefs: {
    'network.lna.address_space.public.override': `127.0.0.1:${site.port}`,
    'network.dns.localDomains': kHost,
  } });
}

// Runs ABody in the page with the module imported: ABody(module, AArgument). Errors come back as
// plain objects with their kind and message.
function inPage(APage, ABody, AArgument) {
  return APage.evaluate(async ({ body, argument }) => {
    const module = await import(`${location.origin}/fiscal-bridge.js`);
    const run = new Function('module', 'argument', `return (${body})(module, argument);`);
    try {
      return await run(module, argument);
    } catch (error) {
      const { kind, message, localNetworkAccess, retryAfterSeconds, openAddress, origin } = error;
      return { error: { kind: kind ?? error.name, message, localNetworkAccess, retryAfterSeconds, openAddress, origin } };
    }
  }, { body: ABody.toString(), argument: AArgument });
}

// The nine calls of a till's day, through the module: what each gave.
async function nineCalls(AModule, { address, password, folder, printerSim }) {
  const bridge = new AModule.FiscalBridge({ address, user: 'till', password, timeoutMs: 20000 });
  const file = `${folder}/out/receipt.txt`;
  const fileJob = { mediaRequests: [{ mediaName: file, mediaContent: 'Café 1\nTOTAL;2.50' }] };
  const refusedJob = { dll: printerSim, mediaRequests: [{ mediaName: 'COM3', mediaContent: 'HLINE 1\nXFAIL NOW\nHLINE 3' }] };
  const key = AModule.newIdempotencyKey('sale-');
  const refusedKey = AModule.newIdempotencyKey('sale-');
  const calls = [];
  calls.push(await bridge.version());
  calls.push(await bridge.machineName());
  calls.push(await bridge.print(fileJob, { key }));
  calls.push(await bridge.print(fileJob, { key }));
  calls.push(await bridge.job(key));
  calls.push(await bridge.responses([{ mediaName: file, eraseAtEnd: false }]));
  calls.push(await bridge.cleanup([{ mediaName: file }]));
  calls.push(await bridge.print(refusedJob, { key: refusedKey }));
  calls.push(await bridge.job(refusedKey));
  return { calls, key, refusedKey };
}

function removePolicies(AOrigin) {
  execFileSync(kBridge, ['--browser-policies', AOrigin, '--remove']);
}

for (const browserName of kBrowsers) {
  describe(`${browserName}: a page on a public HTTPS origin`, { skip: !isRoot && 'the browsers read policies from /etc only: run as root' }, () => {
    for (const scheme of ['http', 'https']) {
      test(`calls a ${scheme} service: denied without the browser policies, every call answered with them`, { timeout: 180000 }, async (t) => {
        assert.ok(!fs.existsSync(kOwnPolicyFile), `${kOwnPolicyFile} exists: the policies of a real installation are left alone`);
        const service = await startService({ bridge: kBridge, https: scheme === 'https',
                                             settings: [`AllowedOrigins=${site.origin}`, 'User=till', `PasswordHash=${hash}`] });
        const proxy = await startCountingProxy(service.port);
        const address = `${scheme}://localhost:${proxy.port}`;
        const row = (setting, result) => ({ browser: browserName, origin: site.origin, service: scheme, setting, result,
                                            connections: proxy.counts.connections,
                                            preflights: scheme === 'http' ? proxy.counts.methods.filter((m) => m === 'OPTIONS').length : '-',
                                            handshakes: proxy.counts.handshakes });
        let browser;
        try {
          // Without the policies: the module names the cause, the diagnostic page leads with it.
          browser = await launch(browserName);
          await browser.page.goto(`${site.origin}/till.html`);
          const denied = await inPage(browser.page, async (module, { address, password }) => {
            const bridge = new module.FiscalBridge({ address, user: 'till', password, timeoutMs: 4000, probeMs: 2000 });
            return bridge.version();
          }, { address, password: kPassword });
          assert.equal(denied.error?.kind, 'local-network-access', JSON.stringify(denied));
          assert.match(denied.error.message, new RegExp(`has not granted ${site.origin} local network access`));
          assert.ok(denied.error.message.includes(`fiscal-bridge --browser-policies ${site.origin}`), denied.error.message);
          assert.notEqual(denied.error.localNetworkAccess, 'granted');
          figures.push(row('no policy', `denied: ${denied.error.kind} (permission "${denied.error.localNetworkAccess}")`));

          const page = new DiagnosticPage(browser.page);
          await page.open(site.origin, 'timeout=5');
          await page.connect({ address, user: 'till', password: kPassword });
          const refused = await page.call('Get version');
          assert.equal(refused.outcome, 'no-answer');
          assert.equal(refused.cause, 'local-network-access');
          assert.match(refused.causes[0], new RegExp(`blocked this page \\(${site.origin.replace(/\./g, '\\.')}\\) from reaching this computer`));
          assert.match(refused.causes[0], /Firefox asks too .* leaves the call waiting/);
          assert.ok(refused.causes[0].includes(`"fiscal-bridge --browser-policies ${site.origin}"`), refused.causes[0]);
          assert.match(refused.lna, /not granted|denied/);
          await browser.close();
          browser = undefined;

          // With them: written by the program itself, read by the browser when it starts.
          execFileSync(kBridge, ['--browser-policies', site.origin]);
          t.after(() => removePolicies(site.origin));
          browser = await launch(browserName);
          await browser.page.goto(`${site.origin}/till.html`);
          proxy.reset();
          const day = await inPage(browser.page, nineCalls,
                                   { address, password: kPassword, folder: service.folder, printerSim: kPrinterSim });
          assert.equal(day.error, undefined, JSON.stringify(day.error));
          const [version, machine, printed, replayed, job, responses, cleanup, stopped, stoppedJob] = day.calls;
          assert.deepEqual(version, { version: '1.0' });
          assert.deepEqual(machine, { machineName: os.hostname() });
          assert.deepEqual([printed.status, printed.replayed, printed.failed, printed.answer],
                           [200, false, false, { fiscErrors: '', fiscWarnings: '' }]);
          assert.deepEqual([replayed.status, replayed.replayed, replayed.key], [200, true, day.key]);
          assert.deepEqual([job.state, job.status, job.failed, job.answer], ['done', 200, false, { fiscErrors: '', fiscWarnings: '' }]);
          assert.equal(responses.mediaResponses[0].mediaContent, 'Café 1\nTOTAL;2.50');
          assert.equal(cleanup.fiscErrors, '');
          assert.deepEqual([stopped.status, stopped.failed], [400, true]);
          assert.deepEqual([stoppedJob.state, stoppedJob.status, stoppedJob.failed], ['done', 400, true]);
          assert.deepEqual(stoppedJob.media.map(({ linesSent, lastFlag }) => [linesSent, lastFlag]), [[2, '0']]);
          const nine = row('policy written by --browser-policies', 'all 9 calls answered');
          figures.push(nine);
          // Each call's answer closes its connection: a call costs a connection, and one more for
          // each pre-flight the browser does not take from its cache.
          assert.ok(proxy.counts.connections >= 9, JSON.stringify(proxy.counts));
          if (scheme === 'http') {
            assert.equal(proxy.counts.methods.filter((m) => m !== 'OPTIONS').length, 9);
            nine.preflights = `${nine.preflights} (Max-Age ${JSON.stringify([...new Set(proxy.counts.maxAge)])})`;
          } else {
            // Those the browser opened ahead of need and closed unused carried no request.
            nine.preflights = proxy.counts.tlsRequests - 9;
            nine.handshakes = `${proxy.counts.handshakes} (${proxy.counts.tlsRequests} carried a request)`;
          }
          t.diagnostic(`${browserName}, ${scheme}: 9 calls took ${proxy.counts.connections} connections, ` +
                       `${nine.preflights} pre-flights, ${proxy.counts.handshakes} TLS handshakes`);
          // The same calls again within the pre-flights' Max-Age: only the addresses not seen
          // before (the new jobs' look-ups) are asked about.
          proxy.reset();
          const again = await inPage(browser.page, nineCalls,
                                     { address, password: kPassword, folder: service.folder, printerSim: kPrinterSim });
          assert.equal(again.error, undefined, JSON.stringify(again.error));
          const preflightsAgain = scheme === 'http'
            ? proxy.counts.methods.filter((m) => m === 'OPTIONS').length
            : proxy.counts.tlsRequests - 9;
          assert.ok(preflightsAgain < 9, `the same 9 calls again took ${preflightsAgain} pre-flights`);
          nine.preflights = `${nine.preflights}; the same calls again: ${preflightsAgain}`;
          t.diagnostic(`${browserName}, ${scheme}: the same 9 calls again took ${preflightsAgain} pre-flights`);

          // The diagnostic page from the same origin: answered, and a failed job shown as failed.
          const diagnostic = new DiagnosticPage(browser.page);
          await diagnostic.open(site.origin);
          await diagnostic.connect({ address, user: 'till', password: kPassword });
          const answered = await diagnostic.call('Get version');
          assert.equal(answered.status, '200');
          assert.match(await browser.page.locator('#lna-state').textContent(),
                       new RegExp(`^Local network access for this page \\(${site.origin.replace(/\./g, '\\.')}\\): `));
          await diagnostic.fill('Idempotency-Key', day.refusedKey);
          const lookUp = await diagnostic.call('Look up job');
          assert.equal(lookUp.status, '200');
          assert.equal(lookUp.jobOutcome, 'failed');
          assert.equal(lookUp.jobStateKind, 'error');
          assert.match(lookUp.jobStateText, /^Done, and the job failed: the service answered it 400: Bad request\. Resource/);
          assert.deepEqual(lookUp.jobMedia, [['COM3 (COM)', 'ended', '2, last line accepted: no', 'The printer refused the last line sent']]);
          assert.match(lookUp.beside.text, /the job failed/);

          // The service refusing the page's origin, and its credentials.
          await browser.page.goto(`${site.origin}/till.html`);
          const closed = await startService({ bridge: kBridge, https: scheme === 'https',
                                              settings: ['AllowedOrigins=https://other.example', 'User=till', `PasswordHash=${hash}`] });
          try {
            const other = `${scheme}://localhost:${closed.port}`;
            const originRefused = await inPage(browser.page, async (module, { address, password }) =>
              new module.FiscalBridge({ address, user: 'till', password, timeoutMs: 5000 }).version(), { address: other, password: kPassword });
            assert.equal(originRefused.error?.kind, 'origin-refused', JSON.stringify(originRefused));
            assert.ok(originRefused.error.message.includes(`refuses pages from ${site.origin}`), originRefused.error.message);
            assert.ok(originRefused.error.message.includes(`add ${site.origin} to AllowedOrigins`), originRefused.error.message);
            figures.push({ ...row('policy; origin not in AllowedOrigins', `refused: ${originRefused.error.kind}`), connections: '-', preflights: '-', handshakes: '-' });
          } finally {
            await closed.stop();
          }
          const guesses = await inPage(browser.page, async (module, { address }) => {
            const bridge = new module.FiscalBridge({ address, user: 'till', password: 'wrong', timeoutMs: 5000 });
            const kinds = [];
            for (let i = 0; i < 8; i++) {
              try {
                await bridge.version();
              } catch (error) {
                kinds.push([error.kind, error.retryAfterSeconds ?? null]);
                if (error.kind === 'throttled') return { kinds, message: error.message };
              }
            }
            return { kinds };
          }, { address });
          assert.deepEqual(guesses.kinds.slice(0, 5).map(([kind]) => kind), Array(5).fill('credentials'));
          const [kind, seconds] = guesses.kinds.at(-1);
          assert.equal(kind, 'throttled', JSON.stringify(guesses));
          assert.ok(seconds >= 1, JSON.stringify(guesses));
          assert.match(guesses.message, new RegExp(`refuses logins for ${seconds} s`));
        } finally {
          await browser?.close();
          await proxy.close();
          const code = await service.stop();
          assert.equal(code, 0, `fiscal-bridge ended with ${code}; its console said:\n${service.console()}`);
        }
      });
    }
  });
}

// From a page of this computer, which local network access does not hold back: the module tells a
// stopped service from an untrusted certificate.
for (const browserName of kBrowsers) {
  test(`${browserName}: a stopped service and an untrusted certificate are told apart`, { timeout: 120000 }, async () => {
    const local = await serveFolder(kWebDir, { pages: { '/till.html': kTillPage } });
    const service = await startService({ bridge: kBridge, https: true });
    const browser = browserName === 'chromium' ? await launchBrowser() : await launchFirefox();
    try {
      await browser.page.goto(`${local.origin}/till.html`);
      const stopped = `http://localhost:${await freePort()}`;
      const outcomes = await inPage(browser.page, async (module, { stopped, untrusted }) => {
        const kinds = {};
        for (const [name, address] of Object.entries({ stopped, untrusted })) {
          try {
            await new module.FiscalBridge({ address, user: 'u', password: 'p', timeoutMs: 5000, probeMs: 2000 }).version();
          } catch (error) {
            kinds[name] = { kind: error.kind, message: error.message, openAddress: error.openAddress };
          }
        }
        return kinds;
      }, { stopped, untrusted: service.url });
      assert.equal(outcomes.stopped?.kind, 'not-reachable', JSON.stringify(outcomes));
      assert.match(outcomes.stopped.message, new RegExp(`No answer from ${stopped}: the service is not running there`));
      assert.equal(outcomes.untrusted?.kind, 'certificate', JSON.stringify(outcomes));
      assert.equal(outcomes.untrusted.openAddress, `${service.url}/VIRAD/api/version`);
      assert.ok(outcomes.untrusted.message.includes(`Open ${service.url}/VIRAD/api/version in a tab`), outcomes.untrusted.message);
    } finally {
      await browser.close();
      await service.stop();
      await local.close();
    }
  });
}

test('the policies the test wrote are gone', { skip: !isRoot }, () => {
  assert.ok(!fs.existsSync(kOwnPolicyFile), `${kOwnPolicyFile} was left behind`);
  for (const folder of kPolicyFolders) {
    if (!foldersBefore.has(folder) && fs.existsSync(folder) && fs.readdirSync(folder).length === 0) fs.rmdirSync(folder);
  }
  const firefox = '/etc/firefox/policies/policies.json';
  if (fs.existsSync(firefox)) assert.ok(!fs.readFileSync(firefox, 'utf8').includes(kHost), `${firefox} still names ${kHost}`);
});

test('the diagnostic page carries web/fiscal-bridge.js as it is', () => {
  // A page opened from disk cannot import a module file, so the page holds the module's text.
  const page = fs.readFileSync(path.join(kWebDir, 'index.html'), 'utf8');
  const module = fs.readFileSync(path.join(kWebDir, 'fiscal-bridge.js'), 'utf8');
  const start = page.indexOf('// ---- web/fiscal-bridge.js:');
  const end = page.indexOf('// ---- end of web/fiscal-bridge.js ----');
  assert.ok(start > 0 && end > start, 'the markers around the module are missing');
  const carried = page.slice(page.indexOf('----\n', page.indexOf('\n', start) + 1) + 5, end);
  assert.equal(carried, module, 'index.html and fiscal-bridge.js differ: copy the module into the page');
});
