/*
 * Binary STL output of boardmesh: every triangle of the scene, each body's
 * triangles once per placement, in the scene's units (millimetres at the
 * default scale).
 */
#ifndef STL_EXPORT_H
#define STL_EXPORT_H

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "board_scene.h"

struct STL_OPTIONS
{
    /// Told how far the writer has come ("STL", 0 to 1); may be empty.
    std::function<void( const char* aPhase, double aFraction )> progress;
};

struct STL_REPORT
{
    std::size_t triangles = 0;
    std::string error; // why nothing could be written
};

/// Writes the scene to aStream (binary mode); false, with the reason in aReport.error, when
/// the scene was refused, it has more triangles than STL can count, or the stream failed.
bool WriteStl( const BOARD_SCENE& aScene, std::ostream& aStream, const STL_OPTIONS& aOptions,
               STL_REPORT& aReport );

#endif // STL_EXPORT_H
