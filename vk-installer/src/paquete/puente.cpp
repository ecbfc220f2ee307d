/*
 * Holds the bridge script as one JavaScript source and derives the app-window variant from it by
 * replacing a marker. The script picks its transport once. It uses the WebKit message handler
 * "puente" when that exists. Otherwise it sends fetch POSTs to /_puente and reads an EventSource
 * on /_puente/eventos, both carrying the page's token. Handlers registered through escuchar share
 * one map per event, fed by whichever transport delivers. Dragging and the first-frame report
 * exist only with the message handler.
 */
#include "paquete/puente.hpp"

#include <fmt/format.h>

namespace vk {

std::string_view script_del_puente() {
    // Delivery iterates over a copy of each handler set, so a handler that unsubscribes
    // mid-delivery does not disturb the loop, and a handler that throws is logged without stopping
    // the rest. Each escuchar wraps its handler, so subscribing the same function twice yields two
    // entries, and each returned function removes only its own. The event stream opens on the
    // first escuchar. Rejections of invocar become strings; errors of ventana are only logged. The
    // resize runs at load and again 300 ms later.
    return R"js(
(() => {
  "use strict";
  const canal = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.puente;
  const aplicacion = /*VENTANA_DE_APLICACION*/null;
  const oyentes = new Map();

  function entregar(mensaje) {
    const manejadores = oyentes.get(mensaje.evento);
    if (!manejadores) return;
    for (const manejador of Array.from(manejadores)) {
      try {
        manejador({ evento: mensaje.evento, payload: mensaje.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function respuesta(texto) {
    const r = JSON.parse(texto);
    if (Object.prototype.hasOwnProperty.call(r, "error")) throw String(r.error);
    return r.ok;
  }

  let enviar;
  let abrirEventos = () => {};
  if (canal) {
    enviar = (mensaje) => canal.postMessage(JSON.stringify(mensaje)).then(respuesta);
    Object.defineProperty(window, "__puente_entregar", {
      value: (texto) => entregar(JSON.parse(texto)),
    });
  } else {
    const token = new URLSearchParams(location.search).get("token");
    const consulta = token ? "?token=" + encodeURIComponent(token) : "";
    enviar = async (mensaje) => {
      const r = await fetch("/_puente" + consulta, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(mensaje),
      });
      const texto = await r.text();
      if (!r.ok) throw texto || "HTTP " + r.status;
      return respuesta(texto);
    };
    let fuente = null;
    abrirEventos = () => {
      if (fuente) return;
      fuente = new EventSource("/_puente/eventos" + consulta);
      fuente.onmessage = (e) => entregar(JSON.parse(e.data));
    };
  }

  function invocar(comando, args) {
    return enviar({ tipo: "invocar", comando: String(comando), args: args === undefined ? {} : args })
      .catch((e) => { throw typeof e === "string" ? e : String(e && e.message || e); });
  }

  function escuchar(evento, manejador) {
    let manejadores = oyentes.get(evento);
    if (!manejadores) oyentes.set(evento, manejadores = new Set());
    const propio = (e) => manejador(e);
    manejadores.add(propio);
    abrirEventos();
    return () => { manejadores.delete(propio); };
  }

  function ventana(accion) {
    return enviar({ tipo: "ventana", accion }).then(() => undefined, (e) => { console.error(e); });
  }

  Object.defineProperty(window, "puente", {
    value: Object.freeze({
      invocar,
      escuchar,
      ventana: Object.freeze(aplicacion ? { cerrar: () => ventana("cerrar") } : {
        minimizar: () => ventana("minimizar"),
        cerrar: () => ventana("cerrar"),
      }),
    }),
  });

  if (aplicacion) {
    // The page's area at its size, whatever the browser's title bar and frame take; again a
    // moment later, as some browsers report the sizes of a new window late.
    const ajustar = () => {
      const dx = aplicacion.ancho - window.innerWidth;
      const dy = aplicacion.alto - window.innerHeight;
      if (dx !== 0 || dy !== 0) window.resizeBy(dx, dy);
    };
    window.addEventListener("load", () => { ajustar(); setTimeout(ajustar, 300); });
  }
  if (!canal) return;
  // Only the marked element itself starts a drag: a press on a button inside a marked title
  // bar targets the button; elements without pointer events let it reach the container.
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-puente-arrastre")) return;
    e.preventDefault();
    enviar({ tipo: "arrastre" }).catch(() => {});
  }, true);
  window.addEventListener("load", () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      enviar({ tipo: "primer_cuadro", ms: performance.now() }).catch(() => {});
    }));
  });
})();
)js";
}

std::string script_del_puente_en_ventana_de_aplicacion(int ancho, int alto) {
    std::string script(script_del_puente());
    constexpr std::string_view kMarca = "/*VENTANA_DE_APLICACION*/null";
    // The marker occurs once in the script. Doubled braces are fmt's literal braces, so 720 and
    // 560 give "{ ancho: 720, alto: 560 }". That makes `aplicacion` truthy and drops minimizar.
    script.replace(script.find(kMarca), kMarca.size(),
                   fmt::format("{{ ancho: {}, alto: {} }}", ancho, alto));
    return script;
}

}  // namespace vk
