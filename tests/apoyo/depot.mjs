// A local depot for the integration tests and the demo: a sample game and the development
// sample binaries published with vk-publish (signed with the build's development keys), served
// by s3rver, a real S3-compatible server, on a free loopback port.
//
// From the shell (s3rver needs NODE_OPTIONS=--openssl-legacy-provider; depot.sh sets it):
//
//   tests/apoyo/depot.sh [--build build/dev] [--version N] [--almacen ID] [--sin-hub]
//                              [--mb N | --bloques N] [--deposito DIR [--sin-servir]]
//                              [--servir DIR]
//
// prints the base URL (http://127.0.0.1:<port>/depot) as its first line on stdout, the depot
// folder on the second, and serves until SIGINT or SIGTERM; then it stops s3rver and removes
// what it made. --deposito publishes into DIR (kept); --servir serves an already published
// depot folder as it is, without publishing; --sin-servir only publishes into the --deposito
// folder and ends. --mb N publishes a larger generated game of
// about N MB in a few dozen files (juegoGenerado) in 4 MiB blocks instead of the small sample;
// --bloques N one of exactly N small blocks (juegoEnBloques), full client only.
//
// From a test (the server runs in a process of its own, so the test may block on spawnSync):
//
//   import { levantarDeposito } from './depot.mjs';
//   const d = await levantarDeposito({ build: 'build/dev', version: 3 });
//   ... VK_DEPOT_BASE=d.base, the published folder is d.deposito ...
//   await d.parar();
import { spawn, spawnSync } from 'node:child_process';
import { createCipheriv, createHash } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const RAIZ = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SUFIJO_S3RVER = '._S3rver_object';
export const CUBO = 'depot';
export const TAM_BLOQUE = 65536;
// The blocks of --bloques: a game of a million blocks stays at 4 GiB.
export const TAM_BLOQUE_PEQUENO = 4096;

// The programs and keys of a build folder (the environment may point elsewhere).
export function herramientas(build = path.join(RAIZ, 'build', 'dev')) {
  return {
    publish: process.env.VK_PUBLISH_BIN ?? path.join(build, 'tools', 'vk-publish', 'vk-publish'),
    installer: process.env.VK_INSTALLER_BIN ?? path.join(build, 'vk-installer', 'vk-installer'),
    claves: process.env.VK_KEYS_DIR ?? path.join(build, 'keys'),
  };
}

function correr(programa, args) {
  const r = spawnSync(programa, args, { encoding: 'utf8' });
  if (r.error) throw new Error(`${programa}: ${r.error.message}`);
  if (r.status !== 0) {
    throw new Error(`${path.basename(programa)} ${args.join(' ')} → ${r.status}\n${r.stdout}${r.stderr}`);
  }
  return r.stdout;
}

// Deterministic bytes: the same sample game in every run.
function bytesDeMuestra(semilla, n) {
  const salida = Buffer.alloc(n);
  let hechos = 0;
  for (let i = 0; hechos < n; i++) {
    const trozo = createHash('sha256').update(`${semilla}:${i}`).digest();
    hechos += trozo.copy(salida, hechos);
  }
  return salida;
}

// Deterministic bytes made fast (an AES-128-CTR keystream under a key taken from the seed),
// for games of hundreds of MB. Written to `ruta` in pieces, so memory stays small.
function escribirGenerado(ruta, semilla, n) {
  const clave = createHash('sha256').update(`vk:${semilla}`).digest().subarray(0, 16);
  const cifra = createCipheriv('aes-128-ctr', clave, Buffer.alloc(16));
  const fd = fs.openSync(ruta, 'w');
  try {
    const ceros = Buffer.alloc(Math.min(n, 4 << 20));
    for (let hechos = 0; hechos < n;) {
      const trozo = cifra.update(ceros.subarray(0, Math.min(ceros.length, n - hechos)));
      fs.writeSync(fd, trozo);
      hechos += trozo.length;
    }
  } finally {
    fs.closeSync(fd);
  }
}

