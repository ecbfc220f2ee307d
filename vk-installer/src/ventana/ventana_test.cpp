// The real window with a small test page (ventana/prueba/): the page calls commands on both
// threads, is refused like any front refuses, receives events, fetches from its own origin,
// runs under its policy and minimises and closes its window. Needs a display and a window
// manager (the test's launcher starts Xvfb and openbox).
#include "ventana/ventana.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "apoyo/entorno_temporal.hpp"

namespace vk {

const Paquete& paquete_de_prueba_ventana();

namespace {

std::thread::id hilo_ui;
Json informe;
std::string carpeta_nueva;  // where the page asks the picker to start

Respuesta eco(const Argumentos& a, Aplicacion&) {
    return Json{{"x", a.at("x")}, {"en_ui", std::this_thread::get_id() == hilo_ui}};
}

Respuesta emite(const Argumentos&, Aplicacion& app) {
    // Text that would break a script built by pasting JSON into code.
    app.emitir("avance", {{"fase", "blocks"}, {"texto", "</script>\u2028\"'\\"}});
    return Json(true);
}

Respuesta rechaza(const Argumentos&, Aplicacion&) {
    return std::unexpected("instalar en /x: sin espacio");
}

Respuesta ventana(const Argumentos&, Aplicacion&) {
    Json v = nullptr;
    GList* lista = gtk_window_list_toplevels();
    for (GList* l = lista; l != nullptr; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(w))) continue;
        int ancho = 0, alto = 0;
        gtk_window_get_size(w, &ancho, &alto);
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        v = {{"titulo", gtk_window_get_title(w)},
             {"rol", gtk_window_get_role(w) ? gtk_window_get_role(w) : ""},
             {"ancho", ancho},
             {"alto", alto},
             {"decorada", gtk_window_get_decorated(w) != FALSE},
             {"redimensionable", gtk_window_get_resizable(w) != FALSE},
             {"minimizada",
              gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0}};
    }
    g_list_free(lista);
    return v;
}

Respuesta carpeta_de_prueba(const Argumentos&, Aplicacion&) {
    return Json(carpeta_nueva);
}

std::atomic<int> elecciones_terminadas = 0;

Respuesta elige(const Argumentos& a, Aplicacion& app) {
    auto elegida = app.elegir_carpeta(a.at("actual"));
    ++elecciones_terminadas;
    return elegida ? Json(*elegida) : Json(nullptr);
}

GtkWindow* dialogo_visible() {
    GtkWindow* visto = nullptr;
    GList* lista = gtk_window_list_toplevels();
    for (GList* l = lista; l != nullptr; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            visto = GTK_WINDOW(l->data);
        }
    }
    g_list_free(lista);
    return visto;
}

Respuesta hay_dialogo(const Argumentos&, Aplicacion&) {
    return Json(dialogo_visible() != nullptr);
}

// Plays the player at the folder picker: notes where it opened and whose it is, then accepts
// the first time (only once the page's second request, made while it is open, has been
// answered) and cancels the second.
struct Dialogos {
    std::vector<std::string> inicios;
    std::vector<std::string> duenos;  // title of the window each one is transient for
    std::vector<bool> modales;
    int vistos = 0;
};
Dialogos dialogos;

