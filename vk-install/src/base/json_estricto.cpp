#include "base/json_estricto.hpp"

#include <fmt/format.h>

#include <bit>
#include <new>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace vk::json_detalle {
namespace {

using Json = nlohmann::json;

constexpr int kNinguno = -1;      // no member being read
constexpr int kDesconocido = -2;  // an unknown member being skipped

// Where the next value goes: a typed slot, or nowhere (the value is skipped).
struct Ranura {
    const Tipo* tipo = nullptr;
    void* destino = nullptr;
    const Tipo* declarado = nullptr;  // the slot's own type, before optionals are engaged
};

// One open container: a record (object or array form), a list or a map.
struct Marco {
    const Tipo* tipo = nullptr;
    void* destino = nullptr;
    bool arreglo = false;      // a record written as an array of its values
    int actual = kNinguno;     // record: the member whose value is being read
    std::size_t indice = 0;    // list: elements so far; record as array: next position
    std::uint64_t vistos = 0;  // record: declared members already given
    void* valor = nullptr;     // map: slot of the current key's value
    bool con_clave = false;    // map: a key has been read
    std::string clave;         // map: current key; record: current unknown member
    std::unordered_set<std::string> desconocidos;  // record: unknown members given so far
};

std::string nombre_de(const Tipo& t) {
    switch (t.forma) {
        case Forma::entero:
            return fmt::format("un entero sin signo de {} bits", t.bits);
        case Forma::booleano:
            return "un booleano";
        case Forma::cadena:
            return "una cadena";
        case Forma::opcional:
            return nombre_de(*t.elemento) + " o null";
        case Forma::registro:
            return "un objeto (o el array de sus valores)";
        case Forma::lista:
            return "un array";
        case Forma::mapa:
            return "un objeto";
    }
    return "un valor";
}

// The SAX handler: nlohmann's lexer and parser check the JSON grammar and call us once per
// token; we steer each value into its slot through a stack of open containers.
class Lector {
  public:
    Lector(const Tipo& tipo, void* destino) : raiz_{&tipo, destino} {}

    bool null() {
        if (omitir_ > 0) return true;
        Ranura r;
        if (!ranura(r)) return false;
        if (r.tipo == nullptr) return true;
        if (r.tipo->forma != Forma::opcional) return esperaba(r);
        r.tipo->vaciar(r.destino);
        return fin_valor();
    }

    bool boolean(bool v) {
        Ranura r;
        if (!escalar(r)) return false;
        if (r.tipo == nullptr) return true;
        if (r.tipo->forma != Forma::booleano) return esperaba(r);
        r.tipo->poner_booleano(r.destino, v);
        return fin_valor();
    }

    // Only negative numbers (and "-0") arrive here: never an unsigned integer.
    bool number_integer(Json::number_integer_t) { return no_admitido(); }

    bool number_unsigned(Json::number_unsigned_t v) {
        Ranura r;
        if (!escalar(r)) return false;
        if (r.tipo == nullptr) return true;
        if (r.tipo->forma != Forma::entero || v > r.tipo->maximo) return esperaba(r);
        r.tipo->poner_entero(r.destino, v);
        return fin_valor();
    }

    // Fractions, exponents and integers too large for 64 bits all arrive as floats.
    bool number_float(Json::number_float_t, const Json::string_t&) { return no_admitido(); }

    bool string(Json::string_t& v) {
        Ranura r;
        if (!escalar(r)) return false;
        if (r.tipo == nullptr) return true;
        if (r.tipo->forma != Forma::cadena) return esperaba(r);
        r.tipo->poner_cadena(r.destino, v);
        return fin_valor();
    }

    bool binary(Json::binary_t&) { return no_admitido(); }  // never produced by JSON text

    bool start_object(std::size_t) {
        if (prof_ + omitir_ >= kProfundidadJson) return demasiado_anidado();
        Ranura r;
        if (!escalar(r)) return false;
        if (r.tipo == nullptr) return omitir();
        if (r.tipo->forma != Forma::registro && r.tipo->forma != Forma::mapa) {
            return esperaba(r);
        }
        apilar(r, false);
        return true;
    }

