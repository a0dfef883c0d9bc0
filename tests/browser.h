// SPDX-License-Identifier: Apache-2.0
// Headless Chromium for the tests that check a page as a browser renders
// it. Needs the Debian package chromium (scripts/install-deps chromium;
// `make test` installs it). The browser is found on PATH, or named by
// SKORVAN_CHROMIUM.
#ifndef SKORVAN_TESTS_BROWSER_H_
#define SKORVAN_TESTS_BROWSER_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace skorvan::browser {

inline std::string FindChromium() {
  if (const char* named = std::getenv("SKORVAN_CHROMIUM")) return named;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return "";
}

// Runs the browser headless, offline and sandboxed from the user's profile
// (its profile and log go to `scratch`), on `page` with `action` (e.g.
// "--dump-dom" or "--screenshot=FILE"), and returns what it writes to
// standard output.
inline std::string RunChromium(const std::string& chromium, const std::filesystem::path& scratch,
                               const std::filesystem::path& page, const std::string& action,
                               const std::string& window_size = "1200,1400") {
  const std::string command =
      "timeout 120 '" + chromium +
      "' --headless --no-sandbox --disable-gpu --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --user-data-dir='" +
      (scratch / "profile").string() +
      "' --allow-file-access-from-files --window-size=" + window_size +
      " --virtual-time-budget=10000 " + action + " 'file://" + page.string() + "' 2>'" +
      (scratch / "chromium.log").string() + "'";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace skorvan::browser

#endif  // SKORVAN_TESTS_BROWSER_H_
