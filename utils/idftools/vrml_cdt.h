/*
 * Fast planar tessellation of non-crossing contours.
 *
 * The general tessellator sweeps and merges faces, which becomes quadratic on
 * layers with tens of thousands of holes. When no two contours cross, touch or
 * share a point, the region and its boundary follow from the nesting of the
 * contours alone; this engine finds that nesting and the triangles with one
 * constrained Delaunay triangulation in O(n log n). For any other input it
 * declines, and the caller uses the general tessellator.
 */
#ifndef VRML_CDT_H
#define VRML_CDT_H

#include <array>
#include <vector>

namespace VRML_CDT
{

struct CONTOUR
{
    std::vector<int> ids;  // vertex ids in contour order
    bool             hole; // clockwise hole contour, else solid
};

struct RESULT
{
    // Boundary loops of (union of solids) minus (union of holes), region on
    // the left, as vertex ids; solid[k] is true for a counter-clockwise loop.
    std::vector<std::vector<int>> loops;
    std::vector<bool>             solid;

    // Counter-clockwise triangles covering the region, as vertex ids; every id
    // used is also in some loop.
    std::vector<std::array<int, 3>> triangles;
};

enum class STATUS
{
    DONE,      // aResult holds the tessellation
    DECLINED,  // contours cross, touch, overlap or share points
    EMPTY      // no region is left (no boundary loop)
};

/**
 * Tessellates contours of more than two vertices each. aX and aY hold the
 * coordinates of every vertex id. Consecutive repeats of one point within a
 * contour, up to rounding (1e-12 of the coordinates' size), are one vertex.
 */
STATUS Tessellate( const std::vector<double>& aX, const std::vector<double>& aY,
                   const std::vector<CONTOUR>& aContours, RESULT& aResult );

} // namespace VRML_CDT

#endif // VRML_CDT_H
