// The tools' file readers take paths: a fuzz input becomes a file in memory
// (memfd) whose /proc path the reader opens.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace fuzz {

class MemoryFile {
 public:
  MemoryFile(const uint8_t *data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    size_t written = 0;
    while (fd_ >= 0 && written < size) {
      ssize_t n = write(fd_, data + written, size - written);
      if (n <= 0) break;
      written += size_t(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  bool Ok() const { return fd_ >= 0; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace fuzz
