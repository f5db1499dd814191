// Large layers in strips on several threads: the same region and boundary as
// one triangulation, a mesh without gaps, and output bytes that do not depend
// on the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include "idf_parser.h"
#include "planar_cdt.h"
#include "planar_contours.h"
#include "vrml_lists.h"
#include "parallel_work.h"
#include "vrml_board.h"
#include "vrml_scene.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace PLANAR_CDT;

namespace
{
// Gathers input in the form Tessellate takes. A point's id is its index in x and y, and ids from
// x.size() on belong to the new points of a RESULT, so no point may be added between triangulating
// a layer and looking its result up here.
struct LAYER
{
    // Run in parallel: entry i of both is point i, so they must grow together, as add() does.
    std::vector<double>  x, y;
    std::vector<CONTOUR> contours;

    // Appends without looking for an equal point, so two contours with a corner at the same place
    // still get separate ids.
    int add( double px, double py )
    {
        x.push_back( px );
        y.push_back( py );
        return static_cast<int>( x.size() ) - 1;
    }

    // A closed polyline given counter-clockwise; a hole runs it backwards.
    void polygon( const std::vector<std::array<double, 2>>& aPoints, bool aHole )
    {
        CONTOUR c{ {}, aHole };

        for( size_t i = 0; i < aPoints.size(); ++i )
        {
            // With four points a hole reads entries 3, 2, 1, 0, which turns the counter-clockwise
            // list clockwise.
            const auto& p = aPoints[aHole ? aPoints.size() - 1 - i : i];
            c.ids.push_back( add( p[0], p[1] ) );
        }

        contours.push_back( c );
    }

    void circle( double cx, double cy, double r, int n, bool aHole )
    {
        std::vector<std::array<double, 2>> p;

        // Stops one step short of the full turn: the first point is not repeated, and the closing
        // edge runs from the last id back to the first.
        for( int i = 0; i < n; ++i )
            p.push_back( { cx + r * std::cos( 2 * M_PI * i / n ), cy + r * std::sin( 2 * M_PI * i / n ) } );

        polygon( p, aHole );
    }

    // Resolves an id from a triangle or loop. With 100 input points, id 99 is the last of them and
    // id 103 is newPoints[3]; an id past the new points throws from at().
    std::array<double, 2> at( const RESULT& r, int id ) const
    {
        if( id < static_cast<int>( x.size() ) )
            return { x[id], y[id] };

        return r.newPoints.at( id - x.size() );
    }

