// The install command: installs, updates or confirms the game in a folder with a client kind,
// then records the language for the game, remembers the client and makes the desktop
// shortcut. Progress and notices go out as "avance" events through the front.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "comandos/comandos.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// How an install that did not fail ended.
enum class FinInstala {
    con_acceso,  // installed, desktop shortcut made
    sin_acceso,  // installed without the shortcut
    en_pausa,    // stopped by `pausa` (comandos/control.hpp): partial files kept, nothing after
};

// Runs under the application's control (`app.control()`): its speed limit, changeable while
// the run goes on, and its pause. A pause that reaches the downloads stops every transfer
// within a second and ends the run with `en_pausa` at step 5, without a failure notice; the
// partial files stay and the next install resumes them with byte ranges.
//
// In this order:
//   1. builds the repository handle for `dir` and `cliente`; rejects with its text;
//   2. computes the plan; rejects with its error in full form;
//   3. when the depot does not publish hub.exe: the notice "el repo no publica «hub.exe»";
//   4. removes what earlier runs left (`quitar_restos`: ".old" copies, stale partials);
//   5. when the plan has work (blocks or binaries to download, blocks staged by an update
//      that stopped before its commit, a local manifest copy that differs, a record to bring
//      up to date, or a refused binaries half, which the pipeline reports after the blocks):
//      when programs run from the folder (the game, the hub), the notice "en marcha desde la
//      carpeta de instalación: {names}; si algún archivo no se puede reemplazar, cerra el
//      juego y el launcher e intenta de nuevo"; then runs the install pipeline (`instalar`,
//      which refuses first when the disk lacks the room it needs);
//      rejects with its error in full form, nothing after it done.
//      Without work nothing is sent and the record is not rewritten. Then the front's
//      custodian, if any, records the folder and the pin of its hub.exe;
//   6. writes "idioma.json" with `idioma` (a failure is ignored);
//   7. remembers the client kind; on failure the notice "no se pudo recordar el cliente
//      elegido ({error:#})";
//   8. without hub.exe in the folder: the notice "sin el hub no se crea el acceso directo",
//      `sin_acceso`;
//   9. creates the desktop shortcut: `con_acceso`; on failure the notice "no se pudo crear
//      el acceso directo ({short form})", `sin_acceso`.
std::expected<FinInstala, std::string> instala(std::string_view dir, std::string_view idioma,
                                               std::string_view cliente, Aplicacion& app,
                                               const Servicios& servicios);

}  // namespace vk
