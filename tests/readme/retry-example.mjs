// Runs the README's retry example ("Retrying safely") against the real service and the printer
// simulator, so that the README stays true: a job sent twice with its key is printed once and
// answered the same, and a job sent again while the first attempt still runs waits for its answer.
// Usage: node retry-example.mjs README PROGRAM SIMULATOR BLOCKING-PRINTER

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startService } from '../browser/service.mjs';

const [readme, bridge, simulator, blocking] = process.argv.slice(2).map((name) => path.resolve(name));

// The code block after the README's marker.
const text = fs.readFileSync(readme, 'utf8');
const marker = text.indexOf('<!-- retry example:');
assert.ok(marker >= 0, 'the README has no retry example');
const block = /```js\n([\s\S]*?)```/.exec(text.slice(marker));
assert.ok(block, 'the retry example has no js block');
const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor;
// The example as a function of the service's address and the job; its function is handed out too.
const example = new AsyncFunction('service', 'receipt',
  `${block[1]}\nreturn { first, again, printWithRetries };`);

const service = await startService({ bridge });
try {
  // The business application's first call with credentials lifts the latch, as in the README.
  const machine = await fetch(`${service.url}/VIRAD/api/getMachineName`,
                              { headers: { Authorization: 'Basic YTpi' } });
  assert.equal(machine.status, 200);

  // Sent twice with one key: printed once, answered the same.
  const receipt = { dll: simulator, mediaRequests: [{ mediaName: 'COM1', mediaContent: 'HRETRY 1\nT1.00' }] };
  const { first, again, printWithRetries } = await example(service.url, receipt);
  assert.deepEqual(first, { status: 200, answer: '{"fiscErrors":"","fiscWarnings":""}', replayed: false });
  assert.deepEqual(again, { ...first, replayed: true });
  assert.equal(fs.readFileSync(service.journal, 'latin1'),
               'COM1 accepted command 72 data RETRY 1\r\nCOM1 accepted command 84 data 1.00\r\n');

  // A second attempt while the first still runs (a printer that hangs until released): it is told
  // so, asks again, and gets the first attempt's answer.
  const slow = { dll: blocking, mediaRequests: [{ mediaName: 'COM2', mediaContent: 'Sslow' }] };
  const key = 'slow-sale-1';
  const running = printWithRetries(service.url, slow, key);
  const record = path.join(service.folder, 'printer-record.txt');
  while (!(fs.existsSync(record) && fs.readFileSync(record, 'latin1').includes('blocked'))) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const waiting = printWithRetries(service.url, slow, key);
  await new Promise((resolve) => setTimeout(resolve, 500));
  fs.writeFileSync(path.join(service.folder, 'release-printer'), '');
  const [answered, waited] = await Promise.all([running, waiting]);
  assert.equal(answered.status, 200);
  assert.equal(answered.replayed, false);
  assert.deepEqual(waited, { ...answered, replayed: true });
  assert.equal(fs.readFileSync(record, 'latin1').split('\n').filter((line) => line === 'blocked').length, 1);
  console.log('retry example: printed once, answered again from the journal, a second attempt waited');
} finally {
  const code = await service.stop();
  assert.equal(code, 0);
}