    // Sums the triangles' areas and checks their direction on the way, so a flipped triangle fails
    // by itself instead of only lowering the total.
    double area( const RESULT& r ) const
    {
        double sum = 0;

        for( const auto& t : r.triangles )
        {
            const auto a = at( r, t[0] ), b = at( r, t[1] ), c = at( r, t[2] );
            // Cross product of two sides, twice the signed area: (0,0), (2,0), (0,2) gives 4, so
            // area 2. Clockwise triangles come out negative and flat ones 0, and the check below
            // refuses both.
            const double twice = ( b[0] - a[0] ) * ( c[1] - a[1] ) - ( c[0] - a[0] ) * ( b[1] - a[1] );
            EXPECT_GT( twice, 0.0 ) << "triangle not counter-clockwise";
            sum += twice / 2;
        }

        return sum;
    }
};

// A board: outline with a notch, a grid of round holes, a wide slot that any
// line through the middle must cross, and narrow slots between the holes.
LAYER Board( int aColumns, int aRows )
{
    LAYER l;
    // For 12 columns and 5 rows the board is 52 by 32, with hole centres from x 4 to 48 and y 8 to
    // 24. That leaves the bottom for the wide slot (y 2 to 4) and the top for the notch, which is
    // 2 deep.
    const double w = 4.0 * aColumns + 4.0;
    const double h = 4.0 * aRows + 12.0;
    l.polygon( { { 0, 0 }, { w, 0 }, { w, h }, { w / 2 + 3, h }, { w / 2 + 3, h - 2 },
                 { w / 2 - 3, h - 2 }, { w / 2 - 3, h }, { 0, h } },
               false );
    l.polygon( { { 2, 2 }, { w - 2, 2 }, { w - 2, 4 }, { 2, 4 } }, true );

    for( int i = 0; i < aColumns; ++i )
    {
        for( int j = 0; j < aRows; ++j )
        {
            // One diagonal in seven gets slots 2 wide and 0.5 high. The other places get circles
            // of radius 1.0 to 1.2 with 12 to 16 corners, which cannot touch at a pitch of 4.
            if( ( i + j ) % 7 == 3 )
                l.polygon( { { 3.0 + 4 * i, 7.0 + 4 * j }, { 5.0 + 4 * i, 7.0 + 4 * j },
                             { 5.0 + 4 * i, 7.5 + 4 * j }, { 3.0 + 4 * i, 7.5 + 4 * j } },
                           true );
            else
                l.circle( 4.0 + 4 * i, 8.0 + 4 * j, 1.0 + 0.1 * ( j % 3 ), 12 + i % 5, true );
        }
    }

    return l;
}

// Runs Tessellate and checks its status. The tests pass a strip size of 0 for the undivided
// reference they compare strips with. A wrong status is recorded but does not stop the test, so
// the result is returned either way.
RESULT Triangulate( const LAYER& aLayer, std::size_t aStripPoints, unsigned aJobs, STATUS aExpect = STATUS::DONE )
{
    OPTIONS options;
    options.stripPoints = aStripPoints;
    options.jobs = aJobs;
    RESULT r;
    EXPECT_EQ( Tessellate( aLayer.x, aLayer.y, aLayer.contours, r, options ), aExpect );
    return r;
}

// Every triangle edge has its reverse in another triangle, except the edges
// along the loops, which run with the loops: no gaps, no overlaps, no
// T-junctions, and the boundary is exactly the loops.
void expectClosedOverLoops( const RESULT& r )
{
    // Directed edges still waiting for their reverse, with how often each occurs. Triangles
    // (0,1,2) and (0,2,3) cancel 2-0 against 0-2 and leave 0-1, 1-2, 2-3, 3-0, which is the loop
    // 0, 1, 2, 3.
    std::map<std::pair<int, int>, int> open;

    auto add = [&]( int a, int b )
    {
        auto twin = open.find( { b, a } );

        // A reverse edge that is waiting is used up once and dropped at zero, since a leftover
        // entry of 0 would spoil the comparison of the maps. The second test asks for the twin
        // again because a count that stays above zero also lands there, and then nothing may be
        // added.
        if( twin != open.end() && --twin->second == 0 )
            open.erase( twin );
        else if( twin == open.end() )
            ++open[{ a, b }];
    };

    for( const auto& t : r.triangles )
        for( int i = 0; i < 3; ++i )
            add( t[i], t[( i + 1 ) % 3] );

    // Counted like the open edges, so an edge that appears twice on one side and once on the other
    // is a difference too.
    std::map<std::pair<int, int>, int> boundary;

    for( const auto& loop : r.loops )
        for( size_t i = 0; i < loop.size(); ++i )
            ++boundary[{ loop[i], loop[( i + 1 ) % loop.size()] }];

    EXPECT_EQ( open, boundary );
}

// The loops of a strip result without its seam points, for comparing with
// one triangulation's; each seam point lies on the edge it splits.
std::vector<std::vector<int>> withoutSeams( const LAYER& aLayer, const RESULT& r )
{
    // Ids from here on were added by the triangulation.
    const int                     first = static_cast<int>( aLayer.x.size() );
    std::vector<std::vector<int>> loops;

    for( const auto& loop : r.loops )
    {
        std::vector<int> kept;

        // Keeps the order and the starting point of the loop, as the caller compares the lists
        // element by element.
        for( int id : loop )
            if( id < first )
                kept.push_back( id );

        for( size_t i = 0; i < loop.size(); ++i )
        {
            if( loop[i] < first )
                continue;

            // neighbours along the loop that are input points
            size_t p = i, n = i;

            // Steps back over a run of seam points, since one long edge may be split several
            // times. The walk ends only at an input point, so the loop must contain one. Adding
            // the size before subtracting 1 keeps the unsigned index from wrapping below 0.
            while( loop[p] >= first )
                p = ( p + loop.size() - 1 ) % loop.size();

            while( loop[n] >= first )
                n = ( n + 1 ) % loop.size();

            const auto a = aLayer.at( r, loop[p] ), b = aLayer.at( r, loop[n] ), s = aLayer.at( r, loop[i] );
            // Zero when s lies on the line through a and b. That alone would accept a point past
            // either end, which the second check rules out.
            const double cross = ( b[0] - a[0] ) * ( s[1] - a[1] ) - ( b[1] - a[1] ) * ( s[0] - a[0] );
            EXPECT_NEAR( cross, 0.0, 1e-9 ) << "seam point off its edge";
            // Positive only if s lies strictly between a and b in x. For an edge from x 0 to 10, s
            // at 4 gives 4 * 6 = 24, and s at 12 gives 12 * -2 = -24. An edge without extent in x
            // would give 0, so the check expects split edges not to be vertical.
            EXPECT_GT( ( s[0] - a[0] ) * ( b[0] - s[0] ), 0.0 ) << "seam point beyond its edge";
        }

        loops.push_back( kept );
    }

    return loops;
}
} // namespace

