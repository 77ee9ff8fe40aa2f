#include "platform/sdl/sdl_library.h"

#include "base/shared_library.h"

namespace platform::sdl {

namespace {

// The library's name as the system knows it, for the major version the headers are of.
constexpr const char* library_name = "libSDL2-2.0.so.0";

std::variant<Library, std::string> look_up_functions() {
  auto opened = base::SharedLibrary::open(library_name);
  if (auto* why = std::get_if<std::string>(&opened)) return std::move(*why);
  const base::SharedLibrary& library = std::get<base::SharedLibrary>(opened);
  Library found;
#define QUADFLOW_SDL_LOOK_UP(name) \
  if (auto why = library.look_up(found.name, "SDL_" #name)) return std::move(*why);
  QUADFLOW_SDL_FUNCTIONS(QUADFLOW_SDL_LOOK_UP)
#undef QUADFLOW_SDL_LOOK_UP
  return found;
}

base::LoadedOnce<Library>& loaded() {
  static base::LoadedOnce<Library> functions(look_up_functions);
  return functions;
}

}  // namespace

std::optional<std::string> load_library() { return loaded().load(); }

const Library& sdl() { return loaded().get(); }

}  // namespace platform::sdl
