// Walks through the setup page in a real browser, one player story each, with the program's
// side played by the scripted stand-in of the harness.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Arnes, guionBase, CONSEJOS } from './arnes.mjs';

const TIPS = JSON.parse(readFileSync(CONSEJOS, 'utf8')).consejos;
const GIB = 2 ** 30;

let arnes;
before(async () => {
  arnes = await Arnes.abrir();
});
after(async () => {
  await arnes?.cerrar();
});

// Waits until `selector` reads exactly `texto`; on a timeout the assertion shows what it read.
async function esperaTexto(p, selector, texto) {
  try {
    await p.page.waitForFunction(
      ([s, t]) => document.querySelector(s)?.textContent === t,
      [selector, texto],
      { timeout: 10000 },
    );
  } catch {
    // fall through to the assertion, which names the difference
  }
  assert.equal(await p.texto(selector), texto, selector);
}

async function habilitado(p) {
  return p.page.locator('#btn-siguiente').isEnabled();
}

// Language and terms, up to the folder step with the first status reply painted.
async function hastaCarpeta(p) {
  await p.siguiente();
  await p.page.check('#acepto');
  await p.siguiente();
  await p.esperaLlamadas('consulta', 1);
  await p.page.waitForFunction(() => !document.querySelector('#btn-siguiente').disabled);
}

async function sinFallos(p) {
  assert.deepEqual(p.errores, [], 'page errors');
  assert.deepEqual((await p.estado()).violaciones, [], 'content policy violations');
}

test('a full install in Spanish, from the language step to Jugar', async () => {
  const p = await arnes.pagina({ idioma: 'es-ES', guion: { ...guionBase(), ligero_disponible: true } });

  assert.equal(await p.pantalla(), 'v-idioma');
  assert.equal(await p.texto('#btn-siguiente'), 'Siguiente');
  assert.equal(await p.visible('#btn-atras'), false);
  assert.equal(await p.texto('.idioma.sel .nat'), 'Español');
  assert.equal(await p.page.getAttribute('#pasos li[data-paso="idioma"]', 'class'), 'activo');

  // Terms: seven headings, Next gated by the box, a double click advances one step only.
  await p.siguiente();
  assert.equal(await p.pantalla(), 'v-terminos');
  const titulos = await p.page.locator('#terminos h2').allTextContents();
  assert.equal(titulos.length, 7);
  assert.equal(titulos[0], '1. Qué es Vorn & Kethe');
  assert.equal(await habilitado(p), false);
  await p.page.check('#acepto');
  assert.equal(await habilitado(p), true);
  await p.page.uncheck('#acepto');
  assert.equal(await habilitado(p), false);
  await p.page.check('#acepto');
  await p.page.locator('#btn-siguiente').dblclick();
  assert.equal(await p.pantalla(), 'v-carpeta');

  // Folder: the proposal, its query and the figures; the client choice is offered.
  await esperaTexto(p, '#r-bytes', '1,50 GB');
  assert.equal(await p.page.inputValue('#ruta'), 'C:\\Vorn & Kethe');
  assert.equal(await p.texto('#r-libre'), '500,00 GB');
  assert.equal(await p.texto('#r-version'), '42');
  assert.equal(await p.visible('#campo-cliente'), true);
  assert.equal(await p.visible('#carpeta-err'), false);
  assert.deepEqual((await p.llamadas('destino_propuesto')).length, 1);
  assert.deepEqual((await p.llamadas('consulta')).map((l) => l.args), [
    { dir: 'C:\\Vorn & Kethe', cliente: 'hd' },
  ]);
  assert.equal((await p.llamadas('instala')).length, 0);

  // Back and forth keeps the path and the reply; a second double click still stops here.
  await p.page.click('#btn-atras');
  assert.equal(await p.pantalla(), 'v-terminos');
  assert.equal(await p.page.isChecked('#acepto'), true);
  await p.page.locator('#btn-siguiente').dblclick();
  assert.equal(await p.pantalla(), 'v-carpeta');
  assert.equal(await p.texto('#btn-siguiente'), 'Instalar');
  assert.equal((await p.llamadas('instala')).length, 0);
  assert.equal((await p.llamadas('consulta')).length, 1);

  // The light client changes the query.
  await p.page.check('input[name="cliente"][value="d12"]');
  const consultas = await p.esperaLlamadas('consulta', 2);
  assert.deepEqual(consultas[1].args, { dir: 'C:\\Vorn & Kethe', cliente: 'd12' });
  await esperaTexto(p, '#r-bytes', '1,50 GB');

  // Install: the band at the bottom over the hall, tips in Spanish, progress to 100 %.
  await p.siguiente();
  const [inst] = await p.esperaLlamadas('instala', 1);
  assert.deepEqual(inst.args, { dir: 'C:\\Vorn & Kethe', idioma: 'es', cliente: 'd12' });
  assert.equal(await p.pantalla(), 'v-instalando');
  assert.equal(await p.page.locator('footer.pie').isVisible(), false);
  const fondo = await p.page.evaluate(() => getComputedStyle(document.body).backgroundImage);
  assert.match(fondo, /fondo-sala\.jpg/);
  const banda = await p.page.locator('#v-instalando').boundingBox();
  assert.equal(Math.round(banda.y + banda.height), 560, 'the band sits at the bottom edge');
  assert.equal(Math.round(banda.width), 720);

  await p.page.waitForSelector('.consejos .consejo.visible');
  assert.equal(await p.visible('.consejos'), true);
  const tip = await p.texto('.consejo.visible .consejo-texto');
  assert.ok(TIPS.some((c) => c.texto.es === tip), `a Spanish tip: ${tip}`);

  const total = 3 * GIB;
  await p.avance({ fase: 'aviso', bajado: 0, total: 0, mbps: 0.0, archivo: '', aviso: 'el repo no publica «hub.exe»' });
  await p.avance({ fase: 'binaries', bajado: 0, total, mbps: 0.0, archivo: 'hub.exe', aviso: null });
  assert.equal(await p.texto('#inst-sub'), 'preparando la carpeta');
  assert.equal(await p.texto('#inst-archivo'), 'hub.exe');
  assert.equal(await p.texto('#inst-bytes'), '0 B / 3,00 GB');
  await p.avance({ fase: 'blocks', bajado: total / 2, total, mbps: 11.5, archivo: '', aviso: null });
  assert.equal(await p.texto('#inst-sub'), 'descargando el juego');
  assert.equal(await p.texto('#inst-pct'), '50,00 %');
  assert.equal(await p.texto('#inst-vel'), '11,50 MB/s');
  assert.equal(await p.texto('#inst-eta'), 'quedan 2:20');
  await p.avance({ fase: 'done', bajado: total, total, mbps: 0.0, archivo: '', aviso: null });
  assert.equal(await p.texto('#inst-sub'), 'descargando el juego');
  assert.equal(await p.texto('#inst-pct'), '100,00 %');
  assert.equal(await p.texto('#inst-bytes'), '3,00 GB / 3,00 GB');
  await p.page.waitForFunction(() => {
    const barra = document.querySelector('#prog-bar').getBoundingClientRect().width;
    return barra > 0 && barra === document.querySelector('.prog').getBoundingClientRect().width;
  });
  const lineas = await p.page.$$eval('#log div', (ds) => ds.map((d) => [d.className, d.textContent]));
  assert.deepEqual(lineas, [
    ['mal', 'el repo no publica «hub.exe»'],
    ['', 'hub.exe'],
  ]);

  // Result, then Play launches the hub in the folder and closes the window.
  await p.resolver(inst.n, true);
  await esperaTexto(p, '#btn-siguiente', 'Jugar');
  assert.equal(await p.pantalla(), 'v-fin');
  assert.equal(await p.texto('#fin-sub'), 'El juego está instalado. Puedes abrirlo desde el icono del escritorio.');
  assert.equal(await p.visible('#btn-atras'), false);
  assert.match(await p.page.evaluate(() => getComputedStyle(document.body).backgroundImage), /fondo-sala\.jpg/);
  assert.equal(await p.page.getAttribute('#pasos li[data-paso="instalando"]', 'class'), 'activo');
  await p.siguiente();
  const [hub] = await p.esperaLlamadas('lanza_hub', 1);
  assert.deepEqual(hub.args, { dir: 'C:\\Vorn & Kethe' });
  await p.page.waitForFunction(() => window.__falso.cerrada === 1);
  await sinFallos(p);
  await p.cerrar();
});

