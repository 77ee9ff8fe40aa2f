#include "platform/files.h"

#include "platform/program_break.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace platform {

namespace {

// The temporary files being written, for removal on the way out of a signal. A slot is
// claimed before its file is created and freed once the file is renamed or removed, so
// a signal at any moment finds every temporary that may exist. A handler reads only
// `state` and `path`, which are lock-free atomics and a plain buffer written before the
// state says it is there.
constexpr int pending_slots = 8;
constexpr int slot_free = 0, slot_claimed = 1, slot_listed = 2;
struct PendingTemporary {
  std::atomic<int> state{slot_free};
  char path[PATH_MAX + 32];
};
static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");
PendingTemporary g_pending[pending_slots];

// Set when the process is ending through exit() (remove_temporaries_at_exit): no file is
// created after that. The exit waits for the openers already past that check
// (g_opening), so that none creates a temporary after the removal and before the end.
std::atomic<bool> g_exiting{false};
std::atomic<int> g_opening{0};

// A free slot, claimed; nullptr when all are in use.
PendingTemporary* claim_slot() {
  for (auto& slot : g_pending) {
    int expected = slot_free;
    if (slot.state.compare_exchange_strong(expected, slot_claimed)) return &slot;
  }
  return nullptr;
}

// Writes all of `bytes` to fd, resuming after interruptions and partial writes.
Status write_all(int fd, std::string_view bytes, const std::string& where) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error_from_errno(errno, where);
    }
    if (n == 0) return error_from_errno(ENOSPC, where);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

class DiskOutputFile final : public OutputFile {
 public:
  DiskOutputFile(int fd, PendingTemporary* slot, std::string path, std::string where)
      : fd_(fd), slot_(slot), temp_(slot->path), path_(std::move(path)), where_(std::move(where)) {}

  ~DiskOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
    slot_->state.store(slot_free);
  }

  Status write(std::string_view bytes) override { return write_all(fd_, bytes, where_); }

  Status commit() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return error_from_errno(errno, where_);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return error_from_errno(errno, where_);
    committed_ = true;
    return std::nullopt;
  }

 private:
  int fd_;
  PendingTemporary* slot_;
  std::string temp_, path_, where_;
  bool committed_ = false;
};

// A character device or a FIFO: written where it is, since renaming a file over it would
// destroy the node (and a FIFO's reader would wait forever). Nothing is left to discard,
// and a failure reaches its writer as it happens (/dev/full: disk full).
class DirectOutputFile final : public OutputFile {
 public:
  DirectOutputFile(int fd, std::string where) : fd_(fd), where_(std::move(where)) {}
  ~DirectOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status write(std::string_view bytes) override { return write_all(fd_, bytes, where_); }
  Status commit() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0) return error_from_errno(EBADF, where_);
    if (::close(fd) != 0 && errno != EINTR) return error_from_errno(errno, where_);
    return std::nullopt;
  }

 private:
  int fd_;
  std::string where_;
};

// Opens a FIFO for writing once it has a reader, as a writer into a pipe waits for one;
// a break while it waits ends the wait (Error program_break). The descriptor is blocking.
std::variant<int, Error> open_fifo(const std::string& path, const std::string& where) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return error_from_errno(err, where);
      }
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != ENXIO) return error_from_errno(errno, where);  // ENXIO: no reader yet
    if (break_signal() != 0) return Error{program_break, where, "break"};
    struct timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// Names the system refuses, found before anything is written: a part of the path longer
// than a name may be, or a path beyond the longest path (for a file, also its temporary,
// 8 bytes longer).
Status check_disk_name(const std::string& path, const std::string& where, bool file) {
  if (path.empty()) return error_from_errno(file ? EINVAL : ENOENT, where);
  for (std::size_t start = 0; start < path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    if (end - start > NAME_MAX) return error_from_errno(ENAMETOOLONG, where);
    start = end + 1;
  }
  if (file && path.back() == '/') return error_from_errno(EINVAL, where);
  if (path.size() + (file ? 8 : 0) >= PATH_MAX) return error_from_errno(ENAMETOOLONG, where);
  return std::nullopt;
}

