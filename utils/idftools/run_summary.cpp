#include "run_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "board_scene.h"
#include "idf_parser.h"
#include "scene_areas.h"

namespace
{
// Arcs become chords no farther than this from the arc (mm): far below what a
// hole or a part's box is judged by.
constexpr double CHORD_TOLERANCE = 0.001;
// The cap wins over the tolerance for very large arcs: a full circle needs more than 4096 chords
// once its radius passes roughly 3400 mm, and its chords then stray farther than CHORD_TOLERANCE.
constexpr int    MAX_CHORDS = 4096;

// Points of aLoop with its arcs as chords, in loop order (the closing point left out).
void AppendLoop( const IDF_OUTLINE& aLoop, std::vector<double>& aX, std::vector<double>& aY )
{
    // An edge adds its start but not its end, because the next edge starts there. This relies on
    // the loop's edges being in order, end to start.
    for( const IDF_EDGE* edge : aLoop )
    {
        const bool circle = edge->IsFullCircle();

        // Angles are in degrees here; below 0.01 the edge counts as a straight line and its start
        // is enough.
        if( !circle && std::abs( edge->angle ) < 0.01 )
        {
            aX.push_back( edge->start.x );
            aY.push_back( edge->start.y );
            continue;
        }

        // A full circle keeps its centre in start and a point of its rim in end, so radius and
        // first angle are worked out from those two; an arc brings its own centre, radius and
        // start angle.
        const double cx = circle ? edge->start.x : edge->centre.x;
        const double cy = circle ? edge->start.y : edge->centre.y;
        const double r = circle ? std::hypot( edge->end.x - cx, edge->end.y - cy ) : edge->radius;
        const double sweep = ( circle ? 360.0 : edge->angle ) * M_PI / 180.0;
        const double first = circle ? std::atan2( edge->end.y - cy, edge->end.x - cx )
                                    : edge->startAngle * M_PI / 180.0;

        // Written as a negated comparison so that a NaN radius is caught too. Such an arc is
        // reduced to its start point, which keeps NaN out of the chord count below.
        if( !( r > 0.0 ) || !std::isfinite( r ) || !std::isfinite( sweep ) )
        {
            aX.push_back( edge->start.x );
            aY.push_back( edge->start.y );
            continue;
        }

        // A chord spanning angle s strays r * (1 - cos(s / 2)) from its arc; this solves that for
        // s. With r = 1 the step is about 0.0894 rad, so a full circle gets 71 chords. For radii
        // at or below the tolerance the acos argument could drop under -1 and give NaN, hence the
        // fixed half turn.
        const double step = r > CHORD_TOLERANCE ? 2.0 * std::acos( 1.0 - CHORD_TOLERANCE / r ) : M_PI;
        const int    chords = std::clamp( static_cast<int>( std::ceil( std::abs( sweep ) / step ) ),
                                          4, MAX_CHORDS );

        // Stops one short of the sweep's end: that point is the next edge's start, or for a circle
        // the first point again. A negative sweep simply walks the other way.
        for( int k = 0; k < chords; ++k )
        {
            const double a = first + sweep * k / chords;
            aX.push_back( cx + r * std::cos( a ) );
            aY.push_back( cy + r * std::sin( a ) );
        }
    }
}

// The box of aLoop with its arcs exact: their ends and the points where they cross an axis.
void LoopBox( const IDF_OUTLINE& aLoop, double& aMinX, double& aMinY, double& aMaxX,
              double& aMaxY )
{
    // Only ever widens the box passed in, so the caller has to seed it with +infinity minima and
    // -infinity maxima, as SummariseBoard does.
    auto take = [&]( double aX, double aY )
    {
        aMinX = std::min( aMinX, aX );
        aMaxX = std::max( aMaxX, aX );
        aMinY = std::min( aMinY, aY );
        aMaxY = std::max( aMaxY, aY );
    };

    for( const IDF_EDGE* edge : aLoop )
    {
        const bool circle = edge->IsFullCircle();

        if( !circle && std::abs( edge->angle ) < 0.01 )
        {
            take( edge->start.x, edge->start.y );
            take( edge->end.x, edge->end.y );
            continue;
        }

        const double cx = circle ? edge->start.x : edge->centre.x;
        const double cy = circle ? edge->start.y : edge->centre.y;
        const double r = circle ? std::hypot( edge->end.x - cx, edge->end.y - cy ) : edge->radius;
        // Degrees, not the radians AppendLoop uses, so that the axis crossings below are plain
        // multiples of 90.
        const double first = circle ? 0.0 : edge->startAngle;
        const double sweep = circle ? 360.0 : edge->angle;

        if( !circle )
        {
            take( edge->start.x, edge->start.y );
            take( edge->end.x, edge->end.y );
        }

        // every multiple of 90 degrees the sweep passes
        const double low = std::min( first, first + sweep );
        const double high = std::max( first, first + sweep );

        // An arc from 30 sweeping 100 covers 30 to 130: the walk starts at 90, takes that one
        // point and stops before 180. An arc that crosses no axis adds nothing here, and its two
        // ends already bound it.
        for( double a = std::ceil( low / 90.0 ) * 90.0; a <= high; a += 90.0 )
        {
            // The remainder of a negative number is negative in C++, so 4 is added before the
            // second one: -90 gives -1, then 3, the same direction as 270.
            const int quarter = ( static_cast<int>( std::lround( a / 90.0 ) ) % 4 + 4 ) % 4;
            // Whole-number factors put the extreme exactly at centre plus or minus radius, without
            // the rounding that cos and sin would bring.
            take( cx + r * ( quarter == 0 ? 1 : quarter == 2 ? -1 : 0 ),
                  cy + r * ( quarter == 1 ? 1 : quarter == 3 ? -1 : 0 ) );
        }
    }
}

// Projects the point on the segment's line and clamps the foot to the segment. For (5, 3) against
// (0, 0)-(4, 0), t is 1.25, clamped to 1, and the distance is hypot(1, 3), about 3.16. A segment
// of no length is measured as its start point.
double SegmentDistance( double aPx, double aPy, double aAx, double aAy, double aBx, double aBy )
{
    const double dx = aBx - aAx;
    const double dy = aBy - aAy;
    const double len2 = dx * dx + dy * dy;
    double       t = len2 > 0.0 ? ( ( aPx - aAx ) * dx + ( aPy - aAy ) * dy ) / len2 : 0.0;
    t = std::clamp( t, 0.0, 1.0 );
    return std::hypot( aPx - ( aAx + t * dx ), aPy - ( aAy + t * dy ) );
}

// Whether the segment meets the closed box (Liang-Barsky clipping).
bool SegmentMeetsBox( double aAx, double aAy, double aBx, double aBy, double aMinX, double aMinY,
                      double aMaxX, double aMaxY )
{
    double       t0 = 0.0, t1 = 1.0;
    const double dx = aBx - aAx, dy = aBy - aAy;
    // One entry per box side, in the order left, right, bottom, top: p is how fast the segment
    // heads out across that side, q how far inside it the start lies. The segment (0, 0)-(10, 0)
    // against x 4 to 6, y -1 to 1 enters at t0 = 0.4 and leaves at t1 = 0.6, so it meets the box.
    const double p[4] = { -dx, dx, -dy, dy };
    const double q[4] = { aAx - aMinX, aMaxX - aAx, aAy - aMinY, aMaxY - aAy };

    for( int i = 0; i < 4; ++i )
    {
        // Parallel to this side: there is no crossing to compute and a division would be by zero.
        // The segment is either beyond the side for its whole length or not limited by it.
        if( p[i] == 0.0 )
        {
            if( q[i] < 0.0 )
                return false;

            continue;
        }

        const double t = q[i] / p[i];

        if( p[i] < 0.0 )
            t0 = std::max( t0, t );
        else
            t1 = std::min( t1, t );

        // Equal values pass, so a segment that only touches a side or corner still meets the box.
        if( t0 > t1 )
            return false;
    }

    return true;
}

// A null designator marks a hole that belongs to the board itself.
std::string HoleOwner( const std::string* aRefDes )
{
    return aRefDes ? *aRefDes : std::string( "board" );
}

// A component outline that is the reader's stand-in: the star it makes for a missing one.
bool IsStandIn( IDF3_BOARD& aBoard, IDF3_COMP_OUTLINE* aOutline )
{
    // There is no flag to ask, so a fresh star is made under the same geometry and part names and
    // compared with the outline. If the star cannot be made, the outline counts as a real one.
    IDF3_COMP_OUTLINE star( &aBoard );

    if( !star.MakeDefaultOutline( aOutline->GetGeomName(), aOutline->GetPartName() ) )
        return false;

    return std::abs( star.Thickness() - aOutline->Thickness() ) < 1e-9
           && star.SameGeometry( aOutline );
}
} // namespace