test('status query: one query per pause, late replies dropped, up to date, space and errors', async () => {
  const guion = { ...guionBase(), consulta: { $espera: true } };
  const p = await arnes.pagina({ guion });
  await p.siguiente();
  await p.page.check('#acepto');
  await p.siguiente();
  let consultas = await p.esperaLlamadas('consulta', 1);
  await esperaTexto(p, '#r-bytes', 'consultando el servidor…');
  assert.equal(await habilitado(p), false);
  assert.equal(await p.page.getAttribute('#btn-siguiente', 'aria-describedby'), 'r-bytes');
  // The pending query holds nothing: Back and Next still move.
  await p.page.click('#btn-atras');
  await p.siguiente();
  assert.equal(await p.pantalla(), 'v-carpeta');
  await p.resolver(consultas[0].n, { ...guionBase().consulta, estado: 'aldia', bytes: 0, binarios: 0, bloques: 0 });
  await esperaTexto(p, '#r-bytes', 'Ya está todo al día.');
  assert.equal(await habilitado(p), true);

  // A blank box: no query, the figures go blank and Install is off; free space stays.
  await p.page.fill('#ruta', '   ');
  await esperaTexto(p, '#carpeta-err', 'Escribe una carpeta.');
  assert.equal(await p.texto('#r-bytes'), '—');
  assert.equal(await p.texto('#r-version'), '—');
  assert.equal(await p.texto('#r-libre'), '500,00 GB');
  assert.equal(await habilitado(p), false);
  assert.equal((await p.llamadas('consulta')).length, 1);

  // Typing letter by letter sends one query, after the pause that follows the last key.
  await p.page.fill('#ruta', '');
  await p.page.type('#ruta', 'D:\\Juegos');
  assert.equal((await p.llamadas('consulta')).length, 1, 'no query while typing');
  consultas = await p.esperaLlamadas('consulta', 2);
  await p.page.waitForTimeout(600);
  consultas = await p.llamadas('consulta');
  assert.deepEqual(consultas.slice(1).map((l) => l.args.dir), ['D:\\Juegos']);
  const ultimaTecla = await p.page.evaluate(() => window.__falso.ultimaEntrada);
  assert.ok(consultas[1].t - ultimaTecla >= 449.5, `asked ${consultas[1].t - ultimaTecla} ms after the last key`);

  // The player types on: the newer reply counts, the older one arriving late is dropped.
  await p.page.type('#ruta', 'X');
  consultas = await p.esperaLlamadas('consulta', 3);
  assert.equal(consultas[2].args.dir, 'D:\\JuegosX');
  await p.resolver(consultas[2].n, { ...guionBase().consulta, version: 43, bytes: 2 * GIB });
  await esperaTexto(p, '#r-bytes', '2,00 GB');
  await p.resolver(consultas[1].n, { ...guionBase().consulta, version: 41, bytes: 0 });
  await p.page.waitForTimeout(100);
  assert.equal(await p.texto('#r-bytes'), '2,00 GB');
  assert.equal(await p.texto('#r-version'), '43');
  assert.equal(await habilitado(p), true);

  // A key in the box makes that answer stale at once: Install waits for the new one.
  await p.page.type('#ruta', 'Y');
  assert.equal(await habilitado(p), false, 'Install on the previous folder\'s answer');
  assert.equal(await p.texto('#r-bytes'), 'consultando el servidor…');
  await p.page.keyboard.press('Backspace');
  assert.equal(await habilitado(p), true, 'the answer for this very folder counts again');
  // A query the program refuses says so, instead of leaving Install off without a word.
  consultas = await p.esperaLlamadas('consulta', 4);
  await p.rechazar(consultas[3].n, 'sin conexión con el instalador');
  await esperaTexto(p, '#carpeta-err', 'sin conexión con el instalador');

  // A second Browse while the picker is open asks nothing.
  await p.guion('elige_carpeta', { $espera: true });
  await p.page.click('#btn-examinar');
  await p.page.click('#btn-examinar');
  const abierto = await p.esperaLlamadas('elige_carpeta', 1);
  await p.page.waitForTimeout(100);
  assert.equal((await p.llamadas('elige_carpeta')).length, 1);
  await p.resolver(abierto[0].n, null);

  // Not enough space on a measured disk: the error line and no Install.
  await p.guion('elige_carpeta', 'E:\\Pequeño');
  await p.guion('espacio', { libre: 1000, hay_dato: true });
  await p.guion('consulta', { ...guionBase().consulta, bytes: 5000 });
  await p.page.click('#btn-examinar');
  await esperaTexto(p, '#r-bytes', '4,88 KB');
  assert.equal(await p.page.inputValue('#ruta'), 'E:\\Pequeño');
  assert.equal(await p.texto('#r-libre'), '1000 B');
  assert.equal(await p.texto('#carpeta-err'), 'No hay espacio suficiente en ese disco.');
  assert.equal(await habilitado(p), false);
  const picker = await p.llamadas('elige_carpeta');
  assert.deepEqual(picker[1].args, { actual: 'D:\\JuegosX' });

  // The room the install itself checks (an update holds the files it replaces until its
  // commit) counts, not only the download.
  await p.guion('elige_carpeta', 'E:\\Justo');
  await p.guion('consulta', { ...guionBase().consulta, bytes: 500, espacio_necesario: 5000 });
  await p.page.click('#btn-examinar');
  await esperaTexto(p, '#r-bytes', '500 B');
  assert.equal(await p.texto('#carpeta-err'), 'No hay espacio suficiente en ese disco.');
  assert.equal(await habilitado(p), false);

  // Without a measurement even a huge download does not block.
  await p.guion('elige_carpeta', 'F:\\Grande');
  await p.guion('espacio', { libre: 0, hay_dato: false });
  await p.guion('consulta', { ...guionBase().consulta, bytes: 2 ** 50 });
  await p.page.click('#btn-examinar');
  await esperaTexto(p, '#r-bytes', '1024,00 TB');
  assert.equal(await p.texto('#r-libre'), '—');
  assert.equal(await p.visible('#carpeta-err'), false);
  assert.equal(await habilitado(p), true);

  // Cancelling the picker changes nothing and asks nothing.
  const antes = (await p.llamadas('consulta')).length;
  await p.guion('elige_carpeta', null);
  await p.page.click('#btn-examinar');
  await p.esperaLlamadas('elige_carpeta', 5);
  await p.page.waitForTimeout(100);
  assert.equal(await p.page.inputValue('#ruta'), 'F:\\Grande');
  assert.equal((await p.llamadas('consulta')).length, antes);
  assert.equal(await p.texto('#r-bytes'), '1024,00 TB');

  // A failed query shows its text and keeps Install off until a good reply; version stays.
  await p.guion('elige_carpeta', 'G:\\Roto');
  await p.guion('consulta', {
    estado: 'error', version: 0, bytes: 0, binarios: 0, bloques: 0, falta_hub: false,
    error: 'descargar el manifest del repo: blocks/index.vk: HTTP 404 Not Found',
  });
  await p.page.click('#btn-examinar');
  await esperaTexto(p, '#carpeta-err', 'descargar el manifest del repo: blocks/index.vk: HTTP 404 Not Found');
  assert.equal(await p.texto('#r-bytes'), '—');
  assert.equal(await p.texto('#r-version'), '42');
  assert.equal(await habilitado(p), false);
  await sinFallos(p);
  await p.cerrar();
});

