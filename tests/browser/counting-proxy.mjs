// A TCP relay in front of the service that counts what the browser opens: connections; over TLS
// the handshakes begun (a ClientHello) and those that carried a request (application data after
// the handshake: a browser also opens connections ahead of need and closes some unused); over plain
// HTTP each request's method and each pre-flight answer's Access-Control-Max-Age. The service
// closes every connection after its answer, so each connection carries at most one request.

import net from 'node:net';

/** Relays 127.0.0.1:port to the service's port AServicePort; resolves with its port and counts. */
export async function startCountingProxy(AServicePort) {
  const counts = { connections: 0, handshakes: 0, tlsRequests: 0, methods: [], maxAge: [] };
  const sockets = new Set();
  const server = net.createServer((client) => {
    counts.connections++;
    const upstream = net.connect(AServicePort, '127.0.0.1');
    sockets.add(client).add(upstream);
    let first = true;
    let tls = false;
    let records = Buffer.alloc(0);
    let carried = false;
    client.on('data', (chunk) => {
      if (first) {
        first = false;
        tls = chunk[0] === 0x16;
        if (tls) counts.handshakes++;
        else counts.methods.push(chunk.toString('latin1').split(' ', 1)[0]);
      }
      if (!tls || carried) return;
      // TLS records: type, version (2 bytes), length (2 bytes), body; 23 is application data.
      records = Buffer.concat([records, chunk]);
      while (records.length >= 5 && records.length >= 5 + records.readUInt16BE(3)) {
        if (records[0] === 23) {
          carried = true;
          counts.tlsRequests++;
          return;
        }
        records = records.subarray(5 + records.readUInt16BE(3));
      }
    });
    let answer = '';
    upstream.on('data', (chunk) => {
      if (answer.length < 4096) answer += chunk.toString('latin1');
    });
    upstream.on('end', () => {
      const maxAge = /^Access-Control-Max-Age:\s*(\d+)/im.exec(answer);
      if (/^Access-Control-Allow-Headers:/im.test(answer)) counts.maxAge.push(maxAge ? Number(maxAge[1]) : null);
    });
    client.pipe(upstream).pipe(client);
    const drop = () => {
      client.destroy();
      upstream.destroy();
      sockets.delete(client);
      sockets.delete(upstream);
    };
    client.on('error', drop).on('close', drop);
    upstream.on('error', drop).on('close', drop);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    counts,
    /** Starts counting anew. */
    reset() {
      Object.assign(counts, { connections: 0, handshakes: 0, tlsRequests: 0, methods: [], maxAge: [] });
    },
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}
