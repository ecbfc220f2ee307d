/*
 * Runs the desktop window: a GTK window holding a WebKit view that loads the bundled page from the
 * custom "vk" scheme and talks to the core through the "puente" script message handler.
 * `ejecutar_ventana` builds an ephemeral web context and registers `servir_uri` for the scheme and
 * `al_mensaje` for page messages. It then shows the window and blocks in `gtk_main` until the
 * window is destroyed. `Estado` is shared through `shared_ptr` by the `Shell` on that function's
 * stack, by `AplicacionVentana` and by queued UI work. Background commands, emitted events and
 * folder-picker requests reach GTK and WebKit only through `en_hilo_ui`.
 */
#include "ventana/ventana.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/json_estricto.hpp"
#include "frente/carpeta_inicial.hpp"
#include "frente/depuracion.hpp"
#include "paquete/puente.hpp"
#include "paquete/servir.hpp"
#include "plataforma/bitacora_stderr.hpp"

namespace vk {
namespace {

// The scheme name registered with WebKit. `kOrigen` is the page's origin: it prefixes the loaded
// URL, bounds navigation in `al_decidir`, and is the IPC origin given to `servir`.
constexpr const char* kEsquema = "vk";
constexpr std::string_view kOrigen = "vk://app";

// Runs `f` on the UI thread: at once when called there, else from its event loop.
void en_hilo_ui(std::function<void()> f) {
    // A null context means the default main context. When the caller already owns it the function
    // runs at once; otherwise it is queued to the loop. It runs exactly once (G_SOURCE_REMOVE),
    // after which the destroy notify deletes the heap copy of `f`.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer datos) -> gboolean {
            (*static_cast<std::function<void()>*>(datos))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer datos) { delete static_cast<std::function<void()>*>(datos); });
}

// A button press on the page, kept so a drag can start from it.
struct Pulsacion {
    guint boton = 0;
    // Screen coordinates (x_root/y_root), which is what `gtk_window_begin_move_drag` takes.
    double x = 0, y = 0;
    guint32 tiempo = 0;
    // Set on each single press, cleared on any release.
    bool sostenida = false;
};

// What the window's callbacks and the command threads share. Touched on the UI thread only,
// except through `en_hilo_ui`.
struct Estado {
    // Points at the caller's context, which outlives the event loop because `ejecutar_ventana`
    // returns only after `gtk_main` does.
    const ContextoAplicacion* contexto = nullptr;
    GtkWidget* ventana = nullptr;
    WebKitWebView* vista = nullptr;  // nullptr once the window is gone
    Pulsacion pulsacion;
    bool eligiendo = false;  // the folder picker is open
    // When the window setup began; the first-frame log measures from here.
    std::chrono::steady_clock::time_point inicio;
};

// What the picker's answer reaches: the shell state and the waiting command.
using Eleccion =
    std::pair<std::shared_ptr<Estado>, std::shared_ptr<std::promise<std::optional<std::string>>>>;

class AplicacionVentana final : public Aplicacion {
  public:
    explicit AplicacionVentana(std::shared_ptr<Estado> estado) : estado_(std::move(estado)) {}

