/*
 * PLANAR_LAYER: a flat drawing layer of closed contours (arcs and circles
 * discretised), tessellated into outline loops and triangles; planar
 * geometry only. Writers read its results through PRISM_VIEW (prism_view.h).
 */
#ifndef PLANAR_CONTOURS_H
#define PLANAR_CONTOURS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "prism_view.h"
#include "parallel_work.h"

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

using LAYER_TRIANGLE = PRISM_TRIANGLE;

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

class PLANAR_LAYER : public PRISM_VIEW
{
public:
    PLANAR_LAYER();
    ~PLANAR_LAYER() override;

    PLANAR_LAYER( const PLANAR_LAYER& ) = delete;
    PLANAR_LAYER& operator=( const PLANAR_LAYER& ) = delete;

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

    const std::string& GetErrorText() const override { return m_error; }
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
    bool Tesselate( PLANAR_LAYER* aHoleLayer = nullptr,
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

    // --- results, as writers read them (PRISM_VIEW) ---------------------
    std::size_t RingSize() const override { return m_ordmap.size(); }
    bool        RingFound( std::string* aWhy = nullptr ) const override;
    void        RingPoints( std::size_t aFirst, std::size_t aCount,
                            PRISM_POINT* aOut ) const override;

    const std::vector<PRISM_TRIANGLE>&   Triangles() const override { return m_triangles; }
    const std::vector<std::vector<int>>& Loops() const override { return m_outlines; }
    bool LoopHasWalls( std::size_t aLoop, PLATED_WALLS aPlatedWalls ) const override;
    const PARALLEL_OPTIONS& Parallel() const override { return m_parallel; }

    bool GetPrism( PRISM_SINK&  aSink,
                   PLATED_WALLS aPlatedWalls = PLATED_WALLS::LEAVE_OUT ) const override;

private:
    bool ensureTessellator();
    int  arcSegmentCount( double aRadius, double aAngle ) const;
    bool pushOutline( PLANAR_LAYER* aHoleLayer );
    void pushContours( CONTOUR_KIND aKind );
    int  countContours( CONTOUR_KIND aKind ) const;
    bool isHoleContour( std::size_t aContour ) const;
    bool isSolidContour( std::size_t aContour ) const;
    bool tessellatePasses( PLANAR_LAYER* aHoleLayer );
    void snapToGrid();
    void repairFlatTriangles( PLANAR_LAYER* aHoleLayer );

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

    LAYER_VERTEX* getVertexByIndex( int aIndex, PLANAR_LAYER* aHoleLayer );

    /// Output vertex of layer-wide index aIndex, this layer's or its hole
    /// layer's; null when absent. Changes nothing.
    const LAYER_VERTEX* outputVertex( int aIndex ) const;

    /// outputVertex, the layer's own vertices (nearly all) found inline.
    const LAYER_VERTEX* ringVertex( int aIndex ) const
    {
        return aIndex >= 0 && aIndex < m_idx ? &m_vertices[static_cast<std::size_t>( aIndex )]
                                             : outputVertex( aIndex );
    }

    /// Why outputVertex( aIndex ) is absent, in the words of getVertexByIndex.
    std::string missingVertexText( int aIndex ) const;

    /// The layer's own vertex or one its tessellation made, else null; changes nothing.
    LAYER_VERTEX*       ownVertex( int aIndex );
    const LAYER_VERTEX* ownVertex( int aIndex ) const;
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
    // Also written by a failing GetPrism, which is const to its readers; a
    // body is only read from several threads once it was found complete.
    mutable std::string           m_error;

    int                        m_holeVertexCount = 0;
    int                        m_nextExtraIndex = 0;
    LAYER_VERTEX_POOL          m_extraVertices;

    /// cos and sin of the angles of a circle of so many segments (AppendCircle)
    const std::vector<std::array<double, 2>>& circleTurns( long long aCount );
    std::map<long long, std::vector<std::array<double, 2>>> m_circleTurns;
    std::vector<LAYER_VERTEX*> m_primVertices;
    PLANAR_LAYER*                m_holeLayer = nullptr;

    std::unique_ptr<LAYER_TESSELLATOR> m_tess;
    unsigned int                      m_primType = 0;
};

#endif // PLANAR_CONTOURS_H