TEST( Strips, SameRegionAndLoopsAsOneTriangulation )
{
    struct CASE
    {
        const char* name;
        LAYER       layer;
        std::size_t stripPoints;
    };

    // A hole outside the board and a solid island inside a slot take no part:
    // only the boundary contours are triangulated, in a second round.
    LAYER outside = Board( 12, 5 );
    // Spans x from -11 to -9, clear of the outline, which starts at x 0.
    outside.circle( -10, 5, 1, 8, true );
    LAYER island = Board( 12, 5 );
    // The board is 52 wide, so its slot spans 2 to 50 by 2 to 4 and this rectangle lies wholly
    // inside it.
    island.polygon( { { 10, 2.5 }, { 30, 2.5 }, { 30, 3.5 }, { 10, 3.5 } }, false );

    const CASE cases[] = {
        { "board", Board( 16, 6 ), 150 },
        { "thin strips", Board( 16, 6 ), 40 },
        { "hole outside", outside, 120 },
        { "island in a slot", island, 120 },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.name );
        // The reference: one triangulation on one thread.
        const RESULT whole = Triangulate( c.layer, 0, 1 );
        const RESULT strips = Triangulate( c.layer, c.stripPoints, 2 );

        // Without seam points the layer was never divided, and the comparisons below would say
        // nothing about strips, so the test stops here.
        ASSERT_FALSE( strips.newPoints.empty() ) << "no line was drawn";
        // Each new point has its entry in newSources, at the same index.
        EXPECT_EQ( strips.newSources.size(), strips.newPoints.size() );
        EXPECT_TRUE( whole.newPoints.empty() );
        // The tolerance is relative, one part in 1e9, because the seam points cut the region into
        // other triangles and their sums round differently.
        EXPECT_NEAR( c.layer.area( strips ), c.layer.area( whole ), 1e-9 * c.layer.area( whole ) );
        // Exact equality: the loops must come in the same order and start at the same input point,
        // not merely describe the same boundary.
        EXPECT_EQ( withoutSeams( c.layer, strips ), whole.loops );
        EXPECT_EQ( strips.solid, whole.solid );
        expectClosedOverLoops( whole );
        expectClosedOverLoops( strips );
    }
}

TEST( Strips, ResultDoesNotDependOnThreads )
{
    const LAYER  layer = Board( 20, 8 );
    // The strip size stays at 100 in all runs and only the thread count changes, so the
    // comparisons need no tolerance, not even for the coordinates of the new points.
    const RESULT one = Triangulate( layer, 100, 1 );

    for( unsigned jobs : { 2u, 3u, 16u } )
    {
        const RESULT many = Triangulate( layer, 100, jobs );
        EXPECT_EQ( many.triangles, one.triangles ) << jobs;
        EXPECT_EQ( many.loops, one.loops ) << jobs;
        EXPECT_EQ( many.newPoints, one.newPoints ) << jobs;
    }
}

