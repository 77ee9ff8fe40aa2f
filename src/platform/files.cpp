#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace platform {

namespace {

// The temporary files being written, for removal on a signal. A run holds a few open at
// once (a picture's file while its animation file stays open), so there are some slots.
// A slot is claimed by a compare-and-swap, filled, then marked ready; the handler only
// reads ready slots. Lock-free atomics are async-signal-safe.
constexpr int pending_slots = 8;
constexpr int slot_free = 0, slot_filling = 1, slot_ready = 2;
char g_pending_temp[pending_slots][PATH_MAX + 32];
std::atomic<int> g_slot_state[pending_slots];
static_assert(std::atomic<int>::is_always_lock_free);

// The slot now holding `temp`, or -1 when every slot is taken (the file is then only
// removed by its own destructor).
int track_temporary(const std::string& temp) {
  for (int i = 0; i < pending_slots; ++i) {
    int expected = slot_free;
    if (g_slot_state[i].compare_exchange_strong(expected, slot_filling)) {
      std::memcpy(g_pending_temp[i], temp.c_str(), temp.size() + 1);
      g_slot_state[i].store(slot_ready);
      return i;
    }
  }
  return -1;
}

void untrack_temporary(int slot) {
  if (slot >= 0) g_slot_state[slot].store(slot_free);
}

class DiskOutputFile final : public OutputFile {
 public:
  DiskOutputFile(int fd, std::string temp, std::string path, std::string where)
      : fd_(fd), temp_(std::move(temp)), path_(std::move(path)), where_(std::move(where)),
        slot_(track_temporary(temp_)) {}

  ~DiskOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
    untrack_temporary(slot_);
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
    untrack_temporary(slot_);
    slot_ = -1;
    return std::nullopt;
  }

 private:
  int fd_;
  std::string temp_, path_, where_;
  int slot_;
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
    // A directory of that name would make the final rename fail after all the work.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return error_from_errno(EISDIR, where);
    std::string temp = dir + "." + base + ".XXXXXX";
    if (temp.size() >= sizeof g_pending_temp[0]) return error_from_errno(ENAMETOOLONG, where);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return error_from_errno(errno, where);
    // mkstemp makes the file private; give it the permissions a new file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return std::make_unique<DiskOutputFile>(fd, std::move(temp), path, where);
  }

  Status make_directories(const std::string& path, const std::string& where) override {
    std::string partial;
    std::size_t pos = 0;
    while (pos <= path.size()) {
      const auto next = path.find('/', pos);
      const auto end = next == std::string::npos ? path.size() : next;
      partial = path.substr(0, end);
      pos = end + 1;
      if (partial.empty() || partial == "." || partial == "..") continue;
      if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
        return error_from_errno(errno, where);
      }
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return error_from_errno(errno, where);
    if (!S_ISDIR(st.st_mode)) return error_from_errno(ENOTDIR, where);
    if (::access(path.c_str(), W_OK | X_OK) != 0) return error_from_errno(errno, where);
    return std::nullopt;
  }
};

}  // namespace

void remove_pending_temporaries() {
  for (int i = 0; i < pending_slots; ++i) {
    if (g_slot_state[i].load() == slot_ready) ::unlink(g_pending_temp[i]);
  }
}

std::unique_ptr<FileSystem> make_disk_file_system() { return std::make_unique<DiskFileSystem>(); }

class MemoryOutputFile final : public OutputFile {
 public:
  MemoryOutputFile(MemoryFileSystem& fs, std::string path, std::string where)
      : fs_(fs), path_(std::move(path)), where_(std::move(where)) {
    ++fs_.open_;
  }
  ~MemoryOutputFile() override { --fs_.open_; }
  Status write(std::string_view bytes) override {
    if (fs_.fail_after_ >= 0 && static_cast<long>(data_.size() + bytes.size()) > fs_.fail_after_) {
      return error_from_errno(ENOSPC, where_);
    }
    data_.append(bytes);
    return std::nullopt;
  }
  Status commit() override {
    fs_.files_[path_] = data_;
    return std::nullopt;
  }

 private:
  MemoryFileSystem& fs_;
  std::string path_, where_, data_;
};

std::variant<std::unique_ptr<OutputFile>, Error> MemoryFileSystem::open_for_output(
    const std::string& path, const std::string& where) {
  return std::make_unique<MemoryOutputFile>(*this, path, where);
}

}  // namespace platform
