// Gathers the many small writes of an encoder library into large blocks for an output
// file, and keeps the first error, so a library callback can report failure with a plain
// bool. It does not own the file, and never commits it.
#pragma once
#include <cstddef>
#include <string>

#include "platform/error.h"
#include "platform/files.h"

namespace bitmap {

class BlockWriter {
 public:
  // Blocks of this many bytes are handed to the file.
  static constexpr std::size_t block_bytes = 64 * 1024;

  explicit BlockWriter(platform::OutputFile& out) : out_(out) {}

  // Appends the bytes. False once any write has failed; later bytes are dropped.
  bool write(const void* data, std::size_t size);
  // Hands every byte still held to the file. False once any write has failed.
  bool flush();
  // The first error of the file, or nullopt.
  const platform::Status& error() const { return error_; }

 private:
  platform::OutputFile& out_;
  std::string pending_;
  platform::Status error_;
};

}  // namespace bitmap