// A generated game of about `mb` MB: a few dozen files of mixed sizes (many small, some of a
// few MB, a handful of large ones), the same for the same `mb`. Returns { name: size }.
export function juegoGenerado(mb) {
  const total = Math.round(mb * 1e6);
  const juego = {};
  let x = 0x9e3779b9 ^ mb;
  const azar = () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
  // Weights: 24 small, 12 medium, 4 large; scaled so the sizes add up to `total`.
  const pesos = [];
  for (let i = 0; i < 24; i++) pesos.push(['textos', `t${i}.dat`, 0.001 + azar() * 0.004]);
  for (let i = 0; i < 12; i++) pesos.push(['data', `mapa${i}.pak`, 0.01 + azar() * 0.03]);
  for (let i = 0; i < 4; i++) pesos.push(['Music', `pista${i}.ogg`, 0.08 + azar() * 0.08]);
  const suma = pesos.reduce((s, p) => s + p[2], 0);
  let resto = total;
  pesos.forEach(([carpeta, nombre, peso], i) => {
    const tam = i === pesos.length - 1 ? resto : Math.floor((total * peso) / suma);
    juego[`${carpeta}/${nombre}`] = tam;
    resto -= tam;
  });
  return juego;
}

// A generated game of exactly `bloques` blocks of `tamBloque` bytes, in files of half a block
// to seven and a half blocks (four on average), a thousand to a folder, so that most files
// span blocks and the manifest lists about one file for every four blocks. Returns
// { name: size }.
export function juegoEnBloques(bloques, tamBloque) {
  const total = bloques * tamBloque;
  const juego = {};
  let x = 0x2545f491 ^ bloques;
  const azar = () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
  for (let i = 0, hechos = 0; hechos < total; i++) {
    const tam = Math.min(total - hechos, Math.floor(tamBloque * (0.5 + azar() * 7)));
    const carpeta = `data/p${String(Math.floor(i / 1000)).padStart(4, '0')}`;
    juego[`${carpeta}/a${String(i % 1000).padStart(3, '0')}.bin`] = tam;
    hechos += tam;
  }
  return juego;
}

// The sample game: a few files of several sizes, one empty, some in subfolders.
export const JUEGO_DE_MUESTRA = {
  'data/mapa.pak': 300_000,
  'data/sonido/ambiente.pak': 200_000,
  'Music/tema.ogg': 150_001,
  'textos/es.txt': 4_000,
  'vacio.dat': 0,
};
// The light client's part of it.
export const JUEGO_LIGERO = ['data/mapa.pak', 'textos/es.txt'];

// Writes the files of `juego` ({ name: size }) named in `nombres` under `carpeta`: the small
// sample's bytes, or generated ones for larger games.
function escribirJuego(carpeta, nombres, juego = JUEGO_DE_MUESTRA) {
  for (const nombre of nombres) {
    const ruta = path.join(carpeta, nombre);
    fs.mkdirSync(path.dirname(ruta), { recursive: true });
    if (juego === JUEGO_DE_MUESTRA) fs.writeFileSync(ruta, bytesDeMuestra(nombre, juego[nombre]));
    else escribirGenerado(ruta, nombre, juego[nombre]);
  }
}

// Publishes a game into `deposito`: blocks/ (full client), d12/blocks/ (light client: every
// other file) and the sample binaries with binarios.json, each signed with the build's
// development keys. By default the small sample game in blocks of TAM_BLOQUE; `juego`
// ({ name: size }, generated bytes) and `tamBloque` publish another one.
export function publicarMuestra({ build, deposito, version = 1, almacen, sinHub = false,
                                  juego: tamanos, tamBloque = TAM_BLOQUE, conLigero = true } = {}) {
  const h = herramientas(build);
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-muestra-'));
  try {
    const juego = path.join(tmp, 'juego');
    const ligero = path.join(tmp, 'ligero');
    const bin = path.join(tmp, 'bin');
    if (tamanos) {
      const nombres = Object.keys(tamanos).sort();
      escribirJuego(juego, nombres, tamanos);
      if (conLigero) escribirJuego(ligero, nombres.filter((_, i) => i % 2 === 0), tamanos);
    } else {
      escribirJuego(juego, Object.keys(JUEGO_DE_MUESTRA));
      escribirJuego(ligero, JUEGO_LIGERO);
    }
    const comunes = ['--out', deposito, '--version', String(version), '--key',
                     path.join(h.claves, 'repo.pem'), '--block-size', String(tamBloque)];
    if (almacen !== undefined) comunes.push('--almacen', almacen);
    correr(h.publish, ['repo', '--game', juego, ...comunes]);
    if (conLigero) correr(h.publish, ['repo', '--game', ligero, '--prefix', 'd12/blocks/', ...comunes]);
    correr(h.publish, ['muestra-binarios', bin]);
    if (sinHub) fs.rmSync(path.join(bin, 'hub.exe'));
    correr(h.publish, ['binarios', '--bin', bin, '--out', deposito, '--key', path.join(h.claves, 'ci.pem')]);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  return deposito;
}

// Every object key of a depot folder, "/" as separator, in byte order.
export function keysDe(deposito) {
  const keys = [];
  const recorrer = (rel) => {
    for (const e of fs.readdirSync(path.join(deposito, rel), { withFileTypes: true })) {
      const key = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) recorrer(key);
      else keys.push(key);
    }
  };
  recorrer('');
  return keys.sort();
}