test('a rejected install shows the failure, the error under it and in the log, and Cerrar', async () => {
  const p = await arnes.pagina();
  await hastaCarpeta(p);
  await p.siguiente();
  const [inst] = await p.esperaLlamadas('instala', 1);
  assert.equal(await p.visible('#btn-siguiente'), false);
  await p.avance({ fase: 'blocks', bajado: 10, total: 100, mbps: 0.5, archivo: '', aviso: null });
  const error = 'crear la carpeta de instalación: C:\\Vorn & Kethe: Acceso denegado. <b>(os error 5)</b>';
  await p.rechazar(inst.n, error);
  await esperaTexto(p, '#btn-siguiente', 'Cerrar');
  assert.equal(await p.pantalla(), 'v-fin');
  assert.equal(await p.page.getAttribute('#v-fin', 'class'), 'view mal');
  assert.equal(await p.texto('#fin-sub'), 'La instalación no pudo terminar.');
  assert.equal(await p.texto('#fin-err'), error);
  assert.equal(await p.visible('#fin-err'), true);
  assert.equal(await p.page.locator('#fin-err b').count(), 0, 'error text is never markup');
  const tic = await p.page.evaluate(() => getComputedStyle(document.querySelector('.tic')).color);
  assert.equal(tic, 'rgb(243, 160, 143)');
  assert.equal(await p.texto('#fin-titulo'), 'No se pudo instalar');
  assert.equal(await p.texto('#fin-marca'), '✕');
  assert.equal(await p.foco(), '#fin-titulo');
  // The error text on its card keeps 4.5:1 whether the picture under the theme's veil and the
  // card is black or white, in both themes.
  for (const tema of ['oscuro', 'claro']) {
    const contraste = await p.page.evaluate((v) => {
      document.documentElement.dataset.theme = v;
      const rgba = (c) => c.match(/[\d.]+/g).map(Number);
      const [tr, tg, tb] = rgba(getComputedStyle(document.querySelector('#fin-err')).color);
      const [fr, fg, fb, fa = 1] = rgba(getComputedStyle(document.querySelector('.fin')).backgroundColor);
      const [vr, vg, vb, va = 1] = rgba(getComputedStyle(document.documentElement).getPropertyValue('--velo'));
      const sobre = (c, a, fondo) => c.map((x, i) => x * a + fondo[i] * (1 - a));
      const luz = (c) => {
        const l = c.map((x) => x / 255).map((x) => (x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4));
        return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
      };
      const razon = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      return Math.min(...[0, 255].map((f) => {
        const bajo = sobre([vr, vg, vb], va, [f, f, f]);
        return razon(luz([tr, tg, tb]), luz(sobre([fr, fg, fb], fa, bajo)));
      }));
    }, tema);
    assert.ok(contraste >= 4.5, `${tema}: ${contraste.toFixed(2)}:1`);
  }
  const ultima = await p.page.$eval('#log div:last-child', (d) => [d.className, d.textContent]);
  assert.deepEqual(ultima, ['mal', error]);
  assert.equal(await p.visible('#btn-atras'), false);

  await p.siguiente();
  await p.page.waitForFunction(() => window.__falso.cerrada === 1);
  assert.equal((await p.llamadas('lanza_hub')).length, 0);
  await sinFallos(p);
  await p.cerrar();
});

