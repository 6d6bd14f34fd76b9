/*
 * Runs a function in a forked child stripped of two capabilities and brings its string back
 * through a pipe. The child works on a copy of the parent's memory, so variables the function
 * changes stay unchanged in the parent and the string is what carries the outcome.
 */
#ifndef _WIN32
#include "support/unprivileged.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace hv::test {

namespace {

constexpr int kDroppedCapabilities[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

// In the child: false when a capability stayed in force.
bool DropCapabilities() {
  for (int bit : kDroppedCapabilities) {
    // Without CAP_SETPCAP (not root) the bounding set cannot shrink, but then nothing in it
    // could give the capability back either.
    if (prctl(PR_CAPBSET_DROP, bit, 0, 0, 0) != 0 && errno != EPERM) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of this interface splits the capability sets into two 32-bit words, hence bit / 32
  // for the element and bit % 32 for the position.
  __user_cap_data_struct caps[2]{};
  if (syscall(SYS_capget, &header, caps) != 0) return false;
  for (int bit : kDroppedCapabilities) {
    const unsigned mask = ~(1u << (bit % 32));
    caps[bit / 32].effective &= mask;
    caps[bit / 32].permitted &= mask;
    caps[bit / 32].inheritable &= mask;
  }
  if (syscall(SYS_capset, &header, caps) != 0) return false;
  if (syscall(SYS_capget, &header, caps) != 0) return false;
  for (int bit : kDroppedCapabilities) {
    if (caps[bit / 32].effective & (1u << (bit % 32))) return false;
  }
  return true;
}

}  // namespace

std::string RunUnprivileged(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "child: pipe failed";
  const pid_t child = fork();
  if (child < 0) return "child: fork failed";
  if (child == 0) {
    close(pipeFds[0]);
    std::string verdict = DropCapabilities() ? body() : "child: the capabilities could not be dropped";
    const char* data = verdict.data();
    size_t left = verdict.size();
    // A single write may take only part of the data.
    while (left > 0) {
      ssize_t written = write(pipeFds[1], data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<size_t>(written);
    }
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, whose
    // pending output would otherwise appear twice.
    _exit(0);
  }
  // While the parent holds a write end open, its read loop would never see end of file.
  close(pipeFds[1]);
  std::string verdict;
  char buffer[4096];
  // Reading comes before waitpid: a verdict larger than the pipe holds would block the child in
  // write while the parent waited for it to exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) verdict.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child: ended abnormally; " + verdict;
  return verdict;
}

bool CanCreateFileIn(const std::string& directory) {
  const std::string probe = directory + "/.probe-" + std::to_string(getpid());
  // O_EXCL makes the call fail on an existing name, so the unlink below removes only a file made
  // here.
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace hv::test
#endif
