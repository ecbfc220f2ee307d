// Fuzz target: what an S3-compatible store answers to the publisher's upload (listing pages,
// errors, multipart upload identities), read by tools/vk-publish/respuestas_s3.hpp over the
// element scan and the strict reference decoding of base/elementos_xml.hpp (the scan the
// installer's listing shares: fuzz/listado.cpp).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/elementos_xml.hpp"
#include "respuestas_s3.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view xml(reinterpret_cast<const char*>(datos), n);
    (void)vk::publicar::leer_pagina_listado(xml);
    (void)vk::publicar::leer_error_remoto(xml);
    (void)vk::publicar::leer_upload_id(xml);
    (void)vk::sin_entidades(xml);
    return 0;
}
