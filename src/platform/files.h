// Output files. A file is written under a temporary name beside its final one and only
// renamed into place when complete, so a failure never leaves a truncated file nor
// destroys an older complete one.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"

namespace platform {

class OutputFile {
 public:
  // An uncommitted file is discarded: its temporary is removed.
  virtual ~OutputFile() = default;
  // Writes exactly these bytes at the end, unbuffered. An error names `where`.
  virtual Status write(std::string_view bytes) = 0;
  // Closes the file and puts it in place under its final name.
  virtual Status commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `path` for output (created when absent, replaced when present, on commit).
  // Errors name `where`, e.g. "save_bitmap out/CaseA00.bmp".
  virtual std::variant<std::unique_ptr<OutputFile>, Error> open_for_output(
      const std::string& path, const std::string& where) = 0;
  // Creates the directory and its parents when missing.
  virtual Status make_directories(const std::string& path, const std::string& where) = 0;
};

// The real disk.
std::unique_ptr<FileSystem> make_disk_file_system();

// Removes the temporary file of any output file still open. Async-signal-safe, for use
// on the way out of a signal.
void remove_pending_temporaries();

// Files kept in memory, for tests. `fail_after_bytes` makes every write beyond that many
// bytes of one file fail with "disk full" (-1: never).
class MemoryFileSystem final : public FileSystem {
 public:
  explicit MemoryFileSystem(long fail_after_bytes = -1) : fail_after_(fail_after_bytes) {}
  std::variant<std::unique_ptr<OutputFile>, Error> open_for_output(
      const std::string& path, const std::string& where) override;
  Status make_directories(const std::string&, const std::string&) override { return std::nullopt; }
  // Committed files by path.
  const std::map<std::string, std::string>& files() const { return files_; }
  int open_count() const { return open_; }

 private:
  friend class MemoryOutputFile;
  long fail_after_;
  int open_ = 0;
  std::map<std::string, std::string> files_;
};

}  // namespace platform
