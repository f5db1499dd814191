/*
 * PRISM_VIEW: what a tessellated body offers to those who serialise it, read
 * only: its ring of output vertices, its triangles, its outline loops with
 * the ones that get walls, the threads its lists may be formatted on, and
 * the whole prism as numbers (PRISM_SINK). The planar geometry implements
 * it; writers read bodies through it and never see how they were made.
 *
 * Every read is random access and const, so that pieces of one body can be
 * formatted on several threads at once.
 */
#ifndef PRISM_VIEW_H
#define PRISM_VIEW_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parallel_work.h"

/// Whether a prism gets walls inside its plated holes too.
enum class PLATED_WALLS
{
    LEAVE_OUT, ///< a plated hole is a hole in the faces only
    DRAW
};

/// Which way a flat face looks: its triangles wind counter-clockwise seen from there.
enum class FACING
{
    UP,
    DOWN
};

/// One triangle as three positions in the ring of output vertices.
struct PRISM_TRIANGLE
{
    int i1;
    int i2;
    int i3;
};

struct PRISM_POINT
{
    double x;
    double y;
};

/// Receives a body's prism (PRISM_VIEW::GetPrism).
class PRISM_SINK
{
public:
    virtual ~PRISM_SINK() = default;

    /// aVertices output vertices per ring, aTriangles triangles in all.
    virtual void Begin( std::size_t aVertices, std::size_t aTriangles ) = 0;
    virtual void Vertex( double aX, double aY ) = 0;
    virtual void Triangle( std::uint32_t aA, std::uint32_t aB, std::uint32_t aC ) = 0;

    /**
     * The top faces (aRing 0) or the bottom ones (aRing the vertices per
     * ring), as FaceTriangle makes them. By default one Triangle each; a sink
     * may take the list whole.
     */
    virtual void Faces( const std::vector<PRISM_TRIANGLE>& aFaces, std::uint32_t aRing )
    {
        std::uint32_t t[3];

        for( const PRISM_TRIANGLE& face : aFaces )
        {
            FaceTriangle( face, aRing, t );
            Triangle( t[0], t[1], t[2] );
        }
    }

    /**
     * The walls of one outline loop of aRing vertices per ring, as
     * WallTriangles makes them, wall by wall (the last one closes the loop).
     * By default two Triangle calls a wall.
     */
    virtual void Walls( const std::vector<int>& aLoop, std::uint32_t aRing, bool aFaced )
    {
        std::uint32_t t[6];

        for( std::size_t j = 1; j <= aLoop.size(); ++j )
        {
            const int cur = aLoop[j < aLoop.size() ? j : 0];
            WallTriangles( static_cast<std::uint32_t>( aLoop[j - 1] ),
                           static_cast<std::uint32_t>( cur ), aRing, aFaced, t );
            Triangle( t[0], t[1], t[2] );
            Triangle( t[3], t[4], t[5] );
        }
    }

    /// The three corners of face aFace on top (aRing 0) or, turned over, on the bottom.
    static void FaceTriangle( const PRISM_TRIANGLE& aFace, std::uint32_t aRing, std::uint32_t aOut[3] )
    {
        const std::uint32_t a = static_cast<std::uint32_t>( aFace.i1 );
        const std::uint32_t b = static_cast<std::uint32_t>( aFace.i2 );
        const std::uint32_t c = static_cast<std::uint32_t>( aFace.i3 );
        aOut[0] = aRing ? b + aRing : a;
        aOut[1] = aRing ? a + aRing : b;
        aOut[2] = c + aRing;
    }

    /**
     * The two triangles of the wall from ring point aPrev to aCur, wound
     * outwards as the faces are (aFaced) or as an outline without faces.
     */
    static void WallTriangles( std::uint32_t aPrev, std::uint32_t aCur, std::uint32_t aRing,
                               bool aFaced, std::uint32_t aOut[6] )
    {
        const std::uint32_t  faced[6] = { aCur, aPrev, aCur + aRing, aCur + aRing, aPrev, aPrev + aRing };
        const std::uint32_t  open[6] = { aCur, aCur + aRing, aPrev, aCur + aRing, aPrev + aRing, aPrev };
        const std::uint32_t* from = aFaced ? faced : open;
        std::copy( from, from + 6, aOut );
    }
};

class PRISM_VIEW
{
public:
    virtual ~PRISM_VIEW() = default;

    /// Output vertices in one ring (a prism's top; its bottom repeats them).
    virtual std::size_t RingSize() const = 0;

    /// Every ring vertex can be read; else false, and aWhy (when given) says why.
    virtual bool RingFound( std::string* aWhy = nullptr ) const = 0;

    /// Ring vertices aFirst .. aFirst + aCount - 1 (within RingSize) into
    /// aOut; only once RingFound said yes. A run at a time, so that reading
    /// costs one call per run, not per vertex.
    virtual void RingPoints( std::size_t aFirst, std::size_t aCount, PRISM_POINT* aOut ) const = 0;

    /// The faces' triangles, wound counter-clockwise seen from above.
    virtual const std::vector<PRISM_TRIANGLE>& Triangles() const = 0;

    /// The outline loops, each as positions in the ring.
    virtual const std::vector<std::vector<int>>& Loops() const = 0;

    /// Loop aLoop gets walls in a prism: it has three points or more, and is
    /// no plated hole unless those are asked for.
    virtual bool LoopHasWalls( std::size_t aLoop, PLATED_WALLS aPlatedWalls ) const = 0;

    /// Threads the body's lists may be formatted on; the text does not depend on them.
    virtual const PARALLEL_OPTIONS& Parallel() const = 0;

    /// Why the body could not be made, or why the last GetPrism gave nothing.
    virtual const std::string& GetErrorText() const = 0;

    /**
     * The body extruded to a prism, as numbers: the sink gets the counts,
     * then x, y of each output vertex (the top ring; the bottom ring repeats
     * it at index + count), then the top faces, the bottom faces turned over
     * and the walls. False, with the error text and nothing sent, when there
     * is nothing to give.
     */
    virtual bool GetPrism( PRISM_SINK& aSink,
                           PLATED_WALLS aPlatedWalls = PLATED_WALLS::LEAVE_OUT ) const = 0;
};

#endif // PRISM_VIEW_H
