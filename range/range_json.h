// SPDX-License-Identifier: Apache-2.0
// The range report's JSON renderer.
#ifndef SKORVAN_RANGE_RANGE_JSON_H_
#define SKORVAN_RANGE_RANGE_JSON_H_

#include "report/json_writer.h"
#include "range/range.h"

namespace skorvan {

// {path, offset, length, <figures>, counts}
void WriteRangeJson(JsonWriter& writer, const RangeResult& result);

}  // namespace skorvan

#endif  // SKORVAN_RANGE_RANGE_JSON_H_
