#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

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

// A free slot, claimed; nullptr when all are in use.
PendingTemporary* claim_slot() {
  for (auto& slot : g_pending) {
    int expected = slot_free;
    if (slot.state.compare_exchange_strong(expected, slot_claimed)) return &slot;
  }
  return nullptr;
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

  Status write(std::string_view bytes) override {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return error_from_errno(errno, where_);
      }
      if (n == 0) return error_from_errno(ENOSPC, where_);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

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

class DiskFileSystem final : public FileSystem {
 public:
  std::variant<std::unique_ptr<OutputFile>, Error> open_for_output(
      const std::string& path, const std::string& where) override {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return error_from_errno(EINVAL, where);
    // Refused now rather than by the final rename, after all the writing.
    if (base.size() > NAME_MAX || path.size() >= PATH_MAX) {
      return error_from_errno(ENAMETOOLONG, where);
    }
    // A directory of that name would make the final rename fail after all the work.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return error_from_errno(EISDIR, where);
    }
    // Cut so that the temporary name is never longer than the longest name there is.
    const std::string temp = dir + "." + base.substr(0, NAME_MAX - 8) + ".XXXXXX";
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
    // mkstemp makes the file private; give it the permissions a new file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return std::make_unique<DiskOutputFile>(fd, slot, path, where);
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
      if (::stat(partial.c_str(), &st) != 0) return error_from_errno(err, where);
      if (S_ISDIR(st.st_mode)) continue;
      // Something other than a directory holds the name: no file can be opened under it.
      return error_from_errno(ENOTDIR, where);
    }
    if (::access(path.c_str(), W_OK | X_OK) != 0) return error_from_errno(errno, where);
    return std::nullopt;
  }
};

}  // namespace

void remove_pending_temporaries() {
  for (auto& slot : g_pending) {
    if (slot.state.load() == slot_listed) ::unlink(slot.path);
  }
}

std::unique_ptr<FileSystem> make_disk_file_system() { return std::make_unique<DiskFileSystem>(); }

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

}  // namespace platform
