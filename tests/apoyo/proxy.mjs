// A counting HTTP proxy in front of a depot, for the tests that measure what an install
// fetches: it forwards every request to the depot and counts the body bytes it passes on for
// GET requests of chosen keys. On cue it freezes at an exact byte count (the bytes up to it
// go out, nothing after them, and new requests get no answer), so a test can kill the
// installer at that point of its run.
//
//   const p = await proxyContador(depot.base, (key) => key.startsWith('blocks/'));
//   p.congelarEn(1_000_000, () => hijo.kill('SIGKILL'));
//   ... VK_DEPOT_BASE = p.base ...
//   p.servidos();  p.soltar();  await p.parar();
import http from 'node:http';

export async function proxyContador(destino, cuenta) {
  const url = new URL(destino);
  const prefijo = `${url.pathname.replace(/\/$/, '')}/`;
  const agente = new http.Agent({ keepAlive: true });
  let servidos = 0;
  let porKey = new Map();
  let umbral = null;
  let alCongelar = null;
  let congelado = false;
  const pendientes = new Set();  // upstream requests, destroyed on soltar()

  const keyDe = (ruta) => {
    const p = ruta.split('?')[0];
    return p.startsWith(prefijo) ? decodeURIComponent(p.slice(prefijo.length)) : null;
  };

  const servidor = http.createServer((req, res) => {
    if (congelado) return;  // held until soltar()
    const key = keyDe(req.url);
    const contar = req.method === 'GET' && key !== null && key !== '' && cuenta(key);
    const arriba = http.request({
      host: url.hostname, port: url.port, method: req.method, path: req.url,
      headers: { ...req.headers, host: url.host }, agent: agente,
    }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.on('data', (trozo) => {
        if (congelado) return;
        if (contar && umbral !== null && servidos + trozo.length >= umbral) {
          const parte = umbral - servidos;
          res.write(trozo.subarray(0, parte));
          servidos += parte;
          porKey.set(key, (porKey.get(key) ?? 0) + parte);
          congelado = true;
          r.pause();
          alCongelar?.();
          return;
        }
        res.write(trozo);
        if (contar) {
          servidos += trozo.length;
          porKey.set(key, (porKey.get(key) ?? 0) + trozo.length);
        }
      });
      r.on('end', () => {
        pendientes.delete(arriba);
        if (!congelado) res.end();
      });
    });
    pendientes.add(arriba);
    arriba.on('error', () => {
      pendientes.delete(arriba);
      res.destroy();
    });
    req.pipe(arriba);
  });
  await new Promise((resolve) => servidor.listen(0, '127.0.0.1', resolve));

  return {
    base: `http://127.0.0.1:${servidor.address().port}${prefijo.replace(/\/$/, '')}`,
    // Counted bytes since the start or the last soltar(), in all and per key.
    servidos: () => servidos,
    porKey: () => new Map(porKey),
    // Freezes once `n` counted bytes have gone out, then calls `f`.
    congelarEn(n, f) {
      umbral = n;
      alCongelar = f;
    },
    // Drops every connection and starts counting again from 0, unfrozen.
    soltar() {
      servidor.closeAllConnections();
      for (const p of pendientes) p.destroy();
      pendientes.clear();
      agente.destroy();
      servidos = 0;
      porKey = new Map();
      umbral = null;
      alCongelar = null;
      congelado = false;
    },
    async parar() {
      this.soltar();
      await new Promise((resolve) => servidor.close(resolve));
    },
  };
}

// A gate in front of a depot, for tests that watch an install part-way: it forwards every
// request, and holds the GET requests of chosen keys beyond the number let through so far
// (in the order they arrive) until the test lets more through.
//
//   const g = await compuerta(depot.base, (key) => key.endsWith('.vkb'));
//   ... VK_DEPOT_BASE = g.base; the install stops at its first block ...
//   g.dejarPasar(3);  g.dejarPasar(Infinity);  g.retenidas();  g.quieta(1000);  await g.parar();
export async function compuerta(destino, retener) {
  const url = new URL(destino);
  const prefijo = `${url.pathname.replace(/\/$/, '')}/`;
  const agente = new http.Agent({ keepAlive: true });
  let permitidas = 0;
  let vistas = 0;
  const cola = [];  // requests held, in arrival order
  let enCurso = 0;
  let ultima = 0;  // when the last request forwarded was answered

  const reenviar = (req, res) => {
    enCurso++;
    res.on('close', () => {
      enCurso--;
      ultima = Date.now();
    });
    const arriba = http.request({
      host: url.hostname, port: url.port, method: req.method, path: req.url,
      headers: { ...req.headers, host: url.host }, agent: agente,
    }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    arriba.on('error', () => res.destroy());
    req.pipe(arriba);
  };
  const servidor = http.createServer((req, res) => {
    const ruta = req.url.split('?')[0];
    const key = ruta.startsWith(prefijo) ? decodeURIComponent(ruta.slice(prefijo.length)) : '';
    if (req.method !== 'GET' || key === '' || !retener(key)) return reenviar(req, res);
    vistas++;
    if (vistas <= permitidas) return reenviar(req, res);
    cola.push([req, res]);
  });
  await new Promise((resolve) => servidor.listen(0, '127.0.0.1', resolve));

  return {
    base: `http://127.0.0.1:${servidor.address().port}${prefijo.replace(/\/$/, '')}`,
    // Lets `n` held or future requests of the chosen keys through, in order.
    dejarPasar(n) {
      permitidas += n;
      while (cola.length > 0 && vistas - cola.length < permitidas) reenviar(...cola.shift());
    },
    // How many requests are waiting at the gate.
    retenidas: () => cola.length,
    // Whether requests have come, and none has been in flight nor answered for `ms`.
    quieta: (ms) => ultima > 0 && enCurso === 0 && Date.now() - ultima >= ms,
    async parar() {
      for (const [, res] of cola.splice(0)) res.destroy();
      servidor.closeAllConnections();
      agente.destroy();
      await new Promise((resolve) => servidor.close(resolve));
    },
  };
}
