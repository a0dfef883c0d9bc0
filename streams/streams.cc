// SPDX-License-Identifier: Apache-2.0
#include "streams/streams.h"

#include "core/failure.h"

namespace skorvan {

// The finder decodes on the second core while this one reads (and scans
// blocks for headers while decoding is behind). A failed read still hands
// on the streams found before it.
void ReadStreams(InputFile& file, BackgroundFinder& finder) {
  // The finder's thread is the second core's work: the reads stay on this
  // one, so that three threads do not share two cores.
  file.set_read_ahead(false);
  try {
    file.ReadAll([&](Bytes bytes) { finder.Add(bytes); });
  } catch (const Failure&) {
    finder.DrainAfterReadFailure();
    throw;
  }
  finder.Finish();
}

}  // namespace skorvan