test('without a shortcut the result names the folder exactly as typed, trimmed', async () => {
  const guion = { ...guionBase(), lanza_hub: { $cola: [{ $rechaza: 'no se pudo lanzar' }, true] } };
  const p = await arnes.pagina({ guion });
  await hastaCarpeta(p);
  const carpeta = 'D:\\Mis $& juegos\\Vorn & Kethe';
  await p.page.fill('#ruta', `  ${carpeta}  `);
  await p.esperaLlamadas('consulta', 2);
  await p.page.waitForFunction(() => !document.querySelector('#btn-siguiente').disabled);
  await p.siguiente();
  const [inst] = await p.esperaLlamadas('instala', 1);
  assert.equal(inst.args.dir, carpeta);
  assert.equal((await p.llamadas('consulta'))[1].args.dir, carpeta);
  await p.resolver(inst.n, false);
  await esperaTexto(p, '#fin-sub', `El juego está instalado en ${carpeta}, pero no se pudo crear el acceso directo.`);
  assert.equal(await p.texto('#btn-siguiente'), 'Jugar');
  assert.equal(await p.visible('#fin-err'), false);

  // A refused hub launch keeps the window on the result; Play can be pressed again.
  await p.siguiente();
  await p.esperaLlamadas('lanza_hub', 1);
  await p.page.waitForTimeout(100);
  assert.equal((await p.estado()).cerrada, 0);
  assert.equal(await p.pantalla(), 'v-fin');
  await p.siguiente();
  const hub = await p.esperaLlamadas('lanza_hub', 2);
  assert.equal(hub[1].args.dir, carpeta);
  await p.page.waitForFunction(() => window.__falso.cerrada === 1);
  await sinFallos(p);
  await p.cerrar();
});

test('the preferred language picks the page language; Turkish titles in Marcellus SC, tips in English', async () => {
  for (const [preferido, h1, boton, sel] of [
    ['en-US', 'Choose your language', 'Next', 'English'],
    ['pt-BR', 'Elige tu idioma', 'Siguiente', 'Español'],
  ]) {
    const p = await arnes.pagina({ idioma: preferido });
    assert.equal(await p.texto('#v-idioma h1'), h1, preferido);
    assert.equal(await p.texto('#btn-siguiente'), boton, preferido);
    assert.equal(await p.texto('.idioma.sel .nat'), sel, preferido);
    await p.cerrar();
  }

  const p = await arnes.pagina({ idioma: 'tr-TR' });
  assert.equal(await p.page.getAttribute('html', 'lang'), 'tr');
  assert.equal(await p.texto('#v-idioma h1'), 'Dilini seç');
  assert.equal(await p.texto('#tb-sub'), 'Kurulum');
  assert.equal(await p.texto('#btn-siguiente'), 'İleri');
  const fuentes = await p.page.evaluate(() => {
    const familia = (s) => getComputedStyle(document.querySelector(s)).fontFamily;
    return {
      h1: familia('#v-idioma h1'),
      boton: familia('#btn-siguiente'),
      numero: familia('#pasos li i'),
      marca: familia('.wordmark'),
      cargada: document.fonts.check('700 24px "Marcellus SC"', 'İleri Koşullar'),
    };
  });
  assert.match(fuentes.h1, /^"Marcellus SC"/);
  assert.match(fuentes.boton, /^"Marcellus SC"/);
  assert.match(fuentes.numero, /^"Marcellus SC"/);
  assert.match(fuentes.marca, /^Cinzel/);
  assert.equal(fuentes.cargada, true);

  await p.page.waitForSelector('.consejos .consejo.visible', { state: 'attached' });
  const turco = await p.page.$$eval('.consejo', (fs) => fs.findIndex((f) => f.classList.contains('visible')));
  assert.equal(await p.texto('.consejo.visible .consejo-texto'), TIPS[turco].texto.en);
  assert.equal(await p.texto('.consejo.visible .consejo-etiqueta'), TIPS[turco].etiqueta.en);

  // Choosing Spanish repaints the same tip in Spanish and keeps the step.
  await p.page.click('.idioma:has-text("Español")');
  assert.equal(await p.pantalla(), 'v-idioma');
  assert.equal(await p.texto('#v-idioma h1'), 'Elige tu idioma');
  assert.equal(await p.texto('.idioma.sel .nat'), 'Español');
  assert.match(await p.page.evaluate(() => getComputedStyle(document.querySelector('h1')).fontFamily), /^Cinzel/);
  const ahora = await p.page.$$eval('.consejo', (fs) => fs.findIndex((f) => f.classList.contains('visible')));
  assert.equal(ahora, turco);
  assert.equal(await p.texto('.consejo.visible .consejo-texto'), TIPS[turco].texto.es);
  await sinFallos(p);
  await p.cerrar();
});

test('formatting of sizes, percentages, speed and time left; the bar never moves back', async () => {
  const guion = {
    ...guionBase(),
    espacio: { $cola: [{ libre: 0, hay_dato: true }, { libre: 1023, hay_dato: true }, { libre: 1536, hay_dato: true }] },
    consulta: { ...guionBase().consulta, bytes: 1536 },
    elige_carpeta: 'D:\\Otra',
  };
  const p = await arnes.pagina({ guion });
  await hastaCarpeta(p);
  await esperaTexto(p, '#r-bytes', '1,50 KB');
  assert.equal(await p.texto('#r-libre'), '0 B');
  assert.equal(await habilitado(p), true, 'a free space of 0 never blocks');
  for (const libre of ['1023 B', '1,50 KB']) {
    await p.page.click('#btn-examinar');
    await esperaTexto(p, '#r-libre', libre);
  }

  await p.siguiente();
  await p.esperaLlamadas('instala', 1);
  const ancho = () => p.page.evaluate(() => document.querySelector('#prog-bar').style.width);
  const casos = [
    // [event, pct, bytes, speed, time left, bar]
    [{ fase: 'blocks', bajado: 500, total: 1000, mbps: 0 }, '50,00 %', '500 B / 1000 B', '—', '', '50%'],
    [{ fase: 'blocks', bajado: 400, total: 1000, mbps: 0 }, '50,00 %', '500 B / 1000 B', '—', '', '50%'],
    [{ fase: 'blocks', bajado: 600, total: 1000, mbps: 0.01 }, '60,00 %', '600 B / 1000 B', '—', '', '60%'],
    [{ fase: 'blocks', bajado: 40_400_000, total: 100_000_000, mbps: 1 }, '40,40 %', '38,53 MB / 95,37 MB',
      '1,00 MB/s', 'quedan 1:00', '40.4%'],
    [{ fase: 'blocks', bajado: 275_000_000, total: 4_000_000_000, mbps: 1 }, '6,88 %', '262,26 MB / 3,73 GB',
      '1,00 MB/s', 'quedan 1:02:05', '6.875%'],
    [{ fase: 'blocks', bajado: 275_000_000, total: 4_000_000_000, mbps: null }, '6,88 %', '262,26 MB / 3,73 GB',
      '1,00 MB/s', 'quedan 1:02:05', '6.875%'],
    [{ fase: 'desconocida', bajado: 0, total: 0, mbps: 0 }, '6,88 %', '262,26 MB / 3,73 GB',
      '1,00 MB/s', 'quedan 1:02:05', '6.875%'],
  ];
  for (const [evento, porcentaje, bytes, vel, eta, barra] of casos) {
    await p.avance({ archivo: '', aviso: null, ...evento });
    const visto = {
      porcentaje: await p.texto('#inst-pct'),
      bytes: await p.texto('#inst-bytes'),
      vel: await p.texto('#inst-vel'),
      eta: await p.texto('#inst-eta'),
      barra: await ancho(),
    };
    assert.deepEqual(visto, { porcentaje, bytes, vel, eta, barra }, JSON.stringify(evento));
  }
  assert.equal(await p.texto('#inst-sub'), 'descargando el juego');
  await sinFallos(p);
  await p.cerrar();

  // The same figures in English.
  const en = await arnes.pagina({ idioma: 'en-GB', guion: { ...guion, espacio: { libre: 1536, hay_dato: true } } });
  await hastaCarpeta(en);
  await esperaTexto(en, '#r-libre', '1.50 KB');
  await en.siguiente();
  await en.esperaLlamadas('instala', 1);
  assert.equal(await en.texto('#inst-pct'), '0.00 %', 'English figures from the first paint');
  await en.avance({ fase: 'blocks', bajado: 0, total: 1_150_000_000, mbps: 11.5, archivo: '', aviso: null });
  assert.equal(await en.texto('#inst-vel'), '11.50 MB/s');
  assert.equal(await en.texto('#inst-eta'), '1:40 left');
  assert.equal(await en.texto('#inst-pct'), '0.00 %');
  await en.cerrar();
});