    bool key(Json::string_t& k) {
        if (omitir_ > 0) return true;
        Marco& m = tope();
        if (m.tipo->forma == Forma::mapa) {
            auto [valor, nueva] = m.tipo->insertar(m.destino, k);
            m.clave.assign(k);
            m.con_clave = true;
            m.valor = valor;
            if (!nueva) return fallar(ruta(prof_), "clave repetida");
            return true;
        }
        // A record in object form.
        for (std::size_t i = 0; i < m.tipo->cuantos; ++i) {
            if (m.tipo->miembros[i].nombre != k) continue;
            m.actual = static_cast<int>(i);
            const std::uint64_t bit = std::uint64_t{1} << i;
            if ((m.vistos & bit) != 0) return fallar(ruta(prof_), "miembro repetido");
            m.vistos |= bit;
            return true;
        }
        m.actual = kDesconocido;
        m.clave.assign(k);
        if (!m.desconocidos.insert(k).second) return fallar(ruta(prof_), "miembro repetido");
        return true;
    }

    bool end_object() {
        if (omitir_ > 0) return --omitir_ == 0 ? fin_valor() : true;
        const Marco& m = tope();
        if (m.tipo->forma == Forma::registro) {
            const std::uint64_t faltan = m.tipo->requeridos & ~m.vistos;
            if (faltan != 0) return falta(m, static_cast<std::size_t>(std::countr_zero(faltan)));
        }
        --prof_;
        return fin_valor();
    }

    bool start_array(std::size_t) {
        if (prof_ + omitir_ >= kProfundidadJson) return demasiado_anidado();
        Ranura r;
        if (!escalar(r)) return false;
        if (r.tipo == nullptr) return omitir();
        if (r.tipo->forma != Forma::registro && r.tipo->forma != Forma::lista) {
            return esperaba(r);
        }
        apilar(r, r.tipo->forma == Forma::registro);
        return true;
    }

    bool end_array() {
        if (omitir_ > 0) return --omitir_ == 0 ? fin_valor() : true;
        const Marco& m = tope();
        if (m.tipo->forma == Forma::registro) {
            for (std::size_t i = m.indice; i < m.tipo->cuantos; ++i) {
                if (m.tipo->miembros[i].requerido) return falta(m, i);
            }
        }
        --prof_;
        return fin_valor();
    }

    bool parse_error(std::size_t posicion, const std::string&, const nlohmann::detail::exception&) {
        if (terminado_) {
            return fallar("",
                          fmt::format("texto sobrante después del valor JSON (byte {})", posicion));
        }
        if (posicion > longitud_) return fallar(ruta(prof_), "JSON incompleto");
        return fallar(ruta(prof_), fmt::format("JSON inválido cerca del byte {}", posicion));
    }

    void fijar_longitud(std::size_t n) { longitud_ = n; }
    std::optional<Error>& error() { return error_; }

  private:
    Marco& tope() { return marcos_[prof_ - 1]; }

    // Finds the slot of the value that starts now. False (with the error set) when there is
    // no room for it.
    bool ranura(Ranura& r) {
        if (prof_ == 0) {
            r = raiz_;
            return true;
        }
        Marco& m = tope();
        switch (m.tipo->forma) {
            case Forma::registro: {
                if (m.arreglo) {
                    if (m.indice >= m.tipo->cuantos) {
                        return fallar(
                            ruta(prof_ - 1),
                            fmt::format("el array tiene más de {} elementos", m.tipo->cuantos));
                    }
                    m.actual = static_cast<int>(m.indice++);
                }
                if (m.actual < 0) {
                    r = {};  // an unknown member: skipped
                    return true;
                }
                const Miembro& mi = m.tipo->miembros[m.actual];
                r = {mi.tipo, mi.acceder(m.destino)};
                return true;
            }
            case Forma::lista:
                ++m.indice;
                r = {m.tipo->elemento, m.tipo->agregar(m.destino)};
                return true;
            case Forma::mapa:
                r = {m.tipo->elemento, m.valor};
                return true;
            default:
                return fallar(ruta(prof_), "estado interno del lector incoherente");
        }
    }