TEST( Strips, CrossingContoursStillGoThroughTheArrangement )
{
    // Two solids overlapping across the whole width: no strip can be
    // triangulated on its own terms, the general engine merges them.
    LAYER layer = Board( 14, 4 );
    // The board is 60 wide, so the rectangle sticks out on both sides and cuts the outline at
    // (0,1), (0,5), (60,1) and (60,5). The wide slot, y 2 to 4, lies inside it.
    layer.polygon( { { -5, 1 }, { 70, 1 }, { 70, 5 }, { -5, 5 } }, false );
    const RESULT whole = Triangulate( layer, 0, 1 );
    const RESULT strips = Triangulate( layer, 100, 4 );

    // Identical triangles, not just the same region: asking for strips must leave no trace in the
    // result here.
    EXPECT_EQ( strips.triangles, whole.triangles );
    EXPECT_EQ( strips.loops, whole.loops );
    EXPECT_FALSE( whole.newPoints.empty() ); // the crossings
    expectClosedOverLoops( strips );
}

// --- pieces prepared in order, formatted on threads, written in order -------

TEST( OrderedPieces, PreparedOneAtATimeInOrderWrittenInOrder )
{
    // Each preparation depends on the one before (a running sum); the text
    // of every piece is its sum, so any overlap or reordering shows.
    constexpr std::size_t COUNT = 300;
    std::string           expected;

    for( std::size_t i = 0, sum = 0; i < COUNT; ++i )
        expected += std::to_string( sum += i * i % 7 ) + ";";

    for( unsigned jobs : { 1u, 3u, 8u } )
    {
        std::vector<std::size_t> sums( COUNT, 0 );
        std::vector<std::size_t> prepared;
        std::atomic<int>         preparing{ 0 };
        std::atomic<bool>        overlap{ false };
        std::size_t              sum = 0;
        std::string              written;

        PARALLEL_WORK::FormatInOrder(
                COUNT, jobs,
                [&]( std::size_t i )
                {
                    overlap = overlap || preparing++ > 0;
                    prepared.push_back( i );
                    sums[i] = sum += i * i % 7;
                    --preparing;
                },
                [&]( std::size_t i, std::string& aText ) { aText = std::to_string( sums[i] ) + ";"; },
                [&]( const std::string& aText ) { written += aText; } );

        EXPECT_FALSE( overlap ) << jobs;
        EXPECT_EQ( written, expected ) << jobs;
        ASSERT_EQ( prepared.size(), COUNT ) << jobs;
        EXPECT_TRUE( std::is_sorted( prepared.begin(), prepared.end() ) ) << jobs;
    }
}

TEST( OrderedPieces, FailureInAnyStepStopsTheRest )
{
    enum class STEP { PREPARE, FORMAT, WRITE };

    for( STEP step : { STEP::PREPARE, STEP::FORMAT, STEP::WRITE } )
    {
        for( unsigned jobs : { 1u, 4u } )
        {
            std::atomic<std::size_t> formatted{ 0 };

            auto fail = [&]( STEP aStep, std::size_t aPiece )
            {
                if( aStep == step && aPiece == 40 )
                    throw std::runtime_error( "piece 40" );
            };

            std::size_t writes = 0;

            try
            {
                PARALLEL_WORK::FormatInOrder(
                        1000, jobs, [&]( std::size_t i ) { fail( STEP::PREPARE, i ); },
                        [&]( std::size_t i, std::string& )
                        {
                            fail( STEP::FORMAT, i );
                            ++formatted;
                        },
                        [&]( const std::string& ) { fail( STEP::WRITE, writes++ ); } );
                ADD_FAILURE() << "no failure reported";
            }
            catch( const std::runtime_error& e )
            {
                EXPECT_STREQ( e.what(), "piece 40" );
            }

            // stopped within a few pieces of the failure
            EXPECT_LE( writes, 41u );
            EXPECT_LT( formatted.load(), 100u );
        }
    }
}

