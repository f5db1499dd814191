// The writers read a tessellated body only through PRISM_VIEW: any body that
// offers the same reads gets the same text, and none of them sees the planar
// geometry.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prism_view.h"
#include "vrml_lists.h"

#ifdef PLANAR_CONTOURS_H
#error "the VRML lists must not bring in the planar geometry"
#endif

#include "planar_contours.h"
#include "vrml_export.h"

namespace
{
// A body that is nothing but the reads of the contract, copied from another.
class COPIED_BODY : public PRISM_VIEW
{
public:
    // Fills the copy through the public reads alone, so it holds nothing of the source but what
    // the contract hands out. aFrom must be able to give its whole ring; RingFound is not asked
    // here.
    explicit COPIED_BODY( const PRISM_VIEW& aFrom ) :
            m_triangles( aFrom.Triangles() ),
            m_loops( aFrom.Loops() ),
            m_parallel( aFrom.Parallel() )
    {
        // RingPoints writes into the caller's buffer, so the buffer gets its full size first.
        m_ring.resize( aFrom.RingSize() );
        aFrom.RingPoints( 0, m_ring.size(), m_ring.data() );

        for( std::size_t i = 0; i < m_loops.size(); ++i )
        {
            // Both answers are stored, since the copy has no plating from which to work them out
            // later.
            m_walls.push_back( aFrom.LoopHasWalls( i, PLATED_WALLS::LEAVE_OUT ) );
            m_platedWalls.push_back( aFrom.LoopHasWalls( i, PLATED_WALLS::DRAW ) );
        }
    }

    std::size_t RingSize() const override { return m_ring.size(); }

    // An empty m_missing means the ring is whole. aWhy may be null, and is left as it was on
    // success.
    bool RingFound( std::string* aWhy ) const override
    {
        if( !m_missing.empty() && aWhy )
            *aWhy = m_missing;

        return m_missing.empty();
    }

    void RingPoints( std::size_t aFirst, std::size_t aCount, PRISM_POINT* aOut ) const override
    {
        // at() throws on a range past the ring, so a writer that asks for too many points fails
        // the test instead of reading stray memory.
        for( std::size_t i = 0; i < aCount; ++i )
            aOut[i] = m_ring.at( aFirst + i );
    }

    const std::vector<PRISM_TRIANGLE>&   Triangles() const override { return m_triangles; }
    const std::vector<std::vector<int>>& Loops() const override { return m_loops; }

    bool LoopHasWalls( std::size_t aLoop, PLATED_WALLS aPlatedWalls ) const override
    {
        return aPlatedWalls == PLATED_WALLS::DRAW ? m_platedWalls.at( aLoop ) : m_walls.at( aLoop );
    }

    const PARALLEL_OPTIONS& Parallel() const override { return m_parallel; }
    const std::string&      GetErrorText() const override { return m_missing; }
    // Refuses without touching the sink, so a list that still comes out right did not depend on
    // GetPrism.
    bool GetPrism( PRISM_SINK&, PLATED_WALLS ) const override { return false; }

    // Moves one ring point and leaves triangles and loops alone, so the indices stay valid while a
    // coordinate turns bad.
    void Move( std::size_t aPosition, PRISM_POINT aTo ) { m_ring.at( aPosition ) = aTo; }

