/*
 * Routes a command call by name in three steps that despachar chains. First the name is looked up
 * in the command table. Next the JSON arguments are checked against the command's required names
 * and copied into a map of strings. Only then is the command run, with any escaping exception
 * turned into an error text. Every failure is a string prefixed with the command's name, except an
 * unknown name, which is reported on its own.
 */
#include <fmt/format.h>

#include <exception>

#include "comandos/comandos.hpp"

namespace vk {

// This is a linear search in table order, and names must match exactly, so "Consulta" with a
// capital is unknown.
const Comando* buscar_comando(std::string_view nombre) {
    for (const Comando& c : tabla_de_comandos()) {
        if (c.nombre == nombre) return &c;
    }
    return nullptr;
}

// Only the names the command lists are read, so extra members of `args` are ignored. A listed
// member that is a number or null fails the text check; for example, {"dir": 3} to espacio gives
// "espacio: el argumento «dir» debe ser texto".
std::expected<Argumentos, std::string> validar_llamada(const Comando* comando,
                                                       std::string_view nombre, const Json& args) {
    if (comando == nullptr) return std::unexpected(fmt::format("comando desconocido: {}", nombre));
    if (!args.is_object()) {
        return std::unexpected(
            fmt::format("{}: los argumentos deben ser un objeto JSON", comando->nombre));
    }
    Argumentos salida;
    for (std::string_view arg : comando->argumentos) {
        auto it = args.find(arg);
        if (it == args.end()) {
            return std::unexpected(
                fmt::format("{}: falta el argumento obligatorio «{}»", comando->nombre, arg));
        }
        if (!it->is_string()) {
            return std::unexpected(
                fmt::format("{}: el argumento «{}» debe ser texto", comando->nombre, arg));
        }
        salida.emplace(std::string(arg), it->get<std::string>());
    }
    return salida;
}

Respuesta ejecutar_comando(const Comando& comando, const Argumentos& args, Aplicacion& app) {
    try {
        return comando.ejecutar(args, app);
    } catch (const std::exception& e) {
        // Commands report failures as values; this only keeps a stray throw off the front.
        return std::unexpected(fmt::format("{}: error interno: {}", comando.nombre, e.what()));
    } catch (...) {
        // A thrown value that is not a std::exception (an int, say) carries no message, so only
        // the command's name is given.
        return std::unexpected(fmt::format("{}: error interno", comando.nombre));
    }
}

Respuesta despachar(std::string_view nombre, const Json& args, Aplicacion& app) {
    const Comando* comando = buscar_comando(nombre);
    auto validos = validar_llamada(comando, nombre, args);
    if (!validos) return std::unexpected(validos.error());
    return ejecutar_comando(*comando, *validos, app);
}

// The output is compact JSON. Invalid UTF-8 in strings is replaced by the Unicode replacement
// character instead of making dump throw.
std::string a_texto_json(const Json& valor) {
    return valor.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vk
