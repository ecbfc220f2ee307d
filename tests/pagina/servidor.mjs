// A small static server for the page tests: it serves ui/ the way the window shell serves the
// bundle (index for "/", the page itself for a missing path, the page's content policy on
// HTML), with the tips file taken from data/ as the build would copy it in.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, extname, sep } from 'node:path';

export const POLITICA =
  "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self' ipc:";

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
    if (tipo === 'text/html') cabeceras['content-security-policy'] = POLITICA;
    res.writeHead(200, cabeceras);
    res.end(cuerpo);
  });
  await new Promise((listo) => servidor.listen(0, '127.0.0.1', listo));
  return {
    url: `http://127.0.0.1:${servidor.address().port}/`,
    cerrar: () => new Promise((listo) => servidor.close(listo)),
  };
}