    /// From now on RingFound fails for aWhy.
    void Lose( const std::string& aWhy ) { m_missing = aWhy; }

private:
    std::vector<PRISM_POINT>      m_ring;
    std::vector<PRISM_TRIANGLE>   m_triangles;
    std::vector<std::vector<int>> m_loops;
    std::vector<bool>             m_walls;
    std::vector<bool>             m_platedWalls;
    PARALLEL_OPTIONS              m_parallel;
    std::string                   m_missing;
};

// A plate with a hole that gets walls and a plated one that gets none by default.
void MakePlate( PLANAR_LAYER& aLayer )
{
    // The ASSERT macros need a function that returns void. A failure leaves only this helper, and
    // the calling test runs on.
    const int outer = aLayer.CreateContour();

    for( const auto& xy : { std::make_pair( 0.0, 0.0 ), { 10.0, 0.0 }, { 10.0, 6.0 }, { 0.0, 6.0 } } )
        ASSERT_TRUE( aLayer.AddVertex( outer, xy.first, xy.second ) );

    ASSERT_TRUE( aLayer.AddCircle( 3, 3, 1, CONTOUR_KIND::HOLE, PLATING::UNPLATED ) );
    // The circles of radius 1 at x 3 and 7 span 2 to 4 and 6 to 8, so they stay apart and inside
    // the 10 by 6 plate.
    ASSERT_TRUE( aLayer.AddCircle( 7, 3, 1, CONTOUR_KIND::HOLE, PLATING::PLATED ) );
    ASSERT_TRUE( aLayer.EnsureWinding( 0, CONTOUR_KIND::SOLID ) );
    ASSERT_TRUE( aLayer.Tesselate() ) << aLayer.GetErrorText();
}

// Slot i of both arrays belongs to the same writer call in WriteAll.
struct LISTS
{
    bool        ok[6] = {};
    std::string text[6];
};

LISTS WriteAll( const PRISM_VIEW& aBody )
{
    LISTS              lists;
    std::ostringstream out[6];
    lists.ok[0] = WriteVertices( aBody, 1.6, out[0], 5 );
    lists.ok[1] = Write3DVertices( aBody, 1.6, 0.0, out[1], 6 );
    lists.ok[2] = WriteIndices( aBody, FACING::UP, out[2] );
    lists.ok[3] = WriteIndices( aBody, FACING::DOWN, out[3] );
    lists.ok[4] = Write3DIndices( aBody, out[4] );
    // Slot 5 repeats slot 4 with the plated walls drawn, which lets a test compare the two
    // lengths.
    lists.ok[5] = Write3DIndices( aBody, out[5], PLATED_WALLS::DRAW );

    for( int i = 0; i < 6; ++i )
        lists.text[i] = out[i].str();

    return lists;
}
} // namespace

TEST( PrismView, ListsDependOnNothingButTheContract )
{
    PLANAR_LAYER layer;
    MakePlate( layer );
    const COPIED_BODY copy( layer );

    const LISTS fromLayer = WriteAll( layer );
    const LISTS fromCopy = WriteAll( copy );

    for( int i = 0; i < 6; ++i )
    {
        SCOPED_TRACE( i );
        // The layer's own result is checked first, because two writers failing alike would also
        // agree on their text.
        ASSERT_TRUE( fromLayer.ok[i] );
        EXPECT_FALSE( fromLayer.text[i].empty() );
        EXPECT_TRUE( fromCopy.ok[i] );
        EXPECT_EQ( fromCopy.text[i], fromLayer.text[i] );
    }

    // The plated hole's walls come only when asked for.
    EXPECT_GT( fromLayer.text[5].size(), fromLayer.text[4].size() );
}

// A ring the body cannot give whole: no point list is begun, and the reason
// is the body's own.
TEST( PrismView, MissingRingWritesNoPoints )
{
    PLANAR_LAYER layer;
    MakePlate( layer );
    COPIED_BODY copy( layer );
    // The copied points are still there and only RingFound fails, so a writer that skips that
    // question would print them.
    copy.Lose( "vertex 7 is gone" );

    std::ostringstream planar, solid;
    std::string        why;
    EXPECT_FALSE( WriteVertices( copy, 0.0, planar, 5, &why ) );
    EXPECT_EQ( why, "vertex 7 is gone" );
    // Cleared so that the second check cannot pass on the first call's text.
    why.clear();
    EXPECT_FALSE( Write3DVertices( copy, 1.0, 0.0, solid, 5, &why ) );
    EXPECT_EQ( why, "vertex 7 is gone" );
    EXPECT_TRUE( planar.str().empty() );
    EXPECT_TRUE( solid.str().empty() );
}