test('the theme button switches every colour and back, the fonts stay', async () => {
  const p = await arnes.pagina();
  const mira = () =>
    p.page.evaluate(() => {
      const raiz = getComputedStyle(document.documentElement);
      return {
        tema: document.documentElement.dataset.theme ?? null,
        texto: getComputedStyle(document.body).color,
        suelo: raiz.getPropertyValue('--ground').trim(),
        velo: raiz.getPropertyValue('--velo-col').trim(),
        esquema: raiz.colorScheme,
        titulo: raiz.getPropertyValue('--titulo').trim(),
      };
    });
  const oscuro = await mira();
  assert.deepEqual(oscuro, {
    tema: null,
    texto: 'rgb(246, 239, 224)',
    suelo: '#0D0F1A',
    velo: 'rgba(8, 10, 22, 0.55)',
    esquema: 'dark',
    titulo: '"Cinzel", "Cormorant Garamond", Georgia, serif',
  });
  await p.page.click('#btn-tema');
  assert.deepEqual(await mira(), {
    tema: 'claro',
    texto: 'rgb(19, 35, 79)',
    suelo: '#E9DCC0',
    velo: 'rgba(246, 238, 219, 0.62)',
    esquema: 'light',
    titulo: oscuro.titulo,
  });
  await p.page.click('#btn-tema');
  assert.deepEqual(await mira(), { ...oscuro, tema: 'oscuro' });

  // `hidden` wins over every display rule of the page.
  const ocultos = await p.page.evaluate(() =>
    ['.consejos', '#campo-cliente', '.banda', '.pasos', '.titlebar', 'footer.pie', '.resumen'].map((s) => {
      const el = document.querySelector(s);
      el.classList.add('hidden');
      const d = getComputedStyle(el).display;
      el.classList.remove('hidden');
      return [s, d];
    }),
  );
  assert.ok(ocultos.every(([, d]) => d === 'none'), JSON.stringify(ocultos));

  // A press on the medallion or the brand word lands on the drag region; the buttons do not.
  const bajoElPuntero = await p.page.evaluate(() =>
    ['.medallon', '.wordmark', '.oro', '.sub-marca', '#btn-tema', '#win-min', '#win-close'].map((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      const el = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return el.hasAttribute('data-puente-arrastre');
    }),
  );
  assert.deepEqual(bajoElPuntero, [true, true, true, true, false, false, false]);

  // The window buttons reach the shell.
  await p.page.click('#win-min');
  await p.page.click('#win-close');
  assert.deepEqual(await p.estado(), { cerrada: 1, minimizada: 1, violaciones: [] });
  await sinFallos(p);
  await p.cerrar();
});

test('the content policy refuses an inline script and an inline style', async () => {
  const p = await arnes.pagina();
  const resultado = await p.page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inyectado = true;';
    document.body.append(s);
    const d = document.createElement('div');
    d.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(d);
    await new Promise((r) => setTimeout(r, 50));
    return {
      inyectado: window.__inyectado === true,
      color: getComputedStyle(d).color,
      violaciones: window.__falso.violaciones.map((v) => v.split(' ')[0]),
    };
  });
  assert.equal(resultado.inyectado, false);
  assert.notEqual(resultado.color, 'rgb(1, 2, 3)');
  assert.deepEqual(resultado.violaciones.sort(), ['script-src-elem', 'style-src-attr']);
  assert.deepEqual(p.errores, []);
  await p.cerrar();
});

test('tips rotate every 9 s in file order, hold under the pointer, and stay hidden without their file', async () => {
  const p = await arnes.pagina({ antes: (page) => page.clock.install() });
  await p.page.waitForSelector('.consejos .consejo.visible', { state: 'attached' });
  const indice = () =>
    p.page.$$eval('.consejo', (fs) => ({
      visible: fs.findIndex((f) => f.classList.contains('visible')),
      mostradas: fs.filter((f) => f.getAttribute('aria-hidden') === 'false').length,
      filas: fs.length,
    }));
  const inicio = await indice();
  assert.equal(inicio.filas, TIPS.length);
  assert.equal(inicio.mostradas, 1);
  await p.page.clock.runFor(9000);
  assert.equal((await indice()).visible, (inicio.visible + 1) % TIPS.length);
  await p.page.locator('.consejos').dispatchEvent('pointerenter');
  await p.page.clock.runFor(18000);
  assert.equal((await indice()).visible, (inicio.visible + 1) % TIPS.length);
  await p.page.locator('.consejos').dispatchEvent('pointerleave');
  await p.page.clock.runFor(9000);
  const despues = await indice();
  assert.equal(despues.visible, (inicio.visible + 2) % TIPS.length);
  assert.equal(despues.mostradas, 1);
  await p.cerrar();

  const sin = await arnes.pagina({
    antes: (page) => page.route('**/consejos.json', (r) => r.fulfill({ status: 404, body: 'no' })),
  });
  await sin.page.waitForFunction(() => document.readyState === 'complete');
  await sin.page.waitForTimeout(200);
  assert.ok(sin.avisos.some((a) => a.startsWith('consejos:')), sin.avisos.join('\n'));
  assert.equal(await sin.page.locator('.consejos .consejo').count(), 0);
  assert.equal(await sin.page.getAttribute('.consejos', 'class'), 'consejos hidden');
  await sin.cerrar();
});

