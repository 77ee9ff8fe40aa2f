/*
 * Collects bytes in memory and passes them on once a full block is reached.
 */
#include "bitmap/block_writer.h"

#include <string_view>

namespace bitmap {

bool BlockWriter::write(const void* data, std::size_t size) {
  if (error_) return false;
  pending_.append(static_cast<const char*>(data), size);
  // Below a full block nothing reaches the file, so callers must end with flush().
  return pending_.size() < block_bytes || flush();
}

bool BlockWriter::flush() {
  if (error_) return false;
  if (!pending_.empty()) {
    error_ = out_.write(std::string_view(pending_));
    pending_.clear();
  }
  return !error_;
}

}  // namespace bitmap
