// The sample product, "Vexel PDF Editor.exe": with a display it opens a small window titled
// "Kestravian Vexel" and stays until it is closed; without one it says so and exits.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::printf("Kestravian Vexel: no display available, nothing to show.\n");
    return 0;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kestravian Vexel");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 240);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label),
                       "<span size=\"x-large\" weight=\"bold\">Kestravian Vexel</span>\n\nPDF Editor, sample edition");
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
