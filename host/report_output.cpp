/*
 * Writes a report through a stdio stream, either stdout or a new temporary file that takes the
 * target's name at the end. Open chooses the stream, Write adds bytes until the first failure, and
 * Finish flushes, closes and renames. ownsStream_ separates the two cases: stdout is neither
 * closed nor removed. After Finish stream_ is null, so the destructor's Abandon has nothing left
 * to drop.
 */
#include "report_output.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <hvplatform/text.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace hivora::host {

namespace {

std::string ErrorText(int code) { return code != 0 ? std::strerror(code) : "unknown error"; }

#ifdef _WIN32
std::FILE* OpenFile(const std::string& path) {
  // _O_EXCL refuses an existing name, so no other file is overwritten, and _O_BINARY keeps line
  // breaks as they are.
  int fd = _wopen(hv::FromUtf8(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}
bool RemoveFile(const std::string& path) { return DeleteFileW(hv::FromUtf8(path).c_str()) != 0; }
bool MoveIntoPlace(const std::string& from, const std::string& to, int& code) {
  if (MoveFileExW(hv::FromUtf8(from).c_str(), hv::FromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  // ErrorText expects errno values, so the Windows error is mapped to one.
  code = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}
#else
std::FILE* OpenFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) close(fd);
  return stream;
}
bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }
bool MoveIntoPlace(const std::string& from, const std::string& to, int& code) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  code = errno;
  return false;
}
#endif

}  // namespace

ReportOutput::~ReportOutput() { Abandon(); }

bool ReportOutput::Open(const std::string& file, std::string& error) {
  if (file.empty()) {
    stream_ = stdout;
    return true;
  }
  target_ = file;
  // A name of our own beside the target, so that the rename stays on one file system.
  for (int attempt = 0; attempt < 100 && stream_ == nullptr; ++attempt) {
    temporary_ = file + ".tmp" + std::to_string(attempt);
    stream_ = OpenFile(temporary_);
    // Only a name already taken is worth another number; a missing folder, say, would fail 100
    // times alike.
    if (stream_ == nullptr && errno != EEXIST) break;
  }
  if (stream_ == nullptr) {
    error = "cannot write '" + file + "': " + ErrorText(errno);
    temporary_.clear();
    return false;
  }
  ownsStream_ = true;
  return true;
}

void ReportOutput::Write(std::string_view bytes) {
  if (stream_ == nullptr || failure_ != 0 || bytes.empty()) return;
  // Cleared so that an old errno is not taken for this failure; EIO stands in when the library
  // sets none.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) failure_ = errno != 0 ? errno : EIO;
}

bool ReportOutput::Finish(std::string& error) {
  if (stream_ == nullptr) return true;
  errno = 0;
  if (failure_ == 0 && (std::fflush(stream_) != 0 || std::ferror(stream_))) failure_ = errno != 0 ? errno : EIO;
  if (ownsStream_) {
    errno = 0;
    // Closing can still fail, so its result is checked before the rename.
    if (std::fclose(stream_) != 0 && failure_ == 0) failure_ = errno != 0 ? errno : EIO;
    stream_ = nullptr;
    ownsStream_ = false;
    // Reached with no failure so far; otherwise the target keeps its old content.
    if (failure_ == 0 && !MoveIntoPlace(temporary_, target_, failure_)) {
      error = "cannot replace '" + target_ + "': " + ErrorText(failure_);
      RemoveFile(temporary_);
      temporary_.clear();
      return false;
    }
    if (failure_ != 0) RemoveFile(temporary_);
    temporary_.clear();
  }
  stream_ = nullptr;
  if (failure_ != 0) {
    error = "cannot write the report to " + (target_.empty() ? std::string("stdout") : "'" + target_ + "'") + ": " +
            ErrorText(failure_);
    return false;
  }
  return true;
}

void ReportOutput::Abandon() {
  if (ownsStream_ && stream_ != nullptr) {
    std::fclose(stream_);
    RemoveFile(temporary_);
  }
  ownsStream_ = false;
  stream_ = nullptr;
  temporary_.clear();
}

}  // namespace hivora::host
