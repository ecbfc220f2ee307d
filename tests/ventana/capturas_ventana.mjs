// Screenshots of the installer's real window, one per screen, on a virtual display: the window
// installs a small sample game from a local depot (tests/apoyo/depot.mjs) while the
// pointer presses the page's own buttons. Run it through con_pantalla.sh:
//
//   tests/ventana/con_pantalla.sh node tests/ventana/capturas_ventana.mjs \
//       build/dev/vk-installer/vk-installer docs/ventana
//
// The buttons' places come from the same page laid out in Chromium at the window's size (the
// page carries its own fonts, so both engines place them alike). A gate in front of the depot
// holds the game's blocks, so the install screen is caught part-way.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { levantarDeposito } from '../apoyo/depot.mjs';
import { dormir, esperar } from '../apoyo/esperas.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';
import { compuerta } from '../apoyo/proxy.mjs';
import { Arnes, guionBase } from '../pagina/arnes.mjs';

const [installer, destino = 'docs/ventana'] = process.argv.slice(2);
if (!installer) {
  process.stderr.write('uso: capturas_ventana.mjs <vk-installer> [carpeta]\n');
  process.exit(2);
}
fs.mkdirSync(destino, { recursive: true });
const ANCHO = 720;
const ALTO = 560;

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

// Centres of the controls pressed, in page coordinates.
async function lugares() {
  const arnes = await Arnes.abrir();
  try {
    const p = await arnes.pagina({ guion: { ...guionBase(), ligero_disponible: true } });
    const centro = async (selector) => {
      const c = await p.page.locator(selector).boundingBox();
      return [Math.round(c.x + c.width / 2), Math.round(c.y + c.height / 2)];
    };
    const l = { espanol: await centro('.idioma:has-text("Español")'), siguiente: await centro('#btn-siguiente') };
    await p.siguiente();
    l.acepto = await centro('#acepto');
    await p.cerrar();
    return l;
  } finally {
    await arnes.cerrar();
  }
}

const l = await lugares();
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-'));
const deposito = await levantarDeposito({ version: 42 });
const g = await compuerta(deposito.base, (key) => key.endsWith('.vkb'));
let ventana;
try {
  const env = entornoDeJugador(tmp, { depot: g.base, propuesta: path.join(tmp, 'Vorn & Kethe'),
                                     VK_DEPURAR: '1' });
  const atajo = path.join(env.USERPROFILE, 'Desktop', 'Vorn & Kethe.desktop');
  let bitacora = '';
  ventana = spawn(installer, [], { env, stdio: ['ignore', 'inherit', 'pipe'] });
  ventana.stderr.on('data', (d) => { bitacora += d; });
  await esperar(() => bitacora.includes('primer cuadro'), 30_000, 'el primer cuadro');
  const id = xdotool('search', '--onlyvisible', '--classname', '^kethe\\.vorn\\.installer$').split('\n')[0];
  const geo = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n')
    .map((linea) => linea.split('=')).map(([k, v]) => [k, Number(v)]));
  if (geo.WIDTH !== ANCHO || geo.HEIGHT !== ALTO) throw new Error(`ventana de ${geo.WIDTH}x${geo.HEIGHT}`);

  const pulsar = async ([x, y]) => {
    xdotool('mousemove', geo.X + x, geo.Y + y, 'click', 1);
    await dormir(150);
    xdotool('mousemove', geo.X + ANCHO + 40, geo.Y + 40);  // no hover in the picture
  };
  const foto = async (nombre, pausa = 1200) => {
    await dormir(pausa);  // fades and the bar's transition settle
    execFileSync('import', ['-window', id, path.join(destino, `${nombre}.png`)]);
    process.stdout.write(`${path.join(destino, `${nombre}.png`)}\n`);
  };

  await pulsar(l.espanol);
  await foto('1-idioma');
  await pulsar(l.siguiente);
  await pulsar(l.acepto);
  await foto('2-terminos');
  await pulsar(l.siguiente);
  // The proposal's status query has been answered once the depot has been quiet a while.
  await esperar(() => g.quieta(1000), 30_000, 'la consulta de la carpeta propuesta');
  await foto('3-carpeta', 500);
  await pulsar(l.siguiente);
  await esperar(() => g.retenidas() > 0, 30_000, 'los bloques en la compuerta');
  g.dejarPasar(4);
  await foto('4-instalando', 1500);
  g.dejarPasar(Infinity);
  await esperar(() => fs.existsSync(atajo), 30_000, 'el acceso directo');
  await foto('5-listo');
} finally {
  ventana?.kill('SIGTERM');
  await g.parar();
  await deposito.parar();
  fs.rmSync(tmp, { recursive: true, force: true });
}
