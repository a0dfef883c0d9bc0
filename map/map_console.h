// SPDX-License-Identifier: Apache-2.0
// The map command's console renderer: each region printed as it is
// finished.
#ifndef SKORVAN_MAP_MAP_CONSOLE_H_
#define SKORVAN_MAP_MAP_CONSOLE_H_

#include "io/console.h"
#include "map/map.h"

namespace skorvan {

// Prints the map after the banner: a header (file, size, block size), one
// line per region in fixed columns, then the bytes per class. Returns the
// exit status: 1 when the page was asked for and could not be written. A
// page that may not or cannot be made throws (as MapJsonCommand) before
// anything is printed. The size is known before reading for a regular
// file, an empty one too.
int MapCommand(Console& console, const MapRequest& request);

}  // namespace skorvan

#endif  // SKORVAN_MAP_MAP_CONSOLE_H_