// --- whole scenes ----------------------------------------------------------

namespace
{
// Object names count on over the process; a scene's own are renumbered from 0.
std::string Renamed( const std::string& aText )
{
    // Names are numbered by first appearance: OBJECTn57, OBJECTn60, OBJECTn57 become OBJECTn0,
    // OBJECTn1, OBJECTn0. Repeated names stay equal, so a reference to the wrong object still
    // shows as a difference.
    const std::string  tag = "OBJECTn";
    std::map<std::string, std::string> names;
    std::string        out;
    size_t             at = 0;

    for( size_t hit; ( hit = aText.find( tag, at ) ) != std::string::npos; )
    {
        size_t end = hit + tag.size();

        // Takes the whole run of digits, so that OBJECTn1 is not found inside OBJECTn12.
        while( end < aText.size() && std::isdigit( static_cast<unsigned char>( aText[end] ) ) )
            ++end;

        const std::string name = aText.substr( hit, end - hit );
        // The new number is worked out before the insertion, so the first name gets 0. For a name
        // already known, emplace keeps the old entry and the new number is dropped.
        auto              found = names.emplace( name, tag + std::to_string( names.size() ) ).first;
        // Copies the text between the last name and this one unchanged, then the new name.
        out.append( aText, at, hit - at ).append( found->second );
        at = end;
    }

    return out.append( aText, at, std::string::npos );
}

// Reads the board anew on each call, so no run sees a board that an earlier one has worked on, and
// returns the scene with its object names renumbered to make two runs in one process comparable.
std::string Scene( const fs::path& aBoard, bool aCompact, const PARALLEL_OPTIONS& aParallel )
{
    // Silences wx logging until the function returns.
    wxLogNull          quiet;
    IDF3_BOARD         board( IDF3::SIDE_ECAD );
    std::ostringstream scene;
    EXPECT_TRUE( board.ReadFile( wxString::FromUTF8( aBoard.c_str() ), false ) );
    board.SetUserScale( 1.0 );
    board.SetUserPrecision( PrecisionForScale( 1.0 ) );
    SCENE_OPTIONS options;
    options.output = aCompact ? SCENE_OUTPUT::COMPACT : SCENE_OUTPUT::FULL;
    options.parallel = aParallel;
    EXPECT_TRUE( WriteScene( board, scene, options ) );
    return Renamed( scene.str() );
}

// A board with enough holes that its lists are written in several pieces.
fs::path WriteHoleBoard( const fs::path& aDir )
{
    fs::create_directories( aDir );
    std::ofstream emn( aDir / "holes.emn" );
    emn << ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\nholes MM\n.END_HEADER\n"
           ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 250 0 0\n0 250 130 0\n0 0 130 0\n0 0 0 0\n"
           "1 100 60 0\n1 100 70 0\n1 150 70 0\n1 150 60 0\n1 100 60 0\n.END_BOARD_OUTLINE\n"
           ".DRILLED_HOLES\n";

    // 40 columns by 16 rows make 640 holes, 2.8 wide at a pitch of 4. Rows 13 to 17, at y 56 to
    // 72, are left out because the cutout spans y 60 to 70.
    for( int i = 0; i < 40; ++i )
        for( int j = 0; j < 21; ++j )
            if( j < 13 || j > 17 )
                emn << "2.8 " << 4 + 4 * i << " " << 4 + 4 * j << " NPTH BOARD MTG UNOWNED\n";

    emn << ".END_DRILLED_HOLES\n";
    // The temporary stream is closed at the end of this statement, and emn when the function
    // returns, so both files are complete before the caller reads them.
    std::ofstream( aDir / "holes.emp" ) << ".HEADER\nLIBRARY_FILE 3.0 \"test\" "
                                           "2024/01/01.12:00:00 1\n.END_HEADER\n";
    return aDir / "holes.emn";
}

// A board of many placements in several pieces: a third of an outline
// without geometry (skipped before it is made), a third of a flat one (whose
// solid cannot be written in full output), a third of a box.
fs::path WriteCrowdBoard( const fs::path& aDir )
{
    fs::create_directories( aDir );
    // Overwriting lets the function run again in a directory that already has the file; copy_file
    // would otherwise report an error.
    fs::copy_file( IDF_FIXTURES "/boardmesh/scene.emp", aDir / "crowd.emp",
                   fs::copy_options::overwrite_existing );
    std::ofstream emn( aDir / "crowd.emn" );
    emn << ".HEADER\nBOARD_FILE 3.0 \"test\" 2024/01/01.12:00:00 1\ncrowd MM\n.END_HEADER\n"
           ".BOARD_OUTLINE ECAD\n1.6\n0 0 0 0\n0 400 0 0\n0 400 300 0\n0 0 300 0\n0 0 0 0\n"
           ".END_BOARD_OUTLINE\n.PLACEMENT\n";
    const char* const outlines[] = { "EMPTY E", "BOX A", "FLAT Z" };

    // Twenty to a row, 18 apart, within the 400 by 300 outline. Number 47 is a FLAT at column 7 of
    // row 2: x 131, y 41, turned by 329 degrees, on the bottom.
    for( int k = 0; k < 300; ++k )
        emn << outlines[k % 3] << " R" << k << "\n" << 5 + k % 20 * 18 << " " << 5 + k / 20 * 18
            << " 0 " << k * 7 % 360 << ( k % 2 ? " BOTTOM" : " TOP" ) << " PLACED\n";

    emn << ".END_PLACEMENT\n";
    return aDir / "crowd.emn";
}

// The messages of a run, one line each.
class LOG_TEXT : public wxLog
{
public:
    std::vector<std::string> lines;

protected:
    // Overriding at this level receives the bare message, without the time stamp wxLog would put
    // in front, so the logs of two runs can be compared. A message of several lines is split up.
    void DoLogRecord( wxLogLevel, const wxString& aText, const wxLogRecordInfo& ) override
    {
        std::istringstream text( aText.utf8_string() );

        for( std::string line; std::getline( text, line ); )
            lines.push_back( line );
    }
};
} // namespace

