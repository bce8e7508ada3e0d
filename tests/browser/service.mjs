// Runs a copy of the built program in a folder of its own, with its own settings file, the way a
// technician installs it: the copy reads fiscal-bridge.ini beside itself and keeps its printer
// simulator journal in that folder.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

/** A TCP port that nothing listens on at the moment of asking. */
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** Makes a self-signed certificate for localhost in AFolder: server.crt and server.key. */
export function makeCertificate(AFolder) {
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
    '-keyout', path.join(AFolder, 'server.key'), '-out', path.join(AFolder, 'server.crt'),
  ], { stdio: 'ignore' });
}

/**
 * Copies the program and its printer host into a new temporary folder, writes its settings file
 * (a free port, HTTPS when asked) and starts it with "-start". Resolves once the port accepts
 * connections.
 */
export async function startService({ bridge, https = false, settings: extraSettings = [] }) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'fb-browser-'));
  const program = path.join(folder, 'fiscal-bridge');
  for (const [from, to] of [[bridge, program],
    [path.join(path.dirname(bridge), 'fiscal-printer-host'), path.join(folder, 'fiscal-printer-host')]]) {
    fs.copyFileSync(from, to);
    fs.chmodSync(to, 0o755);
  }
  const port = await freePort();
  let settings = `[Service]\r\nPort=${port}\r\n`;
  if (https) {
    makeCertificate(folder);
    settings += 'Https=true\r\ncertificateFileName=server.crt\r\nprivateKeyFileName=server.key\r\n';
  }
  for (const line of extraSettings) settings += `${line}\r\n`;
  fs.writeFileSync(path.join(program + '.ini'), settings);
  const journal = path.join(folder, 'printer-journal.log');

  const child = spawn(program, ['-start'], {
    cwd: folder,
    env: { ...process.env, FISCAL_PRINTER_SIM_JOURNAL: journal },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let ended = false;
  exited.then(() => { ended = true; });

  const deadline = Date.now() + 15000;
  while (!(await canConnect(port))) {
    if (ended || Date.now() > deadline) {
      child.kill('SIGKILL');
      await exited;
      fs.rmSync(folder, { recursive: true, force: true });
      throw new Error(`fiscal-bridge did not start listening on port ${port}; its console said:\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  return {
    folder,
    port,
    journal,
    url: `${https ? 'https' : 'http'}://localhost:${port}`,
    console: () => output,
    /** Ends the program through its "exit" command; resolves with its exit code. */
    async stop() {
      if (!ended) {
        child.stdin.end('exit\n');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(timer);
      }
      const { code, signal } = await exited;
      fs.rmSync(folder, { recursive: true, force: true });
      return signal ? signal : code;
    },
  };
}
