// The command table. Each entry is a thin adapter from string arguments to the module that
// does the work; the work itself lives in the core or in the desktop operations.
#include <array>

#include "base/citar.hpp"
#include "comandos/comandos.hpp"
#include "comandos/consulta.hpp"
#include "comandos/desinstala.hpp"
#include "comandos/escritorio.hpp"
#include "comandos/instala.hpp"
#include "comandos/verifica.hpp"
#include "lib/configuracion.hpp"
#include "lib/repo.hpp"
#include "plataforma/rutas.hpp"

namespace vk {
namespace {

Respuesta consulta(const Argumentos& a, Aplicacion&) {
    return a_json(consultar(a.at("dir"), a.at("cliente"), servicios_del_sistema()));
}
Respuesta instala(const Argumentos& a, Aplicacion& app) {
    auto r =
        vk::instala(a.at("dir"), a.at("idioma"), a.at("cliente"), app, servicios_del_sistema());
    // The core's error text goes back to the page unchanged as the rejection.
    if (!r) return std::unexpected(std::move(r).error());
    // The reply is true when the install ends with access and false when it ends without. Keeping
    // the "pausa" reply after the switch gives every path a return, even for a value outside the
    // three cases.
    switch (*r) {
        case FinInstala::con_acceso:
            return Json(true);
        case FinInstala::sin_acceso:
            return Json(false);
        case FinInstala::en_pausa:
            break;
    }
    return Json("pausa");
}
Respuesta pausa(const Argumentos&, Aplicacion& app) {
    return Json(app.control().pausar());
}
Respuesta limita(const Argumentos& a, Aplicacion& app) {
    // Text that `leer_limite` cannot read is refused, quoting the value. For example, "5 MB" is
    // refused, while "5M" and "800K" are accepted.
    const auto limite = leer_limite(a.at("valor"));
    if (!limite) {
        return std::unexpected(
            fmt::format("límite de descarga no válido: {} (por ejemplo 5M, "
                        "800K o 0 para ninguno)",
                        citar(a.at("valor"))));
    }
    app.control().fijar_limite(*limite);
    // Not remembered is not refused: the limit holds for this run all the same.
    (void)recordar_limite(*limite);
    // The reply is the parsed number. For example, "5M" answers 5242880 (5 << 20) and "800K"
    // answers 819200 (800 * 1024).
    return Json(*limite);
}
Respuesta limite(const Argumentos&, Aplicacion& app) {
    return Json(app.control().limite());
}
Respuesta verifica(const Argumentos& a, Aplicacion& app) {
    auto r = vk::verifica(a.at("dir"), a.at("cliente"), app, servicios_del_sistema());
    if (!r) return std::unexpected(std::move(r).error());
    return a_json(*r);
}
Respuesta desinstala(const Argumentos& a, Aplicacion& app) {
    auto r = vk::desinstala(a.at("dir"), app, servicios_del_sistema());
    if (!r) return std::unexpected(std::move(r).error());
    return a_json(*r);
}
Respuesta elige_carpeta(const Argumentos& a, Aplicacion& app) {
    auto elegida = app.elegir_carpeta(a.at("actual"));
    // Null when no folder was chosen.
    return elegida ? Json(*elegida) : Json(nullptr);
}
Respuesta espacio(const Argumentos& a, Aplicacion&) {
    const EspacioLibre e = vk::espacio(a.at("dir"));
    return Json::object({{"libre", e.libre}, {"hay_dato", e.hay_dato}});
}
Respuesta lanza_hub(const Argumentos& a, Aplicacion& app) {
    // With a custody, only the hub folder that the custody gives for this `dir` is launched, and
    // the reply is false when it gives none. Without a custody, the `dir` text is launched as
    // given.
    if (const Custodia* c = app.custodia()) {
        // The hub that was checked, not another spelling of the folder.
        const auto carpeta = c->carpeta_del_hub(a.at("dir"));
        return Json(carpeta && vk::lanza_hub(texto_de_ruta(*carpeta)));
    }
    return Json(vk::lanza_hub(a.at("dir")));
}
Respuesta abre_carpeta(const Argumentos& a, Aplicacion& app) {
    // Under a custody, a folder refused by `permite_abrir_carpeta` is not opened. Both the refusal
    // and the opening answer null, so the page cannot tell them apart.
    if (app.custodia() && !Custodia::permite_abrir_carpeta(a.at("dir"))) return Json(nullptr);
    vk::abre_carpeta(a.at("dir"));
    return Json(nullptr);
}
Respuesta destino_propuesto(const Argumentos&, Aplicacion&) {
    return Json(vk::destino_propuesto());
}
Respuesta ligero_disponible(const Argumentos&, Aplicacion&) {
    return Json(vk::ligero_disponible());
}

// The names listed are the arguments each adapter reads with `at`. Picker, install, query, verify
// and uninstall run on `Hilo::fondo`; the rest run on `Hilo::ui`. The array size must equal the
// entry count: an extra entry does not compile, and a missing one leaves a default `Comando` in
// the table.
const std::array<Comando, 13> kTabla = {{
    {"consulta", {"dir", "cliente"}, Hilo::fondo, consulta},
    {"instala", {"dir", "idioma", "cliente"}, Hilo::fondo, instala},
    {"elige_carpeta", {"actual"}, Hilo::fondo, elige_carpeta},
    {"espacio", {"dir"}, Hilo::ui, espacio},
    {"lanza_hub", {"dir"}, Hilo::ui, lanza_hub},
    {"abre_carpeta", {"dir"}, Hilo::ui, abre_carpeta},
    {"destino_propuesto", {}, Hilo::ui, destino_propuesto},
    {"ligero_disponible", {}, Hilo::ui, ligero_disponible},
    {"verifica", {"dir", "cliente"}, Hilo::fondo, verifica},
    {"desinstala", {"dir"}, Hilo::fondo, desinstala},
    {"pausa", {}, Hilo::ui, pausa},
    {"limita", {"valor"}, Hilo::ui, limita},
    {"limite", {}, Hilo::ui, limite},
}};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const Comando> tabla_de_comandos() {
    return kTabla;
}

}  // namespace vk