TEST( ParallelLayer, LargeLayerSameOnAnyThreadsAndExact )
{
    // Enough points and triangles that every pass over the layer is cut into
    // several batches (of 65,536); written on a grid of 5 decimals.
    struct RUN
    {
        std::vector<LAYER_TRIANGLE>   triangles;
        std::vector<int>              order;
        std::vector<std::vector<int>> loops;
        double                        area = 0.0;     // of the triangles
        double                        expected = 0.0; // outline minus holes, as snapped
        std::size_t                   points = 0;
    };

    auto run = []( unsigned aJobs )
    {
        PLANAR_LAYER layer;
        layer.SetOutputDecimals( 5 );
        layer.SetParallel( { aJobs, PARALLEL_OPTIONS().stripPoints } );
        const int outline = layer.CreateContour();

        for( const auto& p : { std::array<double, 2>{ 0, 0 }, { 320, 0 }, { 320, 200 }, { 0, 200 } } )
            layer.AddVertex( outline, p[0], p[1] );

        for( int i = 0; i < 62; ++i )
            for( int j = 0; j < 38; ++j )
                layer.AddCircle( 5.0 + 5 * i, 5.0 + 5 * j, 1.0 + 0.3 * ( ( i + j ) % 3 ),
                                 CONTOUR_KIND::HOLE );

        RUN r;
        r.points = layer.VertexCount();
        EXPECT_TRUE( layer.Tesselate() ) << layer.GetErrorText();
        r.triangles = layer.GetTriangles();
        r.order = layer.GetOutputMap();
        r.loops = layer.GetOutlines();

        auto at = [&]( int aIndex ) { return layer.GetVertexByIndex( aIndex ); };

        for( std::size_t c = 0; c < layer.ContourCount(); ++c )
        {
            const std::vector<int>& contour = *layer.GetContour( static_cast<int>( c ) );

            for( std::size_t k = 0; k < contour.size(); ++k )
            {
                const LAYER_VERTEX* p = at( contour[k] );
                const LAYER_VERTEX* q = at( contour[( k + 1 ) % contour.size()] );
                r.expected += 0.5 * ( p->x * q->y - q->x * p->y ); // holes run clockwise
            }
        }

        // the triangles over the points as written (seam points included)
        std::ostringstream written;
        EXPECT_TRUE( WriteVertices( layer, 0.0, written, 5 ) );
        std::string text = written.str();
        std::replace( text.begin(), text.end(), ',', ' ' );
        std::istringstream  list( text );
        std::vector<double> xy;

        for( double px, py, pz; list >> px >> py >> pz; )
            xy.insert( xy.end(), { px, py } );

        EXPECT_EQ( xy.size(), 2 * r.order.size() );

        for( const LAYER_TRIANGLE& t : r.triangles )
        {
            const double* a = &xy.at( 2 * t.i1 );
            const double* b = &xy.at( 2 * t.i2 );
            const double* c = &xy.at( 2 * t.i3 );
            r.area += 0.5 * ( ( b[0] - a[0] ) * ( c[1] - a[1] ) - ( c[0] - a[0] ) * ( b[1] - a[1] ) );
        }

        return r;
    };

    const RUN one = run( 1 );
    ASSERT_GT( one.points, 65536u );
    ASSERT_GT( one.triangles.size(), 65536u );
    EXPECT_NEAR( one.area, one.expected, 1e-9 * one.expected );
    // Euler: a polygon with h holes over v vertices has v + 2h - 2 triangles
    EXPECT_EQ( one.triangles.size(), one.order.size() + 2 * ( one.loops.size() - 1 ) - 2 );

    for( unsigned jobs : { 4u, 9u } )
    {
        const RUN many = run( jobs );
        ASSERT_EQ( many.triangles.size(), one.triangles.size() ) << jobs;
        EXPECT_TRUE( std::equal( many.triangles.begin(), many.triangles.end(), one.triangles.begin(),
                                 []( const LAYER_TRIANGLE& a, const LAYER_TRIANGLE& b )
                                 { return a.i1 == b.i1 && a.i2 == b.i2 && a.i3 == b.i3; } ) )
                << jobs;
        EXPECT_EQ( many.order, one.order ) << jobs;
        EXPECT_EQ( many.loops, one.loops ) << jobs;
    }
}

