#include "plot/cairo_library.h"

#include <dlfcn.h>

#include <cassert>
#include <mutex>

namespace plot {

namespace {

// The names the system knows the libraries by, for the major versions of the headers.
constexpr const char* library_name = "libcairo.so.2";
constexpr const char* fontconfig_name = "libfontconfig.so.1";

CairoLibrary loaded;
std::optional<std::string> failure;
std::once_flag once;
bool ready = false;

void load() {
  // Kept open for the life of the process: the plots' font caches live in it.
  void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    failure = std::string("cannot load ") + library_name + (why ? std::string(": ") + why : "");
    return;
  }
  CairoLibrary found;
#define QUADFLOW_CAIRO_LOOK_UP(name)                                                         \
  found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, "cairo_" #name));     \
  if (found.name == nullptr) {                                                              \
    failure = std::string(library_name) + " has no cairo_" #name;                           \
    return;                                                                                 \
  }
  QUADFLOW_CAIRO_FUNCTIONS(QUADFLOW_CAIRO_LOOK_UP)
#undef QUADFLOW_CAIRO_LOOK_UP
  // Cairo has loaded fontconfig already; this only finds it (RTLD_NOLOAD).
  if (void* fontconfig = ::dlopen(fontconfig_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    found.fontconfig_fini = reinterpret_cast<void (*)()>(::dlsym(fontconfig, "FcFini"));
  }
  loaded = found;
  ready = true;
}

}  // namespace

std::optional<std::string> load_cairo() {
  std::call_once(once, load);
  if (ready) return std::nullopt;
  return failure;
}

const CairoLibrary& cairo_library() {
  assert(ready);
  return loaded;
}

}  // namespace plot