// Replaces `path` by what its chain of symbolic links leads to, when it names a link: the
// file a link names is written, and the link stays. A link to a name that does not exist
// yet leads to that name, which is created as a file would be; a chain longer than the
// system follows is a loop (error 76).
Status follow_links(std::string& path, const std::string& where) {
  for (int hops = 0;; ++hops) {
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return std::nullopt;
    if (hops == 40) return error_from_errno(ELOOP, where);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return error_from_errno(errno, where);
    const std::string named(target, static_cast<std::size_t>(n));
    if (named.empty()) return error_from_errno(ENOENT, where);
    const auto slash = path.rfind('/');
    path = named.front() == '/' || slash == std::string::npos ? named
                                                              : path.substr(0, slash + 1) + named;
  }
}

class DiskFileSystem final : public FileSystem {
 public:
  std::variant<std::unique_ptr<OutputFile>, Error> open_for_output(
      const std::string& given, const std::string& where) override {
    // A symbolic link stays: what it points to is written (a FIFO, a device, or a regular
    // file replaced through the rename below, in the directory the link points into).
    std::string path = given;
    if (auto err = follow_links(path, where)) return *err;
    if (auto err = check_disk_name(path, where, true)) return *err;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      // A directory of that name would make the final rename fail after all the work.
      if (S_ISDIR(st.st_mode)) return error_from_errno(EISDIR, where);
      if (S_ISFIFO(st.st_mode)) {
        auto opened = open_fifo(path, where);
        if (auto* err = std::get_if<Error>(&opened)) return *err;
        return std::make_unique<DirectOutputFile>(std::get<int>(opened), where);
      }
      if (S_ISCHR(st.st_mode)) {
        int fd;
        do {
          fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return error_from_errno(errno, where);
        return std::make_unique<DirectOutputFile>(fd, where);
      }
      // A block device or a socket is no place for a picture or a recording.
      if (!S_ISREG(st.st_mode)) {
        return Error{path_file_access_error, where,
                     "not a regular file, a character device or a FIFO"};
      }
    }
    // Cut so that the temporary name is never longer than the longest name there is.
    const std::string temp = dir + "." + base.substr(0, NAME_MAX - 8) + ".XXXXXX";
    ++g_opening;
    struct Opened {
      ~Opened() { --g_opening; }
    } opened;
    if (g_exiting.load()) return error_from_errno(ECANCELED, where);
    PendingTemporary* slot = claim_slot();
    if (!slot) return error_from_errno(EMFILE, where);
    if (temp.size() >= sizeof slot->path) {
      slot->state.store(slot_free);
      return error_from_errno(ENAMETOOLONG, where);
    }
    // The template is listed before mkstemp fills it in and creates the file, so no
    // moment passes in which the file exists and a signal would not find it.
    std::memcpy(slot->path, temp.c_str(), temp.size() + 1);
    slot->state.store(slot_listed);
    const int fd = ::mkstemp(slot->path);
    if (fd < 0) {
      const int err = errno;
      slot->state.store(slot_free);
      return error_from_errno(err, where);
    }
    // Made while another thread began to end the program: it goes now.
    if (g_exiting.load()) {
      ::close(fd);
      ::unlink(slot->path);
      slot->state.store(slot_free);
      return error_from_errno(ECANCELED, where);
    }
    // mkstemp makes the file private; give it the permissions a new file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return std::make_unique<DiskOutputFile>(fd, slot, path, where);
  }

  Status check_name(const std::string& path, const std::string& where, NameKind kind) override {
    return check_disk_name(path, where, kind == NameKind::file);
  }

