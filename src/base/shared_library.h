// Shared libraries opened while the program runs (dlopen) rather than linked: a run that
// never needs one (a window, a plot) then never loads it, nor the many libraries it brings.
// An opened library stays open for the life of the process, since its threads and exit
// handlers may run until the very end. Errors are the few words a report needs.
#pragma once
#include <cassert>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace base {

class SharedLibrary {
 public:
  // Opens the library of this name as the system's loader finds it, with every symbol
  // bound now and none made global; or "cannot load NAME: the loader's reason".
  static std::variant<SharedLibrary, std::string> open(const char* name);
  // The library when the process has loaded it already (it is not loaded here), else nullopt.
  static std::optional<SharedLibrary> find_loaded(const char* name);

  // Points `function` at the library's symbol; or "NAME has no SYMBOL" (function unchanged).
  template <class Function>
  std::optional<std::string> look_up(Function*& function, const char* symbol) const {
    void* address = find(symbol);
    if (address == nullptr) return std::string(name_) + " has no " + symbol;
    function = reinterpret_cast<Function*>(address);
    return std::nullopt;
  }

 private:
  SharedLibrary(const char* name, void* handle) : name_(name), handle_(handle) {}
  void* find(const char* symbol) const;
  const char* name_;  // a literal of the caller's
  void* handle_;
};

// A table of functions (or anything) that a loader fills on first use, once, from
// whichever thread asks first; every later call gives the same answer.
template <class Table>
class LoadedOnce {
 public:
  using Loader = std::variant<Table, std::string> (*)();
  explicit LoadedOnce(Loader loader) : loader_(loader) {}

  // Runs the loader the first time: nullopt when it filled the table, else why not.
  std::optional<std::string> load() {
    std::call_once(once_, [this] {
      auto loaded = loader_();
      if (auto* table = std::get_if<Table>(&loaded)) {
        table_ = *table;
        ready_ = true;
      } else {
        failure_ = std::get<std::string>(std::move(loaded));
      }
    });
    if (ready_) return std::nullopt;
    return failure_;
  }

  // The table; only after load() succeeded.
  const Table& get() const {
    assert(ready_);
    return table_;
  }

 private:
  Loader loader_;
  std::once_flag once_;
  bool ready_ = false;
  Table table_{};
  std::string failure_;
};

}  // namespace base
