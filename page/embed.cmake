# SPDX-License-Identifier: Apache-2.0
# Writes the page's template (INPUT) as a C++ array of its characters
# (OUTPUT), so that no delimiter in the template can end it.
file(READ "${INPUT}" text HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${text}")
file(WRITE "${OUTPUT}" "// Made from page/report.html at build time.\nnamespace skorvan {\nextern const char kReportTemplate[];\nconst char kReportTemplate[] = {${chars} '\\0'};\n}  // namespace skorvan\n")
