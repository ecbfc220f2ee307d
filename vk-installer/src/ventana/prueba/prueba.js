// Drives the window shell from the page and reports what it saw through the "informe" command.
"use strict";
(async () => {
  const r = {};
  const violaciones = [];
  document.addEventListener("securitypolicyviolation", (e) => violaciones.push(e.violatedDirective));
  const rechazo = (p) => p.then((v) => ({ resuelto: v }), (e) => ({ rechazo: e }));
  try {
    r.puente = typeof window.puente;
    r.en_linea = window.enLinea;
    r.rapido = await window.puente.invocar("rapido", { x: "1" });
    r.lento = await window.puente.invocar("lento", { x: "2" });
    r.desconocido = await rechazo(window.puente.invocar("Rapido", { x: "1" }));
    r.falta = await rechazo(window.puente.invocar("rapido", {}));
    r.no_texto = await rechazo(window.puente.invocar("rapido", { x: 1 }));
    r.rechaza = await rechazo(window.puente.invocar("rechaza", {}));

    const recibidos = [];
    const quitar = window.puente.escuchar("avance", (e) => recibidos.push(e));
    await window.puente.invocar("emite", {});
    await new Promise((ok) => setTimeout(ok, 200));
    quitar();
    await window.puente.invocar("emite", {});
    await new Promise((ok) => setTimeout(ok, 200));
    r.eventos = recibidos;

    const f = await fetch("datos.json");
    r.datos = { estado: f.status, tipo: f.headers.get("content-type"), cuerpo: await f.json() };
    const g = await fetch("no/existe");
    r.desconocida = { estado: g.status, tipo: g.headers.get("content-type"),
                      pagina: (await g.text()).includes("<title>prueba del puente</title>") };

    const s = document.createElement("script");
    s.textContent = "window.inyectado = true;";
    document.head.appendChild(s);
    await new Promise((ok) => setTimeout(ok, 100));
    r.inyectado = window.inyectado === true;
    r.violaciones = violaciones;

    const actual = await window.puente.invocar("carpeta_de_prueba", {});
    const eligiendo = window.puente.invocar("elige", { actual });
    r.eligiendo_respondio = (await window.puente.invocar("rapido", { x: "3" })).en_ui;
    // A second request while the picker is open answers at once and opens nothing.
    for (let i = 0; i < 100 && !(await window.puente.invocar("hay_dialogo", {})); i++) {
      await new Promise((ok) => setTimeout(ok, 50));
    }
    r.doble = await window.puente.invocar("elige", { actual });
    r.elegida = await eligiendo;
    r.cancelada = await window.puente.invocar("elige", { actual });

    r.ventana = await window.puente.invocar("ventana", {});
    await window.puente.ventana.minimizar();
    for (let i = 0; i < 100; i++) {
      r.minimizada = (await window.puente.invocar("ventana", {})).minimizada;
      if (r.minimizada) break;
      await new Promise((ok) => setTimeout(ok, 100));
    }
  } catch (e) {
    r.excepcion = String(e);
  }
  await window.puente.invocar("informe", { json: JSON.stringify(r) });
  window.puente.ventana.cerrar();
})();
