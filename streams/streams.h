// SPDX-License-Identifier: Apache-2.0
// The codec streams command's computation, `-f FILE -streams`.
//
// The file is read once (io/file_source.h) and its blocks go to a
// BackgroundFinder (streams/background_finder.h, streams/stream_finder.h);
// each stream goes to the receiver as soon as it is known, in order of
// offset, so that the renderers (streams/streams_console.h,
// streams/streams_json.h) take constant memory whatever the number of
// streams. An input that cannot be opened throws Failure{kCannotOpen}
// before anything is rendered (InputFile's constructor); a read that fails
// throws Failure{kReadError} once the streams found before it have been
// handed on.
#ifndef SKORVAN_STREAMS_STREAMS_H_
#define SKORVAN_STREAMS_STREAMS_H_

#include "io/file_source.h"
#include "streams/background_finder.h"

namespace skorvan {

// Reads the whole of `file` through `finder` and finishes it.
void ReadStreams(InputFile& file, BackgroundFinder& finder);

}  // namespace skorvan

#endif  // SKORVAN_STREAMS_STREAMS_H_