test('terms and tips content: seven sections and nine paragraphs per language, tips in two languages', async () => {
  const p = await arnes.pagina();
  const terminos = await p.page.evaluate(() =>
    Object.entries(TERMINOS).map(([lengua, html]) => {
      const t = document.createElement('template');
      t.innerHTML = html;
      const etiquetas = new Set([...t.content.querySelectorAll('*')].map((e) => e.localName));
      const secciones = [...t.content.children].map((e) => e.localName).join(' ');
      return {
        lengua,
        etiquetas: [...etiquetas].sort().join(' '),
        secciones,
        titulos: [...t.content.querySelectorAll('h2')].map((h) => h.textContent.split(' ')[0]).join(' '),
        marca: t.content.textContent.includes('Vorn & Kethe') && !t.content.textContent.includes('&amp;'),
      };
    }),
  );
  const forma = 'h2 p p h2 p h2 p p h2 p h2 p h2 p h2 p';
  for (const t of terminos) {
    assert.deepEqual(t, {
      lengua: t.lengua,
      etiquetas: 'em h2 p strong',
      secciones: forma,
      titulos: '1. 2. 3. 4. 5. 6. 7.',
      marca: true,
    });
  }
  assert.deepEqual(terminos.map((t) => t.lengua).sort(), ['en', 'es', 'tr']);
  await p.cerrar();

  const datos = JSON.parse(readFileSync(CONSEJOS, 'utf8'));
  assert.equal(typeof datos._nota, 'string');
  assert.equal(datos.consejos.length, 30);
  for (const [i, c] of datos.consejos.entries()) {
    for (const campo of ['etiqueta', 'texto']) {
      for (const lengua of ['en', 'es']) {
        const texto = c[campo]?.[lengua];
        assert.ok(typeof texto === 'string' && texto.trim() !== '', `tip ${i + 1}: ${campo}.${lengua}`);
        assert.doesNotMatch(texto, /[:;]/, `tip ${i + 1}: ${campo}.${lengua} has a colon or semicolon`);
      }
    }
  }
});

// Escape anywhere must change nothing: no step, no result, no window operation.
async function escapeNoHaceNada(p) {
  const antes = [await p.pantalla(), await p.estado()];
  await p.page.keyboard.press('Escape');
  assert.deepEqual([await p.pantalla(), await p.estado()], antes, 'Escape');
}

test('keyboard only, in every language: language, terms scrolled, folder, install, Play', async () => {
  for (const [codigo, boton, jugar] of [
    ['es', 'Siguiente', 'Jugar'],
    ['en', 'Next', 'Play'],
    ['tr', 'İleri', 'Oyna'],
  ]) {
    const p = await arnes.pagina({ idioma: 'pt-BR', guion: { ...guionBase(), ligero_disponible: true } });
    const k = (tecla) => p.page.keyboard.press(tecla);
    await p.tabHasta(`.idioma:has(.nat[lang="${codigo}"])`);
    await k('Enter');
    assert.equal(await p.page.getAttribute('html', 'lang'), codigo);
    assert.equal(await p.page.evaluate(() => document.activeElement.getAttribute('aria-pressed')), 'true');
    await escapeNoHaceNada(p);
    await p.tabHasta('#btn-siguiente');
    assert.equal(await p.texto('#btn-siguiente'), boton);
    await k('Enter');

    // Terms: the focus on the heading, the box scrolls by keys, Enter ticks the box.
    assert.equal(await p.pantalla(), 'v-terminos', codigo);
    assert.equal(await p.foco(), '#terminos-titulo');
    await k('Tab');
    assert.equal(await p.foco(), '#terminos');
    await k('PageDown');
    await k('End');
    await p.page.waitForFunction(() => {
      const c = document.querySelector('#terminos');
      return c.scrollTop > 0 && c.scrollTop + c.clientHeight >= c.scrollHeight - 1;
    });
    await k('Tab');
    assert.equal(await p.foco(), '#acepto');
    await k('Enter');
    assert.equal(await p.page.isChecked('#acepto'), true);
    await k('Space');
    assert.equal(await p.page.isChecked('#acepto'), false);
    await k('Space');
    await escapeNoHaceNada(p);
    await p.tabHasta('#btn-siguiente');
    await k('Space');

    // Folder: the heading first, then the path; the arrows choose the client.
    assert.equal(await p.pantalla(), 'v-carpeta', codigo);
    assert.equal(await p.foco(), 'h1');
    await p.page.waitForFunction(() => !document.querySelector('#btn-siguiente').disabled);
    await p.tabHasta('input[name="cliente"]');
    assert.equal(await p.page.evaluate(() => document.activeElement.value), 'hd');
    await k('ArrowDown');
    assert.equal(await p.page.isChecked('input[value="d12"]'), true);
    await p.esperaLlamadas('consulta', 2);
    await p.page.waitForFunction(() => !document.querySelector('#btn-siguiente').disabled);
    await escapeNoHaceNada(p);
    await p.tabHasta('#btn-siguiente');
    await k('Enter');

    // Installing: the Next button is gone, the band's heading holds the focus.
    const [inst] = await p.esperaLlamadas('instala', 1);
    assert.deepEqual(inst.args, { dir: 'C:\\Vorn & Kethe', idioma: codigo, cliente: 'd12' });
    assert.equal(await p.foco(), '#inst-titulo');
    await escapeNoHaceNada(p);
    await p.avance({ fase: 'blocks', bajado: 1, total: 4, mbps: 0, archivo: '', aviso: null });
    assert.equal(await p.page.getAttribute('#prog', 'aria-valuenow'), '25');
    await p.resolver(inst.n, true);
    await esperaTexto(p, '#btn-siguiente', jugar);
    assert.equal(await p.foco(), '#fin-titulo');
    await escapeNoHaceNada(p);
    await p.tabHasta('#btn-siguiente');
    await k('Enter');
    await p.page.waitForFunction(() => window.__falso.cerrada === 1);
    assert.equal((await p.llamadas('lanza_hub')).length, 1);
    assert.equal(await p.page.evaluate(() => document.activeElement.closest('.hidden')), null);
    await sinFallos(p);
    await p.cerrar();
  }
});

