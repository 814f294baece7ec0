#include "info_bar_probe.h"

#include <dlfcn.h>

namespace harbix::app::ui {
namespace {

// The few GTK and GLib calls needed, found in the GTK library the toolkit has loaded; the
// tests are built without GTK's headers.
struct Gtk {
  using Type = unsigned long;
  struct List {
    void* data;
    List* next;
    List* prev;
  };
  Type (*info_bar_type)();
  int (*message_type)(void*);
  void* (*content_area)(void*);
  Type (*container_type)();
  List* (*children)(void*);
  Type (*label_type)();
  const char* (*label_text)(void*);
  int (*is_a)(void*, Type);
  void (*list_free)(List*);

  template <class F>
  static bool find(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
    return f != nullptr;
  }
  bool load() {
    return find(info_bar_type, "gtk_info_bar_get_type") && find(message_type, "gtk_info_bar_get_message_type") &&
           find(content_area, "gtk_info_bar_get_content_area") && find(container_type, "gtk_container_get_type") &&
           find(children, "gtk_container_get_children") && find(label_type, "gtk_label_get_type") &&
           find(label_text, "gtk_label_get_text") && find(is_a, "g_type_check_instance_is_a") &&
           find(list_free, "g_list_free");
  }

  // The text of the first label inside `widget`.
  std::optional<std::string> label_in(void* widget) const {
    if (is_a(widget, label_type())) return std::string(label_text(widget));
    if (!is_a(widget, container_type())) return std::nullopt;
    List* list = children(widget);
    std::optional<std::string> found;
    for (List* l = list; l && !found; l = l->next) found = label_in(l->data);
    list_free(list);
    return found;
  }
};

}  // namespace

std::optional<InfoBarView> shown_on(wxInfoBar* bar) {
  static Gtk gtk;
  static const bool loaded = gtk.load();
  void* widget = bar->GetHandle();
  if (!loaded || !widget || !gtk.is_a(widget, gtk.info_bar_type())) return std::nullopt;
  InfoBarView view;
  // GtkMessageType: 1 warning, 3 error, 4 other (what the toolkit uses for "no icon")
  const int type = gtk.message_type(widget);
  view.kind = type == 4 ? 0 : type == 1 ? 1 : type == 3 ? 2 : -1;
  view.text = gtk.label_in(gtk.content_area(widget)).value_or("");
  return view;
}

}  // namespace harbix::app::ui