// With fewer than three points m_bands stays empty; the queries test the point count first and
// answer "outside" without looking at it.
OUTLINE_POLYGON::OUTLINE_POLYGON( std::vector<double> aX, std::vector<double> aY ) :
        m_x( std::move( aX ) ), m_y( std::move( aY ) )
{
    const size_t n = m_x.size();

    if( n < 3 )
        return;

    const auto [low, high] = std::minmax_element( m_y.begin(), m_y.end() );
    m_minY = *low;
    // About one band per four points: 400 points over a height of 100 mm give 100 bands of 1 mm.
    const size_t bands = std::clamp<size_t>( n / 4, 1, 4096 );
    m_bandHeight = ( *high - *low ) / static_cast<double>( bands );

    // A polygon without height, or with a height that is not finite, cannot be divided into bands.
    // One band then holds every edge, and bandRange returns it without using the height.
    if( !( m_bandHeight > 0.0 ) || !std::isfinite( m_bandHeight ) )
    {
        m_bandHeight = 1.0;
        m_bands.assign( 1, {} );

        for( size_t k = 0; k < n; ++k )
            m_bands[0].push_back( k );

        return;
    }

    // Must be sized before the loop, because bandRange reads the number of bands from m_bands.
    m_bands.assign( bands, {} );

    for( size_t k = 0; k < n; ++k )
    {
        // Edge 0 runs from the last point to the first, which closes the polygon without a
        // repeated point.
        const size_t j = k == 0 ? n - 1 : k - 1;
        long         first, last;
        bandRange( std::min( m_y[j], m_y[k] ), std::max( m_y[j], m_y[k] ), first, last );

        for( long b = first; b <= last; ++b )
            m_bands[static_cast<size_t>( b )].push_back( k );
    }
}


