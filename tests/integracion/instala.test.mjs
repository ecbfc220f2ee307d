// `vk-installer call instala` end to end against a depot published by vk-publish and served
// by s3rver: a new folder installed and then up to date; and the kill-anywhere property: an
// install killed with SIGKILL at any moment completes when run again, never leaves a corrupt
// file at a final name, and the next run fetches no more than what is missing.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binariosDe, componerInstalacion, herramientas, levantarDeposito } from '../apoyo/depot.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';
import { proxyContador } from '../apoyo/proxy.mjs';

const { installer } = herramientas();
const SHIM = process.env.VK_SHIM_MATAR_AL_RENOMBRAR;

// About 40 blocks of 64 KiB beside the fourteen sample binaries.
const JUEGO_CORTE = {
  'data/mapa.pak': 900_000,
  'data/sonido.pak': 1_200_000,
  'Music/tema.ogg': 400_001,
  'textos/es.txt': 50_000,
  'vacio.dat': 0,
};

// The same sizes under other names: other bytes in blocks of exactly the same sizes, which a
// plan comparing sizes alone would take for the old ones.
const JUEGO_OTRO = Object.fromEntries(
  Object.entries(JUEGO_CORTE).map(([nombre, tam]) => [nombre.replace(/(\.[a-z]+)$/, '-b$1'), tam]));

let muestra;
let corte;
let otroAlmacen;
let otraVersion;
let tmp;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-instala-'));
  muestra = await levantarDeposito({ version: 3 });
  corte = await levantarDeposito({ version: 5, juego: JUEGO_CORTE });
  otroAlmacen = await levantarDeposito({ version: 6, juego: JUEGO_OTRO, almacen: 'otro' });
  otraVersion = await levantarDeposito({ version: 6, juego: JUEGO_OTRO });
});

