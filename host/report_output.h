// Where a report goes: stdout, or a file that is replaced only once the report is complete
// (written beside it under a temporary name, then renamed over it). A failed write is kept,
// not lost: Finish reports it, so that a full disk or a closed pipe is an error, not a
// silently cut report.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace hivora::host {

class ReportOutput {
 public:
  ReportOutput() = default;
  ~ReportOutput();  // removes the temporary file of a report that was not finished
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  // Empty `file`: stdout. False with a message when the temporary file cannot be made.
  bool Open(const std::string& file, std::string& error);
  void Write(std::string_view bytes);
  // Flushes, and for a file renames it into place. False with a message when any write failed.
  bool Finish(std::string& error);
  // Drops a file report that cannot be finished; stdout keeps what it received.
  void Abandon();

 private:
  std::FILE* stream_ = nullptr;
  bool ownsStream_ = false;
  std::string target_;
  std::string temporary_;
  int failure_ = 0;  // errno of the first failed write
};

}  // namespace hivora::host
