#include "disposicion.hpp"

#include <limits>
#include <map>
#include <utility>

namespace vk::publicar {

namespace {

// The stretches of the stream taken so far, by start; they never overlap.
class Ocupado {
  public:
    // Takes [desde, desde + tam) when it is free and within the 64-bit range.
    bool tomar(std::uint64_t desde, std::uint64_t tam) {
        if (tam > std::numeric_limits<std::uint64_t>::max() - desde) return false;
        if (tam == 0) return true;
        const std::uint64_t hasta = desde + tam;
        auto sig = tramos_.lower_bound(desde);
        if (sig != tramos_.end() && sig->first < hasta) return false;
        if (sig != tramos_.begin() && std::prev(sig)->second > desde) return false;
        tramos_.emplace(desde, hasta);
        return true;
    }

    std::uint64_t fin() const { return tramos_.empty() ? 0 : tramos_.rbegin()->second; }

    // The gaps between taken stretches within [0, total), in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> huecos(std::uint64_t total) const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        std::uint64_t pos = 0;
        for (const auto& [desde, hasta] : tramos_) {
            if (desde > pos) out.emplace_back(pos, desde - pos);
            pos = hasta;
        }
        if (total > pos) out.emplace_back(pos, total - pos);
        return out;
    }

  private:
    std::map<std::uint64_t, std::uint64_t> tramos_;
};

Disposicion de_corrido(const std::vector<Colocable>& ficheros) {
    Disposicion d;
    d.en_su_sitio.assign(ficheros.size(), false);
    for (const auto& f : ficheros) {
        d.offsets.push_back(d.total);
        d.total += f.tam;
    }
    return d;
}

}  // namespace

Disposicion disponer(const std::vector<Colocable>& ficheros,
                     const std::optional<std::vector<Colocado>>& anterior,
                     std::uint64_t total_anterior) {
    if (!anterior) return de_corrido(ficheros);
    const size_t n = ficheros.size();
    Disposicion d;
    d.offsets.assign(n, 0);
    d.en_su_sitio.assign(n, false);
    std::vector<bool> colocado(n, false);
    std::vector<bool> usado(anterior->size(), false);  // its extent went to a new file
    std::map<std::string_view, size_t> por_ruta;
    for (size_t j = 0; j < anterior->size(); ++j)
        por_ruta.emplace((*anterior)[j].ruta, j);

    Ocupado ocupado;
    auto poner = [&](size_t i, size_t j, bool mismo_contenido) {
        const Colocado& v = (*anterior)[j];
        if (usado[j] || !ocupado.tomar(v.offset, ficheros[i].tam)) return;
        usado[j] = true;
        colocado[i] = true;
        d.offsets[i] = v.offset;
        d.en_su_sitio[i] = mismo_contenido;
    };
    // Unchanged files first, so that nothing else can take their places.
    for (size_t i = 0; i < n; ++i) {
        auto it = por_ruta.find(ficheros[i].ruta);
        if (it == por_ruta.end()) continue;
        const Colocado& v = (*anterior)[it->second];
        if (v.tam == ficheros[i].tam && v.hash == ficheros[i].hash) poner(i, it->second, true);
    }
    // Renamed files: the same content takes the place that its old name left.
    std::multimap<std::pair<std::uint64_t, std::string_view>, size_t> por_contenido;
    for (size_t j = 0; j < anterior->size(); ++j) {
        if (!usado[j]) por_contenido.emplace(std::pair{(*anterior)[j].tam, (*anterior)[j].hash}, j);
    }
    for (size_t i = 0; i < n; ++i) {
        if (colocado[i] || por_ruta.contains(ficheros[i].ruta)) continue;
        auto [desde, hasta] =
            por_contenido.equal_range(std::pair{ficheros[i].tam, ficheros[i].hash});
        for (auto it = desde; it != hasta && !colocado[i]; ++it) {
            if (!por_ruta.contains(ficheros[i].ruta)) poner(i, it->second, true);
        }
    }
    // Changed files that still fit are rewritten where they were.
    for (size_t i = 0; i < n; ++i) {
        if (colocado[i]) continue;
        auto it = por_ruta.find(ficheros[i].ruta);
        if (it != por_ruta.end() && ficheros[i].tam <= (*anterior)[it->second].tam) {
            poner(i, it->second, false);
        }
    }

    // Everything else: first fit in the free space, else at the end of the stream (starting
    // in trailing free space, if any).
    d.total = std::max(total_anterior, ocupado.fin());
    auto huecos = ocupado.huecos(d.total);
    for (size_t i = 0; i < n; ++i) {
        if (colocado[i]) continue;
        const std::uint64_t tam = ficheros[i].tam;
        bool hecho = false;
        for (auto& [desde, largo] : huecos) {
            if (largo < tam) continue;
            d.offsets[i] = desde;
            desde += tam;
            largo -= tam;
            hecho = true;
            break;
        }
        if (hecho) continue;
        std::uint64_t fin = d.total;
        if (!huecos.empty() && huecos.back().first + huecos.back().second == d.total) {
            fin = huecos.back().first;
            huecos.back().second = 0;
        }
        d.offsets[i] = fin;
        d.total = fin + tam;
    }
    std::uint64_t ocupados = 0;
    for (const auto& f : ficheros)
        ocupados += f.tam;
    d.libre = d.total - ocupados;
    return d;
}

}  // namespace vk::publicar
