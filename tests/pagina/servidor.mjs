// A small static server for the page tests: it serves ui/ the way the window shell serves the
// bundle (index for "/", the page itself for a missing path, the program's content policy on
// HTML), with the tips file taken from data/ as the build would copy it in.
import { createServer, get } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, extname, sep } from 'node:path';

import { herramientas } from '../apoyo/depot.mjs';
import { arrancarServe } from '../apoyo/serve.mjs';

// The Content-Security-Policy that the program sends with its page, asked of one
// `vk-installer serve` (VK_INSTALLER_BIN, else the dev build's): the policy is put together at
// run time from the bundle's script hashes, made at build, so the program is the one source of
// it. Its nonce and its connect-src origin are that run's; they allow nothing here, where no
// script is placed in the page and nothing listens on that origin once it has stopped.
export async function politicaDelPrograma(installer = herramientas().installer) {
  const s = await arrancarServe(installer);
  try {
    const { estado, politica } = await new Promise((resolver, rechazar) => {
      get(s.url, (r) => {
        r.resume();
        r.on('end', () => resolver({ estado: r.statusCode, politica: r.headers['content-security-policy'] }));
      }).on('error', rechazar);
    });
    if (estado !== 200 || !politica) throw new Error(`vk-installer serve: ${estado}, sin política en la página`);
    return politica;
  } finally {
    await s.parar();
  }
}

const TIPOS = {
  '.html': 'text/html',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.json': 'application/json',
  '.txt': 'text/plain',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.ttf': 'application/font-sfnt',
};

async function leer(raiz, ruta) {
  const limpia = normalize(ruta).replace(/^([/\\])+/, '');
  if (limpia.startsWith('..') || limpia.includes(`${sep}..`)) return null;
  try {
    return await readFile(join(raiz, limpia));
  } catch {
    return null;
  }
}

// Starts the server on a free loopback port. raizUi: the ui/ folder; consejos: the path of
// the tips file served as /consejos.json.
export async function servirUi(raizUi, consejos) {
  const politica = await politicaDelPrograma();
  const servidor = createServer(async (req, res) => {
    let ruta = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (ruta === '' || ruta === '/') ruta = '/index.html';
    let cuerpo = ruta === '/consejos.json' ? await readFile(consejos).catch(() => null) : null;
    if (cuerpo === null) cuerpo = await leer(raizUi, ruta);
    for (const otra of [`${ruta}.html`, `${ruta}/index.html`, '/index.html']) {
      if (cuerpo !== null) break;
      ruta = otra;
      cuerpo = await leer(raizUi, ruta);
    }
    const tipo = TIPOS[extname(ruta)] ?? 'application/octet-stream';
    const cabeceras = { 'content-type': tipo, 'cache-control': 'no-store' };
    if (tipo === 'text/html') cabeceras['content-security-policy'] = politica;
    res.writeHead(200, cabeceras);
    res.end(cuerpo);
  });
  await new Promise((listo) => servidor.listen(0, '127.0.0.1', listo));
  return {
    url: `http://127.0.0.1:${servidor.address().port}/`,
    cerrar: () => new Promise((listo) => servidor.close(listo)),
  };
}