TEST( ParallelScene, BytesDoNotDependOnJobs )
{
    const SCRATCH_DIR dir; // removed however the test ends
    const fs::path    scratch = dir.path;
    const fs::path fixtures = IDF_FIXTURES "/boardmesh";
    const fs::path boards[] = { fixtures / "tiny.emn", fixtures / "scene.emn", WriteHoleBoard( scratch ) };

    for( const fs::path& board : boards )
    {
        for( bool compact : { true, false } )
        {
            // without components both modes write the same board: once is enough
            if( !compact && board == boards[2] )
                continue;

            for( std::size_t stripPoints : { std::size_t( 64 ), PARALLEL_OPTIONS().stripPoints } )
            {
                SCOPED_TRACE( board.filename().string() + ( compact ? " compact" : " full" )
                              + " strips of " + std::to_string( stripPoints ) );
                const std::string one = Scene( board, compact, { 1, stripPoints } );
                ASSERT_FALSE( one.empty() );

                for( unsigned jobs : { 3u, 8u } )
                    EXPECT_TRUE( Scene( board, compact, { jobs, stripPoints } ) == one ) << jobs;
            }
        }
    }

    // The hole board's lists run to several pieces each; where the pieces
    // meet, the lists keep their layout: two points a line, and indices in
    // fours ending in -1, one comma between entries.
    const std::string text = Scene( boards[2], false, { 4, 64 } );
    const size_t      points = text.find( "point [\n" ) + 8;
    const size_t      pointsEnd = text.find( "\n]", points );
    std::istringstream lines( text.substr( points, pointsEnd - points ) );
    size_t             count = 0;

    for( std::string line; std::getline( lines, line ); ++count )
    {
        double      v[6];
        const bool  last = lines.peek() == EOF;
        const char* format = last ? "%lf %lf %lf, %lf %lf %lf%n" : "%lf %lf %lf, %lf %lf %lf,%n";
        int         used = 0;
        ASSERT_EQ( std::sscanf( line.c_str(), format, v, v + 1, v + 2, v + 3, v + 4, v + 5, &used ), 6 )
                << line;
        EXPECT_EQ( static_cast<size_t>( used ), line.size() ) << line;
    }

    EXPECT_GT( count, 8192u );

    const size_t       index = text.find( "coordIndex [\n" ) + 13;
    std::istringstream numbers( text.substr( index, text.find( "\n]", index ) - index ) );
    size_t             entries = 0;
    long               n = 0;
    char               comma = 0;

    while( numbers >> n )
    {
        EXPECT_EQ( n == -1, entries % 4 == 3 ) << "at entry " << entries;
        ++entries;

        if( !( numbers >> comma ) )
            break;

        ASSERT_EQ( comma, ',' ) << "at entry " << entries;
    }

    EXPECT_TRUE( numbers.eof() );
    EXPECT_EQ( entries % 4, 0u );
    EXPECT_GT( entries, 4u * 16384 );
}

