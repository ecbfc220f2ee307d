// Times `vk-installer call consulta` on an up-to-date install of a large repository (100 000
// blocks by default) against the floor `cota-consulta` (walk the same manifest with
// nlohmann::json's event reader, no document tree, and query the size of the same files),
// runs interleaved, and prints the wall time (min / median) and peak memory of each side by
// side, with the program's bare start-up (a call that does no work) for reference. Several
// sizes (--bloques 10000,100000,1000000) add a scaling table. Run it through consulta.sh.
//
// Setup, made once per build folder and reused (bench-consulta/ in the build folder):
//   - a depot: blocks/index.vk listing the blocks (4 MiB each, the last one shorter) and
//     one file for every five blocks (20 000 at 100 000), signed with the build's development repository key; the development
//     sample binaries with their signed binaries manifest;
//   - an install: every block file made to its size with truncate (sparse: nothing is
//     written), the manifest copy, the binaries, and a record at the published version with
//     each binary's fingerprint as served.
// The depot is served by s3rver on a loopback port for the duration of the runs.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { binariosDe, componerInstalacion, herramientas, servirDeposito } from '../tests/apoyo/depot.mjs';
import { entornoDeJugador } from '../tests/apoyo/jugador.mjs';

const RAIZ = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function opciones(argv) {
  const o = { build: path.join(RAIZ, 'build', 'dev'), bloques: [100_000], rondas: 7 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--build') o.build = path.resolve(argv[++i]);
    else if (argv[i] === '--bloques') o.bloques = argv[++i].split(',').map(Number);
    else if (argv[i] === '--rondas') o.rondas = Number(argv[++i]);
    else throw new Error(`opción desconocida: ${argv[i]} (--build DIR, --bloques N[,N…], --rondas N)`);
  }
  if (!o.bloques.every((n) => Number.isInteger(n) && n > 0)) throw new Error('--bloques: enteros positivos');
  return o;
}

