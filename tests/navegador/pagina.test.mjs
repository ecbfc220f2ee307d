// The page in a real browser (Debian's Chromium, driven by playwright-core) against
// `vk-installer serve`: the page comes from the bundle under its policy, reaches the core
// through the page-side interface, and nothing under /_puente answers without the token.
//
//   VK_INSTALLER=build/dev/vk-installer/vk-installer node --test tests/navegador/
//
// With VK_EMULADOR set, the program is started through it (the Windows build under Wine:
// VK_EMULADOR=tools/windows/wine.sh VK_INSTALLER=build/win/vk-installer/vk-installer.exe), and
// stopped with SIGINT, which Wine hands to the program as the console's Ctrl-C.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import { abrirChromium } from "../apoyo/chromium.mjs";
import { dormir, esperar } from "../apoyo/esperas.mjs";
import { arrancarServe } from "../apoyo/serve.mjs";

const binario = process.env.VK_INSTALLER;
const emulador = process.env.VK_EMULADOR;

let servidor;
let url;
let base;
let token;
let navegador;
let contexto;

before(async () => {
  assert.ok(binario, "VK_INSTALLER must name the vk-installer program");
  servidor = await arrancarServe(binario, { emulador, stderr: "inherit" });
  url = servidor.url;
  const u = new URL(url);
  base = u.origin;
  token = u.searchParams.get("token");
  navegador = await abrirChromium();
  contexto = await navegador.newContext();
});

after(async () => {
  await navegador?.close();
  if (servidor && servidor.hijo.exitCode === null) {
    const senal = emulador ? "SIGINT" : "SIGTERM";
    assert.equal(await servidor.parar(), 0, `serve ends cleanly on ${senal}`);
  }
});

async function paginaCargada() {
  const pagina = await contexto.newPage();
  const respuesta = await pagina.goto(url);
  assert.equal(respuesta.status(), 200);
  return { pagina, respuesta };
}

test("the page loads from the bundle under its policy", async () => {
  const pagina = await contexto.newPage();
  const respuestas = [];
  const avisos = [];
  pagina.on("response", (r) => respuestas.push([new URL(r.url()).pathname, r.status()]));
  pagina.on("console", (m) => { if (m.type() === "error") avisos.push(m.text()); });
  const r = await pagina.goto(url, { waitUntil: "load" });
  assert.equal(r.status(), 200);
  const cabeceras = r.headers();
  assert.equal(cabeceras["content-type"], "text/html");
  const csp = cabeceras["content-security-policy"];
  assert.match(csp, /^default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]+=*'){3} 'nonce-[A-Za-z0-9_-]+'; connect-src 'self' ipc: http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(await pagina.title(), "Vorn & Kethe — Instalación");
  assert.equal(await pagina.evaluate(() => typeof window.puente.invocar), "function");
  for (const entrada of ["/style.css", "/terminos.js", "/app.js", "/consejos.js"]) {
    assert.deepEqual(respuestas.find(([ruta]) => ruta === entrada), [entrada, 200], entrada);
  }
  assert.deepEqual(avisos.filter((a) => /Content Security Policy/i.test(a)), []);
  await pagina.close();
});

test("an inline script is refused by the policy", async () => {
  const { pagina } = await paginaCargada();
  const resultado = await pagina.evaluate(() => new Promise((resolver) => {
    document.addEventListener("securitypolicyviolation",
      (e) => resolver({ directiva: e.violatedDirective, corrio: window.enLinea === 1 }));
    const s = document.createElement("script");
    s.textContent = "window.enLinea = 1;";
    document.head.appendChild(s);
  }));
  assert.deepEqual(resultado, { directiva: "script-src-elem", corrio: false });
  await pagina.close();
});

test("the tips file is fetched with a success status", async () => {
  const { pagina } = await paginaCargada();
  const r = await pagina.evaluate(async () => {
    const f = await fetch("consejos.json");
    return { estado: f.status, tipo: f.headers.get("content-type"), json: typeof (await f.json()) };
  });
  assert.deepEqual(r, { estado: 200, tipo: "application/json", json: "object" });
  await pagina.close();
});

test("a command call round-trips, and the shell's refusals reject with their text", async () => {
  const { pagina } = await paginaCargada();
  const r = await pagina.evaluate(async () => {
    const rechazo = (p) => p.then((v) => ({ resuelto: v }), (e) => ({ tipo: typeof e, texto: e }));
    return {
      espacio: await window.puente.invocar("espacio", { dir: "/" }),
      destino: typeof (await window.puente.invocar("destino_propuesto", {})),
      mayuscula: await rechazo(window.puente.invocar("Espacio", { dir: "/" })),
      falta: await rechazo(window.puente.invocar("instala", { dir: "/x", idioma: "es" })),
    };
  });
  assert.equal(typeof r.espacio.hay_dato, "boolean");
  assert.equal(typeof r.espacio.libre, "number");
  assert.equal(r.destino, "string");
  assert.deepEqual(r.mayuscula, { tipo: "string", texto: "comando desconocido: Espacio" });
  assert.deepEqual(r.falta, { tipo: "string", texto: "instala: falta el argumento obligatorio «cliente»" });
  await pagina.close();
});

