/*
 * The planar arrangement of a drawing's edges: edges are split where an end
 * of one lies on another or where two cross, and the loops a drawing offers
 * are then the faces this leaves (CGAL's 2D arrangements: lines and circular
 * arcs exactly; splines and ellipses come as straight pieces already).
 */
#ifndef SKETCHLIFT_FACES_H
#define SKETCHLIFT_FACES_H

#include <memory>
#include <string>
#include <vector>

#include "idf_common.h"

/// The signed area an edge adds to its loop (counter-clockwise positive).
double SketchEdgeArea( const IDF_EDGE& aEdge );

/**
 * How many pairs of aEdges may meet anywhere but end to end (and points
 * where three ends meet), counted up to aLimit: a quick look in doubles, 0
 * only when they certainly do not meet, so that the arrangement is made
 * only for drawings that need it, and never for so many crossings that it
 * would take more time and memory than any drawing of a part is worth.
 */
size_t SketchJunctionCount( const std::vector<IDF_EDGE>& aEdges, double aTol, size_t aLimit );

/// A loop of the arrangement, counter-clockwise, starting at its leftmost point.
struct SKETCH_FACE_LOOP
{
    std::vector<IDF_EDGE> edges; ///< empty when the boundary encloses nothing
    double                area = 0.0;
};

/// What lies at a point of the drawing.
struct SKETCH_PICK
{
    enum class WHERE
    {
        INSIDE,  ///< inside a bounded face: loop is its outer boundary
        OUTSIDE, ///< outside every loop
        ON_EDGE  ///< on an edge or a vertex: no face is meant
    };

    WHERE               where = WHERE::OUTSIDE;
    SKETCH_FACE_LOOP    loop;
    std::vector<double> neighbours; ///< areas of the bounded faces across its boundary
    bool                touchesOutside = false; ///< part of its boundary faces the outside
    int                 holes = 0;              ///< parts of the drawing inside it
};

class SKETCH_FACES
{
public:
    SKETCH_FACES();
    ~SKETCH_FACES();

    SKETCH_FACES( const SKETCH_FACES& ) = delete;
    SKETCH_FACES& operator=( const SKETCH_FACES& ) = delete;

    /**
     * Builds the arrangement of aEdges; ends closer than aTol are one point,
     * and an end closer than aTol to another edge splits it there. False,
     * with the reason in aError, when the arrangement could not be made.
     */
    bool Build( const std::vector<IDF_EDGE>& aEdges, double aTol, std::string& aError );

    /// Whether an edge was split, or three or more edges meet in a point.
    bool HasJunctions() const;

    /// The connected parts of the drawing.
    size_t PartCount() const;

    /// The part holding edge aIndex of the edges built from, or -1 (an edge too short to keep).
    int PartOf( size_t aIndex ) const;

    /// The outer boundary of part aPart.
    const SKETCH_FACE_LOOP& Outer( size_t aPart ) const;

    /// The bounded faces of the arrangement.
    size_t FaceCount() const;

    /// The smallest face holding aPoint.
    SKETCH_PICK Pick( const IDF_COORD& aPoint ) const;

private:
    struct IMPL;
    std::unique_ptr<IMPL> impl;
};

#endif // SKETCHLIFT_FACES_H
