// A helper of the window tests, built with GTK as the dialog program is:
//   DesktopTool shot OUT.png X Y WIDTH HEIGHT   saves that part of the screen as PNG
//   DesktopTool fullscreen TITLE                 shows a full-screen window until killed
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 1;
    if (argc == 7 && std::strcmp(argv[1], "shot") == 0) {
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, std::atoi(argv[3]), std::atoi(argv[4]),
                                                        std::atoi(argv[5]), std::atoi(argv[6]));
        if (picture == nullptr) return 1;
        const gboolean saved = gdk_pixbuf_save(picture, argv[2], "png", nullptr, nullptr);
        g_object_unref(picture);
        return saved ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "fullscreen") == 0) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), argv[2]);
        gtk_window_fullscreen(GTK_WINDOW(window));
        g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(window);
        gtk_main();
        return 0;
    }
    return 2;
}
