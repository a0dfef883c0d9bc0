// SPDX-License-Identifier: Apache-2.0
// Checks that one -json run printed one document of the shape that
// docs/skorvan.schema.json gives its words, with the matching exit status.
// A small C++ twin of the schema, for the command-line fuzzer (which cannot
// call Python on every input); the JSON test validates against the schema
// itself.
#ifndef SKORVAN_TESTS_JSON_SHAPE_H_
#define SKORVAN_TESTS_JSON_SHAPE_H_

#include <string>
#include <string_view>
#include <vector>

namespace skorvan::testing {

// `words`: word 0, then "-json", then the command's words. Returns "" when
// the run is one the schema and the exit-status rule allow, else what is
// wrong.
std::string CheckJsonOutcome(const std::vector<std::string>& words, int status,
                             std::string_view out, std::string_view err);

}  // namespace skorvan::testing

#endif  // SKORVAN_TESTS_JSON_SHAPE_H_
