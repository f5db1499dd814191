/*
 * Planar tessellation in O(n log n), for layers of any size.
 *
 * The general tessellator sweeps and merges faces, which becomes quadratic on
 * layers with tens of thousands of holes. Here one constrained Delaunay
 * triangulation of all contour edges gives every face its winding numbers;
 * the region, its boundary loops and its triangles follow from them. When no
 * two contours cross, touch or share a point (the common case) the boundary
 * loops are whole contours and a lean triangulation serves; otherwise the
 * edges are cut where they cross and each piece remembers its contours.
 * Degenerate contours are left to the general tessellator.
 */
#ifndef PLANAR_CDT_H
#define PLANAR_CDT_H

#include <array>
#include <cstddef>
#include <vector>

namespace PLANAR_CDT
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

    // Counter-clockwise triangles covering the region, as vertex ids.
    std::vector<std::array<int, 3>> triangles;

    // Vertices made where contours cross, or where the lines between strips
    // cross a contour: id aX.size() + k is newPoints[k]; newSources[k] lists
    // the contours (indices into the input) that meet there. They are part of
    // the loops they lie on.
    std::vector<std::array<double, 2>> newPoints;
    std::vector<std::vector<int>>      newSources;

    // On CROWDED: the points of the contours that cross, and the most that
    // contours which cross may have.
    std::size_t crossingPoints = 0;
    std::size_t crossingBudget = 0;
};

enum class STATUS
{
    DONE,      // aResult holds the tessellation
    DECLINED,  // a degenerate contour, no solid contour or unusable numbers
    EMPTY,     // no region is left (no boundary loop)
    TANGLED,   // the contours cross so often that no tessellation is worth its cost
    CROWDED    // the contours cross and have more points than CrossingBudget allows
};

/**
 * The most points that contours which cross, touch or overlap may have: the
 * arrangement that resolves them costs several times the plain triangulation
 * per point, so a few arcs of huge radii (each up to tens of thousands of
 * points from one record) must not reach it. Real outlines that touch have a
 * few dozen points per contour, plus a large board outline.
 */
std::size_t CrossingBudget( std::size_t aContours );

struct OPTIONS
{
    // Threads for the strips of a large layer; the result does not depend on it.
    unsigned jobs = 1;

    // A layer of at least twice this many points is cut into strips of about
    // this many, along lines through gaps between its contours. Each strip is
    // triangulated on its own; the strips share the points where the lines
    // cross contours, so they join without gaps.
    std::size_t stripPoints = 32768;
};

/**
 * Tessellates contours of more than two vertices each. aX and aY hold the
 * coordinates of every vertex id. Consecutive repeats of one point within a
 * contour, up to rounding (1e-12 of the coordinates' size), are one vertex.
 */
STATUS Tessellate( const std::vector<double>& aX, const std::vector<double>& aY,
                   const std::vector<CONTOUR>& aContours, RESULT& aResult,
                   const OPTIONS& aOptions = OPTIONS() );

} // namespace PLANAR_CDT

#endif // PLANAR_CDT_H
