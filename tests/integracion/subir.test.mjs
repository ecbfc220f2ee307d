// `vk-publish subir` against s3rver, a real S3-compatible server, behind a front that checks
// every signature with the AWS SDK's signer; what arrived is read back with the official AWS
// SDK for JavaScript. Publish v1, install it; publish v2 after a one-file change, update; kill
// an upload half-way and run it again; wrong credentials and other clear errors.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';

import {CUBO, herramientas, keysDe, servirDeposito} from '../apoyo/depot.mjs';
import {entornoDeJugador} from '../apoyo/jugador.mjs';
import {frenteFirmas} from './frente_firmas.mjs';

const require = createRequire(import.meta.url);
const {S3Client, ListObjectsV2Command, GetObjectCommand, PutObjectCommand} = require('@aws-sdk/client-s3');

const {publish, installer, claves} = herramientas();
const CREDENCIALES = {
  AWS_ACCESS_KEY_ID: 'S3RVER',
  AWS_SECRET_ACCESS_KEY: 'S3RVER'
};
const TAM_BLOQUE = 65536;

let tmp;
let servidor;  // s3rver, serving an empty bucket
let frente;
let sdk;

// Runs a program without blocking this process (the front lives here). Resolves with
// { status, signal, stdout, stderr }; `alEmpezar` receives the child.
function correr(programa, args, {env = {}, alEmpezar} = {}) {
  return new Promise((resolve, reject) => {
    const hijo = spawn(programa, args, {env: {...process.env, ...env}});
    let stdout = '';
    let stderr = '';
    hijo.stdout.on('data', (d) => {
      stdout += d;
    });
    hijo.stderr.on('data', (d) => {
      stderr += d;
    });
    hijo.on('error', reject);
    hijo.on('close', (status, signal) => resolve({status, signal, stdout, stderr}));
    alEmpezar?.(hijo);
  });
}

async function bien(programa, args, opciones) {
  const r = await correr(programa, args, opciones);
  assert.equal(
      r.status, 0, `${path.basename(programa)} ${args.join(' ')} → ${r.status}\n${r.stdout}${r.stderr}`);
  return r;
}

const juego = () => path.join(tmp, 'juego');
const deposito = () => path.join(tmp, 'deposito');

function escribir(rel, bytes) {
  const ruta = path.join(juego(), rel);
  fs.mkdirSync(path.dirname(ruta), {recursive: true});
  fs.writeFileSync(ruta, bytes);
}

// Deterministic bytes.
function bytes(semilla, n) {
  const b = Buffer.alloc(n);
  let x = semilla * 2654435761 >>> 0;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    b[i] = x >>> 24;
  }
  return b;
}

async function publicar(version) {
  await bien(publish, [
    'repo', '--game', juego(), '--out', deposito(), '--version', String(version), '--key',
    path.join(claves, 'repo.pem'), '--block-size', String(TAM_BLOQUE)
  ]);
}

function subir(extra = [], {env = CREDENCIALES, alEmpezar, endpoint = frente.endpoint} = {}) {
  return correr(
      publish,
      ['subir', deposito(), `s3://${CUBO}`, '--endpoint', endpoint, '--region', 'us-east-1', ...extra],
      {env: {AWS_SESSION_TOKEN: '', ...env}, alEmpezar});
}

// Every object of the bucket, through the SDK: { key: Buffer }.
async function contenidoDelCubo() {
  const salida = {};
  let token;
  do {
    const p = await sdk.send(new ListObjectsV2Command({Bucket: CUBO, ContinuationToken: token}));
    for (const o of p.Contents ?? []) {
      const r = await sdk.send(new GetObjectCommand({Bucket: CUBO, Key: o.Key}));
      salida[o.Key] = Buffer.from(await r.Body.transformToByteArray());
    }
    token = p.NextContinuationToken;
  } while (token);
  return salida;
}

async function igualQueElDeposito() {
  const cubo = await contenidoDelCubo();
  assert.deepEqual(Object.keys(cubo).sort(), keysDe(deposito()));
  for (const key of keysDe(deposito())) {
    assert.ok(cubo[key].equals(fs.readFileSync(path.join(deposito(), key))), `${key} difiere`);
  }
}

const esManifest = (k) => k === 'binarios.json' || k.endsWith('index.vk');
const esFirma = (k) => k.endsWith('.firma');

