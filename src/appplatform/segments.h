// The data segments of the loading road: the segment table from the loader
// image, the prepared stage after the pre-load App and the interactive stage
// of a V0 road. GUI thread, inside the loading road; each returns 0 or the
// road's negative result.
#pragma once

#include <cstdint>

namespace zel {

class AppPlatform;

// Table from the loader image in SimFlashBacking (offset 0x300), written to a
// fresh PRE_LOAD.DAT, which becomes the current report file. 0, -9, -889, -888.
int BuildSegmentTable(AppPlatform& app);
// Reads back the blocks the pre-load App may have changed and places and
// loads every segment. 0, -889, -888, -887, -100, -1, -881.
int PreparedSegmentStage(AppPlatform& app);
// The V0 road: stored names or the open dialog per segment. 0, -100, -1.
int InteractiveSegmentStage(AppPlatform& app);
// The same; when it fails, *failedSegment is the segment it stopped at (the
// one that did not fit the pool, or whose file did not load), so a caller
// that chose the files can name the file and the segment.
int InteractiveSegmentStage(AppPlatform& app, uint32_t* failedSegment);

}  // namespace zel
