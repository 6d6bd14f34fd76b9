/*
 * Copies one descriptor to another in blocks of 64 KiB, each written out whole before the next is
 * read.
 */
#include "host_file_copy.h"

#include <errno.h>
#include <unistd.h>

namespace hv {

namespace {

// All of `size` bytes written; false on a failed or empty write.
bool WriteAll(int out, const char* data, ssize_t size) {
  for (ssize_t done = 0; done < size;) {
    // A write may take only part of the block, so the next one goes on from `done`.
    ssize_t written = write(out, data + done, static_cast<size_t>(size - done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

bool CopyHostFileData(int in, int out, const struct stat& source) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!WriteAll(out, buffer, n)) return false;
  }
  // Set last, because each write moves the modification time.
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  futimens(out, times);
  return true;
}

}  // namespace hv