    // The guard `window.__puente_entregar &&` turns the script into a no-op if the page has not
    // defined its receiver yet. Any exception while encoding is swallowed, as the catch below
    // says.
    void emitir(std::string_view evento, const Json& payload) noexcept override {
        try {
            // The event's JSON text travels as a JS string literal and is parsed on the page,
            // so no emitted value is ever evaluated as code.
            const std::string texto = a_texto_json({{"evento", evento}, {"payload", payload}});
            std::string script = fmt::format(
                "window.__puente_entregar && window.__puente_entregar({});", a_texto_json(texto));
            // The state travels by `shared_ptr`, so it is still alive when the queued call runs;
            // `vista` may have been cleared by then if the window was destroyed meanwhile.
            en_hilo_ui([estado = estado_, script = std::move(script)] {
                if (estado->vista == nullptr) return;
                webkit_web_view_evaluate_javascript(estado->vista, script.data(),
                                                    static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
            });
        } catch (...) {
            // Emitting never fails the caller; an event that cannot be encoded is dropped.
        }
    }

    // Called on a command's thread: the dialog lives on the UI thread, this thread waits. The
    // picker belongs to the window (transient for it and modal), and while it is open a second
    // request answers "cancelled" at once instead of opening another one.
    std::optional<std::string> elegir_carpeta(std::string_view actual) override {
        // The promise is shared by this thread, the queued UI call and the dialog's response
        // handler; whichever path finishes sets it exactly once.
        auto promesa = std::make_shared<std::promise<std::optional<std::string>>>();
        auto elegida = promesa->get_future();
        en_hilo_ui([estado = estado_, promesa, inicio = carpeta_inicial(actual)] {
            // With a picker already open or no window, the answer is nullopt at once, so the
            // waiting command thread is released without a dialog.
            if (estado->eligiendo || estado->ventana == nullptr) {
                promesa->set_value(std::nullopt);
                return;
            }
            // Set before the dialog shows and cleared in the response handler, so requests
            // arriving in between take the early refusal above.
            estado->eligiendo = true;
            GtkFileChooserNative* dialogo = gtk_file_chooser_native_new(
                nullptr, GTK_WINDOW(estado->ventana), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialogo), TRUE);
            if (inicio) {
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialogo), inicio->c_str());
            }
            // The `Eleccion` is allocated per dialog and deleted by the closure's destroy notify
            // when the signal handler goes away with the dialog.
            g_signal_connect_data(
                dialogo, "response",
                G_CALLBACK(+[](GtkNativeDialog* d, gint respuesta, gpointer datos) {
                    Eleccion& eleccion = *static_cast<Eleccion*>(datos);
                    eleccion.first->eligiendo = false;
                    auto& p = eleccion.second;
                    std::optional<std::string> ruta;
                    if (respuesta == GTK_RESPONSE_ACCEPT) {
                        if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                            ruta = f;
                            g_free(f);
                        }
                    }
                    // The value is set before the unref below, because dropping the dialog's last
                    // reference can free the `Eleccion` that owns `p`.
                    p->set_value(std::move(ruta));
                    // Releases the reference taken by `gtk_file_chooser_native_new`.
                    g_object_unref(d);
                }),
                new Eleccion{estado, promesa},
                [](gpointer datos, GClosure*) { delete static_cast<Eleccion*>(datos); },
                GConnectFlags{});
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogo));
        });
        // Blocks until a value is set. On the UI thread this would never return: `en_hilo_ui`
        // would show the dialog inline, and the wait would then stop the loop that delivers its
        // response.
        return elegida.get();
    }

  private:
    std::shared_ptr<Estado> estado_;
};

// Shell state that the C callbacks reach through their user data.
struct Shell {
    std::shared_ptr<Estado> estado;
    std::shared_ptr<AplicacionVentana> app;
};

// The reply carries the JSON as a JS string. The local reference to the value is dropped once it
// has been handed to the reply.
void responder(WebKitScriptMessageReply* respuesta, JSCContext* js, const std::string& texto) {
    JSCValue* valor = jsc_value_new_string(js, texto.c_str());
    webkit_script_message_reply_return_value(respuesta, valor);
    g_object_unref(valor);
}

// Wraps a result for the page: a value v becomes {"ok": v} and a failure becomes {"error":
// message}. For example `Json(nullptr)` becomes {"ok":null}.
std::string texto_de(const Respuesta& r) {
    return a_texto_json(r ? Json{{"ok", *r}} : Json{{"error", r.error()}});
}

