// SPDX-License-Identifier: Apache-2.0
// SKORVAN_FINDER_THREAD set for a test's scope: the finders read it when
// made (streams/background_finder.h).
#ifndef SKORVAN_TESTS_SCOPED_FINDER_THREAD_H_
#define SKORVAN_TESTS_SCOPED_FINDER_THREAD_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace skorvan::test_support {

// Sets SKORVAN_FINDER_THREAD while it lives (the finders read it when made).
class ScopedFinderThread {
 public:
  explicit ScopedFinderThread(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    ::setenv(kName, value, 1);
  }
  ~ScopedFinderThread() {
    if (old_) {
      ::setenv(kName, old_->c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "SKORVAN_FINDER_THREAD";
  std::optional<std::string> old_;
};

}  // namespace skorvan::test_support

#endif  // SKORVAN_TESTS_SCOPED_FINDER_THREAD_H_