// The binaries of a published depot: every key outside the block prefixes and the manifest.
export function binariosDe(deposito) {
  return keysDe(deposito).filter((k) => !k.startsWith('blocks/') && !k.startsWith('d12/') &&
                                         k !== 'binarios.json' && k !== 'binarios.json.firma');
}

// Serves a depot folder with s3rver at http://127.0.0.1:<free port>/depot, in this process.
// The bucket is a mirror of the folder made of hard links (copies across file systems), each
// object as <bucket>/<key>._S3rver_object; s3rver works out sizes and ETags itself.
export async function servirDepositoEnProceso(deposito) {
  const S3rver = require('s3rver');
  const raiz = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-s3rver-'));
  for (const key of keysDe(deposito)) {
    const destino = path.join(raiz, CUBO, ...key.split('/')) + SUFIJO_S3RVER;
    fs.mkdirSync(path.dirname(destino), { recursive: true });
    try {
      fs.linkSync(path.join(deposito, key), destino);
    } catch {
      fs.copyFileSync(path.join(deposito, key), destino);
    }
  }
  fs.mkdirSync(path.join(raiz, CUBO), { recursive: true });
  const servidor = new S3rver({ address: '127.0.0.1', port: 0, directory: raiz, silent: true });
  let direccion;
  try {
    direccion = await servidor.run();
  } catch (e) {
    fs.rmSync(raiz, { recursive: true, force: true });
    throw e;
  }
  let parado = false;
  return {
    base: `http://127.0.0.1:${direccion.port}/${CUBO}`,
    async parar() {
      if (parado) return;
      parado = true;
      await servidor.close();
      fs.rmSync(raiz, { recursive: true, force: true });
    },
  };
}

