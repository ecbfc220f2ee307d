// The install pipeline: brings an install folder to a computed plan, binaries first, then the
// game's blocks, then the install record, reporting progress and notices as it goes.
#pragma once

#include "base/error.hpp"
#include "lib/plan.hpp"
#include "lib/progreso.hpp"
#include "lib/repo.hpp"
#include "plataforma/servicios.hpp"

namespace vk {

// Runs one install of `plan` into `repo.carpeta`. A fresh install puts each file in place as
// soon as it is verified. An update (`plan.escalonado`: the folder holds a record or a local
// copy) stages: nothing of the installed version changes until every block and binary of the
// plan waits verified in its partial file, and then one short commit puts them all in place.
// Stopped before the commit, the folder is the old version, whole and playable, and the next
// run checks the complete partial files instead of fetching them; stopped inside it, the next
// run finishes it without a download. In this order:
//   1. refuses when the folder's volume has less room than the run writes
//      (`comprobar_espacio` with `bytes_a_escribir`, lib/espacio.hpp), before anything else.
//      An update that changes the block store, when the disk cannot hold both stores, is not
//      staged: the old store is removed first (`transferir_bloques`) and its bytes count as
//      free;
//   2. creates "blocks" in the install folder with its missing ancestors; on failure returns
//      "crear la carpeta de instalación" over the system's error, with nothing else done;
//   3. `total` = bytes_a_bajar(plan) plus the blocks staged by an earlier run; a byte counter
//      starts at 0;
//   4. each binary of the plan in turn: a "binaries" event (its name, the counter, `total`),
//      then its verified download from the depot into the folder (staged: into its partial
//      file). A binary whose download fails is reported with the notice "no se pudo
//      actualizar {name}: {error:#}" and the run goes on (but when the install was paused,
//      `servicios.freno`, the run ends with that error and nothing is reported). A pinned
//      binary whose file already holds exactly the pinned content is taken as it is, without
//      a request, when no fingerprint of it is recorded (an earlier run ended before recording
//      it) or the pending record of an interrupted commit promises the fingerprint the plan
//      wants;
//   5. the block step (`transferir_bloques`, staged for an update) whatever happened to the
//      binaries; its error ends the run, with the install record untouched;
//   6. a fresh install: the install record, read afresh (absent or invalid: empty), gets what
//      it keeps of the plan's manifest (unless the cap cut the run short) and of the binaries
//      manifest in use (lib/versiones.hpp), and the fingerprints of the binaries downloaded in
//      this run; a write failure ends the run with its error.
//      An update: when a binary failed, ends with the error of 10 and nothing put in place;
//      when the cap cut the run short, leaves everything staged for the run that completes
//      it; otherwise commits: writes that same record as the pending record
//      (".vk_install.pendiente.json"), puts each staged binary in place with `reemplazar`
//      (moved aside when in use; a file that cannot be moved ends the commit at once with
//      its "en uso" message, and the retry downloads nothing), then the blocks
//      (`confirmar_bloques`: the block files, the local copy, pruning), writes the record
//      last and removes the pending record;
//   7. a "done" event with `total` as both amounts;
//   8. fails when files needed to play are not published: "el servidor de descargas no esta
//      publicando {n} fichero(s) que hacen falta para{18 blanks}jugar: {names joined by
//      " · "}. No se arregla reintentando — hay que publicarlos.";
//   9. else fails with the plan's refusal of the binaries half, when there is one (no binary
//      was then touched);
//  10. else fails when binaries could not be updated: "no se pudieron actualizar {n}
//      binario(s) — {"{name}: {error:#}" joined by " · "}".
// The errors of 8 and 10 have no cause. Retry notices and the block phase's ticker events go
// to `progreso` as well. An update holds, until its commit, both the files it replaces and
// their new versions: the extra room is the size of the replaced files, and 1 counts all of
// the new ones.
Resultado<void> instalar(const Repo& repo, const Plan& plan, Progreso& progreso,
                         const Servicios& servicios);

}  // namespace vk