void OUTLINE_POLYGON::bandRange( double aLow, double aHigh, long& aFirst, long& aLast ) const
{
    const long count = static_cast<long>( m_bands.size() );

    if( count == 1 )
    {
        aFirst = aLast = 0;
        return;
    }

    const double first = std::floor( ( aLow - m_minY ) / m_bandHeight );
    const double last = std::floor( ( aHigh - m_minY ) / m_bandHeight );

    // The range 0 to -1 makes the callers' loops run zero times. Testing here also keeps the casts
    // below defined, since a double that is not finite or too large must not be converted to long.
    if( !std::isfinite( first ) || !std::isfinite( last ) || last < 0.0 || first >= count )
    {
        aFirst = 0;
        aLast = -1;
        return;
    }

    // Cuts a range that sticks out to the bands there are: with 100 bands of 1 mm from 0, heights
    // 95 to 105 become bands 95 to 99.
    aFirst = first < 0.0 ? 0 : static_cast<long>( first );
    aLast = last >= count ? count - 1 : static_cast<long>( last );
}


// Even-odd rule: counts the edges crossed by a ray going right from the point. In a square from 0
// to 4, the point (1, 2) crosses only the right side, so it is inside.
bool OUTLINE_POLYGON::Contains( double aX, double aY ) const
{
    const size_t n = m_x.size();

    if( n < 3 )
        return false;

    long first, last;
    bandRange( aY, aY, first, last );

    if( last < first )
        return false;

    // One band only, unlike Circle and Box: an edge filed in several bands would otherwise flip
    // the result more than once.
    bool inside = false;

    // an edge lies in every band its height meets, so the band of aY holds every crossing
    for( size_t k : m_bands[static_cast<size_t>( first )] )
    {
        const size_t j = k == 0 ? n - 1 : k - 1;

        // One end strictly above and the other not: a corner shared by two edges is not counted
        // twice when the ray passes through it, and a level edge is skipped, so the division is
        // never by zero.
        if( ( m_y[k] > aY ) != ( m_y[j] > aY )
            && aX < ( m_x[j] - m_x[k] ) * ( aY - m_y[k] ) / ( m_y[j] - m_y[k] ) + m_x[k] )
        {
            inside = !inside;
        }
    }

    return inside;
}