// A missing or non-text "comando" is refused here; "args" defaults to an empty object. An unknown
// name is dispatched inline like a UI command, leaving its refusal to `despachar_en`.
void invocar(Shell& shell, const Json& m, WebKitScriptMessageReply* respuesta, JSCContext* js) {
    if (!m.contains("comando") || !m["comando"].is_string()) {
        return responder(respuesta, js, texto_de(std::unexpected("falta el nombre del comando")));
    }
    const std::string nombre = m["comando"];
    const Json args = m.value("args", Json::object());
    // The command table is copied into a local so the background thread below can capture it by
    // value.
    const auto comandos = shell.estado->contexto->comandos;
    const Comando* comando = comando_en(comandos, nombre);
    if (comando == nullptr || comando->hilo == Hilo::ui) {
        return responder(respuesta, js, texto_de(despachar_en(comandos, nombre, args, *shell.app)));
    }
    // A background command: its own thread, its reply back on the UI thread. The thread holds
    // the reply and the page's JS context until then.
    webkit_script_message_reply_ref(respuesta);
    g_object_ref(js);
    // The app is captured by `shared_ptr`, so events and picker calls made by the command still
    // reach a live `Estado` after the handler returns.
    std::thread([app = shell.app, comandos, nombre, args, respuesta, js] {
        std::string texto = texto_de(despachar_en(comandos, nombre, args, *app));
        en_hilo_ui([respuesta, js, texto = std::move(texto)] {
            responder(respuesta, js, texto);
            webkit_script_message_reply_unref(respuesta);
            g_object_unref(js);
        });
    }).detach();
}

// The message is read back as a string and parsed strictly. Unreadable input becomes a null Json,
// so `tipo` is empty and the page gets the invalid-message error. Returning TRUE tells WebKit this
// handler replies, including later from `invocar`'s thread.
gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* respuesta,
                    gpointer datos) {
    Shell& shell = *static_cast<Shell*>(datos);
    Estado& estado = *shell.estado;
    JSCContext* js = jsc_value_get_context(valor);
    char* crudo = jsc_value_to_string(valor);
    // The same strict reader as for every other JSON from outside the core.
    auto leido = leer_json_libre_ordenado(crudo ? crudo : "");
    g_free(crudo);
    const Json m = leido ? std::move(*leido) : Json();
    const std::string tipo = m.is_object() ? m.value("tipo", "") : "";
    const std::string ok = texto_de(Json(nullptr));

    if (tipo == "invocar") {
        invocar(shell, m, respuesta, js);
    } else if (tipo == "ventana") {
        const std::string accion = m.value("accion", "");
        // The page is answered first, before minimising or closing can affect the view the reply
        // goes to.
        responder(respuesta, js, ok);
        if (accion == "minimizar") gtk_window_iconify(GTK_WINDOW(estado.ventana));
        if (accion == "cerrar") gtk_window_close(GTK_WINDOW(estado.ventana));
    } else if (tipo == "arrastre") {
        // Only from a press that is still held: a quick click is over before this arrives.
        const Pulsacion& p = estado.pulsacion;
        // A drag starts only from the primary button; any other held button is acknowledged
        // without moving the window.
        if (p.sostenida && p.boton == GDK_BUTTON_PRIMARY) {
            gtk_window_begin_move_drag(GTK_WINDOW(estado.ventana), static_cast<gint>(p.boton),
                                       static_cast<gint>(p.x), static_cast<gint>(p.y), p.tiempo);
        }
        responder(respuesta, js, ok);
    } else if (tipo == "primer_cuadro") {
        // Logs two figures: the time from window setup to the page's first frame, and the page's
        // own "ms" figure, which defaults to 0.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - estado.inicio);
        bitacora_de_depuracion().escribir(
            fmt::format("[ventana] primer cuadro a los {} ms de abrir la ventana ({} ms en la "
                        "página)",
                        ms.count(), static_cast<long>(m.value("ms", 0.0))));
        responder(respuesta, js, ok);
    } else {
        responder(respuesta, js, texto_de(std::unexpected("mensaje del puente no válido")));
    }
    return TRUE;
}