    // The slot of a value that is not null: optionals on the way are engaged.
    bool escalar(Ranura& r) {
        if (omitir_ > 0) {
            r = {};
            return true;
        }
        if (!ranura(r)) return false;
        r.declarado = r.tipo;
        while (r.tipo != nullptr && r.tipo->forma == Forma::opcional) {
            r.destino = r.tipo->agregar(r.destino);
            r.tipo = r.tipo->elemento;
        }
        return true;
    }

    // Opens a container inside a skipped value, or the skipped value itself.
    bool omitir() {
        ++omitir_;
        return true;
    }

    bool no_admitido() {
        Ranura r;
        if (!escalar(r)) return false;
        if (r.tipo == nullptr) return true;
        return esperaba(r);
    }

    void apilar(const Ranura& r, bool arreglo) {
        if (prof_ == marcos_.size()) marcos_.emplace_back();
        Marco& m = marcos_[prof_++];
        m.tipo = r.tipo;
        m.destino = r.destino;
        m.arreglo = arreglo;
        m.actual = kNinguno;
        m.indice = 0;
        m.vistos = 0;
        m.valor = nullptr;
        m.con_clave = false;
        m.clave.clear();
        if (!m.desconocidos.empty()) m.desconocidos.clear();
    }

    bool fin_valor() {
        if (prof_ == 0) terminado_ = true;
        return true;
    }

    // The path of the value being read inside the first `n` open containers, such as
    // blocks[3].seq or binarios["hub.exe"].tam.
    std::string ruta(std::size_t n) const {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
            agregar_segmento(s, marcos_[i]);
        return s;
    }

    static void agregar_segmento(std::string& s, const Marco& m) {
        switch (m.tipo->forma) {
            case Forma::registro:
                if (m.actual >= 0) {
                    agregar_nombre(s, m.tipo->miembros[m.actual].nombre);
                } else if (m.actual == kDesconocido) {
                    agregar_nombre(s, m.clave);
                }
                break;
            case Forma::lista:
                if (m.indice > 0) s += fmt::format("[{}]", m.indice - 1);
                break;
            case Forma::mapa:
                if (m.con_clave) {
                    s += '[';
                    s += Json(m.clave).dump(-1, ' ', false, Json::error_handler_t::replace);
                    s += ']';
                }
                break;
            default:
                break;
        }
    }

    static void agregar_nombre(std::string& s, std::string_view nombre) {
        if (!s.empty()) s += '.';
        s += nombre;
    }

    bool falta(const Marco& m, std::size_t i) {
        std::string r = ruta(prof_ - 1);
        agregar_nombre(r, m.tipo->miembros[i].nombre);
        return fallar(r, "falta el miembro obligatorio");
    }

    bool esperaba(const Ranura& r) {
        const Tipo& t = r.declarado != nullptr ? *r.declarado : *r.tipo;
        return fallar(ruta(prof_), "se esperaba " + nombre_de(t));
    }

    bool demasiado_anidado() {
        return fallar(ruta(prof_),
                      fmt::format("JSON anidado a más de {} niveles", kProfundidadJson));
    }

    bool fallar(const std::string& donde, std::string_view que) {
        error_ = Error(donde.empty() ? std::string(que) : fmt::format("{}: {}", donde, que));
        return false;
    }

    Ranura raiz_;
    std::vector<Marco> marcos_;  // frames are reused: only the first prof_ are open
    std::size_t prof_ = 0;
    std::size_t omitir_ = 0;  // nesting depth inside a skipped value
    bool terminado_ = false;  // the top-level value is complete
    std::size_t longitud_ = 0;
    std::optional<Error> error_;
};

}  // namespace

