// Peak memory of the hivora host over a help-files key of 100,000 and 400,000 missing files,
// for its JSON report and its report for people (both written to /dev/null), beside the size
// of the machine's .reg file and the peak of a run that only loads the machine and lists the
// roots (so that json - roots is what the component's problems cost, text - json what the
// report for people adds). Each run is a child process whose peak resident set comes from
// wait4. With --before PATH a second host (an older build) is measured the same way.
//
//   build/release/bin/host_memory_bench [--host PATH] [--before PATH] [--sizes 100000,400000]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Measure {
  long peakKb = 0;
  double seconds = 0;
  int exitCode = -1;
};

Measure RunHost(const std::string& host, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(host.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(host.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  Measure measure;
  if (wait4(child, &status, 0, &usage) == child) {
    measure.peakKb = usage.ru_maxrss;
    measure.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return measure;
}

// A machine whose Help key names `count` help files, none of them present.
std::uintmax_t WriteMachine(const fs::path& directory, size_t count) {
  fs::create_directories(directory / "registry");
  fs::create_directories(directory / "drives/C/Windows/Help");
  std::ofstream(directory / "machine.ini") << "[drives]\nC = fixed\n";
  std::ofstream reg(directory / "registry/10-help.reg", std::ios::binary);
  reg << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help]\r\n";
  char line[96];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof(line), "\"manual%07zu.hlp\"=\"C:\\\\Windows\\\\Help\"\r\n", i);
    reg << line;
  }
  reg.close();
  return fs::file_size(directory / "registry/10-help.reg");
}

std::vector<size_t> ParseSizes(const std::string& text) {
  std::vector<size_t> sizes;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    sizes.push_back(std::stoul(text.substr(start, end - start)));
    start = end + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = (fs::path(argv[0]).parent_path() / "hivora").string();
  std::string before;
  std::vector<size_t> sizes{100000, 400000};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--host") host = argv[i + 1];
    if (option == "--before") before = argv[i + 1];
    if (option == "--sizes") sizes = ParseSizes(argv[i + 1]);
  }
  const fs::path scratch = fs::temp_directory_path() / ("hivora-memory-bench-" + std::to_string(getpid()));
  std::vector<std::pair<std::string, std::string>> hosts{{"now", host}};
  if (!before.empty()) hosts.insert(hosts.begin(), {"before", before});

  std::printf("%-7s %9s %11s %-5s %10s %8s %10s %8s\n", "host", "problems", ".reg bytes", "mode", "peak MB",
              "peak/.reg", "B/problem", "seconds");
  for (size_t count : sizes) {
    const fs::path machine = scratch / std::to_string(count);
    const fs::path empty = scratch / "empty";
    std::uintmax_t regBytes = WriteMachine(machine, count);
    WriteMachine(empty, 0);
    for (const auto& [label, path] : hosts) {
      // The machine loaded and the roots made, nothing scanned: what the problems add comes on top.
      Measure loaded = RunHost(path, {"roots", "--machine", machine.string()});
      std::printf("%-7s %9zu %11ju %-5s %10.1f %8.2fx %10s %8.2f\n", label.c_str(), count, regBytes, "roots",
                  static_cast<double>(loaded.peakKb) / 1024,
                  static_cast<double>(loaded.peakKb) * 1024 / static_cast<double>(regBytes), "-", loaded.seconds);
      for (const char* mode : {"json", "text"}) {
        std::vector<std::string> args{"scan", "--category", "5", "--no-progress", "--machine"};
        std::vector<std::string> baseArgs = args;
        args.push_back(machine.string());
        baseArgs.push_back(empty.string());
        if (std::string(mode) == "json") {
          args.push_back("--json");
          baseArgs.push_back("--json");
        }
        Measure base = RunHost(path, baseArgs);
        Measure run = RunHost(path, args);
        if (run.exitCode != 1) std::fprintf(stderr, "%s: exit %d for %zu problems\n", path.c_str(), run.exitCode, count);
        double peakBytes = static_cast<double>(run.peakKb) * 1024;
        std::printf("%-7s %9zu %11ju %-5s %10.1f %8.2fx %10.0f %8.2f\n", label.c_str(), count, regBytes, mode,
                    peakBytes / (1024 * 1024), peakBytes / static_cast<double>(regBytes),
                    (peakBytes - static_cast<double>(base.peakKb) * 1024) / static_cast<double>(count), run.seconds);
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(scratch);
  return 0;
}