gboolean responder_dialogo(gpointer) {
    GtkWindow* d = dialogo_visible();
    if (d == nullptr || elecciones_terminadas < dialogos.vistos + 1) return G_SOURCE_CONTINUE;
    // The dialog settles on its start folder a moment after it shows.
    char* carpeta = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
    if (carpeta == nullptr) return G_SOURCE_CONTINUE;
    dialogos.inicios.emplace_back(carpeta);
    g_free(carpeta);
    GtkWindow* dueno = gtk_window_get_transient_for(d);
    const char* titulo = dueno != nullptr ? gtk_window_get_title(dueno) : nullptr;
    dialogos.duenos.emplace_back(titulo != nullptr ? titulo : "");
    dialogos.modales.push_back(gtk_window_get_modal(d) != FALSE);
    gtk_dialog_response(GTK_DIALOG(d),
                        dialogos.vistos++ == 0 ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
}

Respuesta guardar_informe(const Argumentos& a, Aplicacion&) {
    informe = Json::parse(a.at("json"), nullptr, false);
    return Json(nullptr);
}

// clang-format off
const Comando kComandos[] = {
    {"rapido", {"x"}, Hilo::ui, eco},
    {"lento", {"x"}, Hilo::fondo, eco},
    {"emite", {}, Hilo::fondo, emite},
    {"rechaza", {}, Hilo::fondo, rechaza},
    {"ventana", {}, Hilo::ui, ventana},
    {"carpeta_de_prueba", {}, Hilo::ui, carpeta_de_prueba},
    {"elige", {"actual"}, Hilo::fondo, elige},
    {"hay_dialogo", {}, Hilo::ui, hay_dialogo},
    {"informe", {"json"}, Hilo::ui, guardar_informe},
};
// clang-format on

TEST(Ventana, LaPaginaHablaConElNucleoYManejaSuVentana) {
    hilo_ui = std::this_thread::get_id();
    prueba::CarpetaTemporal t;
    std::filesystem::create_directories(t / "juego");
    carpeta_nueva = (t / "juego" / "nueva").string();
    g_timeout_add(100, responder_dialogo, nullptr);
    ContextoAplicacion contexto;
    contexto.paquete = &paquete_de_prueba_ventana();
    contexto.comandos = kComandos;
    // A page that never reports must not hang the test.
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);

    auto r = ejecutar_ventana(contexto);
    ASSERT_TRUE(r.has_value()) << fmt::format("{:#}", r.error());
    ASSERT_TRUE(informe.is_object()) << "the page sent no report";
    const Json& i = informe;
    SCOPED_TRACE(i.dump(2));
    EXPECT_FALSE(i.contains("excepcion"));
    EXPECT_EQ(i["puente"], "object");
    EXPECT_EQ(i["en_linea"], "permitido");  // inline script of the page: allowed by its hash

    EXPECT_EQ(i["rapido"], (Json{{"x", "1"}, {"en_ui", true}}));
    EXPECT_EQ(i["lento"], (Json{{"x", "2"}, {"en_ui", false}}));
    EXPECT_EQ(i["desconocido"], (Json{{"rechazo", "comando desconocido: Rapido"}}));
    EXPECT_EQ(i["falta"], (Json{{"rechazo", "rapido: falta el argumento obligatorio «x»"}}));
    EXPECT_EQ(i["no_texto"], (Json{{"rechazo", "rapido: el argumento «x» debe ser texto"}}));
    EXPECT_EQ(i["rechaza"], (Json{{"rechazo", "instalar en /x: sin espacio"}}));

    // One event while subscribed, none after unsubscribing; the payload arrives intact.
    EXPECT_EQ(
        i["eventos"],
        Json::parse(
            R"([{"evento":"avance","payload":{"fase":"blocks","texto":"</script>\u2028\"'\\"}}])"));

    EXPECT_EQ(i["datos"]["estado"], 200);
    EXPECT_EQ(i["datos"]["tipo"], "application/json");
    EXPECT_EQ(i["datos"]["cuerpo"], (Json{{"uno", 1}, {"texto", "ñ"}}));
    EXPECT_EQ(i["desconocida"], (Json{{"estado", 200}, {"tipo", "text/html"}, {"pagina", true}}));

    EXPECT_FALSE(i["inyectado"]);  // a script the page adds itself is refused by the policy
    EXPECT_TRUE(i["violaciones"].is_array() && !i["violaciones"].empty());

    EXPECT_EQ(i["ventana"], (Json{{"titulo", "Vorn & Kethe — Instalación"},
                                  {"rol", "main"},
                                  {"ancho", 720},
                                  {"alto", 560},
                                  {"decorada", false},
                                  {"redimensionable", false},
                                  {"minimizada", false}}));
    EXPECT_EQ(i["minimizada"], true);

    // The picker opened at the parent of a folder not yet made, owned by the window and modal
    // to it, without blocking the page (it kept answering quick commands); a second request
    // while it was open got "cancelled" at once; accepted, then cancelled.
    EXPECT_EQ(i["eligiendo_respondio"], true);
    EXPECT_EQ(i["doble"], nullptr);
    EXPECT_EQ(dialogos.duenos, (std::vector<std::string>(2, "Vorn & Kethe — Instalación")));
    EXPECT_EQ(dialogos.modales, (std::vector<bool>{true, true}));
    EXPECT_EQ(i["elegida"], (t / "juego").string());
    EXPECT_EQ(i["cancelada"], nullptr);
    EXPECT_EQ(dialogos.inicios,
              (std::vector<std::string>{(t / "juego").string(), (t / "juego").string()}));
}

}  // namespace
}  // namespace vk
