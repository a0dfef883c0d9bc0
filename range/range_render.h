// SPDX-License-Identifier: Apache-2.0
// The range report's renderers.
#ifndef SKORVAN_RANGE_RANGE_RENDER_H_
#define SKORVAN_RANGE_RANGE_RENDER_H_

#include "io/console.h"
#include "range/byte_range.h"
#include "report/json_writer.h"

namespace skorvan {

// The console report: entropy and redundancy, the separator.
void PrintRange(Console& console, const RangeResult& result);

// {path, offset, length, <figures>, counts}
void WriteRangeJson(JsonWriter& writer, const RangeResult& result);

}  // namespace skorvan

#endif  // SKORVAN_RANGE_RANGE_RENDER_H_
