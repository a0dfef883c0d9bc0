// SPDX-License-Identifier: Apache-2.0
#include "tests/program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace skorvan::testing {
namespace {

std::string Drain(int fd) {
  std::string data;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// In the child: standard input from `path` through a pipe fed by a helper
// process, so that the program sees a stream and not a file.
int PipeFrom(const std::string& path) {
  const int in = ::open(path.c_str(), O_RDONLY);
  int feed[2];
  if (in < 0 || ::pipe(feed) != 0) _exit(127);
  if (::fork() == 0) {
    ::close(feed[0]);
    char buffer[65536];
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
      if (::write(feed[1], buffer, static_cast<std::size_t>(n)) != n) break;
    }
    _exit(0);
  }
  ::close(feed[1]);
  ::close(in);
  return feed[0];
}

}  // namespace

RunResult RunProgram(const std::string& binary, const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) _exit(127);
    const int in =
        options.stdin_path.empty() ? ::open("/dev/null", O_RDONLY) : PipeFrom(options.stdin_path);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (in > 2) ::close(in);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.argv0.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A run that hangs is ended, and shows as a status no run can give.
    ::alarm(options.timeout_seconds);
    ::execv(binary.c_str(), argv.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  std::thread out_reader([&] { result.out = Drain(out_pipe[0]); });
  std::thread err_reader([&] { result.err = Drain(err_pipe[0]); });
  if (options.while_running) options.while_running(pid);
  out_reader.join();
  err_reader.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace skorvan::testing
