// SPDX-License-Identifier: Apache-2.0
// The whole-file report's renderers.
#ifndef SKORVAN_WHOLE_WHOLE_RENDER_H_
#define SKORVAN_WHOLE_WHOLE_RENDER_H_

#include "io/console.h"
#include "report/json_writer.h"
#include "whole/whole_file.h"

namespace skorvan {

// The console report: MD5, name, size, entropy, redundancy, mean and
// standard deviation of the counts, the separator.
void PrintWholeFile(Console& console, const WholeFileResult& result);

// {path, size, md5, <figures>, counts}
void WriteWholeFileJson(JsonWriter& writer, const WholeFileResult& result);

}  // namespace skorvan

#endif  // SKORVAN_WHOLE_WHOLE_RENDER_H_
