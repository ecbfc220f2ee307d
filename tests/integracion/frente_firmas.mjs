// A front for an S3 server that checks AWS Signature V4 itself. s3rver checks the access key
// of a signed request but not its signature, so a wrong secret would pass unseen; this front
// recomputes each signature with the AWS SDK's own signer (@smithy/signature-v4, not ours nor
// libcurl's) and answers 403 SignatureDoesNotMatch, as S3 does, when it differs. Anonymous
// requests (the installer's) go through as they are.
//
// It also keeps a log of what it forwarded ({ metodo, key, consulta, estado }, in the order the
// answers came), counts the body bytes of answered GETs per key, and can hold every request
// after a number of answered PUTs (to kill an upload half-way).
//
//   const f = await frenteFirmas(base, { S3RVER: 'S3RVER' });
//   ... endpoint f.endpoint (path style: /<bucket>/<key>) ...
//   f.registro();  f.bytesGet(key);  f.retenerTrasPuts(5, () => hijo.kill());  f.soltar();
import {createHash, createHmac} from 'node:crypto';
import http from 'node:http';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const {SignatureV4} = require('@smithy/signature-v4');

class Sha256 {
  constructor(clave) {
    this.h = clave ? createHmac('sha256', clave) : createHash('sha256');
  }
  update(d) {
    this.h.update(d);
  }
  async digest() {
    return new Uint8Array(this.h.digest());
  }
}

// The signature the request should carry, or null when it carries none.
async function firmaEsperada(req, secretos) {
  const auth = req.headers.authorization;
  if (!auth) return {esperada: null};
  const m =
      /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/
          .exec(auth);
  if (!m) return {esperada: 'ilegible', dada: auth};
  const [, id, , region, firmadas, dada] = m;
  const secreto = secretos[id];
  if (secreto === undefined) return {esperada: null};  // the server itself refuses the key
  const fecha = req.headers['x-amz-date'] ?? '';
  const f = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(fecha);
  if (!f) return {esperada: 'sin fecha', dada};
  const [ruta, crudo = ''] = req.url.split('?');
  const query = {};
  for (const [k, v] of new URLSearchParams(crudo)) query[k] = v;
  const headers = {};
  for (const h of firmadas.split(';')) headers[h] = req.headers[h] ?? '';
  const firmante = new SignatureV4({
    credentials: {accessKeyId: id, secretAccessKey: secreto},
    region,
    service: 's3',
    sha256: Sha256,
    uriEscapePath: false,
    applyChecksum: false,
  });
  const firmado = await firmante.sign(
      {method: req.method, protocol: 'http:', hostname: '127.0.0.1', path: ruta, query, headers}, {
        signingDate: new Date(Date.UTC(+f[1], +f[2] - 1, +f[3], +f[4], +f[5], +f[6])),
        signableHeaders: new Set(firmadas.split(';'))
      });
  const esperada = /Signature=([0-9a-f]{64})/.exec(firmado.headers.authorization)[1];
  return {esperada, dada};
}

const NO_COINCIDE = '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code>' +
    '<Message>The request signature we calculated does not match the signature you provided. ' +
    'Check your key and signing method.</Message></Error>';

export async function frenteFirmas(destino, secretos) {
  const url = new URL(destino);
  const agente = new http.Agent({keepAlive: true});
  let registro = [];
  const bytes = new Map();
  let limitePuts = Infinity;
  let alRetener = null;
  let puts = 0;
  const retenidas = new Set();
  let enCurso = 0;  // requests forwarded and not yet answered

  const servidor = http.createServer(async (req, res) => {
    if (puts >= limitePuts) {
      retenidas.add(res);
      return;
    }
    const {esperada, dada} = await firmaEsperada(req, secretos);
    const [ruta, consulta = ''] = req.url.split('?');
    const key = decodeURIComponent(ruta.split('/').slice(2).join('/'));
    if (esperada !== null && esperada !== dada) {
      req.resume();
      registro.push({metodo: req.method, key, consulta, estado: 403});
      res.writeHead(403, {'content-type': 'application/xml'});
      res.end(NO_COINCIDE);
      return;
    }
    enCurso++;
    let abierta = true;
    const cerrar = () => {
      if (abierta) enCurso--;
      abierta = false;
    };
    const arriba = http.request(
        {
          host: url.hostname,
          port: url.port,
          method: req.method,
          path: req.url,
          headers: {...req.headers, host: url.host},
          agent: agente,
        },
        (r) => {
          res.writeHead(r.statusCode, r.headers);
          let n = 0;
          r.on('data', (d) => {
            n += d.length;
            res.write(d);
          });
          r.on('end', () => {
            res.end();
            registro.push({metodo: req.method, key, consulta, estado: r.statusCode});
            if (req.method === 'GET' && r.statusCode < 300) bytes.set(key, (bytes.get(key) ?? 0) + n);
            if (req.method === 'PUT' && r.statusCode < 300 && ++puts === limitePuts) alRetener?.();
          });
        });
    arriba.on('error', () => {
      cerrar();
      res.destroy();
    });
    // A client killed in the middle of a body: the server would wait for the rest for ever.
    res.on('close', () => {
      if (abierta) arriba.destroy();
    });
    req.pipe(arriba);
  });
  await new Promise((resolve) => servidor.listen(0, '127.0.0.1', resolve));

  return {
    endpoint: `http://127.0.0.1:${servidor.address().port}`,
    registro: () => [...registro],
    bytesGet: (key) => bytes.get(key) ?? 0,
    keysGet: () => [...bytes.keys()],
    // Starts a new log and new counts.
    limpiar() {
      registro = [];
      bytes.clear();
      puts = 0;
    },
    // After `n` more answered PUTs, every request is held unanswered and `f` is called.
    retenerTrasPuts(n, f) {
      puts = 0;
      limitePuts = n;
      alRetener = f;
    },
    // Resolves once every forwarded request has been answered (and logged), or after `ms`
    // (a request whose client was killed may never be).
    async quieto(ms = 3000) {
      const hasta = Date.now() + ms;
      while (enCurso > 0 && Date.now() < hasta) await new Promise((resolve) => setTimeout(resolve, 20));
    },
    soltar() {
      for (const r of retenidas) r.destroy();
      retenidas.clear();
      limitePuts = Infinity;
      alRetener = null;
    },
    async parar() {
      this.soltar();
      servidor.closeAllConnections();
      agente.destroy();
      await new Promise((resolve) => servidor.close(resolve));
    },
  };
}