// In the front's log: every manifest went up after every object of this run, and each
// signature after its manifest.
function ordenSeguro(registro) {
  const puts =
      registro.filter((r) => r.metodo === 'PUT' && r.estado < 300 && !r.consulta.includes('partNumber'))
          .map((r) => r.key);
  const ultimoObjeto = Math.max(-1, ...puts.map((k, i) => (esManifest(k) || esFirma(k) ? -1 : i)));
  for (const [i, k] of puts.entries()) {
    if (esManifest(k)) assert.ok(i > ultimoObjeto, `${k} subió antes que un objeto: ${puts.join(' ')}`);
    if (esFirma(k)) {
      const m = puts.indexOf(k.slice(0, -'.firma'.length));
      assert.ok(m < 0 || m < i, `${k} subió antes que su manifest`);
      assert.ok(i > ultimoObjeto, `${k} subió antes que un objeto`);
    }
  }
  return puts;
}

function instalar(dir) {
  return bien(installer, ['call', 'instala', JSON.stringify({dir, idioma: 'es', cliente: 'hd'})], {
    env: entornoDeJugador(path.join(tmp, 'casa'), {depot: `${frente.endpoint}/${CUBO}`}),
  });
}

const manifest = () => JSON.parse(fs.readFileSync(path.join(deposito(), 'blocks', 'index.vk')));

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-subir-'));
  fs.mkdirSync(path.join(tmp, 'vacio'));
  servidor = await servirDeposito(path.join(tmp, 'vacio'));
  const s3rver = new URL(servidor.base);
  frente = await frenteFirmas(servidor.base, {S3RVER: 'S3RVER'});
  sdk = new S3Client({
    endpoint: `http://${s3rver.host}`,
    region: 'us-east-1',
    forcePathStyle: true,
    credentials: {accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER'},
  });
  // A game of several files in 64 KiB blocks, and the sample binaries.
  escribir('data/mapa.pak', bytes(1, 700_000));
  escribir('data/sonido.pak', bytes(2, 300_000));
  escribir('Music/tema.ogg', bytes(3, 1_200_000));
  escribir('textos/es.txt', bytes(4, 4_000));
  escribir('vacio.dat', Buffer.alloc(0));
  await bien(publish, ['muestra-binarios', path.join(tmp, 'bin')]);
  await bien(publish, [
    'binarios', '--bin', path.join(tmp, 'bin'), '--out', deposito(), '--key', path.join(claves, 'ci.pem')
  ]);
});

after(async () => {
  sdk?.destroy();
  await frente?.parar();
  await servidor?.parar();
  if (tmp) fs.rmSync(tmp, {recursive: true, force: true});
});

test('v1 sube en orden seguro, llega byte a byte y se instala; v2 sube y baja solo lo cambiado', async () => {
  await publicar(1);
  frente.limpiar();
  const r = await subir();
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stderr, /subidos .* objetos/);
  const puts = ordenSeguro(frente.registro());
  assert.equal(puts.length, keysDe(deposito()).length);
  await igualQueElDeposito();

  const dir = path.join(tmp, 'instalacion');
  await instalar(dir);
  for (const b of manifest().blocks) {
    const nombre = `${String(b.seq).padStart(8, '0')}.vkb`;
    assert.ok(
        fs.readFileSync(path.join(dir, 'blocks', nombre))
            .equals(fs.readFileSync(path.join(deposito(), 'blocks', nombre))),
        nombre);
  }

  // v2: one byte inserted at the start of one file in the middle of the stream.
  const antes = manifest();
  escribir('data/sonido.pak', Buffer.concat([Buffer.from('!'), bytes(2, 300_000)]));
  await publicar(2);
  const despues = manifest();
  const hashAntes = new Map(antes.blocks.map((b) => [b.seq, b.hash]));
  const cambiados = despues.blocks.filter((b) => hashAntes.get(b.seq) !== b.hash)
                        .map((b) => `blocks/${String(b.seq).padStart(8, '0')}.vkb`);
  assert.ok(
      cambiados.length > 0 && cambiados.length <= Math.ceil(300_001 / TAM_BLOQUE) + 2,
      `${cambiados.length} bloques cambiados de ${despues.blocks.length}`);

  frente.limpiar();
  const r2 = await subir();
  assert.equal(r2.status, 0, r2.stderr);
  const puts2 = ordenSeguro(frente.registro());
  // Only the changed blocks and the block manifest with its signature went up again.
  assert.deepEqual(puts2.filter((k) => !esManifest(k) && !esFirma(k)).sort(), [...cambiados].sort());
  assert.deepEqual(
      puts2.filter((k) => esManifest(k) || esFirma(k)), ['blocks/index.vk', 'blocks/index.vk.firma']);
  await igualQueElDeposito();

  frente.limpiar();
  await instalar(dir);
  const bajados = frente.keysGet().filter((k) => k.startsWith('blocks/') && k.endsWith('.vkb'));
  assert.deepEqual(bajados.sort(), [...cambiados].sort());
  const publicado = fs.readFileSync(path.join(deposito(), 'blocks', 'index.vk'));
  assert.ok(fs.readFileSync(path.join(dir, 'blocks', 'index.vk')).equals(publicado));
});