  Status probe_output(const std::string& path, const std::string& where) override {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
      if (::access(path.c_str(), W_OK) != 0) return error_from_errno(errno, where);
      return std::nullopt;
    }
    return FileSystem::probe_output(path, where);
  }

  Status make_directories(const std::string& path, const std::string& where) override {
    if (path.empty()) return error_from_errno(ENOENT, where);
    // A name the system cannot take is refused before anything is created.
    if (path.size() >= PATH_MAX) return error_from_errno(ENAMETOOLONG, where);
    for (std::size_t start = 0; start < path.size();) {
      const auto slash = path.find('/', start);
      const auto end = slash == std::string::npos ? path.size() : slash;
      if (end - start > NAME_MAX) return error_from_errno(ENAMETOOLONG, where);
      start = end + 1;
    }
    // Each prefix that ends before a '/', then the whole path, is made a directory in turn.
    std::size_t pos = 0;
    while (pos <= path.size()) {
      const auto next = path.find('/', pos);
      const auto end = next == std::string::npos ? path.size() : next;
      const std::string partial = path.substr(0, end);
      pos = end + 1;
      if (partial.empty() || partial.back() == '/') continue;  // the root, or a doubled '/'
      if (::mkdir(partial.c_str(), 0777) == 0) continue;
      const int err = errno;
      struct stat st;
      // A name that holds a dangling or looping symbolic link exists but leads nowhere:
      // the error is the one of following it (no such file, too many links).
      if (::stat(partial.c_str(), &st) != 0) return error_from_errno(err == EEXIST ? errno : err, where);
      if (S_ISDIR(st.st_mode)) continue;
      // Something other than a directory holds the name: no file can be opened under it.
      return error_from_errno(ENOTDIR, where);
    }
    if (::access(path.c_str(), W_OK | X_OK) != 0) return error_from_errno(errno, where);
    return std::nullopt;
  }

  std::optional<std::string> read_file(const std::string& path) override {
    if (!is_file(path)) return std::nullopt;
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
  }

  bool is_file(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  std::vector<std::string> list_directory(const std::string& path) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  Status remove_all(const std::string& path, const std::string& where) override {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return error_from_errno(ec.value(), where);
    return std::nullopt;
  }

  EntryKind entry_kind(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::missing;
    if (S_ISLNK(st.st_mode)) return EntryKind::link;
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    return EntryKind::other;
  }

  Status remove_entry(const std::string& path, const std::string& where) override {
    const EntryKind kind = entry_kind(path);
    if (kind == EntryKind::missing) return std::nullopt;
    if ((kind == EntryKind::directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0 && errno != ENOENT) {
      return error_from_errno(errno, where);
    }
    return std::nullopt;
  }
};

}  // namespace

Status FileSystem::probe_output(const std::string& path, const std::string& where) {
  auto probe = open_for_output(path, where);
  if (auto* err = std::get_if<Error>(&probe)) return *err;
  // Dropping the uncommitted probe removes its temporary file.
  return std::nullopt;
}

std::optional<std::string> FileSystem::read_file(const std::string&) { return std::nullopt; }

bool FileSystem::is_file(const std::string&) { return false; }

std::vector<std::string> FileSystem::list_directory(const std::string&) { return {}; }

FileSystem::EntryKind FileSystem::entry_kind(const std::string&) { return EntryKind::missing; }

Status FileSystem::remove_entry(const std::string&, const std::string&) { return std::nullopt; }

Status FileSystem::remove_all(const std::string&, const std::string&) { return std::nullopt; }

void remove_pending_temporaries() {
  for (auto& slot : g_pending) {
    if (slot.state.load() == slot_listed) ::unlink(slot.path);
  }
}

void remove_temporaries_at_exit() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] {
      g_exiting.store(true);
      // An opener takes microseconds; the wait is bounded all the same.
      for (int waited = 0; g_opening.load() > 0 && waited < 1000; ++waited) {
        struct timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
      }
      remove_pending_temporaries();
    });
  });
}

