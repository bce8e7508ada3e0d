// Runs the README's client module example ("The client module") in Node against the real service
// and the printer simulator, with web/fiscal-bridge.js itself: a job is printed and answered, a
// job the printer stops is reported as failed with its look-up, and a service that does not answer
// reaches the cashier with what to do.
// Usage: node module-example.mjs README MODULE PROGRAM SIMULATOR

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { freePort, startService } from '../browser/service.mjs';

const [readme, modulePath, bridge, simulator] = process.argv.slice(2).map((name) => path.resolve(name));
const { FiscalBridge, FiscalBridgeError } = await import(pathToFileURL(modulePath).href);

const text = fs.readFileSync(readme, 'utf8');
const marker = text.indexOf('<!-- module example:');
assert.ok(marker >= 0, 'the README has no module example');
const block = /```js\n([\s\S]*?)```/.exec(text.slice(marker));
assert.ok(block, 'the module example has no js block');
const [importLine, ...body] = block[1].split('\n');
assert.equal(importLine, 'import { FiscalBridge, FiscalBridgeError } from "./fiscal-bridge.js";');
const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
const example = new AsyncFunction('FiscalBridge', 'FiscalBridgeError', 'service', 'receipt', 'sale', 'password',
                                  'showToCashier', 'console', body.join('\n'));

// Runs the example; what it showed the cashier and what it warned.
async function run(AService, AReceipt, APassword) {
  const shown = [];
  const warned = [];
  await example(FiscalBridge, FiscalBridgeError, AService, AReceipt, { key: `sale-${Math.random()}` }, APassword,
                (message) => shown.push(message), { warn: (...AArgs) => warned.push(AArgs) });
  return { shown, warned };
}

const password = 'till:s3cret';
const hash = execFileSync(bridge, ['--hash-password'], { input: `${password}\n` }).toString().trim();
const service = await startService({ bridge, settings: ['User=till', `PasswordHash=${hash}`] });
try {
  const printed = await run(service.url, { dll: simulator, mediaRequests: [{ mediaName: 'COM1', mediaContent: 'HMOD 1\nT1.00' }] }, password);
  assert.deepEqual(printed, { shown: [], warned: [] });
  assert.equal(fs.readFileSync(service.journal, 'latin1'),
               'COM1 accepted command 72 data MOD 1\r\nCOM1 accepted command 84 data 1.00\r\n');

  const stopped = await run(service.url, { dll: simulator, mediaRequests: [{ mediaName: 'COM1', mediaContent: 'HMOD 2\nXFAIL NOW\nT2.00' }] }, password);
  assert.deepEqual(stopped.shown, []);
  assert.equal(stopped.warned.length, 1);
  const [message, job] = stopped.warned[0];
  assert.equal(message, "Printer stopped: Bad request. Resource '/VIRAD/api/fiscPrinterRequest' is unavailable");
  assert.deepEqual([job.state, job.status, job.failed, job.media[0].lastFlag], ['done', 400, true, '0']);

  const refused = await run(service.url, { dll: simulator, mediaRequests: [] }, 'wrong');
  assert.deepEqual(refused.shown, ['The service refused the user name and password: use those of User in its fiscal-bridge.ini.']);
} finally {
  await service.stop();
}
const nobody = `http://localhost:${await freePort()}`;
const unreachable = await run(nobody, { dll: simulator, mediaRequests: [] }, password);
assert.equal(unreachable.shown.length, 1);
assert.match(unreachable.shown[0], new RegExp(`^No answer from ${nobody}: the service is not running there`));
console.log('module example: printed, stopped job reported, refusal and no answer shown to the cashier');