TEST( ParallelScene, MessagesComeInTheOrderOfTheSolids )
{
    // Set up as in the program, so that worker threads log through their own targets.
    wxInitializer  wx;
    const SCRATCH_DIR dir;
    const fs::path    scratch = dir.path;
    const fs::path board = WriteCrowdBoard( scratch );

    auto run = [&]( bool aCompact, unsigned aJobs )
    {
        IDF3_BOARD pcb( IDF3::SIDE_ECAD );
        EXPECT_TRUE( pcb.ReadFile( wxString::FromUTF8( board.c_str() ), false ) );
        pcb.SetUserScale( 1.0 );
        pcb.SetUserPrecision( PrecisionForScale( 1.0 ) );

        SCENE_OPTIONS options;
        options.output = aCompact ? SCENE_OUTPUT::COMPACT : SCENE_OUTPUT::FULL;
        options.parallel = { aJobs, PARALLEL_OPTIONS().stripPoints };
        options.showObjectMapping = true;

        // The writer says what it has to say in its report, on no log of its own.
        LOG_TEXT           log;
        wxLog*             before = wxLog::SetActiveTarget( &log );
        std::ostringstream scene;
        VRML_REPORT        report;
        EXPECT_TRUE( WriteScene( pcb, scene, options, report ) );
        wxLog::SetActiveTarget( before );
        EXPECT_TRUE( log.lines.empty() ) << log.lines.front();
        return std::make_pair( scene.str(), report.messages );
    };

    for( bool compact : { true, false } )
    {
        SCOPED_TRACE( compact ? "compact" : "full" );
        const auto one = run( compact, 1 );
        const auto& lines = one.second;
        auto count = [&]( const std::string& aStart )
        {
            return std::count_if( lines.begin(), lines.end(), [&]( const std::string& aLine )
                                  { return aLine.rfind( aStart, 0 ) == 0; } );
        };

        EXPECT_EQ( count( "Cannot draw outline 'EMPTY_E' of component 'R" ), 100 );

        // A flat solid's complaint follows its own name, before the next placement's messages.
        if( !compact )
        {
            EXPECT_EQ( count( "Errors writing 3D vertices to " ), 100 );

            for( size_t i = 0; i < lines.size(); ++i )
            {
                if( lines[i].rfind( "Errors writing 3D vertices to ", 0 ) == 0 )
                {
                    ASSERT_GT( i, 0u );
                    EXPECT_TRUE( lines[i - 1].find( "geometry 'FLAT'" ) != std::string::npos )
                            << lines[i - 1];
                }
            }
        }

        for( unsigned jobs : { 3u, 8u } )
        {
            const auto many = run( compact, jobs );
            EXPECT_TRUE( many.first == one.first ) << jobs;
            EXPECT_EQ( many.second, lines ) << jobs;
        }
    }

}
