/*
 * STEP output of boardmesh through Open CASCADE: the board as one solid with
 * true circular and arc faces, each library outline once as a part and each
 * placement an instance of it in the board's assembly, with names and colours.
 */
#ifndef STEP_EXPORT_H
#define STEP_EXPORT_H

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "board_scene.h"

/// When the translator's memory is given back: before WriteStep returns, or
/// at the process's end (for a run that ends after this output: tearing down
/// the translator's tables takes about a fifth of the time of a large file).
enum class STEP_TEARDOWN
{
    ON_RETURN,
    AT_EXIT
};

struct STEP_OPTIONS
{
    /// Threads for the STEP text (the bytes do not depend on it); at least 1.
    unsigned jobs = 1;

    STEP_TEARDOWN teardown = STEP_TEARDOWN::ON_RETURN;

    /// Told how far the writer has come ("STEP: parts", 0 to 1); may be empty.
    std::function<void( const char* aPhase, double aFraction )> progress;
};

struct STEP_REPORT
{
    std::size_t              parts = 0;     // distinct solids: board, outlines, other outlines
    std::size_t              instances = 0; // placements of component outlines
    std::vector<std::string> messages;      // solids that could not be built, holes left out
    std::string              error;         // why nothing could be written
};

/**
 * Writes the scene to aStream as a STEP assembly: the board one solid with
 * true circles and arcs, each body once as a part, each placement an
 * instance. Solids that cannot be built are reported and left out; false,
 * with the reason in aReport.error, when the scene was refused or no STEP
 * text could be written (out of memory included).
 */
bool WriteStep( const BOARD_SCENE& aScene, std::ostream& aStream, const STEP_OPTIONS& aOptions,
                STEP_REPORT& aReport );

#endif // STEP_EXPORT_H
