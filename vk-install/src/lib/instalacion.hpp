// The install pipeline: brings an install folder to a computed plan, binaries first, then the
// game's blocks, then the install record, reporting progress and notices as it goes.
#pragma once

#include "base/error.hpp"
#include "lib/plan.hpp"
#include "lib/progreso.hpp"
#include "lib/repo.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// Runs one install of `plan` into `repo.carpeta`, in this order:
//   1. creates "blocks" in the install folder with its missing ancestors; on failure returns
//      "crear la carpeta de instalación" over the system's error, with nothing else done;
//   2. `total` = bytes_a_bajar(plan); a byte counter starts at 0;
//   3. each binary of the plan in turn: a "binaries" event (its name, the counter, `total`),
//      then its verified download from the depot into the folder. A binary whose download
//      fails is reported with the notice "no se pudo actualizar {name}: {error:#}" and the run
//      goes on (but when the install was paused, `servicios.freno`, the run ends with that
//      error and nothing is reported). A pinned binary whose file already holds exactly the
//      pinned content (an earlier run ended before recording it) is taken as it is, without a
//      request;
//   4. the block step (`transferir_bloques`) whatever happened to the binaries; its error
//      ends the run, with the install record untouched;
//   5. the install record, read afresh (absent or invalid: empty), gets what it keeps of the
//      plan's manifest (unless the cap cut the run short) and of the binaries manifest in use
//      (lib/versiones.hpp), and the fingerprints of the binaries downloaded in this run; a
//      write failure ends the run with its error;
//   6. a "done" event with `total` as both amounts;
//   7. fails when files needed to play are not published: "el servidor de descargas no esta
//      publicando {n} fichero(s) que hacen falta para{18 blanks}jugar: {names joined by
//      " · "}. No se arregla reintentando — hay que publicarlos.";
//   8. else fails with the plan's refusal of the binaries half, when there is one (no binary
//      was then touched);
//   9. else fails when binaries could not be updated: "no se pudieron actualizar {n}
//      binario(s) — {"{name}: {error:#}" joined by " · "}".
// The errors of 7 and 9 have no cause. Retry notices and the block phase's ticker events go
// to `progreso` as well.
Resultado<void> instalar(const Repo& repo, const Plan& plan, Progreso& progreso,
                         const Servicios& servicios);

}  // namespace vk
