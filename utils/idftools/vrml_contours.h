/*
 * VRML_LAYER: a flat drawing layer of closed contours (arcs and circles
 * discretised), tessellated into outline loops and triangles; planar
 * geometry only (the VRML text of its lists is vrml_lists.h's).
 */
#ifndef VRML_CONTOURS_H
#define VRML_CONTOURS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vrml_parallel.h"

class LAYER_TESSELLATOR;

/// What a contour encloses: material (counter-clockwise) or a hole (clockwise).
enum class CONTOUR_KIND
{
    SOLID,
    HOLE
};

/// Whether a hole contour is plated; a plated hole's vertices are marked so.
enum class PLATING
{
    UNPLATED,
    PLATED
};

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

/// What a tessellation computes.
enum class TESS_REGION
{
    SOLIDS_MINUS_HOLES, ///< outline loops and triangles of the material
    HOLE_OUTLINE        ///< the outline loops of the hole contours only, no triangles
};

struct LAYER_VERTEX
{
    double x;
    double y;
    int    index;    ///< layer-wide vertex index
    int    outIndex; ///< index in the written vertex list, -1 while unassigned
    bool   plated;   ///< the vertex belongs to a plated hole
};

struct LAYER_TRIANGLE
{
    int i1;
    int i2;
    int i3;
};

/**
 * Vertex storage with constant-time access by position and addresses that
 * never move (the tessellator holds vertex pointers while more vertices are
 * created). Storage is kept across clear() so a reused layer does not
 * allocate again.
 */
class LAYER_VERTEX_POOL
{
public:
    LAYER_VERTEX* Append( const LAYER_VERTEX& aVertex );

    LAYER_VERTEX&       operator[]( std::size_t aPos ) { return m_chunks[aPos >> SHIFT][aPos & MASK]; }
    const LAYER_VERTEX& operator[]( std::size_t aPos ) const
    {
        return m_chunks[aPos >> SHIFT][aPos & MASK];
    }

    std::size_t size() const { return m_size; }
    bool        empty() const { return m_size == 0; }
    void        clear() { m_size = 0; }

private:
    static constexpr std::size_t SHIFT = 10;
    static constexpr std::size_t MASK = ( std::size_t( 1 ) << SHIFT ) - 1;

    std::vector<std::unique_ptr<LAYER_VERTEX[]>> m_chunks;
    std::size_t                                  m_size = 0;
};

/// Receives a layer's prism (VRML_LAYER::GetPrism).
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
    virtual void Faces( const std::vector<LAYER_TRIANGLE>& aFaces, std::uint32_t aRing );

    /**
     * The walls of one outline loop of aRing vertices per ring, as
     * WallTriangles makes them, wall by wall (the last one closes the loop).
     * By default two Triangle calls a wall.
     */
    virtual void Walls( const std::vector<int>& aLoop, std::uint32_t aRing, bool aFaced );

    /// The three corners of face aFace on top (aRing 0) or, turned over, on the bottom.
    static void FaceTriangle( const LAYER_TRIANGLE& aFace, std::uint32_t aRing, std::uint32_t aOut[3] )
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
        const std::uint32_t faced[6] = { aCur, aPrev, aCur + aRing, aCur + aRing, aPrev, aPrev + aRing };
        const std::uint32_t open[6] = { aCur, aCur + aRing, aPrev, aCur + aRing, aPrev + aRing, aPrev };
        const std::uint32_t* from = aFaced ? faced : open;
        std::copy( from, from + 6, aOut );
    }
};

class VRML_LAYER
{
public:
    VRML_LAYER();
    virtual ~VRML_LAYER();

    VRML_LAYER( const VRML_LAYER& ) = delete;
    VRML_LAYER& operator=( const VRML_LAYER& ) = delete;

    // --- contours ---------------------------------------------------------

    void GetArcLimits( int& aMaxSeg, double& aMinLength, double& aMaxLength ) const;
    bool SetArcLimits( int aMaxSeg, double aMinLength, double aMaxLength );

    /// Appends an empty contour; returns its number, or -1 once tessellated.
    int  CreateContour( PLATING aPlating = PLATING::UNPLATED );
    bool AddVertex( int aContour, double aXpos, double aYpos );