test("an emitted event reaches the subscribed handler, and not after unsubscribing", async () => {
  const { pagina } = await paginaCargada();
  await pagina.evaluate(() => {
    window.recibidos = [];
    window.quitar = window.puente.escuchar("avance", (e) => window.recibidos.push(e));
  });
  const payload = { fase: "blocks", archivo: "00000007.vkb", bajado: 10, total: 100, mbps: 1.5 };
  const emitir = (p) => fetch(`${base}/_puente/emitir?token=${token}`, {
    method: "POST", body: JSON.stringify({ evento: "avance", payload: p }),
  });
  // The stream opens with the subscription; emit until the first event lands.
  await esperar(async () => {
    await emitir(payload);
    return (await pagina.evaluate(() => window.recibidos.length)) > 0;
  }, 10000, "the first event");
  const primero = await pagina.evaluate(() => window.recibidos[0]);
  assert.deepEqual(primero, { evento: "avance", payload });

  await pagina.evaluate(() => { window.quitar(); window.recibidos = []; });
  await emitir(payload);
  await dormir(500);
  assert.equal(await pagina.evaluate(() => window.recibidos.length), 0);
  await pagina.close();
});

test("an unknown path yields the page", async () => {
  const pagina = await contexto.newPage();
  const r = await pagina.goto(`${base}/favicon.ico?token=${token}`);
  assert.equal(r.status(), 200);
  assert.equal(r.headers()["content-type"], "text/html");
  assert.match(r.headers()["content-security-policy"], /script-src 'self' 'sha256-/);
  assert.equal(await pagina.title(), "Vorn & Kethe — Instalación");
  await pagina.close();
});

test("a call without the token is refused", async () => {
  for (const [ruta, opciones] of [
    ["/_puente", { method: "POST", body: '{"tipo":"invocar","comando":"destino_propuesto","args":{}}' }],
    ["/_puente/eventos", {}],
    ["/_puente/emitir", { method: "POST", body: '{"evento":"avance","payload":{}}' }],
    ["/_puente?token=otro", { method: "POST", body: "{}" }],
  ]) {
    const r = await fetch(base + ruta, opciones);
    assert.equal(r.status, 403, ruta);
  }
  // The page opened without the token cannot call anything either.
  const pagina = await contexto.newPage();
  await pagina.goto(base + "/");
  const r = await pagina.evaluate(() =>
    window.puente.invocar("destino_propuesto", {}).then((v) => ({ resuelto: v }), (e) => ({ rechazo: e })));
  assert.deepEqual(r, { rechazo: "falta el token de esta sesión" });
  await pagina.close();
});

test("closing the window from the page is reported by serve", async () => {
  const { pagina } = await paginaCargada();
  await pagina.evaluate(() => window.puente.ventana.minimizar());
  await pagina.evaluate(() => window.puente.ventana.cerrar());
  await esperar(() => servidor.salida.includes("ventana cerrada"), 5000, "'ventana cerrada' on stdout");
  assert.ok(servidor.salida.includes("ventana minimizada"));
  await pagina.close();
});

test("by keyboard alone the served page reaches the terms, scrolls them and ticks the box", async () => {
  const { pagina } = await paginaCargada();
  const foco = () => pagina.evaluate(() => document.activeElement?.id || document.activeElement?.localName);
  const tabHasta = async (selector) => {
    for (let i = 0; i < 15; i++) {
      if (await pagina.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
      await pagina.keyboard.press("Tab");
    }
    assert.fail(`Tab never reached ${selector}`);
  };
  await pagina.evaluate(() => document.fonts.ready.then(() => true));
  await tabHasta('.idioma:has(.nat[lang="en"])');
  await pagina.keyboard.press("Enter");
  await tabHasta("#btn-siguiente");
  await pagina.keyboard.press("Enter");
  assert.equal(await foco(), "terminos-titulo");
  await pagina.keyboard.press("Tab");
  assert.equal(await foco(), "terminos");
  await pagina.keyboard.press("End");
  await pagina.waitForFunction(() => document.getElementById("terminos").scrollTop > 0);
  await pagina.keyboard.press("Tab");
  await pagina.keyboard.press("Space");
  assert.equal(await pagina.isChecked("#acepto"), true);
  await tabHasta("#btn-siguiente");
  assert.equal(await pagina.textContent("#btn-siguiente"), "Next");
  assert.equal(await pagina.isEnabled("#btn-siguiente"), true);
  await pagina.close();
});
