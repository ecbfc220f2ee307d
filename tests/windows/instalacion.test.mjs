// The Windows program under Wine against a depot served by s3rver: `call consulta` on a new
// folder, `call instala`, `call consulta` again ("aldia"); then the same depot installed by the
// Linux program, and the two folders compared byte for byte. And `serve` under Wine: the page
// served, then Ctrl-C (SIGINT to the Wine process, which Wine turns into the console's Ctrl-C
// event) stops it with status 0.
//
// Wine does not pass variables whose names begin with "VK_" from the Linux environment to a
// Windows program (it keeps them for its graphics layer). The program's variables go into the
// Wine prefix's HKCU\Environment instead, which Wine reads into every process it starts. An
// empty variable cannot exist on Windows: VK_BLOQUES_BASE is a blank, which the program reads
// as unset and start-up leaves alone. USERPROFILE and APPDATA stay Wine's own (the prefix's
// profile, whose shell folders are real folders: tools/windows/prefijo_wine.sh).
//
// Environment: VK_WINE (tools/windows/wine.sh), VK_INSTALLER_EXE (the Windows program),
// VK_INSTALLER_BIN and VK_PUBLISH_BIN (the Linux programs), VK_KEYS_DIR (the keys both trust).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { levantarDeposito } from '../apoyo/depot.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';

const WINE = process.env.VK_WINE;
const EXE = process.env.VK_INSTALLER_EXE;
const LINUX = process.env.VK_INSTALLER_BIN;

let deposito;
let tmp;

function wine(args, opciones = {}) {
  const r = spawnSync(WINE, args, { encoding: 'utf8', timeout: 300_000, ...opciones });
  if (r.error) throw r.error;
  return r;
}

function fijarEnWine(variables) {
  for (const [nombre, valor] of Object.entries(variables)) {
    const r = wine(['reg', 'add', 'HKCU\\Environment', '/v', nombre, '/d', valor, '/f']);
    assert.equal(r.status, 0, `reg add ${nombre}: ${r.stdout}${r.stderr}`);
  }
}

function respuesta(r) {
  const lineas = r.stdout.split('\n').filter(Boolean);
  assert.ok(lineas.length > 0, `sin salida (estado ${r.status}): ${r.stderr}`);
  // The output is a byte contract: "\n" alone ends each line, on Windows too.
  assert.ok(!r.stdout.includes('\r'), 'una línea acaba en \\r\\n');
  const ultima = JSON.parse(lineas.at(-1));
  assert.ok('respuesta' in ultima, `${lineas.at(-1)}\n${r.stderr}`);
  return ultima.respuesta;
}

const llamarEnWine = (comando, args) => wine([EXE, 'call', comando, JSON.stringify(args)]);

// Every file under `carpeta` (relative path with "/" → bytes).
function contenido(carpeta) {
  const salida = new Map();
  const recorrer = (sub) => {
    for (const e of fs.readdirSync(path.join(carpeta, sub), { withFileTypes: true })) {
      const rel = sub ? `${sub}/${e.name}` : e.name;
      if (e.isDirectory()) recorrer(rel);
      else salida.set(rel, fs.readFileSync(path.join(carpeta, rel)));
    }
  };
  recorrer('');
  return salida;
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-wine-'));
  deposito = await levantarDeposito({ version: 3 });
  fijarEnWine({ VK_DEPOT_BASE: deposito.base, VK_LIGERO_BASE: deposito.base, VK_BLOQUES_BASE: ' ' });
});

after(async () => {
  await deposito?.parar();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('consulta → instala → consulta "aldia" bajo Wine, y los mismos bytes que en Linux', () => {
  // A non-ASCII folder name: the arguments arrive as UTF-16 and reach the disk as typed.
  const enWindows = path.join(tmp, 'Vorn & Kethe ñ');
  const dir = `Z:${enWindows}`;

  const antes = respuesta(llamarEnWine('consulta', { dir, cliente: 'hd' }));
  assert.equal(antes.estado, 'nuevo', JSON.stringify(antes));

  const r = llamarEnWine('instala', { dir, idioma: 'es', cliente: 'hd' });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
  respuesta(r);

  const despues = respuesta(llamarEnWine('consulta', { dir, cliente: 'hd' }));
  assert.equal(despues.estado, 'aldia', JSON.stringify(despues));

  const enLinux = path.join(tmp, 'linux');
  const l = spawnSync(LINUX, ['call', 'instala', JSON.stringify({ dir: enLinux, idioma: 'es', cliente: 'hd' })], {
    encoding: 'utf8',
    timeout: 300_000,
    env: entornoDeJugador(path.join(tmp, 'casa'), { depot: deposito.base }),
  });
  assert.equal(l.status, 0, `${l.stdout}\n${l.stderr}`);

  const w = contenido(enWindows);
  const x = contenido(enLinux);
  assert.deepEqual([...w.keys()].sort(), [...x.keys()].sort());
  for (const [rel, bytes] of x) assert.ok(bytes.equals(w.get(rel)), `${rel} difiere`);
  assert.ok(x.size > 10, `solo ${x.size} archivos`);
});

test('serve bajo Wine sirve la página y Ctrl-C lo para con estado 0', async () => {
  const hijo = spawn(WINE, [EXE, 'serve'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let salida = '';
  let errores = '';
  hijo.stderr.on('data', (d) => { errores += d; });
  const fin = new Promise((resolver) => hijo.on('exit', (codigo, senal) => resolver({ codigo, senal })));
  const url = await new Promise((resolver, rechazar) => {
    const plazo = setTimeout(() => rechazar(new Error(`sin URL en 120 s: ${salida}${errores}`)), 120_000);
    hijo.stdout.on('data', (d) => {
      salida += d;
      const i = salida.indexOf('\n');
      if (i >= 0) { clearTimeout(plazo); resolver(salida.slice(0, i)); }
    });
  });
  try {
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+$/);
    const r = await fetch(url);
    assert.equal(r.status, 200);
    assert.match(await r.text(), /<html/i);
  } finally {
    hijo.kill('SIGINT');
  }
  const { codigo, senal } = await fin;
  assert.deepEqual({ codigo, senal }, { codigo: 0, senal: null }, errores);
});
