/*
 * Wraps the loader's handles: open and find_loaded store one in a SharedLibrary, and the header's
 * look_up reaches symbols through find.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace base {

std::variant<SharedLibrary, std::string> SharedLibrary::open(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so one call's result is kept for both uses.
    const char* why = ::dlerror();
    return std::string("cannot load ") + name + (why ? std::string(": ") + why : "");
  }
  return SharedLibrary(name, handle);
}

std::optional<SharedLibrary> SharedLibrary::find_loaded(const char* name) {
  // RTLD_NOLOAD makes dlopen give null for a library not yet in the process.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return std::nullopt;
  return SharedLibrary(name, handle);
}

void* SharedLibrary::find(const char* symbol) const { return ::dlsym(handle_, symbol); }

}  // namespace base
