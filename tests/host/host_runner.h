// Runs the built hivora host as a separate process and captures what it leaves behind.
#pragma once

#include <string>
#include <vector>

namespace hv::test {

struct HostRun {
  int exitCode = -1;     // -1 when the process did not exit normally (a signal, a crash)
  int signal = 0;
  std::string out;       // stdout
  std::string err;       // stderr
};

HostRun RunHost(const std::string& executable, const std::vector<std::string>& args);

// A machine directory written by a test, removed when the object goes.
class MachineDirectory {
 public:
  MachineDirectory();
  ~MachineDirectory();
  MachineDirectory(const MachineDirectory&) = delete;
  MachineDirectory& operator=(const MachineDirectory&) = delete;

  const std::string& Path() const { return path_; }
  // Writes a file below the directory (creating its folders), e.g. "registry/10-help.reg".
  void Write(const std::string& relative, const std::string& content) const;
  // An NT 10.0 machine.ini with drive C fixed (and `extra` appended), and a first .reg file
  // that holds only HKEY_LOCAL_MACHINE\SOFTWARE.
  void WriteStandardIni(const std::string& extra = "") const;

 private:
  std::string path_;
};

}  // namespace hv::test
