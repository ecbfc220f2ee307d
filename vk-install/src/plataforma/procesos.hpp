// Starting other programs: the game's launcher, the desktop's folder opener, a browser. A program is a path, or a bare name looked up in the system's
// search path; arguments are UTF-8 text passed one by one, never through a shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vk {

// Starts the program and returns without waiting for it. The new process keeps the standard
// streams and no other open file or handle of this one, runs in `carpeta` when given (else in
// this process's folder), and is not left as a child of this process: it never becomes a zombie
// here and outlives the installer. Fails with the system's error when the process could not be
// created (program not found or not executable, `carpeta` missing). On Windows a program that
// asks to run as administrator (error 740) is started through the shell, which shows the
// system's elevation prompt; declining it fails with the system's "cancelled" (1223).
Resultado<void> lanzar_desacoplado(const std::filesystem::path& programa,
                                   std::span<const std::string> argumentos,
                                   const std::optional<std::filesystem::path>& carpeta);

// A program that this process started with `lanzar_hijo` and keeps until it ends it. Destroying
// the object ends the program as `terminar` does, without a grace period.
class ProcesoHijo {
  public:
    virtual ~ProcesoHijo() = default;
    // Whether the program itself has ended (on its own or by `terminar`). Does not wait.
    virtual bool termino() = 0;
    // Ends the program and the processes it started that still run, and waits for the program
    // to end. On POSIX the group gets SIGTERM, and SIGKILL after `gracia` (or at once when the
    // program has already ended: what is left are its helpers); on Windows the job is ended at
    // once (a window there has no gentle stop that reaches every process). Idempotent.
    // On Windows it also waits (up to five seconds) until the last of those has gone, so the
    // files they held can be removed right after.
    virtual void terminar(std::chrono::milliseconds gracia) = 0;
    // A visible top-level window of the program or of a process it started (on Windows its
    // handle), to own a dialog shown over it; 0 when there is none or the system cannot say.
    virtual std::uintptr_t ventana_visible() { return 0; }
};

// Starts the program as a child that this process ends: in a process group of its own
// (POSIX) or a job that ends with this process (Windows), so a browser and its helper
// processes go together. The standard streams are the null device (on Windows it gets none),
// so nothing the program prints reaches this process's output or log; it gets no other open
// file or handle of this one. Fails with the system's error when the process could not be
// created.
Resultado<std::unique_ptr<ProcesoHijo>> lanzar_hijo(const std::filesystem::path& programa,
                                                    std::span<const std::string> argumentos);

// The full path of the program that a bare `nombre` would run, looked up in PATH on POSIX;
// nullopt when none is found. On Windows, nullopt always: the search there begins in the
// program's own folder and the current one, where anyone could have put a program of that
// name, so the programs started there come from the registry or the system folders instead.
std::optional<std::filesystem::path> buscar_en_path(std::string_view nombre);

// Shows `carpeta` in the system's file manager without waiting: `ruta_explorer` with the
// folder on Windows, the desktop's opener "xdg-open" (found through the search path)
// elsewhere.
// Fails when the opener could not be started; what it does with the folder is its own affair.
Resultado<void> abrir_carpeta(const std::filesystem::path& carpeta);

// Runs the program with the standard streams inherited, in this process's folder, and waits
// for it to end. Returns its exit code (a process ended by a signal gives 128 + the signal's
// number). Fails with the system's error when the process could not be created.
Resultado<int> ejecutar_y_esperar(const std::filesystem::path& programa,
                                  std::span<const std::string> argumentos);

// The file manager of Windows, by full path from the Windows folder (GetWindowsDirectoryW).
// By bare name, Windows would look first in the installer's own folder and the current one,
// where anyone could have put a program of that name.
std::filesystem::path ruta_explorer(const std::filesystem::path& carpeta_windows);

// The Windows command line that hands `argumentos` to a program unchanged, as the C runtime
// and CommandLineToArgvW split it: the program in double quotes, and each argument bare when
// it has no blank, tab, line break or double quote, else in double quotes with every double
// quote and the backslashes before it or before the closing quote escaped.
std::string linea_de_ordenes_windows(std::string_view programa,
                                     std::span<const std::string> argumentos);

}  // namespace vk
