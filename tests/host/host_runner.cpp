/*
 * Runs a program as a child process and gathers its exit code or signal and all it printed, and
 * provides temporary machine directories for it to work on. A test fills a MachineDirectory
 * through its write methods and passes its path to RunHost as an argument. RunHost returns only
 * once the child has ended, so the output files are complete when they are read.
 */
#include "host_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hv::test {

namespace {

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MakeTempDirectory(const char* prefix) {
  // mkdtemp overwrites the six X in place, so the string must be writable and afterwards holds the
  // real path.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

HostRun RunHost(const std::string& executable, const std::vector<std::string>& args) {
  // Output goes to files rather than pipes: no reader has to keep up, whatever the host writes.
  std::string scratch = MakeTempDirectory("hivora-run-");
  std::string outFile = scratch + "/out";
  std::string errFile = scratch + "/err";
  HostRun run;
  pid_t child = fork();
  if (child == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test
    // process.
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(executable.c_str(), argv.data());
    // Reached only when execv fails, since success replaces the process.
    _exit(127);
  }
  int status = 0;
  if (child > 0 && waitpid(child, &status, 0) == child) {
    // A child killed by a signal has no exit code, so only one of the two fields is set.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.out = ReadWhole(outFile);
  run.err = ReadWhole(errFile);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return run;
}

MachineDirectory::MachineDirectory() : path_(MakeTempDirectory("hivora-machine-")) {}

MachineDirectory::~MachineDirectory() {
  std::error_code ignored;
  // An exception leaving a destructor would end the test program, hence the overload that reports
  // errors through a code.
  std::filesystem::remove_all(path_, ignored);
}

void MachineDirectory::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
}

void MachineDirectory::WriteStandardIni(const std::string& extra) const {
  // The extra text follows the [environment] section, so it should open with a section heading of
  // its own.
  Write("machine.ini",
        "[system]\nplatform = nt\nversion = 10.0\nbuild = 19045\nsafe_mode = no\n"
        "[drives]\nC = fixed\n"
        "[environment]\nSystemRoot = C:\\Windows\nPATH = C:\\Windows\\system32;C:\\Windows\n" +
            extra);
  // A scan needs a registry; the files a test writes come after this one.
  Write("registry/00-base.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n");
}

}  // namespace hv::test
