// The installer's window as a browser's app window (VK_VENTANA=navegador), on a virtual
// display with Debian's Chromium: `vk-installer` with no argument starts the browser on its
// page, the page installs from a local depot, and the installer ends with the window: when the
// page closes it (Play), when the browser is killed, and with a clear error when the browser
// ends without ever opening the page. `vk-installer --desinstalar <folder>` opens it on the
// uninstall confirmation for that folder. Run through con_pantalla.sh:
//
//   VK_INSTALLER=build/dev/vk-installer/vk-installer \
//     tests/ventana/con_pantalla.sh node --test tests/ventana/navegador_ventana.test.mjs
//
// The test reaches the page through Chromium's debugging port, which it asks for through
// VK_NAVEGADOR_ARGUMENTOS (with --no-sandbox: the tests may run as root).
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { ARGS_RED_CERRADA, CHROMIUM } from '../apoyo/chromium.mjs';
import { herramientas, levantarDeposito } from '../apoyo/depot.mjs';
import { dormir, esperar } from '../apoyo/esperas.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';

const installer = process.env.VK_INSTALLER ?? herramientas().installer;
const ARGUMENTOS = ARGS_RED_CERRADA.join(' ');

function puertoLibre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The processes whose parent is `pid` (the browser that the installer started).
function hijosDe(pid) {
  try {
    return execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' })
      .split('\n').map((l) => Number(l.trim())).filter(Boolean);
  } catch {
    return [];  // ps exits 1 when there is none
  }
}
// The installer's browser profiles in a temporary folder (the browser puts its own temporary
// files beside them).
const perfilesEn = (carpeta) => fs.readdirSync(carpeta).filter((n) => n.startsWith('vk-ventana-'));
const corre = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(') ') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
};

let deposito;
let tmp;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-lanzador-'));
  deposito = await levantarDeposito({ version: 5 });
});

