#include "app/toolkit_style.hpp"

#include <dlfcn.h>

#include <cstring>

namespace xl {
namespace {

// The few GTK 3 entry points used, looked up in the already loaded toolkit
// (the program is linked against it through wx; its headers are not needed).
template <typename F>
F Lookup(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

constexpr const char* kCss =
    "toolbar { padding: 0px; }\n"
    "toolbar button { padding: 1px 6px; min-height: 0px; }\n"
    "toolbar button label { margin: 0px; }\n";

}  // namespace

void TightenToolbarButtons() {
  using NewProvider = void* (*)();
  using LoadData = int (*)(void*, const char*, long, void**);
  using DefaultScreen = void* (*)();
  using AddForScreen = void (*)(void*, void*, unsigned);
  using Unref = void (*)(void*);
  auto newProvider = Lookup<NewProvider>("gtk_css_provider_new");
  auto load = Lookup<LoadData>("gtk_css_provider_load_from_data");
  auto screen = Lookup<DefaultScreen>("gdk_screen_get_default");
  auto add = Lookup<AddForScreen>("gtk_style_context_add_provider_for_screen");
  auto unref = Lookup<Unref>("g_object_unref");
  if (!newProvider || !load || !screen || !add || !unref) return;
  void* display = screen();
  if (!display) return;
  void* provider = newProvider();
  if (load(provider, kCss, static_cast<long>(std::strlen(kCss)), nullptr)) {
    constexpr unsigned kPriorityApplication = 600;
    add(display, provider, kPriorityApplication);
  }
  unref(provider);
}

}  // namespace xl
