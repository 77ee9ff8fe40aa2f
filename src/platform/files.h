// Output files, and the few reads a cache needs. A regular file is written under a
// temporary name beside its final one and only renamed into place when complete, so a
// failure never leaves a truncated file nor destroys an older complete one. A character
// device or a FIFO (such as /dev/null or a named pipe) is written directly, never
// replaced; a symbolic link is followed and stays.
#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// An output file whose bytes are kept in a string: to be written to a file in one go, or
// used in memory. Never fails.
class StringOutputFile final : public OutputFile {
 public:
  Status write(std::string_view bytes) override {
    bytes_.append(bytes);
    return std::nullopt;
  }
  Status commit() override { return std::nullopt; }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens `path` for output (created when absent, replaced when present, on commit).
  // Errors name `where`, e.g. "save_bitmap out/CaseA00.bmp".
  virtual std::variant<std::unique_ptr<OutputFile>, Error> open_for_output(
      const std::string& path, const std::string& where) = 0;
  enum class NameKind { file, directory };
  // Whether `path` is a name that open_for_output (a file) or make_directories (a
  // directory) could take at all (not too long), so that a name that will be refused is
  // found before the work that would fill it. Looks at the name only. The default takes
  // every name.
  virtual Status check_name(const std::string& path, const std::string& where,
                            NameKind kind = NameKind::file) {
    (void)path, (void)where, (void)kind;
    return std::nullopt;
  }
  // Whether open_for_output(path) would succeed now, leaving nothing behind and writing
  // nothing (a FIFO is not opened, so its reader sees no end of file). The default opens
  // the file and discards it.
  virtual Status probe_output(const std::string& path, const std::string& where);
  // Creates the directory and its parents when missing.
  virtual Status make_directories(const std::string& path, const std::string& where) = 0;

  // What a cache reads back of what it wrote. The defaults are those of a file system
  // that holds nothing to read: no file, no entry, nothing to remove.
  // The whole of the regular file at `path`; nullopt when there is none that can be read.
  virtual std::optional<std::string> read_file(const std::string& path);
  // Whether `path` is a regular file (a symbolic link is followed).
  virtual bool is_file(const std::string& path);
  // The names of the entries of the directory `path` (files and directories, without "."
  // and ".."), sorted; none when it is no directory that can be read.
  virtual std::vector<std::string> list_directory(const std::string& path);
  // Removes the file, or the directory with everything in it; nothing is an error when
  // `path` did not exist. Errors name `where`.
  virtual Status remove_all(const std::string& path, const std::string& where);
  // What `path` itself is, a symbolic link not followed (a cache that deletes or writes
  // only its own entries looks before it acts).
  enum class EntryKind { missing, file, directory, link, other };
  virtual EntryKind entry_kind(const std::string& path);
  // Removes `path` alone: a file or a symbolic link (never what the link names), or an
  // empty directory; nothing when it is missing. A directory that holds anything stays,
  // and is an error. Errors name `where`.
  virtual Status remove_entry(const std::string& path, const std::string& where);
};

// The real disk.
std::unique_ptr<FileSystem> make_disk_file_system();

// Removes the temporary file of any output file still open. Async-signal-safe, for use
// on the way out of a signal.
void remove_pending_temporaries();

// Makes every end of the process by exit() remove the temporary files too, also an exit a
// library makes on its own (the X library ends the program with exit(1) when its display
// goes away): other threads may still be writing then. From that moment an output file
// opened is refused with its temporary removed at once, and one still being written is
// not put in place (its temporary is gone). Registered once per process (any thread, any number of calls).
void remove_temporaries_at_exit();

// Files kept in memory, for tests, with the failures of a real disk on demand.
class MemoryFileSystem final : public FileSystem {
 public:
  // `capacity_bytes` is what all files together may hold (-1: no limit). A write beyond
  // it stores the bytes that fit and fails with "disk full", as a full disk does; a file
  // that is discarded or replaced gives its bytes back.
  explicit MemoryFileSystem(long capacity_bytes = -1) : capacity_(capacity_bytes) {}
  std::variant<std::unique_ptr<OutputFile>, Error> open_for_output(
      const std::string& path, const std::string& where) override;
  Status make_directories(const std::string& path, const std::string& where) override;
  // Refuses, as too long, a file path longer than set by refuse_names_longer_than.
  Status check_name(const std::string& path, const std::string& where,
                    NameKind kind = NameKind::file) override;
  // The committed files; a directory is any path some file lies under.
  std::optional<std::string> read_file(const std::string& path) override;
  bool is_file(const std::string& path) override;
  std::vector<std::string> list_directory(const std::string& path) override;
  Status remove_all(const std::string& path, const std::string& where) override;
  // A directory is any path some file lies under; there are no links.
  EntryKind entry_kind(const std::string& path) override;
  Status remove_entry(const std::string& path, const std::string& where) override;

  // From now on check_name refuses every path longer than `bytes`.
  void refuse_names_longer_than(long bytes) { longest_name_ = bytes; }
  // From now on every open_for_output fails as the system call would with errno `err`.
  void fail_opens_with(int err) { open_errno_ = err; }
  // From now on make_directories fails as the system call would with errno `err`.
  void fail_directories_with(int err) { directory_errno_ = err; }

  // Committed files by path.
  const std::map<std::string, std::string>& files() const { return files_; }
  // Output files opened and neither committed nor discarded yet.
  int open_count() const { return open_; }
  // Bytes held by committed files and files being written.
  long used_bytes() const { return used_; }

 private:
  friend class MemoryOutputFile;
  long capacity_;
  long longest_name_ = -1;
  int open_errno_ = 0;
  int directory_errno_ = 0;
  int open_ = 0;
  long used_ = 0;
  std::map<std::string, std::string> files_;
};

}  // namespace platform
