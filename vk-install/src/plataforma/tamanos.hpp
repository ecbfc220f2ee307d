// Sizes of many files in one folder, queried by name: the plan asks once per block, up to
// hundreds of thousands of times per status query. The folder is looked up once, so each
// query resolves only the file's own name, not the whole path again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vk {

class TamanosEnCarpeta {
  public:
    // Opens `carpeta`; a folder that cannot be opened makes every query answer nullopt.
    explicit TamanosEnCarpeta(const std::filesystem::path& carpeta);
    ~TamanosEnCarpeta();
    TamanosEnCarpeta(const TamanosEnCarpeta&) = delete;
    TamanosEnCarpeta& operator=(const TamanosEnCarpeta&) = delete;

    // The length of the regular file `nombre` (a bare file name; links followed), or nullopt
    // when it cannot be queried: missing, not a regular file, or any error. Reads no content.
    std::optional<std::uint64_t> tam(std::string_view nombre) const;

  private:
    std::filesystem::path carpeta_;
    int descriptor_ = -1;  // the open folder, where the system has such a thing
};

}  // namespace vk