test('pause, resume and the speed limit by keyboard, in every language', async () => {
  for (const [codigo, pausar, reanudar, enPausa, ninguno] of [
    ['es', 'Pausar', 'Reanudar', 'En pausa', 'sin límite'],
    ['en', 'Pause', 'Resume', 'Paused', 'no limit'],
    ['tr', 'Duraklat', 'Sürdür', 'Duraklatıldı', 'sınırsız'],
  ]) {
    // The limit remembered by the core is one that the list does not offer.
    const guion = { ...guionBase(), limite: 3 * 2 ** 20, pausa: true, limita: { $espera: true } };
    const p = await arnes.pagina({ idioma: { es: 'es-ES', en: 'en-GB', tr: 'tr-TR' }[codigo], guion });
    const k = (tecla) => p.page.keyboard.press(tecla);
    await hastaCarpeta(p);
    assert.equal(await p.visible('#mando'), false, 'no controls before the install');
    await p.tabHasta('#btn-siguiente');
    await k('Enter');
    const [primera] = await p.esperaLlamadas('instala', 1);

    // Pause: one request however often it is pressed; the install's reply says it stopped.
    await p.tabHasta('#btn-pausa');
    assert.equal(await p.texto('#btn-pausa'), pausar);
    await k('Enter');
    await k('Enter');
    await p.esperaLlamadas('pausa', 1);
    await p.resolver(primera.n, 'pausa');
    await esperaTexto(p, '#btn-pausa', reanudar);
    assert.equal((await p.llamadas('pausa')).length, 1);
    assert.equal(await p.foco(), '#btn-pausa');
    assert.equal(await p.texto('#inst-sub'), enPausa);
    assert.equal(await p.pantalla(), 'v-instalando');
    assert.equal(await p.visible('#btn-siguiente'), false);
    assert.equal(await p.page.locator('#log div.mal').count(), 0, 'a pause is no failure');
    for (const v of await p.axe()) {
      assert.ok(!['serious', 'critical'].includes(v.impacto), `paused: ${JSON.stringify(v)}`);
    }
    assert.deepEqual(await p.desbordes(), [], 'paused: overflow');

    // Resume: the same install again.
    await k('Enter');
    const llamadas = await p.esperaLlamadas('instala', 2);
    assert.deepEqual(llamadas[1].args, primera.args);
    await esperaTexto(p, '#btn-pausa', pausar);

    // The limit: the remembered one is shown among the choices; the arrows change it.
    await p.tabHasta('#limite');
    assert.equal(await p.page.inputValue('#limite'), String(3 * 2 ** 20));
    assert.equal(await p.page.locator('#limite option').first().textContent(), ninguno);
    await k('ArrowUp');
    const [limita] = await p.esperaLlamadas('limita', 1);
    assert.deepEqual(limita.args, { valor: String(2 * 2 ** 20) });
    await p.resolver(limita.n, 2 * 2 ** 20);
    await p.page.waitForFunction(() => document.querySelector('#limite').value === String(2 * 2 ** 20));
    assert.equal(await p.foco(), '#limite');

    await p.resolver(llamadas[1].n, true);
    await esperaTexto(p, '#btn-siguiente', { es: 'Jugar', en: 'Play', tr: 'Oyna' }[codigo]);
    assert.equal(await p.visible('#mando'), false, 'no controls on the result');
    await sinFallos(p);
    await p.cerrar();
  }
});

test('Turkish: titles in the small-capital face are upper-cased and render the dotted capital', async () => {
  const p = await arnes.pagina({ idioma: 'tr-TR', guion: { ...guionBase(), ligero_disponible: true } });
  assert.equal(await p.page.innerText('#v-idioma h1'), 'DİLİNİ SEÇ');
  await p.siguiente();
  await p.page.check('#acepto');
  await p.siguiente();
  await p.page.waitForSelector('#campo-cliente:not(.hidden)');
  assert.equal(await p.page.innerText('#cliente-label'), 'İSTEMCİ');
  assert.equal(await p.page.innerText('.pasos li[data-paso="instalando"] span'), 'KURULUM');
  // The pixels: an "i" set like the title looks exactly like "İ" and unlike a dotless "I".
  for (const modelo of ['#v-carpeta h1', '#cliente-label']) {
    const fotos = [];
    for (const letra of ['i', 'İ', 'I']) {
      const id = await p.page.evaluate(([m, l]) => {
        const c = document.querySelector(m).cloneNode(false);
        c.removeAttribute('id');
        c.removeAttribute('data-t');
        c.id = 'letra-de-prueba';
        c.textContent = l;
        document.querySelector(m).after(c);
        return c.id;
      }, [modelo, letra]);
      fotos.push(await p.page.locator(`#${id}`).screenshot());
      await p.page.evaluate(() => document.querySelector('#letra-de-prueba').remove());
    }
    assert.ok(fotos[0].equals(fotos[1]), `${modelo}: "i" renders as "İ"`);
    assert.ok(!fotos[0].equals(fotos[2]), `${modelo}: "i" renders unlike "I"`);
  }
  await sinFallos(p);
  await p.cerrar();
});

