// Application handles for the application's tests (the core's tests never see this folder):
// one that drops every event, and one that keeps them. Both safe from any thread.
//
//   AplicacionDePrueba app;
//   despachar("instala", args, app);
//   EXPECT_EQ(app.fases(), (std::vector<std::string>{"manifest", "binaries", "blocks", "done"}));
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "comandos/comandos.hpp"

namespace vk::prueba {

// For commands whose events the test does not look at.
class AplicacionMuda final : public Aplicacion {
  public:
    void emitir(std::string_view, const Json&) noexcept override {}
};

// Keeps every event in arrival order. Under the test clock the block phase's ticker does not
// wait between cycles: each "blocks" event is held a millisecond of real time so it does not
// spin while the downloads run.
class AplicacionDePrueba final : public Aplicacion {
  public:
    void emitir(std::string_view evento, const Json& payload) noexcept override {
        if (payload.is_object() && payload.value("fase", "") == "blocks")
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard bloqueo(mutex_);
        eventos_.emplace_back(std::string(evento), payload);
    }

    // Each event as the `call` front prints it: its name, a blank, its payload's JSON.
    std::vector<std::string> lineas() const {
        std::vector<std::string> salida;
        for (const auto& [nombre, p] : eventos())
            salida.push_back(nombre + " " + a_texto_json(p));
        return salida;
    }
    // The payloads; every event must be an "avance".
    std::vector<Json> payloads() const {
        std::vector<Json> salida;
        for (const auto& [nombre, p] : eventos()) {
            EXPECT_EQ(nombre, "avance");
            salida.push_back(p);
        }
        return salida;
    }
    // The "fase" of every payload in order, a run of "blocks" written once.
    std::vector<std::string> fases() const {
        std::vector<std::string> salida;
        for (const Json& p : payloads()) {
            const std::string f = p["fase"];
            if (f == "blocks" && !salida.empty() && salida.back() == "blocks") continue;
            salida.push_back(f);
        }
        return salida;
    }
    // The notices' texts in order.
    std::vector<std::string> avisos() const {
        std::vector<std::string> salida;
        for (const Json& p : payloads()) {
            if (p["fase"] == "aviso") salida.push_back(p["aviso"]);
        }
        return salida;
    }

  private:
    std::vector<std::pair<std::string, Json>> eventos() const {
        std::lock_guard bloqueo(mutex_);
        return eventos_;
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> eventos_;
};

}  // namespace vk::prueba
