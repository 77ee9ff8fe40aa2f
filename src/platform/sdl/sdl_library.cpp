#include "platform/sdl/sdl_library.h"

#include <dlfcn.h>

#include <cassert>
#include <mutex>

namespace platform::sdl {

namespace {

// The library's name as the system knows it, for the major version the headers are of.
constexpr const char* library_name = "libSDL2-2.0.so.0";

Library loaded;
std::optional<std::string> failure;
std::once_flag once;
bool ready = false;

void load() {
  // Kept open for the life of the process: SDL's threads and its exit handlers may run
  // until the very end.
  void* handle = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    failure = std::string("cannot load ") + library_name + (why ? std::string(": ") + why : "");
    return;
  }
  Library found;
#define QUADFLOW_SDL_LOOK_UP(name)                                                           \
  found.name = reinterpret_cast<decltype(found.name)>(::dlsym(handle, "SDL_" #name));       \
  if (found.name == nullptr) {                                                              \
    failure = std::string(library_name) + " has no SDL_" #name;                             \
    return;                                                                                 \
  }
  QUADFLOW_SDL_FUNCTIONS(QUADFLOW_SDL_LOOK_UP)
#undef QUADFLOW_SDL_LOOK_UP
  loaded = found;
  ready = true;
}

}  // namespace

std::optional<std::string> load_library() {
  std::call_once(once, load);
  if (ready) return std::nullopt;
  return failure;
}

const Library& sdl() {
  assert(ready);
  return loaded;
}

}  // namespace platform::sdl
