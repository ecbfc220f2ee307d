/*
 * Holds the terminal's texts in Spanish, English and Turkish as constant tables, and
 * textos_terminal picks one by language code. The {} fields are format strings filled in at run
 * time: quedan through fmt::runtime in linea_avance, the others by their callers. Each field
 * therefore needs the same number and order of {} in every table. The words around them may be
 * ordered differently, as in "quedan {}" against "{} left".
 */
#include "main/textos_terminal.hpp"

namespace vk {
namespace {

// Designated initializers must follow the declaration order of TextosTerminal, so each table lists
// its fields in the same order. A field left out of one table compiles and gets its default value
// there instead of a text.
constexpr TextosTerminal kEs{
    .fase_manifest = "consultando el servidor",
    .fase_binaries = "preparando la carpeta",
    .fase_blocks = "descargando el juego",
    .fase_shortcut = "creando el acceso directo",
    .fase_done = "listo",
    .fase_verificar = "comprobando los archivos",
    .fase_desinstalar = "desinstalando",
    .quedan = "quedan {}",
    .nuevo = "Instalación nueva de la versión {}: hay que bajar {} ({} bloques, {} binarios).",
    .actualizar = "Hay que actualizar a la versión {}: {} por bajar ({} bloques, {} binarios).",
    .aldia = "Todo está al día (versión {}).",
    .sin_hub = "El servidor no publica hub.exe.",
    .consulta_fallida = "No se pudo consultar: {}",
    .instalado = "El juego está instalado en {}, con su acceso directo en el escritorio.",
    .instalado_sin_acceso = "El juego está instalado en {}, sin acceso directo.",
    .todo_bien = "Todo bien: {} bloques y {} binarios comprobados ({}).",
    .revisados = "Comprobados {} bloques y {} binarios ({}).",
    .danados = "Dañados: {}",
    .falta = "falta",
    .distinto = "distinto de lo publicado",
    .ilegible = "no se puede leer ({})",
    .reparados = "Reparados: {} ({} bajados).",
    .no_publicados = "El servidor no publica: {}",
    .desinstalado = "El juego se desinstaló de {}.",
    .conservados = "Se conservan {} archivos que la instalación no puso:",
    .mas_conservados = "  … y {} más",
    .carpeta_borrada = "La carpeta quedó vacía y se borró.",
    .atajo_quitado = "Se quitó el acceso directo del escritorio.",
    .error = "error: {}",
    .aviso = "aviso: {}",
    .interrumpido = "Interrumpido. Lo bajado se conserva: la próxima ejecución sigue desde ahí.",
};

// Same fields as kEs. "nuevo" and "actualizar" take the version, the size, the blocks and the
// binaries in that order in every language.
constexpr TextosTerminal kEn{
    .fase_manifest = "contacting the server",
    .fase_binaries = "preparing the folder",
    .fase_blocks = "downloading the game",
    .fase_shortcut = "creating the shortcut",
    .fase_done = "done",
    .fase_verificar = "checking the files",
    .fase_desinstalar = "uninstalling",
    .quedan = "{} left",
    .nuevo = "New install of version {}: {} to download ({} blocks, {} binaries).",
    .actualizar = "An update to version {} is due: {} to download ({} blocks, {} binaries).",
    .aldia = "Everything is up to date (version {}).",
    .sin_hub = "The server does not publish hub.exe.",
    .consulta_fallida = "The query failed: {}",
    .instalado = "The game is installed in {}, with its shortcut on the desktop.",
    .instalado_sin_acceso = "The game is installed in {}, without a shortcut.",
    .todo_bien = "All good: {} blocks and {} binaries checked ({}).",
    .revisados = "Checked {} blocks and {} binaries ({}).",
    .danados = "Damaged: {}",
    .falta = "missing",
    .distinto = "differs from what is published",
    .ilegible = "cannot be read ({})",
    .reparados = "Repaired: {} ({} downloaded).",
    .no_publicados = "The server does not publish: {}",
    .desinstalado = "The game was uninstalled from {}.",
    .conservados = "Kept {} files the install did not put there:",
    .mas_conservados = "  … and {} more",
    .carpeta_borrada = "The folder was left empty and was removed.",
    .atajo_quitado = "The desktop shortcut was removed.",
    .error = "error: {}",
    .aviso = "notice: {}",
    .interrumpido = "Interrupted. What was downloaded is kept: the next run resumes from there.",
};

// Turkish letters such as ı and ş take two bytes in UTF-8. The cut in linea_avance counts code
// points, so "kısayol oluşturuluyor" cut to 2 gives "kı" with ı whole.
constexpr TextosTerminal kTr{
    .fase_manifest = "sunucuya bağlanılıyor",
    .fase_binaries = "klasör hazırlanıyor",
    .fase_blocks = "oyun indiriliyor",
    .fase_shortcut = "kısayol oluşturuluyor",
    .fase_done = "tamam",
    .fase_verificar = "dosyalar denetleniyor",
    .fase_desinstalar = "kaldırılıyor",
    .quedan = "{} kaldı",
    .nuevo = "Sürüm {} için yeni kurulum: indirilecek {} ({} blok, {} ikili dosya).",
    .actualizar = "Sürüm {} için güncelleme gerekiyor: indirilecek {} ({} blok, {} ikili dosya).",
    .aldia = "Her şey güncel (sürüm {}).",
    .sin_hub = "Sunucu hub.exe dosyasını yayımlamıyor.",
    .consulta_fallida = "Sorgu başarısız: {}",
    .instalado = "Oyun {} klasörüne kuruldu; kısayolu masaüstünde.",
    .instalado_sin_acceso = "Oyun {} klasörüne kuruldu; kısayol oluşturulmadı.",
    .todo_bien = "Her şey yolunda: {} blok ve {} ikili dosya denetlendi ({}).",
    .revisados = "{} blok ve {} ikili dosya denetlendi ({}).",
    .danados = "Bozuk: {}",
    .falta = "eksik",
    .distinto = "yayımlanandan farklı",
    .ilegible = "okunamıyor ({})",
    .reparados = "Onarıldı: {} ({} indirildi).",
    .no_publicados = "Sunucunun yayımlamadıkları: {}",
    .desinstalado = "Oyun {} klasöründen kaldırıldı.",
    .conservados = "Kurulumun koymadığı {} dosya korundu:",
    .mas_conservados = "  … ve {} dosya daha",
    .carpeta_borrada = "Klasör boş kaldı ve silindi.",
    .atajo_quitado = "Masaüstü kısayolu kaldırıldı.",
    .error = "hata: {}",
    .aviso = "uyarı: {}",
    .interrumpido = "Kesildi. İndirilenler korunuyor: bir sonraki çalıştırma kaldığı yerden sürer.",
};

}  // namespace

// The tables are constexpr with static storage, so the returned reference, and string_views taken
// from its fields, stay valid for the whole run. Any code other than "en" or "tr" gets the Spanish
// table.
const TextosTerminal& textos_terminal(std::string_view idioma) {
    if (idioma == "en") return kEn;
    if (idioma == "tr") return kTr;
    return kEs;
}

}  // namespace vk
