// Takes the screenshots of the page shown in the README, with the walks' harness:
//
//   node tests/pagina/capturas.mjs [folder]      (default docs/pantallas)
//
// One picture per screen in the dark theme, the folder step in the light theme too, and the
// folder step in Turkish (its titles upper-cased so the capital İ keeps its dot), and the
// uninstall confirmation.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Arnes, guionBase } from './arnes.mjs';

const destino = process.argv[2] ?? 'docs/pantallas';
mkdirSync(destino, { recursive: true });
const GIB = 2 ** 30;

const arnes = await Arnes.abrir();
try {
  const p = await arnes.pagina({
    guion: { ...guionBase(), ligero_disponible: true, limite: 20 * 2 ** 20 },
    // The same tip on every run, so the picture only changes when the page does.
    antes: (page) => page.addInitScript(() => {
      Math.random = () => 0.36;
    }),
  });
  const foto = async (nombre) => {
    await p.page.waitForTimeout(1200); // tips fade and bar transitions settle
    await p.page.screenshot({ path: join(destino, `${nombre}.png`) });
  };
  await foto('1-idioma');
  await p.siguiente();
  await p.page.check('#acepto');
  await foto('2-terminos');
  await p.siguiente();
  await p.page.waitForFunction(() => !document.querySelector('#btn-siguiente').disabled);
  await foto('3-carpeta');
  await p.page.click('#btn-tema');
  await p.page.mouse.move(0, 300);
  await foto('3-carpeta-claro');
  await p.page.click('#btn-tema');
  await p.page.mouse.move(0, 300);

  await p.siguiente();
  const [inst] = await p.esperaLlamadas('instala', 1);
  const total = 17.6 * GIB;
  await p.avance({ fase: 'binaries', bajado: 0, total, mbps: 0, archivo: 'hub.exe', aviso: null });
  await p.avance({ fase: 'binaries', bajado: 0.02 * GIB, total, mbps: 0, archivo: 'vkrt.dll', aviso: null });
  await p.avance({ fase: 'blocks', bajado: 8.31 * GIB, total, mbps: 11.37, archivo: '00001873.vkb', aviso: null });
  await foto('4-instalando');
  await p.avance({ fase: 'done', bajado: total, total, mbps: 0, archivo: '', aviso: null });
  await p.resolver(inst.n, true);
  await p.page.mouse.move(0, 300);
  await foto('5-listo');
  await p.cerrar();

  const tr = await arnes.pagina({ idioma: 'tr-TR', guion: { ...guionBase(), ligero_disponible: true } });
  await tr.siguiente();
  await tr.page.check('#acepto');
  await tr.siguiente();
  await tr.page.waitForFunction(() => !document.querySelector('#btn-siguiente').disabled);
  await tr.page.mouse.move(0, 300);
  await tr.page.waitForTimeout(1200);
  await tr.page.screenshot({ path: join(destino, '3-carpeta-tr.png') });
  await tr.cerrar();

  // The uninstall confirmation, on a folder that holds an install.
  const d = await arnes.pagina({
    guion: {
      ...guionBase(),
      destino_propuesto: 'D:\\Juegos\\Vorn & Kethe',
      consulta: { ...guionBase().consulta, estado: 'aldia', bytes: 0 },
    },
  });
  await d.siguiente();
  await d.page.check('#acepto');
  await d.siguiente();
  await d.page.waitForSelector('#btn-desinstalar:not(.hidden)');
  await d.page.click('#btn-desinstalar');
  await d.page.mouse.move(0, 300);
  await d.page.waitForTimeout(1200);
  await d.page.screenshot({ path: join(destino, '7-desinstalar.png') });
  await d.cerrar();
} finally {
  await arnes.cerrar();
}
console.log(`screenshots in ${destino}`);