function correr(programa, args) {
  const r = spawnSync(programa, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${programa} ${args.join(' ')}: ${r.status}\n${r.stderr}`);
  return r.stdout;
}

function hex64(n) {
  return n.toString(16).padStart(16, '0').repeat(4);
}

function prepararDeposito(deposito, n, h) {
  const TAM = 4 * 1024 * 1024;
  const bloques = [];
  for (let i = 0; i < n; i++) {
    bloques.push({ seq: i, size: i === n - 1 ? 123_457 : TAM, hash: hex64(i * 2654435761 % 2 ** 52) });
  }
  const total = bloques.reduce((s, b) => s + b.size, 0);
  const files = [];
  const nf = Math.max(1, Math.round(n / 5));  // 20 000 at the default 100 000 blocks
  const porFichero = Math.floor(total / nf);
  for (let i = 0; i < nf; i++) {
    files.push({
      path: `data/pack${String(Math.floor(i / 500)).padStart(3, '0')}/asset${i}.bin`,
      offset: i * porFichero,
      size: i === nf - 1 ? total - i * porFichero : porFichero,
      hash: hex64(i + 7),
    });
  }
  const manifest = { version: 41, block_size: TAM, total_size: total, files, blocks: bloques,
                     almacen: 'bench' };
  fs.mkdirSync(path.join(deposito, 'blocks'), { recursive: true });
  const ruta = path.join(deposito, 'blocks', 'index.vk');
  fs.writeFileSync(ruta, JSON.stringify(manifest));
  correr('openssl', ['pkeyutl', '-sign', '-rawin', '-inkey', path.join(h.claves, 'repo.pem'),
                     '-in', ruta, '-out', `${ruta}.firma`]);
  const bin = path.join(deposito, '..', 'bin');
  correr(h.publish, ['muestra-binarios', bin]);
  correr(h.publish, ['binarios', '--bin', bin, '--out', deposito, '--key', path.join(h.claves, 'ci.pem')]);
  return manifest;
}

function prepararInstalacion(carpeta, manifest) {
  const dir = path.join(carpeta, 'blocks');
  fs.mkdirSync(dir, { recursive: true });
  for (const b of manifest.blocks) {
    const ruta = path.join(dir, `${String(b.seq).padStart(8, '0')}.vkb`);
    fs.closeSync(fs.openSync(ruta, 'w'));
    fs.truncateSync(ruta, b.size);
  }
}

// One run of a program under /usr/bin/time: wall milliseconds, peak RSS in KiB, stdout.
function medir(programa, args, env) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const p = spawn('/usr/bin/time', ['-f', 'VKRSS %M', programa, ...args], { env });
    let out = '';
    let err = '';
    p.stdout.on('data', (d) => { out += d; });
    p.stderr.on('data', (d) => { err += d; });
    p.on('error', reject);
    p.on('close', (codigo) => {
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (codigo !== 0) return reject(new Error(`${programa}: ${codigo}\n${out}${err}`));
      const rss = Number(/VKRSS (\d+)/.exec(err)?.[1]);
      resolve({ ms, rss, out });
    });
  });
}

const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const minimo = (v) => Math.min(...v);

// Prepares (once) and measures one size; prints its table and returns its medians.
async function medirTamano(o, h, n) {
  const cota = path.join(o.build, 'bench', 'cota-consulta');
  const trabajo = path.join(o.build, 'bench-consulta', String(n));
  const deposito = path.join(trabajo, 'deposito');
  const carpeta = path.join(trabajo, 'instalacion');
  const hecho = path.join(trabajo, 'hecho');

  if (!fs.existsSync(hecho)) {
    fs.rmSync(trabajo, { recursive: true, force: true });
    process.stderr.write(`preparando ${n} bloques en ${trabajo}…\n`);
    const manifest = prepararDeposito(deposito, n, h);
    prepararInstalacion(carpeta, manifest);
  }
  const s = await servirDeposito(deposito);
  try {
    if (!fs.existsSync(hecho)) {
      // The binaries, the manifest copy and the record, with fingerprints as served.
      await componerInstalacion({ deposito, base: s.base, carpeta, copiarBloques: false });
      fs.writeFileSync(hecho, '');
    }
    const env = entornoDeJugador(path.join(trabajo, 'casa'), { depot: s.base });
    const args = ['call', 'consulta', JSON.stringify({ dir: carpeta, cliente: 'hd' })];
    const manifestLocal = path.join(carpeta, 'blocks', 'index.vk');

    const primera = await medir(h.installer, args, env);  // warms caches, checks the answer
    const r = JSON.parse(primera.out.trim().split('\n').pop()).respuesta;
    if (r?.estado !== 'aldia') throw new Error(`se esperaba "aldia": ${primera.out}`);
    const c = await medir(cota, [manifestLocal, carpeta], env);
    if (!c.out.includes(`presentes ${n} `)) throw new Error(`cota: ${c.out}`);

    // The program's own start-up, which every call pays: a command that does no work.
    const arranque = ['call', 'destino_propuesto'];
    const t = { consulta: [], cota: [], arranque: [] };
    const m = { consulta: [], cota: [], arranque: [] };
    for (let i = 0; i < o.rondas; i++) {
      const a = await medir(h.installer, args, env);
      const b = await medir(cota, [manifestLocal, carpeta], env);
      const c = await medir(h.installer, arranque, env);
      t.consulta.push(a.ms); m.consulta.push(a.rss);
      t.cota.push(b.ms); m.cota.push(b.rss);
      t.arranque.push(c.ms); m.arranque.push(c.rss);
    }
    const bytes = fs.statSync(manifestLocal).size;
    const f = (x) => x.toFixed(0).padStart(7);
    const mb = (kib) => (kib / 1024).toFixed(1).padStart(8);
    console.log(`consulta de una instalación al día: ${n} bloques, manifest de ` +
                `${(bytes / 1e6).toFixed(1)} MB, ${binariosDe(deposito).length} binarios, ${o.rondas} rondas`);
    console.log('                         min ms  mediana ms  pico MiB');
    console.log(`vk-installer consulta  ${f(minimo(t.consulta))}     ${f(mediana(t.consulta))}  ${mb(mediana(m.consulta))}`);
    console.log(`cota (flujo + stat)     ${f(minimo(t.cota))}     ${f(mediana(t.cota))}  ${mb(mediana(m.cota))}`);
    console.log(`razón (mediana)        ${(mediana(t.consulta) / mediana(t.cota)).toFixed(2)}×`);
    console.log(`arranque del programa  ${f(minimo(t.arranque))}     ${f(mediana(t.arranque))}  ${mb(mediana(m.arranque))}` +
                '   (vk-installer call destino_propuesto: incluido arriba)');
    return { n, ms: mediana(t.consulta), rss: mediana(m.consulta), cota: mediana(t.cota),
             arranque: mediana(m.arranque) };
  } finally {
    await s.parar();
  }
}

async function principal() {
  const o = opciones(process.argv.slice(2));
  const h = herramientas(o.build);
  const filas = [];
  for (const n of o.bloques) filas.push(await medirTamano(o, h, n));
  if (filas.length < 2) return;
  // Growth: what each block costs, in time and in memory above the bare start-up. A linear
  // query keeps both columns flat from one size to the next.
  console.log('\nescala de la consulta (medianas)');
  console.log('   bloques      ms  µs/bloque  pico MiB  bytes/bloque  cota ms  razón');
  for (const f of filas) {
    console.log(`${String(f.n).padStart(10)} ${f.ms.toFixed(0).padStart(7)} ` +
                `${((f.ms * 1000) / f.n).toFixed(2).padStart(10)} ${(f.rss / 1024).toFixed(1).padStart(9)} ` +
                `${(((f.rss - f.arranque) * 1024) / f.n).toFixed(0).padStart(13)} ` +
                `${f.cota.toFixed(0).padStart(8)} ${(f.ms / f.cota).toFixed(2).padStart(6)}×`);
  }
}

principal().catch((e) => {
  process.stderr.write(`${e.stack ?? e}\n`);
  process.exit(1);
});