void servir_uri(WebKitURISchemeRequest* peticion, gpointer datos) {
    const Estado& estado = *static_cast<Shell*>(datos)->estado;
    auto servido = [&]() -> Resultado<Servido> {
        // Every request draws a fresh nonce: 18 random bytes give 24 base64url characters.
        // `servir` uses it only where it injects the page script.
        auto nonce = texto_aleatorio(18);
        if (!nonce) return fallo(std::move(nonce.error()));
        const Inyeccion inyeccion{
            .origen_ipc = kOrigen, .nonce = *nonce, .script = script_del_puente()};
        return servir(*estado.contexto->paquete,
                      ruta_de_peticion(webkit_uri_scheme_request_get_path(peticion)), inyeccion,
                      bitacora_de_depuracion());
    }();
    // A failure to draw the nonce or to serve finishes the request with a GIO error carrying the
    // formatted message, instead of a response.
    if (!servido) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s",
                                    fmt::format("{:#}", servido.error()).c_str());
        webkit_uri_scheme_request_finish_error(peticion, error);
        g_error_free(error);
        return;
    }
    const gsize largo = servido->cuerpo.size();
    // `g_bytes_new` copies the body, so the response does not depend on `servido` outliving this
    // function.
    GBytes* bytes = g_bytes_new(servido->cuerpo.data(), largo);
    GInputStream* flujo = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flujo, static_cast<gint64>(largo));
    webkit_uri_scheme_response_set_status(r, 200, "OK");
    webkit_uri_scheme_response_set_content_type(r, servido->tipo.c_str());
    // The type as a header too: without it fetch() on the page sees no Content-Type.
    SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(cabeceras, "Content-Type", servido->tipo.c_str());
    if (servido->politica) {
        soup_message_headers_append(cabeceras, "Content-Security-Policy",
                                    servido->politica->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(r, cabeceras);
    webkit_uri_scheme_request_finish_with_response(peticion, r);
    // The local references are dropped once the response has been handed to WebKit.
    g_object_unref(r);
    g_object_unref(flujo);
    g_bytes_unref(bytes);
}

// The page stays on its own origin: links elsewhere and new windows are ignored.
gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                    gpointer) {
    // Requests for new windows are always refused.
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* accion = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
        if (uri == nullptr || !std::string_view(uri).starts_with(fmt::format("{}/", kOrigen))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean al_pulsar(GtkWidget*, GdkEventButton* e, gpointer datos) {
    // Only single presses are stored; double and triple clicks arrive with other event types and
    // leave the stored press as it was.
    if (e->type == GDK_BUTTON_PRESS) {
        static_cast<Estado*>(datos)->pulsacion = {e->button, e->x_root, e->y_root, e->time, true};
    }
    return FALSE;  // the page gets every press
}

// Any release clears the held flag, so a drag request arriving after the click ends does nothing.
gboolean al_soltar(GtkWidget*, GdkEventButton*, gpointer datos) {
    static_cast<Estado*>(datos)->pulsacion.sostenida = false;
    return FALSE;
}

// A color GDK cannot parse leaves both defaults untouched. Otherwise the same color goes to the
// view's background and to the window through CSS. The style context keeps its own reference to
// the provider, so the local one is released.
void pintar_fondo(GtkWidget* ventana, WebKitWebView* vista, std::string_view color) {
    GdkRGBA rgba;
    if (!gdk_rgba_parse(&rgba, std::string(color).c_str())) return;
    webkit_web_view_set_background_color(vista, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string regla = fmt::format("window {{ background-color: {}; }}", color);
    gtk_css_provider_load_from_data(css, regla.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(ventana), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

Resultado<void> ejecutar_ventana(const ContextoAplicacion& contexto) {
    const Identidad& id = contexto.identidad;
    const AjustesVentana& ajustes = contexto.ventana;
    // The program and application names are set before GTK starts. If GTK cannot start, the error
    // reports DISPLAY, or an empty value when it is unset.
    g_set_prgname(std::string(id.identificador).c_str());
    g_set_application_name(std::string(id.nombre).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return fallo("no hay pantalla gráfica disponible (DISPLAY={})", display ? display : "");
    }

    auto estado = std::make_shared<Estado>();
    estado->contexto = &contexto;
    estado->inicio = std::chrono::steady_clock::now();
    // `shell` lives on this stack and its address is the user data for the scheme and message
    // callbacks. That stays valid because `gtk_main` returns only after the window is gone.
    Shell shell{estado, std::make_shared<AplicacionVentana>(estado)};

    // Ephemeral: the page keeps nothing on disk between runs.
    WebKitWebContext* web = webkit_web_context_new_ephemeral();
    // The destroy notify is null because the shell is not heap-owned and must not be freed by
    // WebKit.
    webkit_web_context_register_uri_scheme(web, kEsquema, servir_uri, &shell, nullptr);
    WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(web);
    // The scheme is marked secure and CORS-enabled, so the page can fetch from its own origin.
    webkit_security_manager_register_uri_scheme_as_secure(seguridad, kEsquema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, kEsquema);

    WebKitUserContentManager* contenido = webkit_user_content_manager_new();
    // The "::puente" detail limits this callback to messages for that handler name. The handler is
    // registered right after, in the default script world.
    g_signal_connect(contenido, "script-message-with-reply-received::puente",
                     G_CALLBACK(al_mensaje), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(contenido, "puente",
                                                                           nullptr);

    WebKitSettings* preferencias = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(preferencias, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(preferencias, FALSE);
    // The page is one small static window with a few fades: the processor draws it easily, and
    // without a GL context for compositing the first frame comes about 0.4 s sooner (more on
    // machines without a graphics driver, where GL falls back to software anyway).
    webkit_settings_set_hardware_acceleration_policy(preferencias,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The view takes its own references to the context manager and settings, so the local ones are
    // released next. The web context is kept until after the loop.
    auto* vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                               "user-content-manager", contenido, "settings",
                                               preferencias, nullptr));
    g_object_unref(preferencias);
    g_object_unref(contenido);
    estado->vista = vista;

    GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    estado->ventana = ventana;
    gtk_widget_set_name(ventana, std::string(ajustes.etiqueta).c_str());
    gtk_window_set_role(GTK_WINDOW(ventana), std::string(ajustes.etiqueta).c_str());
    gtk_window_set_title(GTK_WINDOW(ventana), std::string(ajustes.titulo).c_str());
    gtk_window_set_default_size(GTK_WINDOW(ventana), ajustes.ancho, ajustes.alto);
    // The minimum size is given as a geometry hint; the other hint fields stay zero and are unused
    // because only GDK_HINT_MIN_SIZE is set.
    GdkGeometry minimo{};
    minimo.min_width = ajustes.ancho_minimo;
    minimo.min_height = ajustes.alto_minimo;
    gtk_window_set_geometry_hints(GTK_WINDOW(ventana), nullptr, &minimo, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(ventana), ajustes.redimensionable);
    gtk_window_set_decorated(GTK_WINDOW(ventana), ajustes.decoraciones);
    gtk_window_set_position(GTK_WINDOW(ventana), GTK_WIN_POS_CENTER);
    pintar_fondo(ventana, vista, ajustes.color_fondo);
    gtk_container_add(GTK_CONTAINER(ventana), GTK_WIDGET(vista));

    // Returning TRUE suppresses the page's context menu.
    g_signal_connect(vista, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
    // A raw `Estado` pointer is enough here: `estado` lives in this frame for as long as the loop
    // runs.
    g_signal_connect(vista, "button-press-event", G_CALLBACK(al_pulsar), estado.get());
    g_signal_connect(vista, "button-release-event", G_CALLBACK(al_soltar), estado.get());
    g_signal_connect(vista, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                         bitacora_stderr().escribir("[ventana] el proceso de la página terminó");
                     }),
                     nullptr);
    // On destroy, `vista` is cleared first so queued events skip the dead view, then the loop is
    // asked to stop.
    g_signal_connect(ventana, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer datos) {
                         static_cast<Estado*>(datos)->vista = nullptr;
                         gtk_main_quit();
                     }),
                     estado.get());

    webkit_web_view_load_uri(
        vista, fmt::format("{}{}{}", kOrigen, ajustes.pagina, ajustes.ancla).c_str());
    gtk_widget_show_all(ventana);
    gtk_window_present(GTK_WINDOW(ventana));
    // Blocks until `gtk_main_quit`, normally called from the destroy handler above. Only then is
    // the web context released and success returned.
    gtk_main();
    g_object_unref(web);
    return {};
}

}  // namespace vk
