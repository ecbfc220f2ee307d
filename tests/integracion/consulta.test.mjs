// `vk-installer call consulta` end to end against a depot published by vk-publish and served
// by s3rver: a new folder, an up-to-date install, outdated ones, and the error texts.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { binariosDe, componerInstalacion, herramientas, levantarDeposito } from '../apoyo/depot.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';

const { installer } = herramientas();

let depot;
let sinHub;
let tmp;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-consulta-'));
  depot = await levantarDeposito({ version: 3, almacen: 'local-1' });
  sinHub = await levantarDeposito({ version: 3, sinHub: true });
});

after(async () => {
  await depot?.parar();
  await sinHub?.parar();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// Runs the command with only the given origins set (present but empty counts as unset, and
// keeps start-up from filling in the build's default endpoints). Returns the reply's line.
function consulta(dir, cliente, { depot: base = depot.base, ligero = '', tope } = {}) {
  const env = entornoDeJugador(path.join(tmp, 'casa'), { depot: base, ligero, VK_MAX_BLOCKS: tope });
  const r = spawnSync(installer, ['call', 'consulta', JSON.stringify({ dir, cliente })],
                      { encoding: 'utf8', env, timeout: 120_000 });
  assert.equal(r.status, 0, `salida ${r.status}\n${r.stdout}\n${r.stderr}`);
  const lineas = r.stdout.trim().split('\n');
  assert.equal(lineas.length, 1, r.stdout);
  assert.ok(lineas[0].startsWith('{"respuesta":'), lineas[0]);
  return lineas[0];
}

function respuesta(linea) {
  return JSON.parse(linea).respuesta;
}

const manifestDe = (d, prefijo = 'blocks/') =>
  JSON.parse(fs.readFileSync(path.join(d.deposito, prefijo, 'index.vk')));
const tamDe = (d, key) => fs.statSync(path.join(d.deposito, key)).size;
// What an install writes besides its downloads: the local copy of the block manifest.
const tamManifest = (d, prefijo = 'blocks/') => tamDe(d, path.join(prefijo, 'index.vk'));
const sumaBloques = (m) => m.blocks.reduce((s, b) => s + b.size, 0);
const sumaBinarios = (d) => binariosDe(d.deposito).reduce((s, k) => s + tamDe(d, k), 0);

function carpetaNueva(nombre) {
  const c = path.join(tmp, nombre);
  fs.mkdirSync(c, { recursive: true });
  return c;
}

describe('consulta contra s3rver', () => {
  test('una carpeta nueva lo baja todo', () => {
    const m = manifestDe(depot);
    assert.ok(m.blocks.length >= 8, `${m.blocks.length} bloques`);
    const esperado = {
      estado: 'nuevo',
      version: 3,
      bytes: sumaBloques(m) + sumaBinarios(depot),
      binarios: 14,
      bloques: m.blocks.length,
      falta_hub: false,
      error: null,
      espacio_necesario: sumaBloques(m) + sumaBinarios(depot) + tamManifest(depot),
    };
    // Members in their order, byte for byte.
    assert.equal(consulta(carpetaNueva('vacia'), 'hd'), JSON.stringify({ respuesta: esperado }));
    assert.deepEqual(respuesta(consulta(path.join(tmp, 'no', 'existe'), 'hd')), esperado);
  });

  test('una instalación completa está al día', async () => {
    const c = carpetaNueva('aldia');
    await componerInstalacion({ deposito: depot.deposito, base: depot.base, carpeta: c });
    assert.deepEqual(respuesta(consulta(c, 'hd')), {
      estado: 'aldia', version: 3, bytes: 0, binarios: 0, bloques: 0, falta_hub: false, error: null,
      espacio_necesario: 0,
    });
  });

  test('una instalación desfasada baja solo lo que falta', async () => {
    const c = carpetaNueva('desfasada');
    await componerInstalacion({ deposito: depot.deposito, base: depot.base, carpeta: c });
    const m = manifestDe(depot);
    const bloque = m.blocks[2];
    const ruta = path.join(c, 'blocks', `${String(bloque.seq).padStart(8, '0')}.vkb`);
    fs.truncateSync(ruta, bloque.size - 1);
    fs.rmSync(path.join(c, 'vkrt.dll'));
    assert.deepEqual(respuesta(consulta(c, 'hd')), {
      estado: 'actualizar',
      version: 3,
      bytes: bloque.size + tamDe(depot, 'vkrt.dll'),
      binarios: 1,
      bloques: 1,
      falta_hub: false,
      error: null,
      espacio_necesario: bloque.size + tamDe(depot, 'vkrt.dll') + tamManifest(depot),
    });
  });

  test('un registro de una versión anterior pide actualizar aunque no falte nada', async () => {
    const c = carpetaNueva('anterior');
    await componerInstalacion({ deposito: depot.deposito, base: depot.base, carpeta: c });
    const registro = JSON.parse(fs.readFileSync(path.join(c, '.vk_install.json')));
    fs.writeFileSync(path.join(c, '.vk_install.json'), JSON.stringify({ ...registro, version: 2 }));
    assert.equal(respuesta(consulta(c, 'hd')).estado, 'actualizar');
  });

  test('una copia del manifest alterada pide actualizar sin bytes que bajar', async () => {
    const c = carpetaNueva('alterada');
    await componerInstalacion({ deposito: depot.deposito, base: depot.base, carpeta: c });
    fs.appendFileSync(path.join(c, 'blocks', 'index.vk'), '\n');
    assert.deepEqual(respuesta(consulta(c, 'hd')), {
      estado: 'actualizar', version: 3, bytes: 0, binarios: 0, bloques: 0, falta_hub: false, error: null,
      espacio_necesario: 0,
    });
  });

  test('VK_MAX_BLOCKS=0 deja solo los binarios', () => {
    const r = respuesta(consulta(carpetaNueva('tope'), 'hd', { tope: '0' }));
    assert.equal(r.bloques, 0);
    assert.equal(r.bytes, sumaBinarios(depot));
  });

  test('el cliente ligero lee d12/blocks/ de su origen', () => {
    const m = manifestDe(depot, 'd12/blocks/');
    const r = respuesta(consulta(carpetaNueva('ligero'), 'd12', { ligero: depot.base }));
    assert.equal(r.estado, 'nuevo');
    assert.equal(r.bloques, m.blocks.length);
    assert.equal(r.bytes, sumaBloques(m) + sumaBinarios(depot));
  });

  test('un depósito sin hub.exe lo dice', () => {
    const r = respuesta(consulta(carpetaNueva('sinhub'), 'hd', { depot: sinHub.base }));
    assert.equal(r.estado, 'nuevo');
    assert.equal(r.falta_hub, true);
    assert.equal(r.binarios, 13);
  });

  test('errores dentro de la respuesta', () => {
    const error = (texto) => ({
      respuesta: { estado: 'error', version: 0, bytes: 0, binarios: 0, bloques: 0, falta_hub: false,
                   error: texto, espacio_necesario: 0 },
    });
    assert.equal(consulta(tmp, 'xx'), JSON.stringify(error('cliente desconocido: xx')));
    const sinDepot =
      'no hay origen de descarga configurado: define VK_DEPOT_BASE (o VK_TIGRIS_BASE).' +
      ' '.repeat(18) +
      'Antes se caia a un bucket de una cuenta ya cerrada, que es peor que no bajar nada.';
    assert.equal(consulta(tmp, 'hd', { depot: '' }), JSON.stringify(error(sinDepot)));
  });
});