test('uninstall by keyboard, in every language: offered on an install, confirmed, counted in files, closed', async () => {
  const dir = 'D:\\Juegos\\Vorn & Kethe';
  for (const [codigo, desinstalar, cancelar, cerrar, quedan] of [
    ['es', 'Desinstalar', 'Cancelar', 'Cerrar', 'Se conservan 2 archivos tuyos en la carpeta.'],
    ['en', 'Uninstall', 'Cancel', 'Close', '2 files of yours stay in the folder.'],
    ['tr', 'Kaldır', 'Vazgeç', 'Kapat', 'Klasörde sana ait 2 dosya korundu.'],
  ]) {
    const guion = {
      ...guionBase(),
      destino_propuesto: dir,
      consulta: { ...guionBase().consulta, estado: 'actualizar' },
      desinstala: { $espera: true },
    };
    const p = await arnes.pagina({ idioma: { es: 'es-ES', en: 'en-GB', tr: 'tr-TR' }[codigo], guion });
    const k = (tecla) => p.page.keyboard.press(tecla);
    await hastaCarpeta(p);
    await esperaTexto(p, '#btn-desinstalar', desinstalar);
    assert.equal(await p.visible('#btn-desinstalar'), true, 'offered on a folder due an update');

    // Cancel goes back to the folder with nothing called.
    await p.tabHasta('#btn-desinstalar');
    await k('Enter');
    assert.equal(await p.pantalla(), 'v-desinstalar', codigo);
    assert.equal(await p.foco(), '#desinst-titulo');
    assert.equal(await p.texto('#desinst-dir'), dir);
    assert.equal(await p.texto('#btn-siguiente'), desinstalar);
    assert.equal(await p.visible('#btn-verificar'), false);
    for (const v of await p.axe()) {
      assert.ok(!['serious', 'critical'].includes(v.impacto), `confirmation: ${JSON.stringify(v)}`);
    }
    assert.deepEqual(await p.desbordes(), [], 'confirmation: overflow');
    await escapeNoHaceNada(p);
    await p.tabHasta('#btn-atras');
    assert.equal(await p.texto('#btn-atras'), cancelar);
    await k('Enter');
    assert.equal(await p.pantalla(), 'v-carpeta');
    assert.equal((await p.llamadas('desinstala')).length, 0);

    // Confirmed: the progress counts files, the result says what stayed and closes.
    await p.tabHasta('#btn-desinstalar');
    await k('Enter');
    await p.tabHasta('#btn-siguiente');
    await k('Enter');
    const [llamada] = await p.esperaLlamadas('desinstala', 1);
    assert.deepEqual(llamada.args, { dir });
    assert.equal(await p.foco(), '#inst-titulo');
    await p.avance({ fase: 'desinstalar', bajado: 3, total: 12, mbps: 0, archivo: 'blocks/00000002.vkb', aviso: null });
    assert.equal(await p.page.getAttribute('#prog', 'aria-valuenow'), '25');
    assert.match(await p.texto('#inst-bytes'), /^3 .* 12 /);
    await p.resolver(llamada.n, {
      conservados: ['saves/1.sav', 'screenshot/a.png'],
      total_conservados: 2,
      borrados: 12,
      carpeta_borrada: false,
      acceso_directo: true,
    });
    await esperaTexto(p, '#btn-siguiente', cerrar);
    assert.equal(await p.foco(), '#fin-titulo');
    assert.ok((await p.texto('#fin-sub')).endsWith(quedan), await p.texto('#fin-sub'));
    assert.ok((await p.texto('#fin-sub')).includes(dir));
    for (const v of await p.axe()) {
      assert.ok(!['serious', 'critical'].includes(v.impacto), `result: ${JSON.stringify(v)}`);
    }
    await p.tabHasta('#btn-siguiente');
    await k('Enter');
    await p.page.waitForFunction(() => window.__falso.cerrada === 1);
    assert.equal((await p.llamadas('lanza_hub')).length, 0, 'nothing to play after an uninstall');
    await sinFallos(p);
    await p.cerrar();
  }
});

test('uninstall: not offered on a new folder; a file in use ends on the failure with its text', async () => {
  const p = await arnes.pagina({ guion: { ...guionBase(), desinstala: { $espera: true } } });
  await hastaCarpeta(p);
  assert.equal(await p.visible('#btn-desinstalar'), false, 'a new folder holds no install');
  await p.guion('consulta', { ...guionBase().consulta, estado: 'aldia', bytes: 0 });
  await p.page.fill('#ruta', 'C:\\Otra');
  await p.page.press('#ruta', 'Enter');
  await p.page.waitForSelector('#btn-desinstalar:not(.hidden)');
  assert.equal(await p.visible('#btn-verificar'), true, 'beside Verify files');
  await p.page.click('#btn-desinstalar');
  await p.siguiente();
  const [llamada] = await p.esperaLlamadas('desinstala', 1);
  const error = 'vkrt.dll: en uso y no se pudo apartar (Acceso denegado. (os error 5)); cerra el juego y el launcher                                  e intenta de nuevo';
  await p.rechazar(llamada.n, error);
  await esperaTexto(p, '#btn-siguiente', 'Cerrar');
  assert.equal(await p.texto('#fin-titulo'), 'No se pudo desinstalar');
  assert.equal(await p.texto('#fin-err'), error);
  await sinFallos(p);
  await p.cerrar();
});

test('verify files: a failed check ends on its own failure title, a good one on Listo and Jugar', async () => {
  const guion = { ...guionBase(), consulta: { ...guionBase().consulta, estado: 'aldia', bytes: 0 }, verifica: { $espera: true } };
  for (const [caso, acabar, titulo, sub, boton] of [
    ['failed', (p, n) => p.rechazar(n, 'leer 00000007.vkb: Acceso denegado. (os error 5)'),
      'No se pudo comprobar', 'La comprobación no pudo terminar.', 'Cerrar'],
    ['good', (p, n) => p.resolver(n, { todo_bien: true, revisados: { bloques: 12, binarios: 6 }, reparados: [] }),
      'Listo', 'Todo está bien: 18 archivos comprobados, nada que reparar.', 'Jugar'],
  ]) {
    const p = await arnes.pagina({ guion });
    await hastaCarpeta(p);
    await p.page.waitForSelector('#btn-verificar:not(.hidden)');
    await p.page.click('#btn-verificar');
    const [llamada] = await p.esperaLlamadas('verifica', 1);
    assert.equal(await p.texto('#v-instalando h1'), 'Comprobando', caso);
    await acabar(p, llamada.n);
    await esperaTexto(p, '#btn-siguiente', boton);
    assert.equal(await p.texto('#fin-titulo'), titulo, caso);
    assert.equal(await p.texto('#fin-sub'), sub, caso);
    await sinFallos(p);
    await p.cerrar();
  }
});

test('uninstall started from the list of programs: the confirmation for the folder, Cancel to the first step', async () => {
  const dir = 'D:\\Juegos\\Vorn & Kethe ñ';
  const guion = { ...guionBase(), consulta: { ...guionBase().consulta, estado: 'aldia', bytes: 0 }, desinstala: { $espera: true } };
  for (const [caso, ancla, pantalla] of [
    ['the folder, percent-encoded', `#desinstalar=${encodeURIComponent(dir)}`, 'v-desinstalar'],
    ['a malformed encoding', '#desinstalar=%E0%A4%A', 'v-idioma'],
    ['no folder', '#desinstalar=', 'v-idioma'],
  ]) {
    const p = await arnes.pagina({ guion, ancla });
    assert.equal(await p.pantalla(), pantalla, caso);
    if (pantalla === 'v-desinstalar') {
      assert.equal(await p.texto('#desinst-dir'), dir);
      assert.equal(await p.foco(), '#desinst-titulo');
      // Cancelled: nothing called, and the terms come before any install.
      await p.tabHasta('#btn-atras');
      await p.page.keyboard.press('Enter');
      assert.equal(await p.pantalla(), 'v-idioma');
      assert.equal((await p.llamadas('desinstala')).length, 0);

      const q = await arnes.pagina({ guion, ancla });
      await q.siguiente();
      const [llamada] = await q.esperaLlamadas('desinstala', 1);
      assert.deepEqual(llamada.args, { dir });
      await sinFallos(q);
      await q.cerrar();
    }
    await sinFallos(p);
    await p.cerrar();
  }
});