    /**
     * Angles in degrees. Adds the arc's start point and the points between,
     * one per segment; the end point is left to the contour's next vertex
     * (or its first, which closes it).
     */
    bool AppendArc( double aCenterX, double aCenterY, double aRadius, double aStartAngle,
                    double aAngle, int aContour );

    /// A full circle from angle 0, counter-clockwise for a solid, clockwise for a hole.
    bool AppendCircle( double aXpos, double aYpos, double aRadius, int aContour,
                       CONTOUR_KIND aKind = CONTOUR_KIND::SOLID );

    /// AppendCircle on a new contour, plated only when it is a hole.
    bool AddCircle( double aXpos, double aYpos, double aRadius,
                    CONTOUR_KIND aKind = CONTOUR_KIND::SOLID,
                    PLATING aPlating = PLATING::UNPLATED );

    /// Makes a contour counter-clockwise (solid) or clockwise (hole).
    bool EnsureWinding( int aContour, CONTOUR_KIND aKind );

    /// Empties the layer for reuse; arc limits, output decimals and the tessellator stay.
    void Reset();

    /**
     * The points will be written with aDecimals decimals (at least 4). From
     * then on Tesselate first moves every vertex onto that grid, merging the
     * points of a contour closer than one step of it and dropping contours
     * that vanish, so that what is written is closed: no two points written
     * alike, no triangle flat at that resolution. Negative (the default):
     * vertices are used as given.
     */
    void SetOutputDecimals( int aDecimals );

    const std::string& GetErrorText() const { return m_error; }
    std::size_t        VertexCount() const { return m_vertices.size(); }
    LAYER_VERTEX*      GetVertexByIndex( int aIndex );

    /// After a failed Tesselate: the holes left nothing of the solids (the
    /// error text then is the tessellator's own).
    bool LeftNothing() const { return m_leftNothing; }

    // --- tessellation -----------------------------------------------------

    /**
     * Computes the outline loops and the triangles of the region: solid
     * contours merged, this layer's hole contours and every contour of
     * aHoleLayer cut out. HOLE_OUTLINE computes only the outline of the hole
     * contours (no triangles).
     */
    bool Tesselate( VRML_LAYER* aHoleLayer = nullptr,
                    TESS_REGION aRegion = TESS_REGION::SOLIDS_MINUS_HOLES );

    /// Renumbers this layer's vertices from aStart and feeds its contours to
    /// another layer's tessellator; returns the next free index or -1.
    int Import( int aStart, LAYER_TESSELLATOR* aTessellator );

    bool IsTessellated() const { return m_tessellated; }

    /**
     * Without a hole layer the region is found by an exact path over one
     * triangulation of all contours, nested, touching or crossing alike; it
     * leaves degenerate layers (a contour with no area, no solid contour,
     * numbers out of its range) to the general passes. Switched off, every
     * layer takes the general passes. Both give the same region and closed
     * solids; the triangles may differ.
     */
    void SetFastTessellation( bool aEnable ) { m_fastPath = aEnable; }

    /// Threads for tessellating and writing large layers; the output does not depend on them.
    void SetParallel( const PARALLEL_OPTIONS& aOptions ) { m_parallel = aOptions; }

    std::size_t                          ContourCount() const { return m_contours.size(); }
    const std::vector<int>*              GetContour( int aContour ) const;
    const std::vector<std::vector<int>>& GetOutlines() const { return m_outlines; }
    const std::vector<bool>&             GetSolidFlags() const { return m_solid; }
    const std::vector<LAYER_TRIANGLE>&   GetTriangles() const { return m_triangles; }
    const std::vector<int>&              GetOutputMap() const { return m_ordmap; }

    // --- results ------------------------------------------------------
    /// Output vertex aPosition (of GetOutputMap), this layer's or its hole layer's; null when absent.
    const LAYER_VERTEX* OutputVertex( std::size_t aPosition )
    {
        return getVertexByIndex( m_ordmap[aPosition], m_holeLayer );
    }

    /// Every output vertex can be found (else the error text says why).
    bool OutputVerticesFound();

    /// Outline loop aLoop gets walls in a prism: it has three points or more,
    /// and is no plated hole unless those are asked for.
    bool HasWalls( std::size_t aLoop, PLATED_WALLS aPlatedWalls );

    const PARALLEL_OPTIONS& GetParallel() const { return m_parallel; }

