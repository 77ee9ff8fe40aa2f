// An X server of the test's own (Xvfb, on the first free display number it finds), and the
// small shell helpers the window tests drive it with (xdotool, ImageMagick's import).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// True when `name` is an executable on PATH.
bool in_path(const std::string& name);

// The standard output of a shell command, trailing blanks and line ends removed.
std::string shell(const std::string& command);

// Asks `done` every 20 ms until it says true or `limit` has passed; its last answer.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(120));

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();  // ends the server
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts Xvfb with one 1280 x 1024 screen; empty on success, else what went wrong.
  std::string start();
  // ":N", once started.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace test_support
