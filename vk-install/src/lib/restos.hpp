// What earlier runs leave in an install folder that no later run needs: the copies moved aside
// because they were in use ("{file}.old"; the program that held them has ended by now, or the
// copy stays until a later run), and partial downloads of binaries that no longer match what
// is to be downloaded (a pin changed, or a partial without a pin, which is never resumed).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "lib/plan.hpp"

namespace vk {

// Each binary the folder may hold, by its relative name ("/" as separator), with the pin it is
// to be downloaded with now (nullopt when it is not due).
using BinariosConocidos = std::map<std::string, std::optional<std::string>>;

// Removes from `carpeta`, for each name of `binarios`: "{name}.old", "{name}.part", and every
// "{name}.{16 characters}.part" except the partial of the pin it is due with now (which the
// download resumes); and from "blocks", every file whose name ends in ".vkb.old". Names are
// compared as the file system compares them (`nombre_comparable`). Failures are ignored: a
// file still held (the old copy of a running hub) stays, and a folder that cannot be listed,
// or is a link, is left alone.
void quitar_restos(const std::filesystem::path& carpeta, const BinariosConocidos& binarios);

// The binaries a plan knows of: those in the install record, those due (with their pins), and
// the files needed to play.
BinariosConocidos binarios_conocidos(const Plan& plan);

}  // namespace vk