    /**
     * The layer extruded to a prism, as numbers: the sink gets the counts,
     * then x, y of each output vertex (the top ring; the bottom ring repeats
     * it at index + count), then the top faces, the bottom faces turned over
     * and the walls. False, with the error text and nothing sent, when there
     * is nothing to give.
     */
    bool GetPrism( PRISM_SINK& aSink, PLATED_WALLS aPlatedWalls = PLATED_WALLS::LEAVE_OUT );

private:
    bool ensureTessellator();
    int  arcSegmentCount( double aRadius, double aAngle ) const;
    bool pushOutline( VRML_LAYER* aHoleLayer );
    void pushContours( CONTOUR_KIND aKind );
    int  countContours( CONTOUR_KIND aKind ) const;
    bool isHoleContour( std::size_t aContour ) const;
    bool isSolidContour( std::size_t aContour ) const;
    bool tessellatePasses( VRML_LAYER* aHoleLayer );
    void snapToGrid();
    void repairFlatTriangles( VRML_LAYER* aHoleLayer );

    enum FAST_RESULT
    {
        FAST_DONE,     ///< results stored
        FAST_EMPTY,    ///< the holes leave nothing of the solids
        FAST_DECLINED, ///< a layer the exact path does not take (degenerate contours,
                       ///< unusable numbers): run the general passes
        FAST_TANGLED,  ///< far more crossings than vertices: not drawn at all
        FAST_CROWDED   ///< contours that cross, with more points than may be resolved:
                       ///< not drawn at all (m_error says how many)
    };

    FAST_RESULT fastPasses();
    bool tessellateHoles();
    void abandonPolygon();

    LAYER_VERTEX* getVertexByIndex( int aIndex, VRML_LAYER* aHoleLayer );

    /// The layer's own vertex or one its tessellation made, else null; changes nothing.
    LAYER_VERTEX* ownVertex( int aIndex );
    void          clearTessResults();
    void          setGluError( unsigned int aErrorCode );

    void finishPrimitive();
    void addTriangle( const LAYER_VERTEX* aV1, const LAYER_VERTEX* aV2, const LAYER_VERTEX* aV3 );
    bool keepTriangle( const LAYER_VERTEX* aV1, const LAYER_VERTEX* aV2,
                       const LAYER_VERTEX* aV3 ) const;

    static void beginPrimitive( unsigned int aType, void* aLayer );
    static void collectVertex( void* aVertex, void* aLayer );
    static void endPrimitive( void* aLayer );
    static void tessError( unsigned int aCode, void* aLayer );
    static void addCombinedVertex( const double aCoords[3], void* const aNeighbours[4],
                                   const float aWeights[4], void** aOutData, void* aLayer );

    bool   m_fault = false;
    bool   m_leftNothing = false; // see LeftNothing
    int    m_maxArcSegments = 48;
    double m_minSegLength = 0.1;
    double m_maxSegLength = 0.5;
    bool   m_tessellated = false;
    bool   m_fastPath = true;
    int    m_outDecimals = -1; ///< SetOutputDecimals
    double m_gridScale = 0.0;  ///< grid steps per unit while the vertices are on the grid, else 0
    PARALLEL_OPTIONS m_parallel;
    int    m_idx = 0; ///< next vertex index
    int    m_ord = 0; ///< next output index

    LAYER_VERTEX_POOL             m_vertices;
    std::vector<std::vector<int>> m_contours; ///< positions in m_vertices
    std::vector<bool>             m_platedFlags;
    std::vector<bool>             m_solid;
    std::vector<double>           m_areas;
    std::vector<LAYER_TRIANGLE>   m_triangles;
    std::vector<std::vector<int>> m_outlines;
    std::vector<int>              m_ordmap;
    std::string                   m_error;

    int                        m_holeVertexCount = 0;
    int                        m_nextExtraIndex = 0;
    LAYER_VERTEX_POOL          m_extraVertices;

    /// cos and sin of the angles of a circle of so many segments (AppendCircle)
    const std::vector<std::array<double, 2>>& circleTurns( long long aCount );
    std::map<long long, std::vector<std::array<double, 2>>> m_circleTurns;
    std::vector<LAYER_VERTEX*> m_primVertices;
    VRML_LAYER*                m_holeLayer = nullptr;

    std::unique_ptr<LAYER_TESSELLATOR> m_tess;
    unsigned int                      m_primType = 0;
};

#endif // VRML_CONTOURS_H