std::unique_ptr<FileSystem> make_disk_file_system() { return std::make_unique<DiskFileSystem>(); }

Status MemoryFileSystem::check_name(const std::string& path, const std::string& where,
                                    NameKind kind) {
  if (kind == NameKind::file && longest_name_ >= 0 && static_cast<long>(path.size()) > longest_name_) {
    return error_from_errno(ENAMETOOLONG, where);
  }
  return std::nullopt;
}

class MemoryOutputFile final : public OutputFile {
 public:
  MemoryOutputFile(MemoryFileSystem& fs, std::string path, std::string where)
      : fs_(fs), path_(std::move(path)), where_(std::move(where)) {
    ++fs_.open_;
  }
  ~MemoryOutputFile() override {
    if (!done_) {
      fs_.used_ -= static_cast<long>(data_.size());
      --fs_.open_;
    }
  }
  Status write(std::string_view bytes) override {
    if (done_) return error_from_errno(EBADF, where_);
    std::size_t fits = bytes.size();
    if (fs_.capacity_ >= 0) {
      const long room = fs_.capacity_ - fs_.used_;
      fits = std::min(fits, static_cast<std::size_t>(std::max(room, 0L)));
    }
    data_.append(bytes.substr(0, fits));
    fs_.used_ += static_cast<long>(fits);
    if (fits < bytes.size()) return error_from_errno(ENOSPC, where_);
    return std::nullopt;
  }
  Status commit() override {
    if (done_) return error_from_errno(EBADF, where_);
    done_ = true;
    --fs_.open_;
    auto& slot = fs_.files_[path_];
    fs_.used_ -= static_cast<long>(slot.size());
    slot = std::move(data_);
    return std::nullopt;
  }

 private:
  MemoryFileSystem& fs_;
  std::string path_, where_, data_;
  bool done_ = false;
};

std::variant<std::unique_ptr<OutputFile>, Error> MemoryFileSystem::open_for_output(
    const std::string& path, const std::string& where) {
  if (open_errno_ != 0) return error_from_errno(open_errno_, where);
  return std::make_unique<MemoryOutputFile>(*this, path, where);
}

Status MemoryFileSystem::make_directories(const std::string&, const std::string& where) {
  if (directory_errno_ != 0) return error_from_errno(directory_errno_, where);
  return std::nullopt;
}

std::optional<std::string> MemoryFileSystem::read_file(const std::string& path) {
  const auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

bool MemoryFileSystem::is_file(const std::string& path) { return files_.count(path) != 0; }

std::vector<std::string> MemoryFileSystem::list_directory(const std::string& path) {
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  std::vector<std::string> names;
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix); ++it) {
    const std::string rest = it->first.substr(prefix.size());
    const std::string name = rest.substr(0, rest.find('/'));
    if (!name.empty()) names.push_back(name);
  }
  // A folder's files lie together in the map, but "x.txt" comes before the files of "x/".
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Status MemoryFileSystem::remove_all(const std::string& path, const std::string&) {
  const std::string prefix = path + "/";
  for (auto it = files_.begin(); it != files_.end();) {
    if (it->first == path || it->first.starts_with(prefix)) {
      used_ -= static_cast<long>(it->second.size());
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  return std::nullopt;
}

FileSystem::EntryKind MemoryFileSystem::entry_kind(const std::string& path) {
  if (files_.count(path)) return EntryKind::file;
  const auto under = files_.lower_bound(path + "/");
  return under != files_.end() && under->first.starts_with(path + "/") ? EntryKind::directory : EntryKind::missing;
}

Status MemoryFileSystem::remove_entry(const std::string& path, const std::string& where) {
  const auto found = files_.find(path);
  if (found != files_.end()) {
    used_ -= static_cast<long>(found->second.size());
    files_.erase(found);
    return std::nullopt;
  }
  if (entry_kind(path) == EntryKind::directory) return error_from_errno(ENOTEMPTY, where);
  return std::nullopt;
}

}  // namespace platform
