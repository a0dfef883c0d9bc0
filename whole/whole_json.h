// SPDX-License-Identifier: Apache-2.0
// The whole-file report's JSON renderer.
#ifndef SKORVAN_WHOLE_WHOLE_JSON_H_
#define SKORVAN_WHOLE_WHOLE_JSON_H_

#include "report/json_writer.h"
#include "whole/whole.h"

namespace skorvan {

// {path, size, md5, <figures>, counts}
void WriteWholeFileJson(JsonWriter& writer, const WholeFileResult& result);

}  // namespace skorvan

#endif  // SKORVAN_WHOLE_WHOLE_JSON_H_