after(async () => {
  await muestra?.parar();
  await corte?.parar();
  await otroAlmacen?.parar();
  await otraVersion?.parar();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// The environment of one call: a fresh player under `casa` on the given depot.
const entorno = (base, casa) => entornoDeJugador(casa, { depot: base });

const argumentos = (dir) => ['call', 'instala', JSON.stringify({ dir, idioma: 'es', cliente: 'hd' })];

function lineasDe(salida) {
  return salida.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function llamar(comando, args, env) {
  const r = spawnSync(installer, ['call', comando, JSON.stringify(args)],
                      { encoding: 'utf8', env, timeout: 120_000 });
  return { status: r.status, lineas: lineasDe(r.stdout), stderr: r.stderr };
}

// The same without blocking this process, for calls through an in-process proxy.
async function llamarSinBloquear(comando, args, env) {
  const hijo = spawn(installer, ['call', comando, JSON.stringify(args)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let salida = '';
  let errores = '';
  hijo.stdout.on('data', (d) => { salida += d; });
  hijo.stderr.on('data', (d) => { errores += d; });
  const status = await new Promise((resolve) => hijo.on('close', (c) => resolve(c)));
  return { status, lineas: lineasDe(salida), stderr: errores };
}

// What a depot publishes for the full client: each block and binary with its key, its final
// path in an install folder, its bytes and the partial file a pinned download keeps.
function objetosDe(d, dir) {
  const manifest = JSON.parse(fs.readFileSync(path.join(d.deposito, 'blocks', 'index.vk')));
  const pines = JSON.parse(fs.readFileSync(path.join(d.deposito, 'binarios.json'))).pines;
  const objetos = [];
  for (const b of manifest.blocks) {
    const nombre = `${String(b.seq).padStart(8, '0')}.vkb`;
    const final = path.join(dir, 'blocks', nombre);
    objetos.push({ key: `blocks/${nombre}`, final, pin: b.hash });
  }
  for (const key of binariosDe(d.deposito)) {
    objetos.push({ key, final: path.join(dir, ...key.split('/')), pin: pines[key] });
  }
  for (const o of objetos) {
    o.bytes = fs.readFileSync(path.join(d.deposito, ...o.key.split('/')));
    o.parcial = `${o.final}.${o.pin.slice(0, 16)}.part`;
  }
  return objetos;
}

// Every file at a final name holds its object exactly; returns the bytes a next run may fetch:
// what is not in place, less what pinned partial files keep as a true prefix of the object.
function sinCorruptosYCota(objetos) {
  let cota = 0;
  for (const o of objetos) {
    if (fs.existsSync(o.final)) {
      assert.ok(fs.readFileSync(o.final).equals(o.bytes), `${o.key}: contenido corrupto en su sitio`);
      continue;
    }
    cota += o.bytes.length;
    if (fs.existsSync(o.parcial)) {
      const p = fs.readFileSync(o.parcial);
      if (p.length <= o.bytes.length && p.equals(o.bytes.subarray(0, p.length))) cota -= p.length;
    }
  }
  return cota;
}

function partesSueltas(dir) {
  return fs.readdirSync(dir, { recursive: true }).filter((n) => String(n).endsWith('.part'));
}

describe('instala contra s3rver', () => {
  test('una carpeta nueva se instala y queda al día', () => {
    const dir = path.join(tmp, 'nueva');
    const env = entorno(muestra.base, path.join(tmp, 'casa-nueva'));
    const antes = llamar('consulta', { dir, cliente: 'hd' }, env).lineas[0].respuesta;
    assert.equal(antes.estado, 'nuevo');

    const r = llamar('instala', { dir, idioma: 'es', cliente: 'hd' }, env);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(r.lineas.at(-1), { respuesta: true });
    const eventos = r.lineas.slice(0, -1).map((l) => l.payload);
    assert.deepEqual(eventos.filter((e) => e.fase === 'aviso'), []);
    assert.equal(eventos.filter((e) => e.fase === 'binaries').length, 14);
    assert.deepEqual(eventos.at(-1), { fase: 'done', bajado: antes.bytes, total: antes.bytes,
                                       mbps: 0, archivo: '', aviso: null });

    for (const o of objetosDe(muestra, dir)) {
      assert.ok(fs.readFileSync(o.final).equals(o.bytes), o.key);
    }
    assert.deepEqual(partesSueltas(dir), []);
    assert.equal(fs.readFileSync(path.join(dir, 'idioma.json'), 'utf8'), '{\n  "idioma": "es"\n}\n');
    assert.ok(fs.existsSync(path.join(tmp, 'casa-nueva', 'perfil', 'Desktop', 'Vorn & Kethe.desktop')));
    assert.equal(JSON.parse(fs.readFileSync(path.join(tmp, 'casa-nueva', 'datos', 'Vorn & Kethe',
                                                      'install.json'))).cliente, 'hd');

    const despues = llamar('consulta', { dir, cliente: 'hd' }, env).lineas[0].respuesta;
    assert.equal(despues.estado, 'aldia');
    assert.equal(despues.bytes, 0);

    // Again: nothing to do, no event, the same answer.
    const otra = llamar('instala', { dir, idioma: 'es', cliente: 'hd' }, env);
    assert.deepEqual(otra.lineas, [{ respuesta: true }]);
  });

  test('matada con SIGKILL en cualquier momento, la siguiente vez termina sin bajar de más', async (t) => {
    const proxy = await proxyContador(corte.base, (key) => key !== 'binarios.json' &&
                                                          !key.endsWith('.firma') && !key.endsWith('index.vk'));
    t.after(() => proxy.parar());
    const total = objetosDe(corte, tmp).reduce((s, o) => s + o.bytes.length, 0);
    const bloques = objetosDe(corte, tmp).filter((o) => o.key.startsWith('blocks/')).length;
    assert.ok(bloques >= 30, `${bloques} bloques`);

    // One run through the proxy; `matar` arranges its end. Returns how it ended and its lines.
    const correr = async (dir, env, matar) => {
      const hijo = spawn(installer, argumentos(dir), { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let salida = '';
      let errores = '';
      hijo.stdout.on('data', (d) => { salida += d; });
      hijo.stderr.on('data', (d) => { errores += d; });
      matar?.(hijo);
      const [codigo, senal] = await new Promise((resolve) => hijo.on('close', (c, s) => resolve([c, s])));
      return { codigo, senal, lineas: lineasDe(salida), errores };
    };

    const momentos = [0.01, 0.15, 0.35, 0.5, 0.65, 0.85, 0.99].map((f) => ({
      nombre: `${Math.round(f * 100)} %`,
      umbral: Math.round(f * total),
    }));
    if (SHIM) momentos.push({ nombre: 'antes de renombrar el último bloque', renombre: bloques });

    const filas = [];
    for (const m of momentos) {
      const dir = path.join(tmp, `corte-${filas.length}`);
      const casa = path.join(tmp, `casa-corte-${filas.length}`);
      const objetos = objetosDe(corte, dir);
      const env = entorno(proxy.base, casa);

      let primera;
      if (m.renombre) {
        primera = await correr(dir, { ...env, LD_PRELOAD: SHIM,
                                      VK_PRUEBA_MATAR_EN_RENOMBRE: String(m.renombre) });
      } else {
        primera = await correr(dir, env, (hijo) => proxy.congelarEn(m.umbral, () => hijo.kill('SIGKILL')));
      }
      assert.equal(primera.senal, 'SIGKILL', `${m.nombre}: ${primera.codigo} ${primera.errores}`);
      const servidosAntes = proxy.servidos();
      proxy.soltar();

      const cota = sinCorruptosYCota(objetos);
      const segunda = await correr(dir, env);
      assert.equal(segunda.codigo, 0, `${m.nombre}: ${segunda.errores}`);
      assert.deepEqual(segunda.lineas.at(-1), { respuesta: true }, m.nombre);
      const servidos = proxy.servidos();
      proxy.soltar();

      for (const o of objetos) assert.ok(fs.readFileSync(o.final).equals(o.bytes), `${m.nombre}: ${o.key}`);
      assert.deepEqual(partesSueltas(dir), [], m.nombre);
      assert.ok(servidos <= cota, `${m.nombre}: bajó ${servidos} bytes y faltaban ${cota}`);
      filas.push({ momento: m.nombre, servidosAntes, faltaban: cota, segunda: servidos,
                   repetidos: servidosAntes + servidos - total });
    }

    // One folder killed again and again, a sixth of the depot into each run, until a run ends.
    const dir = path.join(tmp, 'cadena');
    const objetos = objetosDe(corte, dir);
    const env = entorno(proxy.base, path.join(tmp, 'casa-cadena'));
    let cota = total;
    let servidosEnTodo = 0;
    let rondas = 0;
    for (; rondas < 10; rondas++) {
      const r = await correr(dir, env, (hijo) => proxy.congelarEn(Math.ceil(total / 6),
                                                                   () => hijo.kill('SIGKILL')));
      const servidos = proxy.servidos();
      servidosEnTodo += servidos;
      proxy.soltar();
      if (r.senal !== 'SIGKILL') {
        assert.equal(r.codigo, 0, r.errores);
        assert.ok(servidos <= cota, `cadena: bajó ${servidos} bytes y faltaban ${cota}`);
        break;
      }
      cota = sinCorruptosYCota(objetos);
    }
    assert.ok(rondas < 10, 'la cadena no terminó');
    for (const o of objetos) assert.ok(fs.readFileSync(o.final).equals(o.bytes), `cadena: ${o.key}`);
    filas.push({ momento: `cadena de ${rondas} cortes`, servidosAntes: servidosEnTodo, faltaban: '',
                 segunda: '', repetidos: servidosEnTodo - total });

    t.diagnostic(`depósito: ${total} bytes en ${bloques} bloques y 14 binarios`);
    for (const f of filas) {
      t.diagnostic(`${f.momento}: servidos antes del corte ${f.servidosAntes}, faltaban ${f.faltaban}, ` +
                   `la segunda bajó ${f.segunda}, bytes bajados dos veces ${f.repetidos}`);
    }
  });

  // A folder installed from `corte`, updated to `d` with a run killed part-way (through a
  // proxy that counts the block bytes), then run again without the kill: it must end holding
  // exactly `d`'s objects and read "aldia".
  const actualizarConCorte = async (t, nombre, d, envPrimera = {}) => {
    const dir = path.join(tmp, nombre);
    await componerInstalacion({ deposito: corte.deposito, base: corte.base, carpeta: dir });
    const proxy = await proxyContador(d.base, (key) => key.startsWith('blocks/') && !key.endsWith('index.vk') &&
                                                       !key.endsWith('.firma'));
    t.after(() => proxy.parar());
    const objetos = objetosDe(d, dir);
    const bloques = objetos.filter((o) => o.key.startsWith('blocks/'));
    const tamBloques = bloques.reduce((s, o) => s + o.bytes.length, 0);
    assert.ok(bloques.every((o) => !fs.readFileSync(o.final).equals(o.bytes)), 'los bloques ya eran los nuevos');
    const env = entorno(proxy.base, path.join(tmp, `casa-${nombre}`));

    const hijo = spawn(installer, argumentos(dir), { env: { ...env, ...envPrimera }, stdio: 'ignore' });
    proxy.congelarEn(Math.round(tamBloques * 0.35), () => hijo.kill('SIGKILL'));
    const senal = await new Promise((resolve) => hijo.on('close', (_c, s) => resolve(s)));
    assert.equal(senal, 'SIGKILL', nombre);
    proxy.soltar();

    // Not spawnSync: the proxy answers from this process's event loop.
    const r = await llamarSinBloquear('instala', { dir, idioma: 'es', cliente: 'hd' }, env);
    assert.equal(r.status, 0, r.stderr);
    for (const o of objetos) assert.ok(fs.readFileSync(o.final).equals(o.bytes), `${nombre}: ${o.key}`);
    const consulta = await llamarSinBloquear('consulta', { dir, cliente: 'hd' }, env);
    assert.equal(consulta.lineas[0].respuesta.estado, 'aldia');
    return { dir, env, objetos };
  };

  // The store changed: the old store's blocks have the new ones' sizes, so they must go with
  // the old copy, or the next run finds them "present".
  test('matada durante un cambio de almacén, la siguiente vez deja los bloques nuevos', async (t) => {
    await actualizarConCorte(t, 'cambio-almacen', otroAlmacen);
  });

  // A capped update keeps the old version whole: the blocks of each run wait verified in their
  // partial files, the next runs go on, and the folder reads "actualizar" until the run that
  // brings the last block puts them all in place, capped runs killed or not.
  test('con VK_MAX_BLOCKS el resto se baja en las siguientes, también tras un corte', async (t) => {
    const dir = path.join(tmp, 'tope');
    await componerInstalacion({ deposito: corte.deposito, base: corte.base, carpeta: dir });
    const env = entorno(otraVersion.base, path.join(tmp, 'casa-tope'));
    const objetos = objetosDe(otraVersion, dir);
    const bloques = objetos.filter((o) => o.key.startsWith('blocks/'));
    for (let i = 0; i < 2; i++) {
      const r = llamar('instala', { dir, idioma: 'es', cliente: 'hd' }, { ...env, VK_MAX_BLOCKS: '4' });
      assert.equal(r.status, 0, r.stderr);
      const consulta = llamar('consulta', { dir, cliente: 'hd' }, env).lineas[0].respuesta;
      assert.equal(consulta.estado, 'actualizar', `tras ${i + 1} corrida(s) con tope`);
      assert.equal(consulta.bloques, bloques.length - 4 * (i + 1));
    }
    const nuevos = bloques.filter((o) => fs.readFileSync(o.final).equals(o.bytes)).length;
    assert.equal(nuevos, 0);
    const esperando = fs.readdirSync(path.join(dir, 'blocks')).filter((n) => n.endsWith('.part'));
    assert.equal(esperando.length, 8);

    await actualizarConCorte(t, 'tope-cortado', otraVersion, { VK_MAX_BLOCKS: '20' });
  });
});
