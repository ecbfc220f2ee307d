// The include order of the code: each folder includes only itself and the folders below it.
//
//   node tools/capas.mjs [raíz]     prints every include that runs against the order; exit 1
//
// The shared test support, tests/apoyo/, stands on the core; its part for the application's
// tests, tests/apoyo/aplicacion/, on the application, and no test of the core includes it.
//
// The order, bottom first (a folder of one row may include the rows above it in this list):
const CAPAS = [
  // The core library, vk-install/src/.
  ['vk'], // the build's generated deployment settings
  ['base'], // errors, text, UTF-8, JSON, BLAKE3, signatures, object keys, the log interface
  ['plataforma'], // the thin OS layer: every OS header, paths <-> text, the services bundle
  ['origen'], // the network: HTTP client, retries, verified download, replacement, listing
  ['bloques'], // the block manifest, its names and the install folder's copy
  ['binarios'], // which keys are binaries, and the binaries manifest
  ['lib'], // configuration, repository handle, record, plan, pipeline, verification
  // The application, vk-installer/src/, above the whole core.
  ['paquete'], // the page's bundle and the page-side interface
  ['comandos'], // the command table and the commands
  ['frente'], // what every front shares
  ['navegador', 'ventana'], // the browser front and the window shell: neither sees the other
  ['main'], // start-up and the command line
];

import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const raiz = process.argv[2] ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const rango = new Map(CAPAS.flatMap((fila, i) => fila.map((c) => [c, i])));
const NUCLEO = rango.get('lib');

function* fuentes(carpeta) {
  for (const e of readdirSync(carpeta)) {
    const r = path.join(carpeta, e);
    if (statSync(r).isDirectory()) yield* fuentes(r);
    else if (/\.(cpp|hpp)$/.test(e)) yield r;
  }
}

function* includes(archivo) {
  const lineas = readFileSync(archivo, 'utf8').split('\n');
  for (let i = 0; i < lineas.length; i++) {
    const m = /^\s*#\s*include\s+"([^"]+)"/.exec(lineas[i]);
    if (m) yield { linea: i + 1, destino: m[1] };
  }
}

// The shared test support's part that stands on the application: only its tests include it.
const APOYO_APLICACION = 'apoyo/aplicacion/';

const faltas = [];
const falta = (archivo, linea, texto) =>
  faltas.push(`${path.relative(raiz, archivo)}:${linea}: ${texto}`);

// The core and the application: by folder.
for (const src of ['vk-install/src', 'vk-installer/src']) {
  for (const archivo of fuentes(path.join(raiz, src))) {
    const desde = path.relative(path.join(raiz, src), archivo).split(path.sep)[0];
    if (!rango.has(desde)) {
      falta(archivo, 1, `la carpeta ${desde}/ no tiene sitio en el orden de tools/capas.mjs`);
      continue;
    }
    for (const { linea, destino } of includes(archivo)) {
      const hacia = destino.split('/')[0];
      if (!destino.includes('/')) falta(archivo, linea, `"${destino}" sin carpeta`);
      else if (destino.startsWith(APOYO_APLICACION) && rango.get(desde) <= NUCLEO)
        falta(archivo, linea, `las pruebas del núcleo no pueden incluir "${destino}"`);
      else if (hacia === 'apoyo' && archivo.endsWith('_test.cpp')) continue;
      else if (!rango.has(hacia)) falta(archivo, linea, `"${destino}": carpeta desconocida`);
      else if (hacia !== desde && rango.get(hacia) >= rango.get(desde))
        falta(archivo, linea, `${desde}/ no puede incluir "${destino}" (está por encima o al lado)`);
    }
  }
}

// The publisher's tool stands on the core, never on the application.
for (const carpeta of ['tools/vk-publish']) {
  for (const archivo of fuentes(path.join(raiz, carpeta))) {
    for (const { linea, destino } of includes(archivo)) {
      const hacia = destino.split('/')[0];
      if ((rango.has(hacia) && rango.get(hacia) > NUCLEO) || destino.startsWith(APOYO_APLICACION))
        falta(archivo, linea, `${carpeta}/ no puede incluir la aplicación ("${destino}")`);
    }
  }
}

// The shared test support stands on the core (the core's tests link it); its application part
// on the application too.
for (const archivo of fuentes(path.join(raiz, 'tests', 'apoyo'))) {
  const rel = path.relative(path.join(raiz, 'tests'), archivo).split(path.sep).join('/');
  if (rel.startsWith(APOYO_APLICACION)) continue;
  for (const { linea, destino } of includes(archivo)) {
    const hacia = destino.split('/')[0];
    if ((rango.has(hacia) && rango.get(hacia) > NUCLEO) || destino.startsWith(APOYO_APLICACION))
      falta(archivo, linea, `tests/apoyo/ no puede incluir la aplicación ("${destino}"): va en ${APOYO_APLICACION}`);
  }
}

if (faltas.length) {
  console.error(faltas.join('\n'));
  console.error(`${faltas.length} include(s) contra el orden de capas (tools/capas.mjs)`);
  process.exit(1);
}
console.log(`capas: ${CAPAS.flat().length} carpetas en orden, ningún include contra él`);
