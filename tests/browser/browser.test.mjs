// The diagnostic page in headless Chromium against the built program and the printer simulator.
// The page comes from a small static server on another port than the service's, so every call is
// cross-origin, with a CORS pre-flight for the Authorization header and the JSON body.
//
// Run by ctest (test "browser"); the environment names what to test:
//   FB_BRIDGE       the built fiscal-bridge program
//   FB_PRINTER_SIM  the built printer simulator library
//   FB_WEB_DIR      the folder with index.html (default: web/ of the source tree)
//   FB_ARTIFACTS    where a screenshot goes when a test fails (default: the system's temp folder)

import { after, afterEach, before, describe, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { launchBrowser } from './browser.mjs';
import { DiagnosticPage } from './diagnostic-page.mjs';
import { freePort, startService } from './service.mjs';
import { serveFolder } from './static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const kBridge = process.env.FB_BRIDGE;
const kPrinterSim = process.env.FB_PRINTER_SIM;
const kWebDir = process.env.FB_WEB_DIR || path.join(here, '..', '..', 'web');
const kArtifacts = process.env.FB_ARTIFACTS || os.tmpdir();
const kUser = { user: 'technician', password: 'pa:ss' };

assert.ok(kBridge && fs.existsSync(kBridge), `FB_BRIDGE must name the built program (is "${kBridge}")`);
assert.ok(kPrinterSim && fs.existsSync(kPrinterSim), `FB_PRINTER_SIM must name the simulator (is "${kPrinterSim}")`);

const readJournal = (AService) => (fs.existsSync(AService.journal) ? fs.readFileSync(AService.journal, 'latin1') : '');

// A test that leaves a screenshot of the page behind when it fails.
function pageTest(AName, AState, ABody) {
  test(AName, { timeout: 60000 }, async (t) => {
    try {
      await ABody();
    } catch (error) {
      if (AState.page) {
        const file = await AState.page.screenshot(kArtifacts, `${AState.label} ${AName}`).catch(() => '');
        t.diagnostic(`screenshot of the page: ${file}`);
      }
      throw error;
    }
  });
}

let site;
before(async () => {
  site = await serveFolder(kWebDir);
});
after(async () => {
  await site?.close();
});

for (const scheme of ['http', 'https']) {
  describe(`every call over ${scheme}`, () => {
    const state = { label: scheme };
    let service;
    let browser;

    before(async () => {
      service = await startService({ bridge: kBridge, https: scheme === 'https' });
      browser = await launchBrowser({ ignoreCertificates: scheme === 'https' });
      state.page = new DiagnosticPage(browser.page);
      await state.page.open(site.origin);
      assert.notEqual(new URL(site.origin).origin, new URL(service.url).origin);
    });
    after(async () => {
      await browser?.close();
      const code = await service?.stop();
      assert.equal(code, 0, `fiscal-bridge ended with ${code}; its console said:\n${service?.console()}`);
    });

    pageTest('the version call needs Authorization at first, and passes the pre-flight with it', state, async () => {
      const page = state.page;
      await page.connect({ address: service.url });
      const refused = await page.call('Get version');
      assert.equal(refused.outcome, 'answer');
      assert.equal(refused.status, '400');
      assert.equal(refused.errorMessage, 'Service says: Bad request. Authorization Required');
      assert.match(refused.explanation, /any user name and password/);

      await page.connect({ address: service.url, ...kUser });
      const answered = await page.call('Get version');
      assert.equal(answered.status, '200');
      assert.equal(answered.badge, '200 OK');
      assert.match(answered.elapsed, /^\d+ ms$/);
      assert.equal(answered.beside.text, `200 OK, ${answered.elapsed}: see the result`);
      assert.equal(answered.beside.target, `#${answered.id}`);
      assert.deepEqual(JSON.parse(answered.answer), { version: '1.0' });
      // Only the call with Authorization needed a pre-flight.
      assert.deepEqual(browser.preflights.map(({ url, requestHeaders, status, allowHeaders }) =>
        [url, requestHeaders, status, allowHeaders]),
                       [[`${service.url}/VIRAD/api/version`, 'authorization', 200, 'authorization']]);
    });

    pageTest('the machine name call answers the computer name, from the keyboard too', state, async () => {
      const result = await state.page.call('Get machine name', { keyboard: true });
      assert.equal(result.status, '200');
      assert.ok(result.beside.focused, 'the button must keep the keyboard focus through the call');
      assert.deepEqual(JSON.parse(result.answer), { machineName: os.hostname() });
    });

    pageTest('a file print job writes the file in the code page, creating its folder', state, async () => {
      const page = state.page;
      const file = path.join(service.folder, 'out', 'receipt.txt');
      await page.fill('File (full path)', file);
      await page.fill('Content', 'Café 1\nTOTAL;2.50');
      const result = await page.call('Send file print job');
      assert.equal(result.status, '200');
      assert.deepEqual(JSON.parse(result.answer), { fiscErrors: '', fiscWarnings: '' });
      assert.deepEqual([result.fiscErrors.kind, result.fiscErrors.text], ['ok', 'fiscErrors: none']);
      assert.deepEqual(fs.readFileSync(file), Buffer.from('Caf\xe9 1\nTOTAL;2.50', 'latin1'));
      // The browser asked first whether it may send the Authorization header, the JSON body and the
      // job's key.
      assert.deepEqual(browser.preflights.find((preflight) => preflight.url.endsWith('/fiscPrinterRequest')), {
        url: `${service.url}/VIRAD/api/fiscPrinterRequest`,
        requestMethod: 'POST',
        requestHeaders: 'authorization,content-type,idempotency-key',
        status: 200,
        allowOrigin: '*',
        allowHeaders: 'authorization,content-type,idempotency-key',
      });
      assert.match(result.key, /^diag-[0-9a-f]{24}$/);
    });

    pageTest('response files are read back, kept, then erased; a missing one shows in fiscErrors', state, async () => {
      const page = state.page;
      const file = path.join(service.folder, 'out', 'receipt.txt');
      const missing = path.join(service.folder, 'out', 'missing.txt');
      await page.fill('Files, one per line', `${file}\n${missing}\n`);
      const kept = await page.call('Read response files');
      assert.equal(kept.status, '200');
      assert.deepEqual(kept.media, [
        [file, 'OK', 'Café 1\nTOTAL;2.50'],
        [missing, `File ${missing} does not exists`, ''],
      ]);
      assert.equal(kept.fiscErrors.kind, 'error');
      assert.ok(kept.fiscErrors.visible);
      assert.deepEqual(kept.fiscErrors.items, [`File ${missing} does not exists`]);
      assert.equal(kept.fiscWarnings.kind, 'ok');
      assert.equal(JSON.parse(kept.answer).mediaResponses[0].mediaContent, 'Café 1\nTOTAL;2.50');
      assert.ok(fs.existsSync(file), 'reading without erasing must keep the file');

      await page.fill('Files, one per line', file);
      await state.page.page.getByLabel('Erase each file after reading it').check();
      const erased = await page.call('Read response files');
      assert.equal(erased.status, '200');
      assert.deepEqual(erased.media, [[file, 'OK', 'Café 1\nTOTAL;2.50']]);
      assert.equal(erased.fiscErrors.kind, 'ok');
      assert.ok(!fs.existsSync(file), 'reading with erasing must delete the file');
    });

    pageTest('a COM print job reaches the printer simulator, line by line', state, async () => {
      const page = state.page;
      await page.fill('Printer library', kPrinterSim);
      await state.page.page.getByLabel('Port').selectOption('COM3');
      await page.fill('Command lines', 'HRECEIPT 1\r\nSITEM A#9#2.50\nT2.50');
      const result = await page.call('Send COM print job');
      assert.equal(result.status, '200');
      assert.deepEqual(JSON.parse(result.answer), { fiscErrors: '', fiscWarnings: '' });
      assert.equal(readJournal(service),
                   'COM3 accepted command 72 data RECEIPT 1\r\n' +
                   'COM3 accepted command 83 data ITEM A#9#2.50\r\n' +
                   'COM3 accepted command 84 data 2.50\r\n');
      assert.equal(fs.readFileSync(path.join(service.folder, 'COMContent.txt'), 'latin1'),
                   'HRECEIPT 1\r\nSITEM A#9#2.50\r\nT2.50\r\n');
    });

    pageTest('a job sent again with its key is answered from the journal and printed once; its key looks it up', state, async () => {
      const page = state.page;
      await page.fill('Printer library', kPrinterSim);
      await page.fill('Command lines', 'HKEYED 1\nT9.99');
      const before = readJournal(service);
      const first = await page.call('Send COM print job');
      assert.equal(first.status, '200');
      assert.equal(first.replayed, undefined);
      const printed = readJournal(service);
      assert.equal(printed.slice(before.length),
                   'COM3 accepted command 72 data KEYED 1\r\nCOM3 accepted command 84 data 9.99\r\n');

      // As a till that lost the answer: the same job, the same key.
      const again = await page.repeat();
      assert.equal(again.status, '200');
      assert.equal(again.key, first.key);
      assert.equal(again.answer, first.answer);
      assert.match(again.replayed, /Answered from the service's journal/);
      assert.equal(readJournal(service), printed, 'the job must not be printed twice');

      // The look-up takes the last key.
      assert.equal(await state.page.page.getByLabel('Idempotency-Key').inputValue(), first.key);
      const job = await page.call('Look up job');
      assert.equal(job.status, '200');
      assert.equal(job.jobState, 'done');
      assert.match(job.jobStateText, /^Done: /);
      assert.deepEqual(job.jobMedia, [['COM3 (COM)', 'ended', '2, last line accepted: yes', '']]);
      assert.deepEqual(JSON.parse(JSON.parse(job.answer).answer), { fiscErrors: '', fiscWarnings: '' });

      // A key the service never saw.
      await page.fill('Idempotency-Key', 'never sent/with a slash');
      const unknown = await page.call('Look up job');
      assert.equal(unknown.status, '404');
      assert.equal(unknown.errorMessage,
                   'Service says: The journal holds no request with Idempotency-Key never sent/with a slash');
      assert.match(unknown.explanation, /holds no job with this key/);
    });

    pageTest('a refused command line stops the job, and the page says what that answer means', state, async () => {
      const page = state.page;
      const before = readJournal(service);
      await page.fill('Command lines', 'HLINE 1\nXFAIL NOW\nHLINE 3');
      const result = await page.call('Send COM print job');
      assert.equal(result.status, '400');
      assert.equal(result.errorMessage,
                   "Service says: Bad request. Resource '/VIRAD/api/fiscPrinterRequest' is unavailable");
      assert.match(result.explanation, /sending to the printer stopped/);
      assert.equal(readJournal(service).slice(before.length),
                   'COM3 accepted command 72 data LINE 1\r\nCOM3 refused command 88 data FAIL NOW\r\n');
    });

    pageTest('a library that does not load is reported in fiscErrors', state, async () => {
      const page = state.page;
      const library = path.join(service.folder, 'no-such-printer.so');
      await page.fill('Printer library', library);
      await page.fill('Command lines', 'HLINE 1');
      const result = await page.call('Send COM print job');
      assert.equal(result.status, '200');
      assert.equal(result.fiscErrors.kind, 'error');
      assert.deepEqual(result.fiscErrors.items, [
        `Error creating response: Error loading DLL library ${library}. Check DLL location and permissions`,
      ]);
    });

    pageTest('cleanup deletes files and lists the missing ones under fiscErrors', state, async () => {
      const page = state.page;
      const leftover = path.join(service.folder, 'leftover.txt');
      const missing = path.join(service.folder, 'gone.txt');
      fs.writeFileSync(leftover, 'x');
      await page.fill('Files to delete, one per line', `${leftover}\n${missing}`);
      const result = await page.call('Delete files');
      assert.equal(result.status, '200');
      assert.ok(!fs.existsSync(leftover));
      assert.deepEqual(result.media, [
        [leftover, `File ${leftover} does not exists`, ''],
        [missing, `File ${missing} does not exists`, ''],
      ]);
      assert.deepEqual(result.fiscErrors.items, [`File ${missing} does not exists`]);
      assert.equal(result.fiscWarnings.kind, 'ok');
    });

    pageTest('the page opened from disk reaches the service as well', state, async () => {
      const page = state.page;
      await page.open(pathToFileURL(path.join(kWebDir, 'index.html')).href);
      await page.connect({ address: service.url, ...kUser });
      const result = await page.call('Get version');
      assert.equal(result.status, '200');
      assert.deepEqual(JSON.parse(result.answer), { version: '1.0' });
    });

    pageTest('the page asked nothing of any other site', state, async () => {
      const allowed = new Set([site.origin, new URL(service.url).origin]);
      const others = state.page.requested.filter((url) =>
        !url.startsWith('file:') && !allowed.has(new URL(url).origin));
      assert.ok(state.page.requested.some((url) => url.startsWith(`${service.url}/VIRAD/api/`)));
      assert.deepEqual(others, []);
    });
  });
}

describe('calls that get no answer', () => {
  const state = { label: 'no-answer' };
  let browser;
  const open = async (AOptions, AOrigin = site.origin) => {
    browser = await launchBrowser(AOptions);
    state.page = new DiagnosticPage(browser.page);
    await state.page.open(AOrigin);
    return state.page;
  };
  // After the test's own screenshot, if any.
  afterEach(async () => {
    await browser?.close();
    browser = undefined;
    state.page = undefined;
  });

  pageTest('a service that is not running is explained first', state, async () => {
    const page = await open();
    const port = await freePort();
    await page.connect({ address: `http://localhost:${port}`, ...kUser });
    const result = await page.call('Get version');
    assert.equal(result.outcome, 'no-answer');
    assert.equal(result.badge, 'No answer');
    assert.match(result.causes[0], new RegExp(`not running, or it listens on another port than ${port}`));
    assert.match(result.causes.at(-1), /"local network access" .* so that is unlikely here/);
  });

  pageTest('an untrusted certificate is explained, with a link to accept it', state, async () => {
    const service = await startService({ bridge: kBridge, https: true });
    try {
      const page = await open({ ignoreCertificates: false });
      await page.connect({ address: service.url, ...kUser });
      const result = await page.call('Get version');
      assert.equal(result.outcome, 'no-answer');
      assert.match(result.causes[0], /does not trust the service's certificate/);
      assert.deepEqual(result.links, [`${service.url}/VIRAD/api/version`]);
    } finally {
      await service.stop();
    }
  });

  pageTest('a page from a plain-HTTP site is told that the browser refuses it local access', state, async () => {
    const page = await open({ hostRules: 'MAP shop.example 127.0.0.1' }, `http://shop.example:${site.port}`);
    await page.connect({ address: `http://localhost:${await freePort()}`, ...kUser });
    const result = await page.call('Get version');
    assert.equal(result.outcome, 'no-answer');
    assert.ok(result.causes[0].includes('comes from a site over plain HTTP (http://shop.example:'));
    assert.match(result.causes[0], /"local network access" .* refuses it outright to pages served over plain HTTP/);
  });
});

describe('addresses crafted to put script in the service\'s origin', () => {
  const state = { label: 'crafted' };
  let browser;
  afterEach(async () => {
    await browser?.close();
    browser = undefined;
    state.page = undefined;
  });

  // The open installation and one with every access setting: the answers run no script in either.
  for (const settings of [[], ['AllowedOrigins=https://shop.example', 'User=anna', 'PasswordHash=x']]) {
    pageTest(`run nothing, with ${settings.length ? 'access settings' : 'no settings'}`, state, async () => {
      const service = await startService({ bridge: kBridge, settings });
      try {
        browser = await launchBrowser();
        const { page } = browser;
        state.page = new DiagnosticPage(page);
        const dialogs = [];
        page.on('dialog', (dialog) => {
          dialogs.push(dialog.message());
          dialog.dismiss().catch(() => {});
        });
        const crafted = [
          '/%3Cimg%20src=x%20onerror=document.title=%22pwned%22%3E',
          '/%3Cscript%3Edocument.title=%22pwned%22%3C/script%3E',
          '/%3Csvg%20onload=alert(1)%3E',
        ];
        for (const address of crafted) {
          const response = await page.goto(`${service.url}${address}`);
          assert.equal(response.status(), 400, address);
          assert.equal(response.headers()['x-content-type-options'], 'nosniff');
          assert.match(response.headers()['content-security-policy'], /default-src 'none'/);
          const body = await response.text();
          assert.ok(!/[<>&]/.test(body), `a raw <, > or & in ${body}`);
          await page.waitForTimeout(200);
          assert.notEqual(await page.title(), 'pwned', address);
          assert.equal(await page.evaluate(() => document.querySelectorAll('img,script,svg').length), 0, address);
        }
        assert.deepEqual(dialogs, []);
      } finally {
        await service.stop();
      }
    });
  }
});


describe('a page under a name that its author pointed at this computer (DNS rebinding)', () => {
  const state = { label: 'rebinding' };
  let browser;
  afterEach(async () => {
    await browser?.close();
    browser = undefined;
    state.page = undefined;
  });

  pageTest('is refused for its Host when a user is set, while the same page from localhost works', state, async () => {
    // (Chromium itself keeps a page it fetched from elsewhere from calling a loopback address over
    // plain HTTP; the page here comes from this computer under the mapped name, as it does for a
    // browser without that rule.)
    const password = 'rebind:s3cret';
    const hash = execFileSync(kBridge, ['--hash-password'], { input: `${password}\n` }).toString().trim();
    const service = await startService({ bridge: kBridge, settings: ['User=anna', `PasswordHash=${hash}`] });
    try {
      browser = await launchBrowser({ hostRules: 'MAP attacker.example 127.0.0.1' });
      const { page } = browser;
      const attackerHost = `attacker.example:${service.port}`;
      const refusal = { errorMessage: `Host ${attackerHost} is not this computer's` };

      // The name leads to the service: an address under it is refused for its Host.
      const direct = await page.goto(`http://${attackerHost}/VIRAD/api/getMachineName`);
      assert.equal(direct.status(), 403);
      assert.deepEqual(await direct.json(), refusal);

      // The diagnostic page served under that name, calling the service under it: the pre-flight
      // is refused for its Host, so the call gets no answer.
      state.page = new DiagnosticPage(page);
      await state.page.open(`http://attacker.example:${site.port}`);
      await state.page.connect({ address: `http://${attackerHost}`, user: 'anna', password });
      const refused = await state.page.call('Get version');
      assert.equal(refused.outcome, 'no-answer');
      assert.deepEqual(browser.preflights.map(({ url, status, allowOrigin }) => [url, status, allowOrigin]),
                       [[`http://${attackerHost}/VIRAD/api/version`, 403, undefined]]);

      // The same page from localhost, calling the service as localhost, is answered.
      await state.page.open(`http://localhost:${site.port}`);
      await state.page.connect({ address: service.url, user: 'anna', password });
      const answered = await state.page.call('Get version');
      assert.equal(answered.status, '200');
      assert.deepEqual(JSON.parse(answered.answer), { version: '1.0' });
    } finally {
      await service.stop();
    }
  });
});