after(async () => {
  await deposito?.parar();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// `vk-installer` showing its window in the browser, with a home of its own under `nombre`: its
// temporary folder (where the browser's profile goes) is `temporal`. `antes`, given the
// environment, prepares the player's folder and returns the program's arguments (none by
// default).
function abrirVentana(nombre, { navegador = CHROMIUM, extras = ARGUMENTOS, antes = () => [] } = {}) {
  const casa = path.join(tmp, nombre);
  const temporal = path.join(casa, 'temporal');
  fs.mkdirSync(temporal, { recursive: true });
  const env = entornoDeJugador(casa, {
    depot: deposito.base,
    propuesta: path.join(casa, 'Vorn & Kethe'),
    VK_VENTANA: 'navegador',
    VK_NAVEGADOR: navegador,
    VK_NAVEGADOR_ARGUMENTOS: extras,
    VK_DEPURAR: '1',
    TMPDIR: temporal,
  });
  const hijo = spawn(installer, antes(env), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const v = { hijo, casa, temporal, dir: env.VK_INSTALL_DIR, bitacora: '', salida: '', codigo: undefined };
  hijo.stdout.on('data', (d) => { v.salida += d; });
  hijo.stderr.on('data', (d) => { v.bitacora += d; });
  v.fin = new Promise((r) => hijo.once('exit', (c) => { v.codigo = c; r(c); }));
  v.conectada = () => esperar(() => v.bitacora.includes('flujos de eventos abiertos: 1'), 60_000,
                              () => `la página conectada; bitácora:\n${v.bitacora}`);
  // Whatever happens in the test, nothing of it is left running.
  v.parar = async () => {
    if (v.codigo !== undefined) return;
    hijo.kill('SIGTERM');
    await v.fin;
  };
  return v;
}

// The installer's page in the browser, through Chromium's debugging port.
async function paginaDelNavegador(t, puerto) {
  const cdp = await esperar(() => chromium.connectOverCDP(`http://127.0.0.1:${puerto}`).catch(() => null),
                            30_000, 'el puerto de depuración de Chromium');
  t.after(() => cdp.close().catch(() => {}));
  return esperar(
    () => cdp.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('http://127.0.0.1:')),
    10_000, 'la página en el navegador');
}

// A click whose effect is closing the window: the browser may drop the page before it reports
// the click as done. The installer's exit, which the caller checks next, says whether it worked.
async function clicQueCierra(page, selector) {
  try {
    await page.click(selector, { noWaitAfter: true });
  } catch (e) {
    if (!/has been closed/.test(e.message)) throw e;
  }
}

async function terminaEn(v, ms) {
  const t = await Promise.race([v.fin, dormir(ms).then(() => 'tarde')]);
  assert.notEqual(t, 'tarde', `el instalador sigue tras ${ms} ms; bitácora:\n${v.bitacora}`);
  return t;
}

test('la página se abre en Chromium, instala, y al cerrarla termina el instalador con 0', async (t) => {
  const puerto = await puertoLibre();
  const v = abrirVentana('instala', { extras: `${ARGUMENTOS} --remote-debugging-port=${puerto}` });
  t.after(() => v.parar());
  await v.conectada();

  // The browser: the installer's child, started on a page of its private profile that sends
  // it on to the front's address; every local account can read a command line, so the
  // token is not on it, nor anywhere else (its environment, the installer's output and log).
  const [navegador] = hijosDe(v.hijo.pid);
  assert.ok(navegador, 'el navegador es hijo del instalador');
  const argv = fs.readFileSync(`/proc/${navegador}/cmdline`, 'utf8').split('\0');
  const app = argv.filter((a) => a.startsWith('--app='));
  assert.equal(app.length, 1, argv.join(' '));
  const perfiles = perfilesEn(v.temporal);
  assert.equal(perfiles.length, 1);
  const perfil = path.join(v.temporal, perfiles[0]);
  assert.equal(app[0], `--app=file://${path.join(perfil, 'abrir.html')}`);
  assert.ok(argv.includes(`--user-data-dir=${perfil}`), argv.join(' '));
  assert.equal(fs.statSync(perfil).mode & 0o077, 0, 'perfil privado');
  // The page that handed the token over is gone once the page connected.
  await esperar(() => !fs.existsSync(path.join(perfil, 'abrir.html')), 5000, 'abrir.html quitado');

  const page = await paginaDelNavegador(t, puerto);
  assert.equal(await page.title(), 'Vorn & Kethe — Instalación');
  const token = new URL(page.url()).searchParams.get('token');
  assert.ok(token && token.length >= 43, 'la página lleva el token');
  for (const a of argv) assert.ok(!a.includes(token), `el token en la línea de órdenes: ${a}`);
  assert.ok(!fs.readFileSync(`/proc/${navegador}/environ`, 'utf8').includes(token));

  // A whole install through the page's own buttons.
  await page.click('.idioma:has-text("Español")');
  await page.click('#btn-siguiente');
  await page.check('#acepto');
  await page.click('#btn-siguiente');
  await page.waitForFunction(() => document.getElementById('r-version').textContent === '5');
  await page.waitForFunction(() => !document.getElementById('btn-siguiente').disabled);
  assert.equal(await page.inputValue('#ruta'), v.dir);
  await page.click('#btn-siguiente');
  await page.waitForFunction(() => !document.getElementById('v-fin').classList.contains('hidden'),
                             null, { timeout: 60_000 });
  assert.equal(await page.locator('#fin-sub').textContent(),
               'El juego está instalado. Puedes abrirlo desde el icono del escritorio.');
  assert.equal(fs.readFileSync(path.join(v.dir, 'idioma.json'), 'utf8'), '{\n  "idioma": "es"\n}\n');
  assert.ok(fs.readFileSync(path.join(v.dir, 'blocks', 'index.vk'))
    .equals(fs.readFileSync(path.join(deposito.deposito, 'blocks', 'index.vk'))));
  // After a whole session, no file of the browser's profile holds the token.
  const conToken = fs.readdirSync(path.join(v.temporal, perfiles[0]), { recursive: true })
    .map((f) => path.join(v.temporal, perfiles[0], f))
    .filter((f) => {
      try {
        return fs.statSync(f).isFile() && fs.readFileSync(f).includes(token);
      } catch {
        return false;  // gone while looking
      }
    });
  assert.deepEqual(conToken, []);

  // Play: hub.exe cannot start here, and the page closes its window all the same.
  const antes = Date.now();
  await clicQueCierra(page, '#btn-siguiente');
  assert.equal(await terminaEn(v, 10_000), 0, v.bitacora);
  assert.ok(Date.now() - antes < 8000, `cerrado en ${Date.now() - antes} ms`);
  await esperar(() => !corre(navegador), 5000, 'el navegador terminado');
  assert.deepEqual(perfilesEn(v.temporal), [], 'el perfil se quitó');
  assert.ok(!v.bitacora.includes(token) && !v.salida.includes(token), 'el token no sale del instalador');
});

// What the system's list of installed programs starts: the window on the uninstall
// confirmation for the folder, which the page then uninstalls.
test('--desinstalar abre la ventana en la confirmación de esa carpeta, y desinstala', async (t) => {
  const puerto = await puertoLibre();
  const v = abrirVentana('desinstalar', {
    extras: `${ARGUMENTOS} --remote-debugging-port=${puerto}`,
    antes: (env) => {
      const dir = env.VK_INSTALL_DIR;
      const r = spawnSync(installer, ['call', 'instala', JSON.stringify({ dir, idioma: 'es', cliente: 'hd' })],
        { env, encoding: 'utf8', timeout: 120_000 });
      assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
      fs.writeFileSync(path.join(dir, 'partida.sav'), 'del jugador');
      return ['--desinstalar', dir];
    },
  });
  t.after(() => v.parar());
  await v.conectada();
  const page = await paginaDelNavegador(t, puerto);
  await page.waitForFunction(() => !document.getElementById('v-desinstalar').classList.contains('hidden'));
  assert.equal(await page.locator('#desinst-dir').textContent(), v.dir);
  await page.click('#btn-siguiente');
  await page.waitForFunction(() => !document.getElementById('v-fin').classList.contains('hidden'),
                             null, { timeout: 60_000 });
  assert.deepEqual(fs.readdirSync(v.dir), ['partida.sav']);
  await clicQueCierra(page, '#btn-siguiente');  // Close
  assert.equal(await terminaEn(v, 10_000), 0, v.bitacora);
});

test('matar el navegador termina el instalador en pocos segundos, con 0', async (t) => {
  const v = abrirVentana('matar');
  t.after(() => v.parar());
  await v.conectada();
  const [navegador] = hijosDe(v.hijo.pid);
  assert.ok(navegador, 'el navegador es hijo del instalador');
  const antes = Date.now();
  process.kill(navegador, 'SIGKILL');
  assert.equal(await terminaEn(v, 15_000), 0, v.bitacora);
  const ms = Date.now() - antes;
  assert.ok(ms >= 4500 && ms < 12_000, `terminó a los ${ms} ms`);
  assert.deepEqual(perfilesEn(v.temporal), [], 'el perfil se quitó');
});

test('un navegador que termina sin abrir la página es un error claro', async (t) => {
  const v = abrirVentana('sin-pagina', { navegador: '/bin/true' });
  t.after(() => v.parar());
  assert.equal(await terminaEn(v, 15_000), 1);
  assert.match(v.bitacora, /arrancar la ventana del instalador: mostrar la página con \/bin\/true: el navegador terminó sin abrir la página\n$/);
  assert.deepEqual(perfilesEn(v.temporal), [], 'el perfil se quitó');
});
