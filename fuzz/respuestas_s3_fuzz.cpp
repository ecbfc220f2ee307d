// Fuzz target: what an S3-compatible store answers to the publisher's upload (listing pages,
// errors, multipart upload identities), read by tools/vk-publish/respuestas_s3.hpp.
//
// Built by hand from the repository root with clang (libstdc++ 12 hides std::expected from
// clang unless it is told that concepts are there):
//
//   clang++-16 -std=c++2b -D__cpp_concepts=202002L -Wno-builtin-macro-redefined \
//     -fsanitize=fuzzer,address,undefined -DFMT_HEADER_ONLY -Itools/vk-publish \
//     -Ivk-install/src fuzz/respuestas_s3_fuzz.cpp tools/vk-publish/respuestas_s3.cpp \
//     vk-install/src/lib/error.cpp -o respuestas_s3_fuzz
//   ./respuestas_s3_fuzz -max_len=4096 -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "respuestas_s3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view xml(reinterpret_cast<const char*>(datos), n);
    (void)vk::publicar::leer_pagina_listado(xml);
    (void)vk::publicar::leer_error_remoto(xml);
    (void)vk::publicar::leer_upload_id(xml);
    (void)vk::publicar::sin_entidades(xml);
    return 0;
}
