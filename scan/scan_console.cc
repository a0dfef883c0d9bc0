// SPDX-License-Identifier: Apache-2.0
#include "scan/scan_console.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "io/interrupt_watch.h"
#include "io/progress.h"
#include "scan/scan_json.h"

namespace skorvan {
namespace {

// Whole record lines to standard output, one writer at a time, and the
// progress line on standard error, which is erased before a record is
// written when both go to the terminal.
class RecordOutput : public ScanReceiver {
 public:
  explicit RecordOutput(Console& console)
      : console_(console),
        progress_(console.ErrIsTerminal() ? console.err() : nullptr, std::nullopt),
        err_is_terminal_(console.ErrIsTerminal()),
        out_is_terminal_(console.OutIsTerminal()) {}

  bool Record(const ScanRecord& record) override {
    return Write(ScanRecordLine(record), record.error.has_value());
  }

  bool Listed(const std::string& path, const std::optional<std::string>& same_as) override {
    return Write(ScanListLine(path, same_as), false);
  }

  // No line is started after this; one being written is ended first.
  void Interrupted() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }

  bool ShowsProgress() const override { return err_is_terminal_; }

  void Progress(double seconds) override {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    const double bytes = static_cast<double>(ScanBytesRead() - bytes_at_start_);
    char text[128];
    std::snprintf(text, sizeof text, "Scanning: %llu files, %.2f GB, %.0f MB/s, %llu errors",
                  static_cast<unsigned long long>(files_), bytes / 1e9,
                  seconds > 0 ? bytes / seconds / 1e6 : 0.0,
                  static_cast<unsigned long long>(errors_));
    progress_.Show(text);
  }

  void EraseProgress() {
    std::lock_guard lock(mutex_);
    progress_.Erase();
  }

  // Read once the scan's threads have ended; under the lock all the same.
  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  int write_error() const {
    std::lock_guard lock(mutex_);
    return write_error_;
  }
  std::uint64_t errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  // Writes one line; false once standard output has failed or the scan
  // has been interrupted.
  bool Write(const std::string& line, bool is_error) {
    std::lock_guard lock(mutex_);
    if (failed_ || interrupted_) return false;
    if (out_is_terminal_) progress_.Erase();
    try {
      console_.Raw(line);  // one checked write of the whole line
    } catch (const OutputFailure& failure) {
      failed_ = true;
      write_error_ = failure.error;
      return false;
    }
    ++files_;
    if (is_error) ++errors_;
    return true;
  }

  mutable std::mutex mutex_;
  Console& console_;
  ProgressLine progress_;
  const bool err_is_terminal_;
  const bool out_is_terminal_;
  const std::uint64_t bytes_at_start_ = ScanBytesRead();
  std::uint64_t files_ = 0;
  std::uint64_t errors_ = 0;
  bool failed_ = false;
  bool interrupted_ = false;
  int write_error_ = 0;
};

}  // namespace

int ScanCommand(Console& console, const ScanOptions& options) {
  RecordOutput output(console);
  const ScanOutcome end = options.list ? ListScan(options, output) : Scan(options, output);
  output.EraseProgress();
  if (end.signal != 0) return SignalStatus(end.signal);
  if (end.start_failure) {
    console.ErrorLine("error: the scan's jobs could not start: " + *end.start_failure);
    return 1;
  }
  if (output.failed()) {
    console.ErrorLine(std::string("write error: ") + std::strerror(output.write_error()));
    return 1;
  }
  return output.errors() == 0 ? 0 : 1;
}

}  // namespace skorvan