// An edge nearer to the centre than the radius means ACROSS; otherwise the centre decides for the
// whole circle. The comparison is strict, so an edge exactly one radius away does not count, and a
// radius of zero leaves the answer to Contains.
PLACE_ON_OUTLINE OUTLINE_POLYGON::Circle( double aX, double aY, double aRadius ) const
{
    const size_t n = m_x.size();

    if( n < 3 )
        return PLACE_ON_OUTLINE::OUTSIDE;

    long first, last;
    bandRange( aY - aRadius, aY + aRadius, first, last );

    for( long b = first; b <= last; ++b )
    {
        for( size_t k : m_bands[static_cast<size_t>( b )] )
        {
            const size_t j = k == 0 ? n - 1 : k - 1;

            if( SegmentDistance( aX, aY, m_x[j], m_y[j], m_x[k], m_y[k] ) < aRadius )
                return PLACE_ON_OUTLINE::ACROSS;
        }
    }

    return Contains( aX, aY ) ? PLACE_ON_OUTLINE::INSIDE : PLACE_ON_OUTLINE::OUTSIDE;
}


PLACE_ON_OUTLINE OUTLINE_POLYGON::Box( double aMinX, double aMinY, double aMaxX,
                                       double aMaxY ) const
{
    const size_t n = m_x.size();

    if( n < 3 )
        return PLACE_ON_OUTLINE::OUTSIDE;

    long first, last;
    bandRange( aMinY, aMaxY, first, last );

    // An edge filed in several bands may be tested again, which is harmless because one hit
    // settles the answer. An edge lying wholly within the box also counts as a hit, so a polygon
    // smaller than the box gives ACROSS.
    for( long b = first; b <= last; ++b )
    {
        for( size_t k : m_bands[static_cast<size_t>( b )] )
        {
            const size_t j = k == 0 ? n - 1 : k - 1;

            if( SegmentMeetsBox( m_x[j], m_y[j], m_x[k], m_y[k], aMinX, aMinY, aMaxX, aMaxY ) )
                return PLACE_ON_OUTLINE::ACROSS;
        }
    }

    // No edge meets the box: it is wholly on one side, as any of its points is.
    return Contains( aMinX, aMinY ) ? PLACE_ON_OUTLINE::INSIDE : PLACE_ON_OUTLINE::OUTSIDE;
}


