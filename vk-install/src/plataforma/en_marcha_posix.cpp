/*
 * Lists the programs running from a folder on Linux. It scans each numeric /proc entry, reads that
 * entry's exe link, and keeps the targets that begin with the folder's canonical path plus a
 * slash. The results are sorted and left without repeats.
 */
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "plataforma/en_marcha.hpp"

namespace vk {

// The executables of the processes in /proc (Linux); where there is no /proc, none.
std::vector<std::string> programas_en_marcha(const std::filesystem::path& carpeta) {
    std::vector<std::string> programas;
    std::error_code ec;
    // weakly_canonical resolves links in the folder, so the prefix matches the resolved paths that
    // /proc exe links hold.
    const std::filesystem::path base = std::filesystem::weakly_canonical(carpeta, ec);
    if (ec) return programas;
    // The trailing slash keeps a sibling such as /opt/game2 from matching /opt/game.
    const std::string prefijo = base.native() + "/";
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return programas;
    while (const dirent* e = ::readdir(proc)) {
        const std::string_view pid = e->d_name;
        if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const std::string enlace = "/proc/" + std::string(pid) + "/exe";
        std::string destino(4096, '\0');
        const ssize_t n = ::readlink(enlace.c_str(), destino.data(), destino.size());
        // A result that fills the whole 4096-byte buffer may be truncated, so it is skipped as
        // well.
        if (n <= 0 || static_cast<std::size_t>(n) >= destino.size()) continue;  // another user's
        destino.resize(static_cast<std::size_t>(n));
        if (destino.size() > prefijo.size() && destino.starts_with(prefijo)) {
            programas.push_back(destino.substr(prefijo.size()));
        }
    }
    ::closedir(proc);
    std::ranges::sort(programas);
    programas.erase(std::unique(programas.begin(), programas.end()), programas.end());
    return programas;
}

}  // namespace vk
