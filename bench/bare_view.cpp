// bare-view URL: one WebKitGTK view in a plain window, loading URL. The peer
// that Kelvane's start-up is measured against.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // As large as Kelvane's window: the monitor's work area, maximised.
    GdkRectangle area{0, 0, 1209, 749};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
    gtk_window_maximize(GTK_WINDOW(window));
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The window shows the page's title, as a browser's does.
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                         const char* title = webkit_web_view_get_title(v);
                         gtk_window_set_title(GTK_WINDOW(w), title ? title : "");
                     }),
                     window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
