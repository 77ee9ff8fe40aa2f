#include "plot/cairo_library.h"

#include "base/shared_library.h"

namespace plot {

namespace {

// The names the system knows the libraries by, for the major versions of the headers.
constexpr const char* library_name = "libcairo.so.2";
constexpr const char* fontconfig_name = "libfontconfig.so.1";

// Kept open for the life of the process: the plots' font caches live in it.
std::variant<CairoLibrary, std::string> look_up_functions() {
  auto opened = base::SharedLibrary::open(library_name);
  if (auto* why = std::get_if<std::string>(&opened)) return std::move(*why);
  const base::SharedLibrary& library = std::get<base::SharedLibrary>(opened);
  CairoLibrary found;
#define QUADFLOW_CAIRO_LOOK_UP(name) \
  if (auto why = library.look_up(found.name, "cairo_" #name)) return std::move(*why);
  QUADFLOW_CAIRO_FUNCTIONS(QUADFLOW_CAIRO_LOOK_UP)
#undef QUADFLOW_CAIRO_LOOK_UP
  // Cairo has loaded fontconfig already; this only finds it.
  if (const auto fontconfig = base::SharedLibrary::find_loaded(fontconfig_name)) {
    (void)fontconfig->look_up(found.fontconfig_fini, "FcFini");
  }
  return found;
}

base::LoadedOnce<CairoLibrary>& loaded() {
  static base::LoadedOnce<CairoLibrary> functions(look_up_functions);
  return functions;
}

}  // namespace

std::optional<std::string> load_cairo() { return loaded().load(); }

const CairoLibrary& cairo_library() { return loaded().get(); }

}  // namespace plot
