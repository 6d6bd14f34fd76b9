// What the end-to-end tests share: running the host and insisting on its output.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_runner.h"
#include "json_reader.h"

namespace hv::test {

inline const std::string kHost = HV_HOST_PATH;
inline const char* const kHelpKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help";

inline std::string Describe(const HostRun& run) {
  return "exit " + std::to_string(run.exitCode) + " signal " + std::to_string(run.signal) + "\nstdout:\n" +
         run.out.substr(0, 4000) + "\nstderr:\n" + run.err.substr(0, 4000);
}

// Runs the host and insists on one complete JSON object on stdout.
inline JsonValue RunJson(const std::vector<std::string>& args, int expectedExit) {
  HostRun run = RunHost(kHost, args);
  JsonValue json;
  std::string error;
  EXPECT_EQ(run.exitCode, expectedExit) << Describe(run);
  EXPECT_TRUE(ParseJson(run.out, json, error)) << error << "\n" << Describe(run);
  EXPECT_EQ(json.kind, JsonValue::Kind::Object) << Describe(run);
  return json;
}

// An input error: exit 2, nothing on stdout, a message on stderr.
inline std::string RunInputError(const std::vector<std::string>& args) {
  HostRun run = RunHost(kHost, args);
  EXPECT_EQ(run.exitCode, 2) << Describe(run);
  EXPECT_TRUE(run.out.empty()) << Describe(run);
  EXPECT_NE(run.err.find("hivora: "), std::string::npos) << Describe(run);
  return run.err;
}

// The bytes of a file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command and gives its output, stdout and stderr together.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

inline std::string HelpReg(const std::string& values) {
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\Help]\r\n" +
         values;
}

}  // namespace hv::test
