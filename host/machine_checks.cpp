/*
 * Tests whether a directory can serve as a machine and finds the drives its registry text
 * mentions. The check and the drive search both take their files from RegFiles, so they agree on
 * what counts as a registry file. The search reads each file in pieces and marks its hits in a
 * table of 26 flags, which becomes a sorted list of letters. LettersWithoutDrive compares such a
 * list with the drives reported at that moment, so the machine has to be loaded before it is
 * called.
 */
#ifndef _WIN32
#include "machine_checks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <hvplatform/text.h>
#include <hvplatform/win32.h>

namespace hivora::host {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> RegFiles(const std::string& registry) {
  std::vector<std::string> files;
  DIR* dir = opendir(registry.c_str());
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // The size test passes over a file named just ".reg", which has no name before the suffix.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".reg") == 0) files.push_back(registry + "/" + name);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

// Only ASCII letters count, which keeps the index into the 26 flags between 0 and 25.
bool IsLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordCharacter(uint32_t c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Finds "X:\\" (a drive path as a quoted .reg string holds it) in a text of `step`-byte
// little-endian units: one byte for UTF-8 and ANSI files, two for UTF-16LE.
void FindDrivePaths(const std::string& bytes, size_t start, size_t step, std::array<bool, 26>& named) {
  auto unit = [&](size_t i) -> uint32_t {
    uint32_t value = static_cast<unsigned char>(bytes[i]);
    if (step == 2) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    return value;
  };
  // Counts whole units only; start must not lie beyond the end, or the unsigned subtraction wraps.
  const size_t count = (bytes.size() - start) / step;
  // A match takes four units, so the last possible start is count - 4.
  for (size_t n = 0; n + 3 < count; ++n) {
    size_t i = start + n * step;
    uint32_t letter = unit(i);
    if (!IsLetter(letter) || unit(i + step) != ':' || unit(i + 2 * step) != '\\' || unit(i + 3 * step) != '\\') continue;
    // A word character in front means the letter ends a longer word, as the "e" of "file:" does,
    // and names no drive.
    if (n > 0 && IsWordCharacter(unit(i - step))) continue;
    // Setting bit 0x20 folds the case: 'D' (0x44) becomes 'd' (0x64), and less 'a' (0x61) that is
    // index 3.
    named[(letter | 0x20) - 'a'] = true;
  }
}

// Reads a .reg file in pieces (never whole: the host must stay small beside a large registry),
// each piece searched together with the end of the one before.
void FindDrivePathsInFile(const std::string& path, std::array<bool, 26>& named) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string window;
  size_t step = 0;
  char buffer[1 << 16];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
    window.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    if (step == 0) {
      // The byte order mark takes two bytes; after a read of one byte, step stays 0 and the next
      // piece is added first.
      if (window.size() < 2) continue;
      bool utf16 = static_cast<unsigned char>(window[0]) == 0xFF && static_cast<unsigned char>(window[1]) == 0xFE;
      step = utf16 ? 2 : 1;
      start = utf16 ? 2 : 0;
    }
    // Rounds down to whole units: 7 bytes of UTF-16 with start 2 give 2 + 5 / 2 * 2 = 6, and the
    // odd byte waits in the window for its other half.
    size_t usable = start + (window.size() - start) / step * step;
    FindDrivePaths(window.substr(0, usable), start, step, named);
    // Keep the last units (whole ones), which a path may continue from.
    size_t keep = std::min(usable - start, 5 * step);
    window.erase(0, usable - keep);
  }
  if (step == 0 && !window.empty()) FindDrivePaths(window, 0, 1, named);
  close(fd);
}

}  // namespace

bool CheckMachineDirectory(const std::string& directory, bool needsRegistry, std::string& error) {
  const std::string shown = hv::EscapeForMessage(directory);  // as typed, but never terminal controls
  struct stat info {};
  if (stat(directory.c_str(), &info) != 0) {
    error = "machine directory '" + shown + "' does not exist";
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "machine directory '" + shown + "' is not a directory";
    return false;
  }
  if (!needsRegistry) return true;
  const std::string registry = directory + "/registry";
  if (!IsDirectory(registry)) {
    error = "machine directory '" + shown + "' has no registry/ folder: there is no registry to scan";
    return false;
  }
  if (RegFiles(registry).empty()) {
    error = "machine directory '" + shown + "' has no .reg file in registry/: there is no registry to scan";
    return false;
  }
  return true;
}

std::vector<char> DriveLettersNamedByRegistry(const std::string& directory) {
  // One table serves all files, so a letter named in several of them is listed once.
  std::array<bool, 26> named{};
  for (const std::string& file : RegFiles(directory + "/registry")) {
    FindDrivePathsInFile(file, named);
  }
  std::vector<char> letters;
  for (size_t i = 0; i < named.size(); ++i) {
    if (named[i]) letters.push_back(static_cast<char>('A' + i));
  }
  return letters;
}

std::vector<char> LettersWithoutDrive(const std::vector<char>& letters) {
  const DWORD drives = GetLogicalDrives();
  std::vector<char> missing;
  for (char letter : letters) {
    // Bit 0 of the mask is drive A, so 'D' tests 1 << 3. The letters must be upper case, or the
    // shift leaves the range of drives.
    if ((drives & (1u << (letter - 'A'))) == 0) missing.push_back(letter);
  }
  return missing;
}

}  // namespace hivora::host
#endif
