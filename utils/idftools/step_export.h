/*
 * STEP output of boardmesh through Open CASCADE: the board as one solid with
 * true circular and arc faces, each library outline once as a part and each
 * placement an instance of it in the board's assembly, with names and colours.
 */
#ifndef STEP_EXPORT_H
#define STEP_EXPORT_H

#include <cstddef>
#include <string>

#include "board_export.h"

class IDF3_BOARD;

struct STEP_REPORT
{
    std::size_t holesLeftOut = 0; // below the minimum hole diameter
    std::size_t parts = 0;        // distinct solids: board, outlines, other outlines
    std::size_t instances = 0;    // placements of component outlines
};

/**
 * Writes the board to the file aPath (the caller makes that file atomic).
 * Solids that cannot be built are reported and left out; false, with the
 * reason in aError, when no file could be written.
 */
bool WriteStep( IDF3_BOARD& aBoard, const std::string& aPath, const EXPORT_OPTIONS& aOptions,
                STEP_REPORT& aReport, std::string& aError );

#endif // STEP_EXPORT_H
