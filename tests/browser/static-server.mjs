// Serves a folder over plain HTTP on the loopback address, so that the diagnostic page comes from an
// origin other than the service's, as it does when a technician puts it on any web server.

import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

const kTypes = { '.html': 'text/html; charset=utf-8', '.css': 'text/css', '.js': 'text/javascript' };

/**
 * Starts serving AFolder; resolves with the server's origin and a close function. With ATls
 * ({ key, cert, host }) over HTTPS under that host name; APages adds pages of its own by path.
 */
export async function serveFolder(AFolder, { tls, pages = {} } = {}) {
  const root = path.resolve(AFolder);
  const serve = (request, response) => {
    const wanted = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (Object.hasOwn(pages, wanted)) {
      response.writeHead(200, { 'Content-Type': kTypes['.html'] }).end(pages[wanted]);
      return;
    }
    const file = path.join(root, wanted === '/' ? 'index.html' : wanted);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  };
  const server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, serve) : http.createServer(serve);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    origin: tls ? `https://${tls.host}:${server.address().port}` : `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
