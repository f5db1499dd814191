/*
 * glTF 2.0 output of boardmesh: the scene's own triangles, one mesh per
 * outline shared by every node that places it, one node per placement.
 */
#ifndef GLTF_EXPORT_H
#define GLTF_EXPORT_H

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "board_scene.h"

enum class GLTF_CONTAINER
{
    BINARY, // .glb: JSON and buffer in one binary file
    JSON    // .gltf: JSON with the buffer embedded as base64
};

struct GLTF_OPTIONS
{
    PARALLEL_OPTIONS parallel;        ///< threads for formatting; the bytes do not depend on them
    std::string      bufferDirectory; ///< where the buffer waits: the output's directory

    /// Told how far the writer has come ("glTF: meshes", 0 to 1); may be empty.
    std::function<void( const char* aPhase, double aFraction )> progress;
};

struct GLTF_REPORT
{
    std::size_t meshes = 0;
    std::size_t nodes = 0; // placement, board and other-outline nodes
    std::string error;     // why nothing could be written
};

/**
 * Writes the scene's board, placements and other outlines to aStream (binary
 * mode): one mesh per body, one node per placement. False, with the reason
 * in aReport.error, when the scene was refused or the buffer or the stream
 * failed.
 */
bool WriteGltf( const BOARD_SCENE& aScene, std::ostream& aStream, GLTF_CONTAINER aContainer,
                const GLTF_OPTIONS& aOptions, GLTF_REPORT& aReport );

#endif // GLTF_EXPORT_H
