// The label a window or its web view is known by, kept on the toolkit's object itself: a signal
// or a request of the engine names the object, and the label says which window it is.
#pragma once
#include <string>

#include <glib-object.h>

namespace till::shell {

inline void attach_label(gpointer object, const std::string& label) {
  g_object_set_data_full(G_OBJECT(object), "till-label", new std::string(label),
                         [](gpointer data) { delete static_cast<std::string*>(data); });
}

// Null for an object without a label: not one of the shell's.
inline const char* label_of(gpointer object) {
  auto* text = static_cast<std::string*>(g_object_get_data(G_OBJECT(object), "till-label"));
  return text ? text->c_str() : nullptr;
}

}  // namespace till::shell