// The same in a server process of its own (so that callers may block, e.g. on spawnSync),
// started with the Node options s3rver needs. The server also stops when this process ends.
export async function servirDeposito(deposito) {
  const hijo = spawn(process.execPath, [fileURLToPath(import.meta.url), '--servir', deposito,
                                        '--hasta-fin-de-entrada'], {
    env: { ...process.env, NODE_OPTIONS: '--openssl-legacy-provider' },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const terminado = new Promise((resolve) => hijo.on('exit', resolve));
  const base = await new Promise((resolve, reject) => {
    let salida = '';
    hijo.stdout.on('data', (d) => {
      salida += d;
      const fin = salida.indexOf('\n');
      if (fin >= 0) resolve(salida.slice(0, fin));
    });
    hijo.on('error', reject);
    hijo.on('exit', (codigo) => reject(new Error(`el servidor del depósito terminó (${codigo})`)));
  });
  hijo.stdout.resume();
  hijo.unref();
  hijo.stdout.unref?.();
  hijo.stdin.unref?.();
  return {
    base,
    async parar() {
      hijo.ref();  // keep this process alive until the server has gone
      if (hijo.exitCode === null && hijo.signalCode === null) hijo.kill('SIGTERM');
      await terminado;
    },
  };
}

// Publishes the sample (into `deposito`, or a temporary folder removed by parar()) and serves
// it. Returns { base, deposito, parar }.
export async function levantarDeposito(opciones = {}) {
  const propio = !opciones.deposito;
  const deposito = opciones.deposito ?? fs.mkdtempSync(path.join(os.tmpdir(), 'vk-deposito-'));
  try {
    publicarMuestra({ ...opciones, deposito });
    const s = await (opciones.enProceso ? servirDepositoEnProceso : servirDeposito)(deposito);
    return {
      base: s.base,
      deposito,
      async parar() {
        await s.parar();
        if (propio) fs.rmSync(deposito, { recursive: true, force: true });
      },
    };
  } catch (e) {
    if (propio) fs.rmSync(deposito, { recursive: true, force: true });
    throw e;
  }
}

// The size and ETag (without quotes) the server reports for each key, by HEAD.
export async function huellas(base, keys) {
  const salida = {};
  for (const key of keys) {
    const url = `${base}/${key.split('/').map(encodeURIComponent).join('/')}`;
    const r = await fetch(url, { method: 'HEAD' });
    if (!r.ok) throw new Error(`HEAD ${key}: ${r.status}`);
    salida[key] = {
      tam: Number(r.headers.get('content-length')),
      etag: (r.headers.get('etag') ?? '').replace(/^"+|"+$/g, ''),
    };
  }
  return salida;
}

// An install folder as a complete install of the published depot leaves it: the blocks and the
// manifest copy under blocks/, the binaries, and an install record at the published version
// with each binary's fingerprint on the server. With `copiarBloques` false the block files are
// left to the caller.
export async function componerInstalacion({ deposito, base, carpeta, prefijo = 'blocks/',
                                            copiarBloques = true }) {
  fs.mkdirSync(path.join(carpeta, 'blocks'), { recursive: true });
  const manifest = fs.readFileSync(path.join(deposito, prefijo, 'index.vk'));
  for (const b of copiarBloques ? JSON.parse(manifest).blocks : []) {
    const nombre = `${String(b.seq).padStart(8, '0')}.vkb`;
    fs.copyFileSync(path.join(deposito, prefijo, nombre), path.join(carpeta, 'blocks', nombre));
  }
  fs.writeFileSync(path.join(carpeta, 'blocks', 'index.vk'), manifest);
  const binarios = binariosDe(deposito);
  for (const nombre of binarios) {
    fs.mkdirSync(path.dirname(path.join(carpeta, nombre)), { recursive: true });
    fs.copyFileSync(path.join(deposito, nombre), path.join(carpeta, nombre));
  }
  const registro = { version: JSON.parse(manifest).version, binarios: await huellas(base, binarios) };
  fs.writeFileSync(path.join(carpeta, '.vk_install.json'), JSON.stringify(registro, null, 2));
}

function leerOpciones(argv) {
  const o = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const valor = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} necesita un valor`);
      return argv[++i];
    };
    if (a === '--build') o.build = path.resolve(valor());
    else if (a === '--version') o.version = Number(valor());
    else if (a === '--almacen') o.almacen = valor();
    else if (a === '--sin-hub') o.sinHub = true;
    else if (a === '--mb') {
      o.juego = juegoGenerado(Number(valor()));
      o.tamBloque = 4 << 20;
    }
    else if (a === '--bloques') {
      o.tamBloque = TAM_BLOQUE_PEQUENO;
      o.juego = juegoEnBloques(Number(valor()), o.tamBloque);
      o.conLigero = false;
    }
    else if (a === '--deposito') o.deposito = path.resolve(valor());
    else if (a === '--servir') o.servir = path.resolve(valor());
    else if (a === '--sin-servir') o.sinServir = true;
    else if (a === '--hasta-fin-de-entrada') o.hastaFin = true;
    else throw new Error(`opción desconocida: ${a}`);
  }
  if (o.deposito) fs.mkdirSync(o.deposito, { recursive: true });
  if (o.sinServir && !o.deposito) throw new Error('--sin-servir necesita --deposito');
  return o;
}

async function principal() {
  let o;
  try {
    o = leerOpciones(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`depot: ${e.message}\n`);
    process.exit(2);
  }
  if (o.sinServir) {
    publicarMuestra(o);
    process.stdout.write(`${o.deposito}\n`);
    return;
  }
  const d = o.servir
    ? { ...(await servirDepositoEnProceso(o.servir)), deposito: o.servir }
    : await levantarDeposito({ ...o, enProceso: true });
  process.stdout.write(`${d.base}\n${d.deposito}\n`);
  let terminando = false;
  const terminar = async () => {
    if (terminando) return;
    terminando = true;
    await d.parar();
    process.exit(0);
  };
  process.on('SIGINT', terminar);
  process.on('SIGTERM', terminar);
  // Started by servirDeposito(): the parent holds our standard input; when it goes, so do we.
  if (o.hastaFin) {
    process.stdin.on('end', terminar);
    process.stdin.on('error', terminar);
    process.stdin.resume();
  }
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  principal().catch((e) => {
    process.stderr.write(`depot: ${e.stack ?? e}\n`);
    process.exit(1);
  });
}
