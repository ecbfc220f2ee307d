// The page end to end: Debian's Chromium (playwright-core) on `vk-installer serve`, whose
// commands reach a depot published by vk-publish and served by s3rver. Nothing is stood in:
// the walks press the page's own buttons and check the screens, the folder and the desktop.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { abrirChromium } from '../apoyo/chromium.mjs';
import { componerInstalacion, herramientas, levantarDeposito } from '../apoyo/depot.mjs';
import { esperar } from '../apoyo/esperas.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';
import { compuerta } from '../apoyo/proxy.mjs';
import { arrancarServe } from '../apoyo/serve.mjs';

const { installer } = herramientas();

let muestra;
let sinHub;
let navegador;
let tmp;

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-pagina-'));
  muestra = await levantarDeposito({ version: 7 });
  sinHub = await levantarDeposito({ version: 8, sinHub: true });
  navegador = await abrirChromium();
});

after(async () => {
  await navegador?.close();
  await muestra?.parar();
  await sinHub?.parar();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// `vk-installer serve` for one walk: only the given depot (the light client from the same
// one), a profile of its own under `casa` (with a desktop folder unless `sinEscritorio`) and
// the proposed folder `propuesta`. Returns { url, casa, salida (its stdout lines),
// esperarCierre, parar }.
async function servirInstalador(base, nombre, { propuesta, sinEscritorio = false } = {}) {
  const casa = path.join(tmp, `casa-${nombre}`);
  const env = entornoDeJugador(casa, { depot: base, propuesta: propuesta ?? path.join(casa, 'propuesta'),
                                       escritorio: !sinEscritorio });
  const s = await arrancarServe(installer, { env });
  return {
    url: s.url,
    casa,
    salida: s.salida,
    // The page closed its window: serve says so on stdout.
    esperarCierre: () => esperar(() => s.salida.includes('ventana cerrada'), 5000,
                                 () => `"ventana cerrada"; salida de serve: ${s.salida.join(' | ')}`,
                                 { cada: 50 }),
    async parar() {
      if (s.hijo.exitCode !== null) return;
      assert.equal(await s.parar(), 0, 'serve termina limpio con SIGTERM');
    },
  };
}

// A Spanish-speaking browser on the page; collects the page's errors and every command call
// with its reply, as the page's bridge sent and received them (`enviados`: every message sent).
async function abrir(url) {
  const contexto = await navegador.newContext({ locale: 'es-ES', viewport: { width: 720, height: 560 } });
  const page = await contexto.newPage();
  const errores = [];
  const llamadas = [];
  const enviados = [];  // every bridge message the page sent, in order
  page.on('pageerror', (e) => errores.push(String(e)));
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/_puente' && r.method() === 'POST') {
      enviados.push(JSON.parse(r.postData() ?? '{}'));
    }
  });
  page.on('response', async (r) => {
    if (new URL(r.url()).pathname !== '/_puente' || r.request().method() !== 'POST') return;
    const mensaje = JSON.parse(r.request().postData() ?? '{}');
    if (mensaje.tipo !== 'invocar') return;
    llamadas.push({ comando: mensaje.comando, args: mensaje.args, respuesta: await r.json() });
  });
  await page.goto(url);
  await page.evaluate(() => document.fonts.ready.then(() => true));
  return { page, contexto, errores, llamadas, enviados };
}

// A size as the page writes it in Spanish ("1,94 MB"), back in bytes.
const bytesDe = (tam) => {
  const [cifra, unidad] = tam.split(' ');
  return parseFloat(cifra.replace(/\./g, '').replace(',', '.')) * 1024 ** ['B', 'KB', 'MB', 'GB'].indexOf(unidad);
};
// Waits until a call of `comando` matching `si` has been answered and recorded; returns it.
function llamadaDe(llamadas, comando, si = () => true) {
  return esperar(() => llamadas.find((x) => x.comando === comando && si(x)), 10_000,
                 `una llamada a ${comando}`, { cada: 50 });
}
const texto = (page, selector) => page.locator(selector).textContent();
const pantalla = (page) => page.evaluate(() =>
  [...document.querySelectorAll('main > section.view')]
    .filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.id).join(' '));
const anchoBarra = (page) => page.evaluate(() => parseFloat(document.getElementById('prog-bar').style.width) || 0);
const botonListo = (page) => page.waitForFunction(() => {
  const b = document.getElementById('btn-siguiente');
  return !b.disabled && !b.classList.contains('hidden');
});

