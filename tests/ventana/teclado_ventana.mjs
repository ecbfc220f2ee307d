// The installer's real window walked by keyboard alone, once per language, on a virtual display
// (run it through con_pantalla.sh): xdotool presses keys only, never the pointer. Language,
// terms (scrolled by keys), folder, install from a local depot (tests/apoyo/depot.mjs),
// Play. The walk relies on the page's focus rules: each new screen starts at its heading.
//
//   tests/ventana/con_pantalla.sh node tests/ventana/teclado_ventana.mjs \
//       build/dev/vk-installer/vk-installer
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { levantarDeposito } from '../apoyo/depot.mjs';
import { dormir, esperar } from '../apoyo/esperas.mjs';
import { entornoDeJugador } from '../apoyo/jugador.mjs';
import { compuerta } from '../apoyo/proxy.mjs';

const [installer] = process.argv.slice(2);
if (!installer) {
  process.stderr.write('uso: teclado_ventana.mjs <vk-installer>\n');
  process.exit(2);
}

const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

// The window's pixels, as a digest: enough to tell whether a key changed what is shown.
const huella = (id) => createHash('sha256')
  .update(execFileSync('import', ['-window', id, '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 }))
  .digest('hex');

// Tab order of the page: the three title-bar buttons, then the language buttons (es, en, tr),
// then Next; from a folder heading: path, Browse, the client group, Back, Install.
const IDIOMAS = ['es', 'en', 'tr'];

async function recorrido(deposito, codigo) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-'));
  const carpeta = path.join(tmp, 'Vorn & Kethe');
  const env = entornoDeJugador(tmp, { depot: deposito.base, propuesta: carpeta, VK_DEPURAR: '1' });
  let bitacora = '';
  const ventana = spawn(installer, [], { env, stdio: ['ignore', 'inherit', 'pipe'] });
  ventana.stderr.on('data', (d) => { bitacora += d; });
  const fin = new Promise((r) => ventana.once('exit', r));
  try {
    await esperar(() => bitacora.includes('primer cuadro'), 30_000, 'el primer cuadro');
    const id = xdotool('search', '--onlyvisible', '--classname', '^kethe\\.vorn\\.installer$').split('\n')[0];
    const teclas = async (...nombres) => {
      for (const n of nombres) {
        xdotool('key', '--clearmodifiers', n);
        await dormir(120);
      }
    };
    const k = IDIOMAS.indexOf(codigo);
    await teclas(...Array(4 + k).fill('Tab'), 'Return');
    await teclas(...Array(3 - k).fill('Tab'), 'Return');
    // Terms: the heading has the focus; Tab to the box, then the keys must scroll it.
    await teclas('Tab');
    await dormir(300);
    const antes = huella(id);
    await teclas('Next', 'End');
    await dormir(300);
    if (huella(id) === antes) throw new Error(`${codigo}: the terms did not scroll by keyboard`);
    await teclas('Tab', 'space', 'Tab', 'Tab', 'Return');
    // Folder: wait until the proposal's status query has been answered.
    await dormir(500);
    await esperar(() => deposito.quieta(1000), 30_000, 'la consulta de la carpeta propuesta');
    await teclas('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Return');
    const idiomaJson = path.join(carpeta, 'idioma.json');
    await esperar(() => fs.existsSync(idiomaJson), 60_000, `${codigo}: the install`);
    const escrito = JSON.parse(fs.readFileSync(idiomaJson, 'utf8')).idioma;
    if (escrito !== codigo) throw new Error(`idioma.json says ${escrito}, expected ${codigo}`);
    // The result: its heading, then Play; the window closes.
    await esperar(() => deposito.quieta(1000), 30_000, 'el final de la instalación');
    await dormir(1000);
    await teclas('Tab', 'Return');
    const salida = await Promise.race([fin, dormir(15_000).then(() => 'viva')]);
    if (salida !== 0) throw new Error(`${codigo}: after Play the installer ${salida === 'viva' ? 'stayed open' : `ended with ${salida}`}`);
    process.stdout.write(`${codigo}: keyboard walk done\n`);
  } finally {
    if (ventana.exitCode === null) ventana.kill('SIGTERM');
    await fin;
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

const deposito = await levantarDeposito({ version: 42 });
const g = await compuerta(deposito.base, () => false);
try {
  for (const codigo of IDIOMAS) await recorrido({ base: g.base, quieta: (ms) => g.quieta(ms) }, codigo);
} finally {
  await g.parar();
  await deposito.parar();
}