Resultado<void> antes_de_leer(std::string_view texto) {
    // JSON text is a value between optional white space; nlohmann would skip a byte-order
    // mark, which is not part of it.
    if (texto.starts_with("\xEF\xBB\xBF")) {
        return fallo("JSON inválido: el texto empieza por una marca de orden de bytes");
    }
    // nlohmann's lexer takes a null byte for the end of the input; JSON text never holds one
    // (not even inside a string, where control characters must be escaped).
    if (auto nulo = texto.find('\0'); nulo != std::string_view::npos) {
        return fallo("JSON inválido: byte nulo en la posición {}", nulo + 1);
    }
    return {};
}

Resultado<void> leer(std::string_view texto, const Tipo& tipo, void* destino) {
    if (auto r = antes_de_leer(texto); !r) return r;
    try {
        Lector lector(tipo, destino);
        lector.fijar_longitud(texto.size());
        const bool bien = Json::sax_parse(texto.data(), texto.data() + texto.size(), &lector);
        if (bien) return {};
        if (lector.error()) return fallo(std::move(*lector.error()));
        return fallo("JSON inválido");
    } catch (const std::bad_alloc&) {
        return fallo("no hay memoria para leer el JSON");
    } catch (const std::exception&) {
        return fallo("JSON inválido");
    }
}

}  // namespace vk::json_detalle

namespace vk {
namespace {

// nlohmann's own tree builder, refusing what the strict reader refuses: a key given twice in
// one object and nesting past the limit (a tree that deep would be walked recursively later).
template <class J>
class LectorLibre {
  public:
    explicit LectorLibre(J& raiz) : dom_(raiz, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(typename J::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(typename J::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(typename J::number_float_t v, const typename J::string_t& s) {
        return dom_.number_float(v, s);
    }
    bool string(typename J::string_t& v) { return dom_.string(v); }
    bool binary(typename J::binary_t& v) { return dom_.binary(v); }

    bool start_object(std::size_t n) {
        if (!entrar()) return false;
        claves_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(typename J::string_t& k) {
        if (!claves_.back().insert(k).second) {
            error_ = Error(fmt::format("clave repetida: {}", k));
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() {
        claves_.pop_back();
        --prof_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (!entrar()) return false;
        claves_.emplace_back();  // keeps the stack in step with the nesting
        return dom_.start_array(n);
    }
    bool end_array() {
        claves_.pop_back();
        --prof_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t posicion, const std::string&, const nlohmann::detail::exception&) {
        if (!error_) error_ = Error(fmt::format("JSON inválido cerca del byte {}", posicion));
        return false;
    }

    std::optional<Error>& error() { return error_; }

  private:
    bool entrar() {
        if (prof_ >= kProfundidadJson) {
            error_ = Error(fmt::format("JSON anidado a más de {} niveles", kProfundidadJson));
            return false;
        }
        ++prof_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<J> dom_;
    std::vector<std::unordered_set<std::string>> claves_;
    std::size_t prof_ = 0;
    std::optional<Error> error_;
};

template <class J>
Resultado<J> leer_libre(std::string_view texto) {
    if (auto r = json_detalle::antes_de_leer(texto); !r) return fallo(std::move(r.error()));
    try {
        J valor;
        LectorLibre<J> lector(valor);
        if (J::sax_parse(texto.data(), texto.data() + texto.size(), &lector)) return valor;
        if (lector.error()) return fallo(std::move(*lector.error()));
        return fallo("JSON inválido");
    } catch (const std::bad_alloc&) {
        return fallo("no hay memoria para leer el JSON");
    } catch (const std::exception&) {
        return fallo("JSON inválido");
    }
}

}  // namespace

Resultado<nlohmann::json> leer_json_libre(std::string_view texto) {
    return leer_libre<nlohmann::json>(texto);
}

Resultado<nlohmann::ordered_json> leer_json_libre_ordenado(std::string_view texto) {
    return leer_libre<nlohmann::ordered_json>(texto);
}

}  // namespace vk