// Language, terms and the folder step: leaves the page on the folder step with the proposal's
// status reply shown.
async function hastaLaCarpeta(page) {
  assert.equal(await pantalla(page), 'v-idioma');
  assert.equal(await texto(page, 'h1:visible'), 'Elige tu idioma');
  await page.click('.idioma:has-text("Español")');
  assert.equal(await page.locator('.idioma.sel .nat').textContent(), 'Español');
  await page.click('#btn-siguiente');
  assert.equal(await pantalla(page), 'v-terminos');
  assert.ok(await page.locator('#btn-siguiente').isDisabled(), 'Siguiente espera a los términos');
  await page.check('#acepto');
  await page.click('#btn-siguiente');
  assert.equal(await pantalla(page), 'v-carpeta');
  await page.waitForFunction(() => !['—', 'consultando el servidor…']
    .includes(document.getElementById('r-bytes').textContent));
}

describe('la página contra el instalador y un depósito de verdad', () => {
  test('una carpeta nueva: idioma, términos, carpeta, cliente, instalación, Jugar; luego al día', async (t) => {
    const g = await compuerta(muestra.base, (key) => key.endsWith('.vkb'));
    t.after(() => g.parar());
    const dir = path.join(tmp, 'Vorn & Kethe nueva');
    const s = await servirInstalador(g.base, 'nueva', { propuesta: dir });
    t.after(() => s.parar());
    const { page, contexto, errores, llamadas } = await abrir(s.url);
    t.after(() => contexto.close());

    await hastaLaCarpeta(page);
    assert.equal(await page.inputValue('#ruta'), dir);
    assert.ok(await page.locator('#campo-cliente').isVisible(), 'hay cliente ligero');
    assert.equal(await texto(page, '#r-version'), '7');
    assert.notEqual(await texto(page, '#r-libre'), '—');
    const hd = await texto(page, '#r-bytes');
    assert.match(hd, /^\d+,\d\d MB$/);

    // The light client downloads less; back to the full one.
    await page.check('input[value="d12"]');
    await page.waitForFunction((antes) => {
      const b = document.getElementById('r-bytes').textContent;
      return b !== antes && b !== 'consultando el servidor…';
    }, hd);
    const ligero = await texto(page, '#r-bytes');
    assert.ok(bytesDe(ligero) < bytesDe(hd), `${ligero} < ${hd}`);
    await page.check('input[value="hd"]');
    await page.waitForFunction((b) => document.getElementById('r-bytes').textContent === b, hd);
    assert.equal(await texto(page, '#btn-siguiente'), 'Instalar');
    await botonListo(page);
    assert.equal(fs.existsSync(dir), false, 'la consulta no crea la carpeta');

    // The install: the binaries come through, the blocks wait at the gate.
    await page.click('#btn-siguiente');
    assert.equal(await pantalla(page), 'v-instalando');
    assert.equal(await page.locator('footer #btn-siguiente').isVisible(), false);
    await page.waitForFunction(() => parseFloat(document.getElementById('prog-bar').style.width) > 0);
    await page.waitForFunction(() => document.getElementById('inst-sub').textContent === 'descargando el juego');
    const primera = await anchoBarra(page);
    assert.ok(primera > 0 && primera < 100, `barra al ${primera} %`);
    assert.match(await texto(page, '#inst-pct'), /^\d+,\d\d %$/);
    assert.match(await texto(page, '#inst-bytes'), /^[\d,]+ (KB|MB) \/ \d+,\d\d MB$/);
    assert.ok((await page.locator('#log > div').count()) >= 14, 'los binarios en el registro');

    g.dejarPasar(3);
    await page.waitForFunction((antes) => parseFloat(document.getElementById('prog-bar').style.width) > antes,
                               primera);
    const segunda = await anchoBarra(page);
    assert.ok(segunda < 100, `barra al ${segunda} % con bloques retenidos`);
    assert.equal(await pantalla(page), 'v-instalando');

    g.dejarPasar(Infinity);
    await page.waitForFunction(() => !document.getElementById('v-fin').classList.contains('hidden'));
    assert.equal(await pantalla(page), 'v-fin');
    assert.equal(await texto(page, '#v-fin h1'), 'Listo');
    assert.equal(await texto(page, '#fin-sub'),
                 'El juego está instalado. Puedes abrirlo desde el icono del escritorio.');
    assert.equal(await page.locator('#fin-err').isVisible(), false);
    assert.equal(await texto(page, '#btn-siguiente'), 'Jugar');
    assert.equal(await page.locator('#btn-atras').isVisible(), false);
    assert.equal(await anchoBarra(page), 100);
    assert.equal(await texto(page, '#inst-pct'), '100,00 %');
    assert.deepEqual(await page.locator('#log > div.mal').allTextContents(), []);

    // What the install left: the game, the language, the client and the shortcut.
    assert.equal(fs.readFileSync(path.join(dir, 'idioma.json'), 'utf8'), '{\n  "idioma": "es"\n}\n');
    assert.equal(JSON.parse(fs.readFileSync(path.join(s.casa, 'datos', 'Vorn & Kethe', 'install.json'))).cliente, 'hd');
    assert.ok(fs.existsSync(path.join(s.casa, 'perfil', 'Desktop', 'Vorn & Kethe.desktop')));
    const manifest = fs.readFileSync(path.join(muestra.deposito, 'blocks', 'index.vk'));
    assert.ok(fs.readFileSync(path.join(dir, 'blocks', 'index.vk')).equals(manifest));
    for (const b of JSON.parse(manifest).blocks) {
      const nombre = `${String(b.seq).padStart(8, '0')}.vkb`;
      assert.ok(fs.readFileSync(path.join(dir, 'blocks', nombre))
        .equals(fs.readFileSync(path.join(muestra.deposito, 'blocks', nombre))), nombre);
    }
    const instala = await llamadaDe(llamadas, 'instala');
    assert.deepEqual(instala.args, { dir, idioma: 'es', cliente: 'hd' });
    assert.deepEqual(instala.respuesta, { ok: true });

    // Play: the downloaded hub.exe is a Windows program, not something this system can start,
    // so the launch answers false; the page closes the window all the same.
    const hub = path.join(dir, 'hub.exe');
    assert.equal(fs.statSync(hub).mode & 0o111, 0, 'hub.exe no es ejecutable aquí');
    await page.click('#btn-siguiente');
    await s.esperarCierre();
    await llamadaDe(llamadas, 'lanza_hub');
    assert.deepEqual(llamadas.filter((l) => l.comando === 'lanza_hub'),
                     [{ comando: 'lanza_hub', args: { dir }, respuesta: { ok: false } }]);
    assert.deepEqual(errores, []);

    // The same folder again, in a new page: nothing to download, and Install still finishes.
    const otra = await abrir(s.url);
    t.after(() => otra.contexto.close());
    await hastaLaCarpeta(otra.page);
    assert.equal(await texto(otra.page, '#r-bytes'), 'Ya está todo al día.');
    assert.equal(await texto(otra.page, '#r-version'), '7');
    assert.equal(await otra.page.locator('#carpeta-err').isVisible(), false);
    await botonListo(otra.page);
    await otra.page.click('#btn-siguiente');
    await otra.page.waitForFunction(() => !document.getElementById('v-fin').classList.contains('hidden'));
    assert.equal(await texto(otra.page, '#fin-sub'),
                 'El juego está instalado. Puedes abrirlo desde el icono del escritorio.');
    assert.equal(await otra.page.locator('#log > div').count(), 0, 'ningún evento de avance');
    assert.deepEqual((await llamadaDe(otra.llamadas, 'instala')).respuesta, { ok: true });
    assert.deepEqual(otra.errores, []);
  });

  test('un depósito sin hub: la instalación se rechaza y Cerrar no lanza nada', async (t) => {
    const dir = path.join(tmp, 'sin-hub');
    const s = await servirInstalador(sinHub.base, 'sin-hub', { propuesta: dir });
    t.after(() => s.parar());
    const { page, contexto, errores, llamadas, enviados } = await abrir(s.url);
    t.after(() => contexto.close());

    await hastaLaCarpeta(page);
    await botonListo(page);
    await page.click('#btn-siguiente');
    await page.waitForFunction(() => !document.getElementById('v-fin').classList.contains('hidden'));
    const error = 'el servidor de descargas no esta publicando 1 fichero(s) que hacen falta para' +
                  `${' '.repeat(18)}jugar: hub.exe. No se arregla reintentando — hay que publicarlos.`;
    assert.ok(await page.locator('#v-fin').evaluate((e) => e.classList.contains('mal')));
    assert.equal(await texto(page, '#fin-sub'), 'La instalación no pudo terminar.');
    assert.ok(await page.locator('#fin-err').isVisible());
    assert.equal(await texto(page, '#fin-err'), error);
    assert.equal(await texto(page, '#btn-siguiente'), 'Cerrar');
    const avisos = await page.locator('#log > div.mal').allTextContents();
    assert.deepEqual(avisos, ['el repo no publica «hub.exe»', error]);
    assert.deepEqual((await llamadaDe(llamadas, 'instala')).respuesta, { error });
    assert.equal(fs.existsSync(path.join(s.casa, 'perfil', 'Desktop', 'Vorn & Kethe.desktop')), false);

    await page.click('#btn-siguiente');
    await s.esperarCierre();
    assert.deepEqual(enviados.filter((m) => m.tipo !== 'invocar').map((m) => m.accion), ['cerrar']);
    assert.deepEqual(enviados.filter((m) => m.comando === 'lanza_hub'), []);
    assert.deepEqual(errores, []);
  });

  test('sin carpeta de escritorio: instalado, sin acceso directo, con la carpeta tecleada', async (t) => {
    const dir = path.join(tmp, 'sin acceso');
    const s = await servirInstalador(muestra.base, 'sin-acceso', { sinEscritorio: true });
    t.after(() => s.parar());
    const { page, contexto, errores, llamadas } = await abrir(s.url);
    t.after(() => contexto.close());

    await hastaLaCarpeta(page);
    // Typed over the proposal, with blanks around it: the commands get the trimmed path.
    await page.fill('#ruta', `  ${dir}  `);
    assert.deepEqual((await llamadaDe(llamadas, 'consulta', (l) => l.args.dir === dir)).args,
                     { dir, cliente: 'hd' });
    await page.waitForFunction(() => document.getElementById('r-bytes').textContent !== 'consultando el servidor…');
    await botonListo(page);
    await page.click('#btn-siguiente');
    await page.waitForFunction(() => !document.getElementById('v-fin').classList.contains('hidden'));
    assert.equal(await texto(page, '#fin-sub'),
                 `El juego está instalado en ${dir}, pero no se pudo crear el acceso directo.`);
    assert.equal(await page.locator('#v-fin').evaluate((e) => e.classList.contains('mal')), false);
    assert.equal(await texto(page, '#btn-siguiente'), 'Jugar');
    const avisos = await page.locator('#log > div.mal').allTextContents();
    assert.equal(avisos.length, 1, avisos.join(' | '));
    assert.match(avisos[0], /^no se pudo crear el acceso directo \(.*Vorn & Kethe\.desktop/);
    assert.deepEqual((await llamadaDe(llamadas, 'instala')).respuesta, { ok: false });
    assert.equal(fs.readFileSync(path.join(dir, 'idioma.json'), 'utf8'), '{\n  "idioma": "es"\n}\n');
    assert.ok(fs.existsSync(path.join(dir, 'hub.exe')));
    assert.ok(fs.existsSync(path.join(dir, 'blocks', 'index.vk')));
    assert.deepEqual(errores, []);
  });

  test('al día pero dañado: Comprobar archivos repara un bloque y un binario', async (t) => {
    const dir = path.join(tmp, 'dañada');
    await componerInstalacion({ deposito: muestra.deposito, base: muestra.base, carpeta: dir });
    // Same sizes: the status query, which looks at sizes only, still finds the folder up to date.
    const bloque = path.join(dir, 'blocks', '00000002.vkb');
    const b = fs.readFileSync(bloque);
    b[b.length >> 1] ^= 0x55;
    fs.writeFileSync(bloque, b);
    const hub = path.join(dir, 'hub.exe');
    fs.writeFileSync(hub, Buffer.alloc(fs.statSync(hub).size, 0x20));

    const s = await servirInstalador(muestra.base, 'dañada', { propuesta: dir });
    t.after(() => s.parar());
    const { page, contexto, errores, llamadas } = await abrir(s.url);
    t.after(() => contexto.close());
    await hastaLaCarpeta(page);
    assert.equal(await texto(page, '#r-bytes'), 'Ya está todo al día.');
    await page.waitForFunction(() => !document.getElementById('btn-verificar').classList.contains('hidden'));
    assert.equal(await texto(page, '#btn-verificar'), 'Comprobar archivos');
    await page.click('#btn-verificar');
    await page.waitForFunction(() => !document.getElementById('v-fin').classList.contains('hidden'));
    if (process.env.VK_CAPTURA_VERIFICAR) await page.screenshot({ path: process.env.VK_CAPTURA_VERIFICAR });
    assert.equal(await texto(page, '#fin-sub'),
                 'Se repararon 2 archivos; el juego vuelve a estar como se publicó.');
    assert.equal(await page.locator('#btn-verificar').isVisible(), false);
    assert.equal(await texto(page, '#btn-siguiente'), 'Jugar');
    const verifica = await llamadaDe(llamadas, 'verifica');
    assert.deepEqual(verifica.args, { dir, cliente: 'hd' });
    assert.deepEqual(verifica.respuesta.ok.reparados, ['hub.exe', 'blocks/00000002.vkb']);
    for (const nombre of ['hub.exe', 'blocks/00000002.vkb']) {
      assert.ok(fs.readFileSync(path.join(dir, nombre))
        .equals(fs.readFileSync(path.join(muestra.deposito, nombre))), nombre);
    }
    assert.deepEqual(errores, []);
  });
});