// A ring point VRML's single-precision fields cannot hold: no block at all.
TEST( PrismView, BlockRefusesPointsBeyondSinglePrecision )
{
    struct CASE
    {
        double x;
        bool   written;
    };

    const double inf = std::numeric_limits<double>::infinity();

    // The largest float is about 3.4e38, so 3.3e38 fits and 3.5e38 does not, with either sign. NaN
    // compares false with everything, so a check of the form x > limit would let it through.
    for( const CASE& c : { CASE{ 3.3e38, true }, CASE{ 3.5e38, false }, CASE{ -3.5e38, false },
                           CASE{ -inf, false }, CASE{ std::nan( "" ), false } } )
    {
        SCOPED_TRACE( c.x );
        PLANAR_LAYER layer;
        MakePlate( layer );
        COPIED_BODY body( layer );
        body.Move( 0, { 1.0, c.x } ); // first: what follows must not hide it

        VRML_SHAPE_REF     shape;
        std::ostringstream text;
        EXPECT_EQ( WriteTriangles( text, &shape, &body, SOLID_FORM::PRISM, 1.6, 0.0, 5,
                                   SCENE_OUTPUT::FULL ),
                   c.written );
        // The stream must be empty exactly when the call refuses: no half-written block.
        EXPECT_EQ( text.str().empty(), !c.written );
    }
}

// Reading through the const contract still tells why a prism could not be had.
TEST( PrismView, FailedPrismKeepsItsReason )
{
    // Counts calls of any kind, so a count of zero shows that not even Begin was reached.
    struct SINK : PRISM_SINK
    {
        void Begin( std::size_t, std::size_t ) override { ++calls; }
        void Vertex( double, double ) override { ++calls; }
        void Triangle( std::uint32_t, std::uint32_t, std::uint32_t ) override { ++calls; }
        int  calls = 0;
    };

    PLANAR_LAYER        empty;
    const PRISM_VIEW& view = empty;
    SINK              sink;
    EXPECT_FALSE( view.GetPrism( sink ) );
    EXPECT_EQ( view.GetErrorText(), "GetPrism(): insufficient vertices" );
    EXPECT_EQ( sink.calls, 0 );

    // The counterpart: a drawable body read through the same const contract into the same sink,
    // whose count is still 0 here.
    PLANAR_LAYER plate;
    MakePlate( plate );
    const PRISM_VIEW& drawn = plate;
    EXPECT_TRUE( drawn.GetPrism( sink ) );
    EXPECT_GT( sink.calls, 0 );
}

// Writers serialise the scene; none of their files includes the planar geometry.
TEST( PrismView, WritersIncludeNoGeometryHeader )
{
    // Kept by hand: a new writer file is checked only once it is listed here.
    const char* const writers[] = { "prism_view.h",  "vrml_lists.h",    "vrml_lists.cpp",
                                    "vrml_export.h", "vrml_export.cpp", "vrml_models.h",
                                    "vrml_models.cpp", "vrml_board.h",  "vrml_board.cpp",
                                    "stl_export.h",  "stl_export.cpp",  "gltf_export.h",
                                    "gltf_export.cpp", "step_export.h", "step_export.cpp",
                                    "step_models.h", "step_models.cpp" };
    const char* const geometry[] = { "\"planar_contours.h\"", "\"planar_tess.h\"", "\"planar_cdt.h\"" };

    for( const char* file : writers )
    {
        SCOPED_TRACE( file );
        std::ifstream in( std::string( IDF_SOURCES ) + "/" + file );
        ASSERT_TRUE( in.good() );
        std::string line;

        while( std::getline( in, line ) )
        {
            // rfind with position 0 tests for a prefix, so only direct includes that start in the
            // first column are looked at.
            if( line.rfind( "#include", 0 ) != 0 )
                continue;

            for( const char* header : geometry )
                EXPECT_EQ( line.find( header ), std::string::npos ) << line;
        }
    }
}
