// SPDX-License-Identifier: Apache-2.0
// Runs the built program as a child process and collects what it gives;
// reads and writes the files that tests give it.
#ifndef SKORVAN_TESTS_PROGRAM_RUNNER_H_
#define SKORVAN_TESTS_PROGRAM_RUNNER_H_

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace skorvan::testing {

struct RunResult {
  std::string out, err;
  int status = -1;  // the exit status, or 128 + the signal that ended it
};

struct RunOptions {
  std::filesystem::path dir;       // working folder of the run
  std::string argv0 = "skorvan";   // word 0
  std::vector<std::string> args;   // words 1 on
  std::string stdin_path;          // fed to standard input through a pipe; "" = /dev/null
  unsigned timeout_seconds = 300;  // then the run is ended by SIGALRM (status 142)
  // Called in the parent with the child's pid once it runs; may act on it.
  std::function<void(pid_t)> while_running;
};

RunResult RunProgram(const std::string& binary, const RunOptions& options);

}  // namespace skorvan::testing

#endif  // SKORVAN_TESTS_PROGRAM_RUNNER_H_
