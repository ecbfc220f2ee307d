// axe-core on every screen of the setup page, in every language and theme, and the check that
// no screen needs scrolling at the window's fixed size. A separate walk: it is the slow one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Arnes, guionBase } from './arnes.mjs';

const GIB = 2 ** 30;

let arnes;
before(async () => {
  arnes = await Arnes.abrir();
});
after(async () => {
  await arnes?.cerrar();
});

test('accessibility: axe on every screen of every language and theme; no screen overflows', async (t) => {
  const moderadas = new Map();
  const graves = [];
  const error2 = 'descargar el manifest del repo: blocks/index.vk: agotados 10 intentos: blocks/index.vk: HTTP 404 Not Found';
  const revisa = async (p, lengua, pantalla) => {
    // Without the tips' fade, so no row is caught half-transparent between two tips.
    await p.page.emulateMedia({ reducedMotion: 'reduce' });
    for (const tema of ['oscuro', 'claro']) {
      await p.page.evaluate((v) => { document.documentElement.dataset.theme = v; }, tema);
      const donde = `${lengua} ${tema} ${pantalla}`;
      assert.deepEqual(await p.desbordes(), [], `${donde}: overflow`);
      for (const v of await p.axe()) {
        if (v.impacto === 'serious' || v.impacto === 'critical') graves.push({ donde, ...v });
        else moderadas.set(`${v.id} (${v.impacto})`, [...(moderadas.get(`${v.id} (${v.impacto})`) ?? []), donde]);
      }
    }
  };
  for (const lengua of ['es-ES', 'en-GB', 'tr-TR']) {
    for (const final of ['bien', 'mal']) {
      const guion = {
        ...guionBase(),
        ligero_disponible: true,
        consulta: { $cola: [{ ...guionBase().consulta, estado: 'error', error: error2 }, guionBase().consulta] },
        elige_carpeta: 'D:\\Juegos\\Vorn & Kethe',
      };
      const p = await arnes.pagina({ idioma: lengua, guion });
      if (final === 'bien') await revisa(p, lengua, 'idioma');
      await p.siguiente();
      if (final === 'bien') await revisa(p, lengua, 'terminos');
      await p.page.check('#acepto');
      await p.siguiente();
      await p.page.waitForFunction(() => !document.querySelector('#carpeta-err').classList.contains('hidden'));
      if (final === 'bien') {
        const lineas = await p.page.evaluate(() => {
          const e = document.querySelector('#carpeta-err');
          return Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight));
        });
        assert.equal(lineas, 2, 'the error of the sample takes two lines');
        await revisa(p, lengua, 'carpeta con error');
      }
      await p.page.click('#btn-examinar');
      await p.page.waitForFunction(() => !document.querySelector('#btn-siguiente').disabled);
      await p.siguiente();
      const [inst] = await p.esperaLlamadas('instala', 1);
      await p.avance({ fase: 'aviso', bajado: 0, total: 0, mbps: 0, archivo: '', aviso: 'el repo no publica «hub.exe»' });
      await p.avance({ fase: 'blocks', bajado: 2 * GIB, total: 3 * GIB, mbps: 11.5, archivo: '00000042.vkb', aviso: null });
      await p.page.waitForSelector('.consejos .consejo.visible');
      if (final === 'bien') await revisa(p, lengua, 'instalando');
      if (final === 'bien') await p.resolver(inst.n, true);
      else await p.rechazar(inst.n, `crear la carpeta de instalación: ${error2}`);
      await p.page.waitForFunction(() => !document.querySelector('#v-fin').classList.contains('hidden'));
      await revisa(p, lengua, `fin ${final}`);
      await p.cerrar();
    }
  }
  for (const [regla, donde] of moderadas) t.diagnostic(`axe ${regla}: ${donde.length} screens, e.g. ${donde[0]}`);
  assert.deepEqual(graves, [], 'axe violations of serious or critical impact');
});