// Only the first loop becomes the polygon, so a hole or part that lies over a cut-out still counts
// as inside the board.
RUN_SUMMARY SummariseBoard( IDF3_BOARD& aBoard, const SCENE_OPTIONS& aOptions )
{
    RUN_SUMMARY summary;
    summary.thickness = aBoard.GetBoardThickness();

    // The board outline is its first loop; the others are cut-outs.
    std::vector<double> boardX, boardY;
    const auto&         loops = aBoard.GetBoardOutline()->GetOutlines();

    if( !loops.empty() )
    {
        AppendLoop( *loops.front(), boardX, boardY );
        summary.cutOuts = loops.size() - 1;
    }

    // Has to be read before the points are moved into the polygon on the next statement. A round
    // board passes, as a full circle gives at least four chords.
    summary.hasOutline = boardX.size() >= 3;
    const OUTLINE_POLYGON outline( std::move( boardX ), std::move( boardY ) );

    if( summary.hasOutline )
    {
        // Seeds for LoopBox, set only when there is an outline so that a board without one keeps
        // zeros. The box comes from the exact arcs because chord points can fall just short of an
        // arc's extremes.
        summary.minX = summary.minY = INFINITY;
        summary.maxX = summary.maxY = -INFINITY;
        LoopBox( *loops.front(), summary.minX, summary.minY, summary.maxX, summary.maxY );
    }

    summary.boardHoles = aBoard.GetBoardDrills().size();

    VisitBoardHoles( aBoard,
                     [&]( const IDF_DRILL_DATA& aDrill, const std::string* aRefDes )
                     {
                         if( aRefDes )
                             ++summary.componentHoles;

                         // The component hole is already counted by now; without an outline there
                         // is just nothing to judge its place by.
                         if( !summary.hasOutline )
                             return true;

                         switch( outline.Circle( aDrill.X(), aDrill.Y(), aDrill.Diameter() / 2.0 ) )
                         {
                         case PLACE_ON_OUTLINE::INSIDE: break;
                         case PLACE_ON_OUTLINE::ACROSS:
                             summary.holesOff.partly.Add( HoleOwner( aRefDes ) );
                             break;
                         case PLACE_ON_OUTLINE::OUTSIDE:
                             summary.holesOff.wholly.Add( HoleOwner( aRefDes ) );
                             break;
                         }

                         return true;
                     } );

    // Components by side, and those the scene cannot draw.
    std::map<const IDF3_COMP_OUTLINE*, bool> isStandIn;
    std::set<const IDF3_COMP_OUTLINE*>       standIns;

    for( const auto& entry : *aBoard.GetComponents() )
    {
        const IDF3_COMPONENT* component = entry.second.get();

        // a designator that only owns holes is no placement
        if( component->GetOutlineData().empty() )
            continue;

        double            x = 0.0, y = 0.0, a = 0.0;
        IDF3::BOARD_LAYER side = IDF3::LAYER_INVALID;
        component->GetPosition( x, y, a, side );

        ++summary.components;
        // The comparisons add 0 or 1. A side other than BOTTOM, LAYER_INVALID included, goes to
        // top, so top and bottom always sum to components.
        summary.bottom += side == IDF3::LAYER_BOTTOM;
        summary.top += side != IDF3::LAYER_BOTTOM;
        summary.unplaced += component->GetPlacement() == IDF3::STATUS_UNPLACED;

        bool standIn = false;
        bool missing = false;

        for( const auto& data : component->GetOutlineData() )
        {
            IDF3_COMP_OUTLINE* placed = data->GetPlacedOutline();

            if( !placed )
            {
                missing = true;
                continue;
            }

            auto known = isStandIn.find( placed );

            if( known == isStandIn.end() )
                known = isStandIn.emplace( placed, IsStandIn( aBoard, placed ) ).first;

            if( known->second )
            {
                standIns.insert( placed );
                standIn = true;
            }
        }

        if( standIn )
            summary.standIns.Add( entry.first );

        if( missing )
            summary.withoutOutline.Add( entry.first );
    }

    std::set<const IDF3_COMP_OUTLINE*> used;

    for( const auto& entry : aBoard.GetComponentOutlines() )
    {
        if( !standIns.count( entry.second.get() ) )
            ++summary.libraryOutlines;
    }

    // Placed outlines as the scene draws them: the box of each against the board outline.
    const std::vector<BOARD_PLACEMENT> placements = CollectPlacements( aBoard, aOptions );
    summary.drawn = placements.size();
    // Only the latest name is remembered for each list, which is enough as long as a component's
    // placements follow one another.
    std::string lastWholly, lastPartly;
    std::vector<double> px, py;

    for( const BOARD_PLACEMENT& placement : placements )
    {
        // Comes before the outline test, so that usedOutlines is also right for a board without an
        // outline. Being a set, it counts an outline placed many times once.
        if( !standIns.count( placement.outline ) )
            used.insert( placement.outline );

        if( !summary.hasOutline )
            continue;

        px.clear();
        py.clear();

        for( const auto& loop : placement.outline->GetOutlines() )
            AppendLoop( *loop, px, py );

        if( px.empty() )
            continue;

        // as the scene places it: mirrored on the bottom, turned, moved
        const double rot = ( placement.bottom ? -placement.angle : placement.angle ) * M_PI / 180.0;
        // Mirroring x and negating the angle equals turning first and mirroring afterwards. Point
        // (2, 1) placed at (100, 50) with angle 90 lands on (99, 52) on top and on (101, 52) on
        // the bottom.
        const double c = std::cos( rot ), s = std::sin( rot );
        double       minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;

        for( size_t k = 0; k < px.size(); ++k )
        {
            const double ox = placement.bottom ? -px[k] : px[k];
            const double x = placement.x + ox * c - py[k] * s;
            const double y = placement.y + py[k] * c + ox * s;
            minX = std::min( minX, x );
            maxX = std::max( maxX, x );
            minY = std::min( minY, y );
            maxY = std::max( maxY, y );
        }

        // One test for four bounds: if one of them is infinite or NaN, so is the sum. Bounds left
        // at their seeds are caught this way too.
        if( !std::isfinite( minX + minY + maxX + maxY ) )
            continue;

        const PLACE_ON_OUTLINE where = outline.Box( minX, minY, maxX, maxY );

        // a component with several outlines is counted once, by its first that is off
        if( where == PLACE_ON_OUTLINE::OUTSIDE && lastWholly != placement.refDes )
        {
            summary.partsOff.wholly.Add( placement.refDes );
            lastWholly = placement.refDes;
        }
        else if( where == PLACE_ON_OUTLINE::ACROSS && lastPartly != placement.refDes )
        {
            summary.partsOff.partly.Add( placement.refDes );
            lastPartly = placement.refDes;
        }
    }

    summary.usedOutlines = used.size();
    summary.otherOutlines = aBoard.GetOtherOutlines()->size();
    return summary;
}


