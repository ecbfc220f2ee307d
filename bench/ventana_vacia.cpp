// The floor of the first-frame benchmark: the smallest WebKitGTK window, a blank page, and
// the same first-frame signal as the installer (two animation frames after load, posted to a
// script message handler), written to stderr as "primer cuadro".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* contenido = webkit_user_content_manager_new();
    g_signal_connect(contenido, "script-message-received::cuadro",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         std::fprintf(stderr, "[vacia] primer cuadro\n");
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(contenido, "cuadro");
    WebKitUserScript* script = webkit_user_script_new(
        "addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame("
        "() => webkit.messageHandlers.cuadro.postMessage(0))));",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(contenido, script);
    webkit_user_script_unref(script);

    GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(ventana), 720, 560);
    GtkWidget* vista = webkit_web_view_new_with_user_content_manager(contenido);
    gtk_container_add(GTK_CONTAINER(ventana), vista);
    g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), "<!doctype html><html><body></body></html>",
                              "about:blank");
    gtk_widget_show_all(ventana);
    gtk_main();
    return 0;
}
