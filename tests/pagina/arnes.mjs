// Harness of the page walks: Debian's Chromium driven by playwright-core, the page served by
// our small static server under the program's own content policy (or, with VK_PAGINA_URL set,
// by any front that serves the same bundle), and a stand-in for window.puente that answers the
// commands from a per-walk script and lets the walk emit "avance" events.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { abrirChromium } from '../apoyo/chromium.mjs';
import { servirUi } from './servidor.mjs';

const RAIZ = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const UI = join(RAIZ, 'ui');
export const CONSEJOS = join(RAIZ, 'data', 'consejos.json');
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Runs in the page before its scripts. `guion` maps a command to its answer: a JSON value
// (resolved at once), {$rechaza: text} (rejected with that text), {$espera: true} (left
// pending until the walk settles it) or {$cola: [answers...]} (one per call, the last one
// repeated). A command missing from the script is rejected, as the shell rejects unknown
// commands.
function instalarPuenteFalso(guion) {
  const estado = {
    guion,
    llamadas: [],
    oyentes: [],
    cerrada: 0,
    minimizada: 0,
    violaciones: [],
  };
  document.addEventListener('input', () => {
    estado.ultimaEntrada = performance.now();
  }, true);
  document.addEventListener('securitypolicyviolation', (e) => {
    estado.violaciones.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  const responder = (llamada, r) => {
    if (r === undefined) return llamada.rechazar(`orden desconocida: ${llamada.comando}`);
    if (r !== null && typeof r === 'object' && r.$espera) return undefined;
    if (r !== null && typeof r === 'object' && '$rechaza' in r) return llamada.rechazar(r.$rechaza);
    if (r !== null && typeof r === 'object' && Array.isArray(r.$cola)) {
      return responder(llamada, r.$cola.length > 1 ? r.$cola.shift() : r.$cola[0]);
    }
    return llamada.resolver(structuredClone(r));
  };
  estado.resolver = (n, valor) => estado.llamadas[n].resolver(valor);
  estado.rechazar = (n, texto) => estado.llamadas[n].rechazar(texto);
  estado.emitir = (evento, payload) => {
    for (const o of estado.oyentes) if (o.evento === evento) o.manejador({ evento, payload });
  };
  const puente = {
    invocar(comando, args) {
      const llamada = { comando, args: JSON.parse(JSON.stringify(args ?? {})), hecha: false, t: performance.now() };
      const promesa = new Promise((resolver, rechazar) => {
        llamada.resolver = (v) => {
          llamada.hecha = true;
          resolver(v);
        };
        llamada.rechazar = (v) => {
          llamada.hecha = true;
          rechazar(v);
        };
      });
      estado.llamadas.push(llamada);
      responder(llamada, estado.guion[comando]);
      return promesa;
    },
    escuchar(evento, manejador) {
      const o = { evento, manejador };
      estado.oyentes.push(o);
      return () => estado.oyentes.splice(estado.oyentes.indexOf(o), 1);
    },
    ventana: {
      minimizar() {
        estado.minimizada++;
      },
      cerrar() {
        estado.cerrada++;
      },
    },
  };
  // Kept in place even when the front injects its own: the walks script the answers.
  Object.defineProperty(window, 'puente', { value: puente, writable: false, configurable: false });
  Object.defineProperty(window, '__falso', { value: estado });
}

// The answers of a plain, healthy run; each walk changes what it needs.
export function guionBase() {
  return {
    ligero_disponible: false,
    destino_propuesto: 'C:\\Vorn & Kethe',
    espacio: { libre: 500 * 2 ** 30, hay_dato: true },
    consulta: {
      estado: 'nuevo',
      version: 42,
      bytes: 1.5 * 2 ** 30,
      binarios: 6,
      bloques: 12,
      falta_hub: false,
      error: null,
    },
    elige_carpeta: null,
    instala: { $espera: true },
    lanza_hub: true,
    limite: 0,
  };
}

export class Arnes {
  static async abrir() {
    const a = new Arnes();
    a.navegador = await abrirChromium();
    if (process.env.VK_PAGINA_URL) {
      a.url = process.env.VK_PAGINA_URL;
    } else {
      a.servidor = await servirUi(UI, CONSEJOS);
      a.url = a.servidor.url;
    }
    return a;
  }

  async cerrar() {
    await this.navegador?.close();
    await this.servidor?.cerrar();
  }

  // A fresh page whose web view prefers `idioma` (a BCP 47 tag), answering from `guion`, its
  // address ending in `ancla` (as the program's window opens it).
  async pagina({ idioma = 'es-ES', guion = guionBase(), antes, ancla = '' } = {}) {
    const contexto = await this.navegador.newContext({
      locale: idioma,
      viewport: { width: 720, height: 560 },
    });
    await contexto.addInitScript(instalarPuenteFalso, guion);
    const page = await contexto.newPage();
    const p = new Pagina(page, contexto);
    if (antes) await antes(page, contexto);
    await page.goto(this.url + ancla);
    await page.evaluate(() => document.fonts.ready.then(() => true));
    return p;
  }
}

export class Pagina {
  constructor(page, contexto) {
    this.page = page;
    this.contexto = contexto;
    this.errores = [];
    this.avisos = [];
    page.on('pageerror', (e) => this.errores.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'warning' || m.type() === 'error') this.avisos.push(m.text());
    });
  }

  async cerrar() {
    await this.contexto.close();
  }

  // Calls made so far, optionally of one command: [{n, comando, args, hecha, t}], t being the
  // page's clock when the call was made.
  async llamadas(comando) {
    const todas = await this.page.evaluate(() =>
      window.__falso.llamadas.map((l, n) => ({ n, comando: l.comando, args: l.args, hecha: l.hecha, t: l.t })),
    );
    return comando ? todas.filter((l) => l.comando === comando) : todas;
  }

  // Waits until `comando` has been called `cuenta` times in all; returns its calls.
  async esperaLlamadas(comando, cuenta) {
    await this.page.waitForFunction(
      ([c, k]) => window.__falso.llamadas.filter((l) => l.comando === c).length >= k,
      [comando, cuenta],
    );
    return this.llamadas(comando);
  }

  async resolver(n, valor) {
    await this.page.evaluate(([i, v]) => window.__falso.resolver(i, v), [n, valor]);
  }

  async rechazar(n, texto) {
    await this.page.evaluate(([i, t]) => window.__falso.rechazar(i, t), [n, texto]);
  }

  async guion(comando, respuesta) {
    await this.page.evaluate(([c, r]) => {
      window.__falso.guion[c] = r;
    }, [comando, respuesta]);
  }

  async avance(payload) {
    await this.page.evaluate((p) => window.__falso.emitir('avance', p), payload);
  }

  async estado() {
    return this.page.evaluate(() => ({
      cerrada: window.__falso.cerrada,
      minimizada: window.__falso.minimizada,
      violaciones: [...window.__falso.violaciones],
    }));
  }

  async texto(selector) {
    return this.page.locator(selector).textContent();
  }

  async visible(selector) {
    return this.page.locator(selector).isVisible();
  }

  // The screen shown: the id of the one visible section.
  async pantalla() {
    return this.page.evaluate(() =>
      [...document.querySelectorAll('main > section.view')]
        .filter((s) => getComputedStyle(s).display !== 'none')
        .map((s) => s.id)
        .join(' '),
    );
  }

  async siguiente() {
    await this.page.click('#btn-siguiente');
  }

  // The focused element, as '#id' or its tag name.
  async foco() {
    return this.page.evaluate(() => {
      const e = document.activeElement;
      return e && e.id ? `#${e.id}` : e ? e.localName : null;
    });
  }

  // Presses Tab until the focus is on `selector`; fails after `maximo` presses.
  async tabHasta(selector, maximo = 15) {
    for (let i = 0; i < maximo; i++) {
      if (await this.page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
      await this.page.keyboard.press('Tab');
    }
    throw new Error(`Tab never reached ${selector}; the focus is on ${await this.foco()}`);
  }

  // axe-core over the page as it is now. Its source goes in through the debugging protocol,
  // which the page's content policy does not govern (a script tag would be refused).
  async axe() {
    if (!(await this.page.evaluate(() => typeof window.axe === 'object'))) await this.page.evaluate(AXE);
    return this.page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.map((v) => ({ id: v.id, impacto: v.impact, nodos: v.nodes.map((n) => n.target.join(' ')) }));
    });
  }

  // Boxes of the visible screen that would need scrolling at the window's size (the terms box
  // and the log scroll by design and are left out).
  async desbordes() {
    return this.page.evaluate(() =>
      [document.body, document.querySelector('main'), ...document.querySelectorAll('main section:not(.hidden) *')]
        .filter((e) => !e.matches('.terminos, .log') && e.getClientRects().length > 0)
        .filter((e) => {
          const estilo = getComputedStyle(e);
          const recorta = e === document.body || /auto|scroll|hidden/.test(estilo.overflowY);
          return recorta && e.scrollHeight > e.clientHeight + 1;
        })
        .map((e) => `${e.localName}${e.id ? `#${e.id}` : ''} ${e.scrollHeight} > ${e.clientHeight}`),
    );
  }
}
