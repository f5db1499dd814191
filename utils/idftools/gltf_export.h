/*
 * glTF 2.0 output of boardmesh: the scene's own triangles, one mesh per
 * outline shared by every node that places it, one node per placement.
 */
#ifndef GLTF_EXPORT_H
#define GLTF_EXPORT_H

#include <cstddef>
#include <iosfwd>

#include "board_export.h"

class IDF3_BOARD;

enum class GLTF_CONTAINER
{
    BINARY, // .glb: JSON and buffer in one binary file
    JSON    // .gltf: JSON with the buffer embedded as base64
};

struct GLTF_REPORT
{
    std::size_t holesLeftOut = 0; // below the minimum hole diameter
    std::size_t meshes = 0;
    std::size_t nodes = 0;        // placement, board and other-outline nodes
};

/**
 * Writes the board, its placed outlines and its other outlines to aStream
 * (binary mode). Solids that cannot be drawn are reported and left out; the
 * result is false only when the stream failed.
 */
bool WriteGltf( IDF3_BOARD& aBoard, std::ostream& aStream, GLTF_CONTAINER aContainer,
                const EXPORT_OPTIONS& aOptions, GLTF_REPORT& aReport );

#endif // GLTF_EXPORT_H