test('una subida matada a medias se completa al repetirla sin reenviar lo que ya está', async () => {
  // v3: a new file of many blocks.
  escribir('data/nuevo.pak', bytes(5, 2_000_000));
  await publicar(3);
  // Something the depot no longer has, for --podar.
  await sdk.send(new PutObjectCommand({Bucket: CUBO, Key: 'blocks/sobra.vkb', Body: 'x'}));

  frente.limpiar();
  let muerto = false;
  const r = await subir([], {
    alEmpezar: (hijo) => frente.retenerTrasPuts(
        10,
        () => {
          muerto = true;
          hijo.kill('SIGKILL');
        }),
  });
  frente.soltar();
  await frente.quieto();
  assert.ok(muerto && r.signal === 'SIGKILL', `${r.status} ${r.signal}\n${r.stderr}`);
  const yaSubidos = frente.registro().filter((x) => x.metodo === 'PUT' && x.estado < 300).map((x) => x.key);
  // Requests already on their way when the front began to hold may still have landed.
  assert.ok(yaSubidos.length >= 10 && yaSubidos.length <= 13, yaSubidos.join(' '));
  assert.ok(!yaSubidos.some(esManifest), 'no manifest goes up before its objects');

  frente.limpiar();
  const r2 = await subir(['--podar']);
  assert.equal(r2.status, 0, r2.stderr);
  const registro = frente.registro();
  const puts = ordenSeguro(registro);
  for (const k of yaSubidos) assert.ok(!puts.includes(k), `${k} se subió otra vez`);
  // Deleted only after every manifest went up.
  const borrado = registro.findIndex((x) => x.metodo === 'DELETE' && x.key === 'blocks/sobra.vkb');
  const ultimoManifest =
      registro.findLastIndex((x) => x.metodo === 'PUT' && (esManifest(x.key) || esFirma(x.key)));
  assert.ok(borrado > ultimoManifest, 'podar after the manifests');
  await igualQueElDeposito();

  // Everything is there: a third run sends nothing.
  frente.limpiar();
  const r3 = await subir();
  assert.equal(r3.status, 0, r3.stderr);
  assert.equal(frente.registro().filter((x) => x.metodo === 'PUT').length, 0);
});

test('credenciales malas, almacén inalcanzable y cubo que no existe dan errores claros', async () => {
  const casos = [
    {
      env: {AWS_ACCESS_KEY_ID: 'S3RVER', AWS_SECRET_ACCESS_KEY: 'otro'},
      texto:
          /el almacén rechazó la firma o las credenciales \(HTTP 403 Forbidden\): SignatureDoesNotMatch: The request signature we calculated does not match/
    },
    {
      env: {AWS_ACCESS_KEY_ID: 'NADIE', AWS_SECRET_ACCESS_KEY: 'S3RVER'},
      texto:
          /el almacén rechazó la firma o las credenciales \(HTTP 403 Forbidden\): InvalidAccessKeyId: The AWS Access Key Id you provided does not exist/
    },
    {env: {AWS_ACCESS_KEY_ID: '', AWS_SECRET_ACCESS_KEY: 'S3RVER'}, texto: /falta AWS_ACCESS_KEY_ID/},
    {
      env: {...CREDENCIALES},
      endpoint: 'http://127.0.0.1:1',
      texto: /http:\/\/127\.0\.0\.1:1: no se puede conectar con el almacén/
    },
  ];
  for (const c of casos) {
    frente.limpiar();
    const r = await subir([], {env: c.env, endpoint: c.endpoint ?? frente.endpoint});
    assert.equal(r.status, 1, r.stderr);
    assert.match(r.stderr, c.texto);
    assert.deepEqual(frente.registro().filter((x) => x.metodo !== 'GET'), [], 'nothing written');
  }
  const r = await correr(
      publish, ['subir', deposito(), 's3://no-existe', '--endpoint', frente.endpoint], {env: CREDENCIALES});
  assert.equal(r.status, 1);
  assert.match(r.stderr, /el cubo "no-existe" no existe en http:\/\/127\.0\.0\.1:\d+ \(NoSuchBucket/);
});