// Mostly carries the scene's own counters over; filesAsked is the exception, taken from the size
// of the file list, and the unread files keep their order.
MODELS_SUMMARY SummariseModels( const SCENE_ADDITIONS& aAdditions )
{
    MODELS_SUMMARY models;
    models.placements = aAdditions.placements;
    models.modelPlacements = aAdditions.modelPlacements;
    models.outlines = aAdditions.outlines;
    models.modelOutlines = aAdditions.modelOutlines;
    models.filesAsked = aAdditions.files.size();
    models.filesUsed = aAdditions.modelFiles;

    for( const MODEL_LOAD& load : aAdditions.unread )
        models.unread.push_back( { load.file, load.error } );

    return models;
}


// Body and area names are the only link between the scene and the board, so aMode has to be the
// mode the scene was built with for the two lists to correspond.
AREAS_SUMMARY SummariseAreas( const BOARD_SCENE& aScene, IDF3_BOARD& aBoard, AREAS_MODE aMode )
{
    AREAS_SUMMARY areas;
    areas.mode = aMode;

    std::set<std::string> drawn;

    for( const SCENE_BODY& body : aScene.bodies )
    {
        if( body.kind == BODY_KIND::AREA )
            drawn.insert( body.name );
    }

    // The board's areas name their kind and side; the scene says which it drew.
    for( const SCENE_AREA& area : CollectAreas( aBoard, aMode ) )
    {
        if( !drawn.count( area.name ) )
        {
            areas.notDrawn.Add( area.name );
            continue;
        }

        ++areas.drawn;
        auto same = [&]( const AREA_COUNT& aCount )
        { return aCount.kind == area.kind && aCount.side == area.side; };
        auto found = std::find_if( areas.perKind.begin(), areas.perKind.end(), same );

        if( found != areas.perKind.end() )
        {
            ++found->count;
            continue;
        }

        // beside the kind's other sides, so that a kind stays together
        auto kindEnd = areas.perKind.end();

        // Ends just after the last entry of the same kind, or at the end for a new kind. With A
        // TOP and B TOP listed, A BOTTOM goes between them.
        for( auto it = areas.perKind.begin(); it != areas.perKind.end(); ++it )
        {
            if( it->kind == area.kind )
                kindEnd = it + 1;
        }

        areas.perKind.insert( kindEnd, { area.kind, area.side, 1 } );
    }

    return areas;
}
