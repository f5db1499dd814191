/*
 * PLANAR_LAYER: contours and tessellation.
 */
#include "planar_contours.h"
#include "planar_cdt.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>

#include "area_sum.h"
#include "planar_tess.h"

namespace
{

constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 2.0 * PI;

// An arc or circle needing more segments than this comes from a garbage
// radius or arc limit; building it would exhaust memory long before the
// tessellator got to it.
constexpr long long MAX_ARC_SEGMENTS = 1LL << 16;

// Beyond this many segments an arc is never split finer than the minimum
// segment length (a radius above 160 mm with the default limits).
constexpr long long SPARSE_ARC_SEGMENTS = 1024;

// Squared distance below which two triangle corners coincide.
constexpr double MIN_TRIANGLE_SIDE2 = 1e-9;

/// Truncates toward zero like an int conversion, saturating instead of
/// overflowing; NaN gives 0.
long long truncCount( double aValue )
{
    constexpr double LIMIT = 4.0e18;

    if( std::isnan( aValue ) )
        return 0;

    if( aValue >= LIMIT )
        return static_cast<long long>( LIMIT );

    if( aValue <= -LIMIT )
        return -static_cast<long long>( LIMIT );

    return static_cast<long long>( aValue );
}

double dist2( const LAYER_VERTEX* aA, const LAYER_VERTEX* aB )
{
    double dx = aA->x - aB->x;
    double dy = aA->y - aB->y;
    return dx * dx + dy * dy;
}

// Items per batch of the work on a large layer shared out to threads.
constexpr std::size_t VERTEX_GRAIN = 65536;
constexpr std::size_t CONTOUR_GRAIN = 4096;
constexpr std::size_t TRIANGLE_GRAIN = 65536;

std::size_t pieceCount( std::size_t aItems, std::size_t aPerPiece )
{
    return ( aItems + aPerPiece - 1 ) / aPerPiece;
}

} // namespace

// ---------------------------------------------------------------------------
// LAYER_VERTEX_POOL
// ---------------------------------------------------------------------------

LAYER_VERTEX* LAYER_VERTEX_POOL::Append( const LAYER_VERTEX& aVertex )
{
    if( ( m_size >> SHIFT ) >= m_chunks.size() )
    {
        std::unique_ptr<LAYER_VERTEX[]> chunk( new LAYER_VERTEX[MASK + 1] );
        m_chunks.push_back( std::move( chunk ) );
    }

    LAYER_VERTEX* v = &( *this )[m_size];
    *v = aVertex;
    ++m_size;
    return v;
}

// ---------------------------------------------------------------------------
// Construction and contours
// ---------------------------------------------------------------------------

PLANAR_LAYER::PLANAR_LAYER()
{
}


bool PLANAR_LAYER::ensureTessellator()
{
    // Made when first needed and let go once the results are in: a scene
    // keeps thousands of tessellated layers, and a tessellator each would
    // cost more than most of their results.
    if( m_tess )
        return true;

    TESS_CALLBACKS callbacks;
    callbacks.begin = &PLANAR_LAYER::beginPrimitive;
    callbacks.vertex = &PLANAR_LAYER::collectVertex;
    callbacks.end = &PLANAR_LAYER::endPrimitive;
    callbacks.error = &PLANAR_LAYER::tessError;
    callbacks.combine = &PLANAR_LAYER::addCombinedVertex;

    // Without a tessellator the layer still builds contours; Tesselate fails.
    try
    {
        m_tess = NewLayerTessellator( callbacks );
    }
    catch( const std::bad_alloc& )
    {
        m_tess.reset();
    }

    if( m_tess )
    {
        m_tess->SetWindingRule( TESS_WINDING_POSITIVE );
        m_tess->SetNormal( 0.0, 0.0, 1.0 );
    }

    return m_tess != nullptr;
}


PLANAR_LAYER::~PLANAR_LAYER()
{
    Reset();
    m_tess.reset();
}


void PLANAR_LAYER::GetArcLimits( int& aMaxSeg, double& aMinLength, double& aMaxLength ) const
{
    aMaxSeg = m_maxArcSegments;
    aMinLength = m_minSegLength;
    aMaxLength = m_maxSegLength;
}


bool PLANAR_LAYER::SetArcLimits( int aMaxSeg, double aMinLength, double aMaxLength )
{
    if( aMaxSeg < 8 )
        aMaxSeg = 8;

    // Written as negations so NaN lengths are refused too.
    if( !( aMinLength > 0.0 ) || !( aMinLength < aMaxLength ) )
        return false;

    m_maxArcSegments = aMaxSeg;
    m_minSegLength = aMinLength;
    m_maxSegLength = aMaxLength;
    return true;
}


int PLANAR_LAYER::CreateContour( PLATING aPlating )
{
    if( m_tessellated )
        return -1;

    m_contours.emplace_back();
    m_areas.push_back( 0.0 );
    m_platedFlags.push_back( aPlating == PLATING::PLATED );
    return static_cast<int>( m_contours.size() ) - 1;
}


bool PLANAR_LAYER::AddVertex( int aContour, double aXpos, double aYpos )
{
    if( m_tessellated )
    {
        m_error = "AddVertex(): no more vertices may be added (Tesselate was previously executed)";
        return false;
    }

    if( aContour < 0 || static_cast<std::size_t>( aContour ) >= m_contours.size() )
    {
        m_error = "AddVertex(): aContour is not within a valid range";
        return false;
    }

    std::vector<int>& contour = m_contours[aContour];
    int               pos = static_cast<int>( m_vertices.size() );

    m_vertices.Append( { aXpos, aYpos, m_idx++, -1, m_platedFlags[aContour] } );

    if( !contour.empty() )
    {
        const LAYER_VERTEX& p = m_vertices[contour.back()];
        m_areas[aContour] += AREA_SUM::Term( p.x, p.y, aXpos, aYpos );
    }

    contour.push_back( pos );
    return true;
}


int PLANAR_LAYER::arcSegmentCount( double aRadius, double aAngle ) const
{
    // The size of the sweep decides, not its sense: a clockwise arc (every
    // arc of a mirrored bottom-side part) is as fine as a counter-clockwise one.
    long long c = truncCount( m_maxArcSegments * std::fabs( aAngle ) / PI );

    if( c < 3 )
        c = 3;

    long long l = std::llabs( truncCount( aRadius * PI / m_minSegLength ) );
    long long n;

    if( l <= c )
        n = l;
    else if( l < 2 * c )
        n = l / 2;
    else
        n = truncCount( l * m_minSegLength / m_maxSegLength );

    // The count above follows a half circle whatever the sweep, so a slight
    // arc of a huge radius would get tens of thousands of vertices a fraction
    // of a micrometre apart. Past a count no real outline reaches that way,
    // no segment is made shorter than the minimum length.
    const long long byLength = truncCount( std::fabs( aRadius * aAngle ) / m_minSegLength );

    if( n > SPARSE_ARC_SEGMENTS && n > byLength )
        n = std::max( byLength, SPARSE_ARC_SEGMENTS );

    if( n < 3 )
        n = 3;

    if( ( n & 1 ) == 0 )
        ++n;

    return n > MAX_ARC_SEGMENTS ? -1 : static_cast<int>( n );
}


bool PLANAR_LAYER::AppendArc( double aCenterX, double aCenterY, double aRadius,
                            double aStartAngle, double aAngle, int aContour )
{
    if( aContour < 0 || static_cast<std::size_t>( aContour ) >= m_contours.size() )
    {
        m_error = "AppendArc(): invalid contour (out of range)";
        return false;
    }

    double start = aStartAngle / 180.0 * PI;
    double sweep = aAngle / 180.0 * PI;

    // No sweep (or NaN) adds nothing, whatever the radius.
    if( !( sweep > 0.0 ) && !( sweep < 0.0 ) )
        return true;

    int nSeg = arcSegmentCount( aRadius, sweep );

    if( nSeg < 0 )
    {
        m_error = "AppendArc(): too many segments (radius too large for the arc limits)";
        return false;
    }

    double step = sweep / nSeg;
    bool   ok = true;

    if( !m_tessellated )
        m_contours[aContour].reserve( m_contours[aContour].size() + nSeg );

    // Exactly nSeg vertices, each angle computed afresh: the end point belongs
    // to the next edge, and a last step that fell a hair short of it would
    // put a second vertex next to that edge's first one.
    for( int k = 0; k < nSeg; ++k )
    {
        const double t = start + step * k;
        ok &= AddVertex( aContour, aCenterX + aRadius * std::cos( t ),
                         aCenterY + aRadius * std::sin( t ) );
    }

    return ok;
}


bool PLANAR_LAYER::AppendCircle( double aXpos, double aYpos, double aRadius, int aContour,
                               CONTOUR_KIND aKind )
{
    if( aContour < 0 || static_cast<std::size_t>( aContour ) >= m_contours.size() )
    {
        m_error = "AppendCircle(): invalid contour (out of range)";
        return false;
    }

    double    len = aRadius * TWO_PI;
    long long n = truncCount( len / m_minSegLength );

    if( n > m_maxArcSegments )
    {
        if( n > 2LL * m_maxArcSegments )
            n = truncCount( len / m_maxSegLength );
        else
            n = n / 2;
    }

    if( n < 6 )
        n = 6;

    if( n & 1 )
        ++n;

    if( n > MAX_ARC_SEGMENTS )
    {
        m_error = "AppendCircle(): too many segments (radius too large for the arc limits)";
        return false;
    }

    if( !m_tessellated )
        m_contours[aContour].reserve( m_contours[aContour].size() + n );

    bool         ok = AddVertex( aContour, aXpos + aRadius, aYpos );
    const double ySign = aKind == CONTOUR_KIND::HOLE ? -1.0 : 1.0;

    // Exactly n vertices: a last one a hair short of the full turn would lie
    // on top of the first.
    const std::vector<std::array<double, 2>>& turns = circleTurns( n );

    for( long long k = 1; k < n; ++k )
    {
        ok &= AddVertex( aContour, aXpos + aRadius * turns[k][0],
                         aYpos + ySign * aRadius * turns[k][1] );
    }

    return ok;
}


const std::vector<std::array<double, 2>>& PLANAR_LAYER::circleTurns( long long aCount )
{
    // Boards repeat a few hole sizes thousands of times: the angles' cosines
    // and sines are worked out once per segment count (a bounded number of counts).
    constexpr std::size_t MAX_COUNTS = 64;

    auto found = m_circleTurns.find( aCount );

    if( found != m_circleTurns.end() )
        return found->second;

    if( m_circleTurns.size() >= MAX_COUNTS )
        m_circleTurns.clear();

    std::vector<std::array<double, 2>>& turns = m_circleTurns[aCount];
    const double                        step = TWO_PI / aCount;
    turns.resize( static_cast<std::size_t>( aCount ) );

    for( long long k = 1; k < aCount; ++k )
    {
        const double t = step * static_cast<double>( k );
        turns[k] = { std::cos( t ), std::sin( t ) };
    }

    return turns;
}


bool PLANAR_LAYER::AddCircle( double aXpos, double aYpos, double aRadius, CONTOUR_KIND aKind,
                            PLATING aPlating )
{
    int contour = CreateContour( aKind == CONTOUR_KIND::HOLE ? aPlating : PLATING::UNPLATED );

    if( contour < 0 )
    {
        m_error = "AddCircle(): failed to add a contour";
        return false;
    }

    return AppendCircle( aXpos, aYpos, aRadius, contour, aKind );
}


bool PLANAR_LAYER::EnsureWinding( int aContour, CONTOUR_KIND aKind )
{
    if( aContour < 0 || static_cast<std::size_t>( aContour ) >= m_contours.size() )
    {
        m_error = "EnsureWinding(): aContour is outside the valid range";
        return false;
    }

    std::vector<int>& contour = m_contours[aContour];

    if( contour.size() < 3 )
    {
        m_error = "EnsureWinding(): there are fewer than 3 vertices";
        return false;
    }

    double sum = m_areas[aContour];

    // Tesselate has already added the closing pair into the stored sum.
    if( !m_tessellated )
    {
        const LAYER_VERTEX& first = m_vertices[contour.front()];
        const LAYER_VERTEX& last = m_vertices[contour.back()];
        sum += AREA_SUM::Term( last, first );
    }

    const bool hole = aKind == CONTOUR_KIND::HOLE;

    if( ( !hole && sum > 0.0 ) || ( hole && sum < 0.0 ) )
    {
        std::reverse( contour.begin(), contour.end() );
        m_areas[aContour] = -m_areas[aContour];
    }

    return true;
}


void PLANAR_LAYER::Reset()
{
    m_idx = 0;
    m_tessellated = false;
    m_contours.clear();
    m_platedFlags.clear();
    m_areas.clear();
    m_vertices.clear();
    clearTessResults();
    m_holeLayer = nullptr;
    m_gridScale = 0.0;
}


void PLANAR_LAYER::SetOutputDecimals( int aDecimals )
{
    m_outDecimals = aDecimals < 0 ? -1 : std::max( aDecimals, 4 );
}


void PLANAR_LAYER::snapToGrid()
{
    m_gridScale = 0.0;

    // Beyond 15 decimals a double has no grid left to keep.
    if( m_outDecimals < 0 || m_outDecimals > 15 )
        return;

    const double scale = std::pow( 10.0, m_outDecimals );
    constexpr double LIMIT = 4.0e15; // grid steps a double still counts exactly

    const unsigned    threads = PARALLEL_WORK::Threads( m_parallel );
    std::atomic<bool> fits{ true };

    PARALLEL_WORK::ForEachRange( m_vertices.size(), VERTEX_GRAIN, threads,
                                 [&]( std::size_t aBegin, std::size_t aEnd )
                                 {
                                     for( std::size_t i = aBegin; i < aEnd && fits; ++i )
                                     {
                                         if( !( std::fabs( m_vertices[i].x * scale ) < LIMIT
                                                && std::fabs( m_vertices[i].y * scale ) < LIMIT ) )
                                             fits = false;
                                     }
                                 } );

    if( !fits )
        return;

    // Closer than one step in both directions: one point as written.
    auto near = [&]( const LAYER_VERTEX& aA, const LAYER_VERTEX& aB ) {
        return std::fabs( aA.x - aB.x ) * scale < 1.0 && std::fabs( aA.y - aB.y ) * scale < 1.0;
    };

    auto same = [&]( int aA, int aB ) {
        return m_vertices[aA].x == m_vertices[aB].x && m_vertices[aA].y == m_vertices[aB].y;
    };

    auto sum = [&]( const std::vector<int>& aContour ) {
        return AREA_SUM::Closed( aContour.size(), [&]( std::size_t aAt ) -> const LAYER_VERTEX& {
            return m_vertices[aContour[aAt]];
        } );
    };

    // Each contour moves only its own points: contours in batches on all threads.
    auto snapContour = [&]( std::size_t c )
    {
        std::vector<int>& contour = m_contours[c];

        if( contour.size() <= 2 )
            return;

        const double     before = sum( contour );
        std::vector<int> kept;
        kept.reserve( contour.size() );

        // Compared with the last point kept, so that a run of close points
        // does not creep along.
        for( int pos : contour )
        {
            if( kept.empty() || !near( m_vertices[kept.back()], m_vertices[pos] ) )
                kept.push_back( pos );
        }

        while( kept.size() > 1 && near( m_vertices[kept.back()], m_vertices[kept.front()] ) )
            kept.pop_back();

        for( int pos : kept )
        {
            LAYER_VERTEX& v = m_vertices[pos];
            v.x = std::nearbyint( v.x * scale ) / scale;
            v.y = std::nearbyint( v.y * scale ) / scale;
        }

        contour.clear();

        for( int pos : kept )
        {
            if( contour.empty() || !same( contour.back(), pos ) )
                contour.push_back( pos );
        }

        while( contour.size() > 1 && same( contour.back(), contour.front() ) )
            contour.pop_back();

        // A contour that is flat, or turned over, at the output's resolution
        // has no area to give: it is dropped.
        const double after = contour.size() > 2 ? sum( contour ) : 0.0;

        if( after == 0.0 || ( after > 0.0 ) != ( before > 0.0 ) )
            contour.clear();

        // The stored sum leaves out the closing pair until Tesselate adds it.
        if( !contour.empty() )
        {
            const LAYER_VERTEX& first = m_vertices[contour.front()];
            const LAYER_VERTEX& last = m_vertices[contour.back()];
            m_areas[c] = after - AREA_SUM::Term( last, first );
        }
        else
        {
            m_areas[c] = 0.0;
        }
    };

    PARALLEL_WORK::ForEachRange( m_contours.size(), CONTOUR_GRAIN, threads,
                                 [&]( std::size_t aBegin, std::size_t aEnd )
                                 {
                                     for( std::size_t c = aBegin; c < aEnd; ++c )
                                         snapContour( c );
                                 } );

    m_gridScale = scale;
}


LAYER_VERTEX* PLANAR_LAYER::GetVertexByIndex( int aIndex )
{
    if( !m_vertices.empty() )
    {
        long long first = m_vertices[0].index;
        long long pos = static_cast<long long>( aIndex ) - first;

        if( pos >= 0 && pos < static_cast<long long>( m_vertices.size() ) )
            return &m_vertices[static_cast<std::size_t>( pos )];
    }

    m_error = "GetVertexByIndex(): invalid index";
    return nullptr;
}


const std::vector<int>* PLANAR_LAYER::GetContour( int aContour ) const
{
    if( aContour < 0 || static_cast<std::size_t>( aContour ) >= m_contours.size() )
        return nullptr;

    return &m_contours[aContour];
}

// ---------------------------------------------------------------------------
// Tessellation
// ---------------------------------------------------------------------------

bool PLANAR_LAYER::isHoleContour( std::size_t aContour ) const
{
    return m_contours[aContour].size() > 2 && m_areas[aContour] > 0.0;
}


bool PLANAR_LAYER::isSolidContour( std::size_t aContour ) const
{
    return m_contours[aContour].size() > 2 && m_areas[aContour] <= 0.0;
}


int PLANAR_LAYER::countContours( CONTOUR_KIND aKind ) const
{
    int count = 0;

    for( std::size_t i = 0; i < m_contours.size(); ++i )
    {
        if( aKind == CONTOUR_KIND::HOLE ? isHoleContour( i ) : isSolidContour( i ) )
            ++count;
    }

    return count;
}


void PLANAR_LAYER::pushContours( CONTOUR_KIND aKind )
{
    for( std::size_t i = 0; i < m_contours.size(); ++i )
    {
        if( !( aKind == CONTOUR_KIND::HOLE ? isHoleContour( i ) : isSolidContour( i ) ) )
            continue;

        m_tess->BeginContour();

        for( int pos : m_contours[i] )
        {
            LAYER_VERTEX& v = m_vertices[pos];
            m_tess->Vertex( v.x, v.y, &v );
        }

        m_tess->EndContour();
    }
}


bool PLANAR_LAYER::pushOutline( PLANAR_LAYER* aHoleLayer )
{
    if( m_outlines.empty() )
    {
        m_error = "pushOutline() failed: no vertices to push";
        m_leftNothing = true;
        return false;
    }

    int fed = 0;

    for( const std::vector<int>& loop : m_outlines )
    {
        if( loop.size() <= 2 )
            continue;

        m_tess->BeginContour();

        for( int o : loop )
        {
            if( o < 0 || static_cast<std::size_t>( o ) >= m_ordmap.size() )
            {
                m_tess->EndContour();
                m_error = "pushOutline():BUG: *outline.begin() is not a valid index to ordmap";
                return false;
            }

            LAYER_VERTEX* v = getVertexByIndex( m_ordmap[o], aHoleLayer );

            if( !v )
            {
                m_tess->EndContour();
                m_error = "pushOutline():: BUG: ordmap[n] is not a valid index to vertices[]";
                return false;
            }

            m_tess->Vertex( v->x, v->y, v );
        }

        m_tess->EndContour();
        ++fed;
    }

    if( fed == 0 )
    {
        m_error = "pushOutline():: no valid contours available";
        return false;
    }

    return true;
}


int PLANAR_LAYER::Import( int aStart, LAYER_TESSELLATOR* aTessellator )
{
    if( aStart < 0 )
    {
        m_error = "Import(): invalid index ( start < 0 )";
        return -1;
    }

    if( !aTessellator )
    {
        m_error = "Import(): NULL tesselator pointer";
        return -1;
    }

    int next = aStart;

    for( std::size_t i = 0; i < m_vertices.size(); ++i )
    {
        m_vertices[i].index = next++;
        m_vertices[i].outIndex = -1;
    }

    for( const std::vector<int>& contour : m_contours )
    {
        if( contour.size() <= 2 )
            continue;

        aTessellator->BeginContour();

        for( int pos : contour )
        {
            LAYER_VERTEX& v = m_vertices[pos];
            aTessellator->Vertex( v.x, v.y, &v );
        }

        aTessellator->EndContour();
    }

    return next;
}


LAYER_VERTEX* PLANAR_LAYER::ownVertex( int aIndex )
{
    const long long n = m_idx;
    const long long e = n + m_holeVertexCount;

    if( aIndex >= 0 && aIndex < n )
        return &m_vertices[aIndex];

    if( aIndex >= e && aIndex < e + static_cast<long long>( m_extraVertices.size() ) )
        return &m_extraVertices[static_cast<std::size_t>( aIndex - e )];

    return nullptr;
}


const LAYER_VERTEX* PLANAR_LAYER::ownVertex( int aIndex ) const
{
    return const_cast<PLANAR_LAYER*>( this )->ownVertex( aIndex );
}


const LAYER_VERTEX* PLANAR_LAYER::outputVertex( int aIndex ) const
{
    if( const LAYER_VERTEX* v = ownVertex( aIndex ) )
        return v;

    // the numbers between its own and the ones it made are the hole layer's
    if( m_holeLayer && aIndex >= m_idx
        && aIndex < static_cast<long long>( m_idx ) + m_holeVertexCount
        && !m_holeLayer->m_vertices.empty() )
    {
        const long long pos = static_cast<long long>( aIndex ) - m_holeLayer->m_vertices[0].index;

        if( pos >= 0 && pos < static_cast<long long>( m_holeLayer->m_vertices.size() ) )
            return &m_holeLayer->m_vertices[static_cast<std::size_t>( pos )];
    }

    return nullptr;
}


std::string PLANAR_LAYER::missingVertexText( int aIndex ) const
{
    if( m_holeLayer && aIndex >= m_idx
        && aIndex < static_cast<long long>( m_idx ) + m_holeVertexCount )
    {
        return "getVertexByIndex():FAILED: GetVertexByIndex(): invalid index";
    }

    return "getVertexByIndex():BUG: invalid index";
}


LAYER_VERTEX* PLANAR_LAYER::getVertexByIndex( int aIndex, PLANAR_LAYER* aHoleLayer )
{
    if( LAYER_VERTEX* v = ownVertex( aIndex ) )
        return v;

    // the numbers between its own and the ones it made are the hole layer's
    if( aIndex >= m_idx && aIndex < static_cast<long long>( m_idx ) + m_holeVertexCount )
    {
        if( aHoleLayer )
        {
            LAYER_VERTEX* v = aHoleLayer->GetVertexByIndex( aIndex );

            if( !v )
                m_error = "getVertexByIndex():FAILED: " + aHoleLayer->GetErrorText();

            return v;
        }
    }

    m_error = "getVertexByIndex():BUG: invalid index";
    return nullptr;
}


bool PLANAR_LAYER::Tesselate( PLANAR_LAYER* aHoleLayer, TESS_REGION aRegion )
{
    if( !ensureTessellator() )
    {
        m_error = "Tesselate(): GLU tesselator was not initialized";
        return false;
    }

    m_holeLayer = aHoleLayer;
    m_fault = false;
    m_leftNothing = false;
    const bool holesOnly = aRegion == TESS_REGION::HOLE_OUTLINE;
    m_tess->SetWindingRule( holesOnly ? TESS_WINDING_NEGATIVE : TESS_WINDING_POSITIVE );

    if( m_contours.empty() || m_vertices.size() < 3 )
    {
        m_error = "Tesselate(): not enough vertices";
        return false;
    }

    // The closing pair joins the stored sums once per filling of the layer.
    if( !m_tessellated )
    {
        snapToGrid();

        for( std::size_t i = 0; i < m_contours.size(); ++i )
        {
            const std::vector<int>& contour = m_contours[i];

            if( contour.size() <= 2 )
                continue;

            const LAYER_VERTEX& first = m_vertices[contour.front()];
            const LAYER_VERTEX& last = m_vertices[contour.back()];
            m_areas[i] += AREA_SUM::Term( last, first );
        }
    }

    m_tessellated = true;
    clearTessResults();
    m_tess->SetBoundaryOnly( true );
    m_holeVertexCount = aHoleLayer ? static_cast<int>( aHoleLayer->VertexCount() ) : 0;
    m_nextExtraIndex = m_holeVertexCount + m_idx;

    bool ok;

    try
    {
        ok = holesOnly ? tessellateHoles() : tessellatePasses( aHoleLayer );
    }
    catch( const std::bad_alloc& )
    {
        m_error = "Tesselate(): out of memory";
        ok = false;
    }

    // A failed pass may leave its polygon begun; the next Tesselate must
    // find an idle tessellator.
    if( !ok )
        abandonPolygon();

    m_tess.reset();
    return ok;
}


void PLANAR_LAYER::abandonPolygon()
{
    if( m_tess && !m_tess->Abandon() )
        m_tess.reset();
}


bool PLANAR_LAYER::tessellateHoles()
{
    if( countContours( CONTOUR_KIND::HOLE ) == 0 )
    {
        m_error = "tesselate(): no hole contours";
        return false;
    }

    m_tess->BeginPolygon( this );
    m_holeLayer = nullptr;
    m_holeVertexCount = 0;
    m_nextExtraIndex = m_idx;
    pushContours( CONTOUR_KIND::HOLE );
    m_tess->EndPolygon();

    return !m_fault;
}


bool PLANAR_LAYER::tessellatePasses( PLANAR_LAYER* aHoleLayer )
{
    // Pass 1: the union of the solid contours, as boundary loops.
    if( countContours( CONTOUR_KIND::SOLID ) == 0 )
    {
        m_error = "tesselate(): no solid contours";
        return false;
    }

    if( m_fastPath && !aHoleLayer )
    {
        switch( fastPasses() )
        {
        case FAST_DONE: return true;
        case FAST_EMPTY:
            m_error = "pushOutline() failed: no vertices to push";
            m_leftNothing = true;
            return false;
        case FAST_TANGLED:
            m_error = "tesselate(): the contours cross each other too often to be drawn";
            return false;
        case FAST_CROWDED: return false;
        case FAST_DECLINED: break;
        }
    }

    m_tess->BeginPolygon( this );
    pushContours( CONTOUR_KIND::SOLID );
    m_tess->EndPolygon();

    if( m_fault )
        return false;

    if( m_outlines.empty() )
    {
        m_error = "tesselate(): no points in result";
        return false;
    }

    // Pass 2: that union minus every hole, as boundary loops.
    m_tess->BeginPolygon( this );

    if( !pushOutline( nullptr ) )
        return false;

    pushContours( CONTOUR_KIND::HOLE );

    if( m_holeVertexCount != 0 && aHoleLayer->Import( m_idx, m_tess.get() ) < 0 )
    {
        m_error = "Tesselate():FAILED: " + aHoleLayer->GetErrorText();
        return false;
    }

    if( m_fault )
        return false;

    // The pass-1 vertices stay (the tessellator holds them); their numbering goes.
    m_outlines.clear();
    m_ordmap.clear();
    m_ord = 0;

    for( std::size_t i = 0; i < m_vertices.size(); ++i )
        m_vertices[i].outIndex = -1;

    for( std::size_t i = 0; i < m_extraVertices.size(); ++i )
        m_extraVertices[i].outIndex = -1;

    m_solid.clear();
    m_tess->EndPolygon();

    // Pass 3: triangles over the pass-2 loops, keeping their output numbers.
    m_tess->SetBoundaryOnly( false );
    m_tess->BeginPolygon( this );

    if( !pushOutline( aHoleLayer ) )
        return false;

    m_tess->EndPolygon();

    if( m_fault )
        return false;

    // The general tessellator spans triangles over points on one line.
    repairFlatTriangles( aHoleLayer );
    return true;
}


void PLANAR_LAYER::repairFlatTriangles( PLANAR_LAYER* aHoleLayer )
{
    if( !( m_gridScale > 0.0 ) || m_triangles.empty() )
        return;

    // Corners in whole grid steps: on the grid a flat triangle is exactly flat.
    const unsigned                        threads = PARALLEL_WORK::Threads( m_parallel );
    std::vector<std::array<long long, 2>> at( m_ordmap.size() );
    std::atomic<bool>                     found{ !aHoleLayer };

    auto place = [&]( std::size_t aOut, const LAYER_VERTEX* aVertex ) {
        at[aOut] = { std::llround( aVertex->x * m_gridScale ),
                     std::llround( aVertex->y * m_gridScale ) };
    };

    // The layer's own vertices on all threads; a hole layer's, or a number
    // not found, one by one (the lookup notes what it did not find).
    if( found )
    {
        PARALLEL_WORK::ForEachRange( m_ordmap.size(), VERTEX_GRAIN, threads,
                                     [&]( std::size_t aBegin, std::size_t aEnd )
                                     {
                                         for( std::size_t o = aBegin; o < aEnd && found; ++o )
                                         {
                                             if( const LAYER_VERTEX* v = ownVertex( m_ordmap[o] ) )
                                                 place( o, v );
                                             else
                                                 found = false;
                                         }
                                     } );
    }

    for( std::size_t o = 0; !found && o < m_ordmap.size(); ++o )
    {
        const LAYER_VERTEX* v = getVertexByIndex( m_ordmap[o], aHoleLayer );

        if( !v )
            return;

        place( o, v );
    }

    auto flat = [&]( const LAYER_TRIANGLE& aT ) {
        const auto& a = at[aT.i1];
        const auto& b = at[aT.i2];
        const auto& c = at[aT.i3];
        const __int128 cross = static_cast<__int128>( b[0] - a[0] ) * ( c[1] - a[1] )
                               - static_cast<__int128>( b[1] - a[1] ) * ( c[0] - a[0] );
        return cross == 0;
    };

    // The flat ones, batch by batch on all threads, listed in order.
    std::vector<std::vector<std::size_t>> flats( pieceCount( m_triangles.size(), TRIANGLE_GRAIN ) );

    PARALLEL_WORK::ForEachRange( m_triangles.size(), TRIANGLE_GRAIN, threads,
                                 [&]( std::size_t aBegin, std::size_t aEnd )
                                 {
                                     auto& mine = flats[aBegin / TRIANGLE_GRAIN];

                                     for( std::size_t t = aBegin; t < aEnd; ++t )
                                     {
                                         if( flat( m_triangles[t] ) )
                                             mine.push_back( t );
                                     }
                                 } );

    std::vector<std::size_t> queue;

    for( const auto& part : flats )
        queue.insert( queue.end(), part.begin(), part.end() );

    if( queue.empty() )
        return;

    auto key = []( int aFrom, int aTo ) {
        return ( static_cast<unsigned long long>( static_cast<unsigned int>( aFrom ) ) << 32 )
               | static_cast<unsigned int>( aTo );
    };

    // The triangle on the left of each directed edge.
    std::unordered_map<unsigned long long, std::size_t> byEdge;
    byEdge.reserve( m_triangles.size() * 3 );

    auto link = [&]( std::size_t aT ) {
        const LAYER_TRIANGLE& t = m_triangles[aT];
        byEdge[key( t.i1, t.i2 )] = aT;
        byEdge[key( t.i2, t.i3 )] = aT;
        byEdge[key( t.i3, t.i1 )] = aT;
    };

    auto unlink = [&]( std::size_t aT ) {
        const LAYER_TRIANGLE& t = m_triangles[aT];
        byEdge.erase( key( t.i1, t.i2 ) );
        byEdge.erase( key( t.i2, t.i3 ) );
        byEdge.erase( key( t.i3, t.i1 ) );
    };

    for( std::size_t t = 0; t < m_triangles.size(); ++t )
        link( t );

    // Between: m lies inside the segment p-q (all three on one line).
    auto between = [&]( int aP, int aQ, int aM ) {
        const auto& p = at[aP];
        const auto& q = at[aQ];
        const auto& m = at[aM];
        const __int128 dot = static_cast<__int128>( m[0] - p[0] ) * ( q[0] - p[0] )
                             + static_cast<__int128>( m[1] - p[1] ) * ( q[1] - p[1] );
        const __int128 len = static_cast<__int128>( q[0] - p[0] ) * ( q[0] - p[0] )
                             + static_cast<__int128>( q[1] - p[1] ) * ( q[1] - p[1] );
        return dot > 0 && dot < len;
    };

    // Each flat triangle (p, q, m) with m inside p-q goes, and its neighbour
    // (q, p, d) across p-q is split at m into (q, m, d) and (m, p, d): the
    // surface keeps its edges, and no triangle is left flat.
    std::size_t budget = 4 * m_triangles.size() + 16;

    while( !queue.empty() && budget-- > 0 )
    {
        const std::size_t t = queue.back();
        queue.pop_back();

        if( !flat( m_triangles[t] ) )
            continue;

        const LAYER_TRIANGLE tri = m_triangles[t];
        const int            c[3] = { tri.i1, tri.i2, tri.i3 };
        int                  k = 0;

        while( k < 3 && !between( c[k], c[( k + 1 ) % 3], c[( k + 2 ) % 3] ) )
            ++k;

        if( k == 3 )
            continue; // two corners coincide: nothing to split

        const int p = c[k];
        const int q = c[( k + 1 ) % 3];
        const int m = c[( k + 2 ) % 3];

        auto across = byEdge.find( key( q, p ) );

        if( across == byEdge.end() )
            continue;

        const std::size_t     n = across->second;
        const LAYER_TRIANGLE  other = m_triangles[n];
        const int             o[3] = { other.i1, other.i2, other.i3 };
        int                   j = 0;

        while( j < 3 && !( o[j] == q && o[( j + 1 ) % 3] == p ) )
            ++j;

        if( j == 3 )
            continue;

        const int d = o[( j + 2 ) % 3];

        unlink( t );
        unlink( n );
        m_triangles[t] = { q, m, d };
        m_triangles[n] = { m, p, d };
        link( t );
        link( n );

        queue.push_back( t );
        queue.push_back( n );
    }
}


PLANAR_LAYER::FAST_RESULT PLANAR_LAYER::fastPasses()
{
    // The nesting of the contours gives the region in O(n log n); only
    // degenerate layers go through the passes.
    const unsigned      threads = PARALLEL_WORK::Threads( m_parallel );
    std::vector<double> xs( m_vertices.size() );
    std::vector<double> ys( m_vertices.size() );

    // On the output grid the triangulation works in whole grid steps, so its
    // exact predicates see the points exactly as they will be written.
    const double grid = m_gridScale > 0.0 ? m_gridScale : 1.0;

    PARALLEL_WORK::ForEachRange(
            m_vertices.size(), VERTEX_GRAIN, threads,
            [&]( std::size_t aBegin, std::size_t aEnd )
            {
                for( std::size_t i = aBegin; i < aEnd; ++i )
                {
                    const LAYER_VERTEX& v = m_vertices[i];
                    xs[i] = m_gridScale > 0.0 ? std::nearbyint( v.x * grid ) : v.x;
                    ys[i] = m_gridScale > 0.0 ? std::nearbyint( v.y * grid ) : v.y;
                }
            } );

    std::vector<std::size_t> layerContour; // input contour -> contour of this layer

    for( std::size_t i = 0; i < m_contours.size(); ++i )
    {
        if( m_contours[i].size() > 2 )
            layerContour.push_back( i );
    }

    std::vector<PLANAR_CDT::CONTOUR> contours( layerContour.size() );

    PARALLEL_WORK::ForEachRange( layerContour.size(), CONTOUR_GRAIN, threads,
                                 [&]( std::size_t aBegin, std::size_t aEnd )
                                 {
                                     for( std::size_t k = aBegin; k < aEnd; ++k )
                                         contours[k] = { m_contours[layerContour[k]],
                                                         isHoleContour( layerContour[k] ) };
                                 } );

    PLANAR_CDT::RESULT result;

    PLANAR_CDT::OPTIONS options;
    options.jobs = threads;
    options.stripPoints = m_parallel.stripPoints;

    switch( PLANAR_CDT::Tessellate( xs, ys, contours, result, options ) )
    {
    case PLANAR_CDT::STATUS::DECLINED: return FAST_DECLINED;
    case PLANAR_CDT::STATUS::EMPTY: return FAST_EMPTY;
    case PLANAR_CDT::STATUS::TANGLED: return FAST_TANGLED;
    case PLANAR_CDT::STATUS::CROWDED:
        m_error = "tesselate(): the contours cross each other and have too many vertices to be "
                  "drawn ("
                  + std::to_string( result.crossingPoints ) + ", at most "
                  + std::to_string( result.crossingBudget ) + ")";
        return FAST_CROWDED;
    case PLANAR_CDT::STATUS::DONE: break;
    }

    // Crossing points become extra vertices, as the combine path makes them:
    // plated only when every contour through them is.
    const int                  own = static_cast<int>( m_vertices.size() );
    std::vector<LAYER_VERTEX*> extra;
    extra.reserve( result.newPoints.size() );

    for( std::size_t k = 0; k < result.newPoints.size(); ++k )
    {
        bool plated = !result.newSources[k].empty();

        for( int c : result.newSources[k] )
            plated = plated && m_platedFlags[layerContour[c]];

        if( m_nextExtraIndex == 0 )
            m_nextExtraIndex = m_holeVertexCount + m_idx;

        double x = result.newPoints[k][0];
        double y = result.newPoints[k][1];

        if( m_gridScale > 0.0 )
        {
            x = std::nearbyint( x ) / grid;
            y = std::nearbyint( y ) / grid;
        }

        extra.push_back( m_extraVertices.Append( { x, y, m_nextExtraIndex++, -1, plated } ) );
    }

    auto vertexOf = [&]( int aId ) -> LAYER_VERTEX*
    {
        LAYER_VERTEX* v = aId < own ? &m_vertices[aId] : extra[aId - own];

        if( v->outIndex < 0 )
        {
            v->outIndex = m_ord++;
            m_ordmap.push_back( v->index );
        }

        return v;
    };

    // Loops first, so that they and the triangles share the numbering the
    // boundary pass would have given.
    for( const std::vector<int>& ids : result.loops )
    {
        std::vector<int> loop;
        loop.reserve( ids.size() );

        for( int id : ids )
            loop.push_back( vertexOf( id )->outIndex );

        m_outlines.push_back( std::move( loop ) );
    }

    m_solid = std::move( result.solid );

    // Once the loops are numbered, every corner usually has its number: the
    // triangles are then taken in batches on all threads, each batch counted
    // first and then copied to its place, the same list as one by one.
    auto corner = [&]( int aId ) -> const LAYER_VERTEX*
    { return aId < own ? &m_vertices[aId] : extra[aId - own]; };

    const std::vector<std::array<int, 3>>& found = result.triangles;
    std::vector<std::size_t>               kept( pieceCount( found.size(), TRIANGLE_GRAIN ) + 1 );
    std::atomic<bool>                      numbered{ true };

    PARALLEL_WORK::ForEachRange(
            found.size(), TRIANGLE_GRAIN, threads,
            [&]( std::size_t aBegin, std::size_t aEnd )
            {
                std::size_t& count = kept[aBegin / TRIANGLE_GRAIN + 1];

                for( std::size_t t = aBegin; t < aEnd && numbered; ++t )
                {
                    const LAYER_VERTEX* a = corner( found[t][0] );
                    const LAYER_VERTEX* b = corner( found[t][1] );
                    const LAYER_VERTEX* c = corner( found[t][2] );

                    if( a->outIndex < 0 || b->outIndex < 0 || c->outIndex < 0 )
                        numbered = false;
                    else if( keepTriangle( a, b, c ) )
                        ++count;
                }
            } );

    if( numbered )
    {
        for( std::size_t b = 1; b < kept.size(); ++b )
            kept[b] += kept[b - 1];

        const std::size_t base = m_triangles.size();
        m_triangles.resize( base + kept.back() );

        PARALLEL_WORK::ForEachRange(
                found.size(), TRIANGLE_GRAIN, threads,
                [&]( std::size_t aBegin, std::size_t aEnd )
                {
                    LAYER_TRIANGLE* out = m_triangles.data() + base + kept[aBegin / TRIANGLE_GRAIN];

                    for( std::size_t t = aBegin; t < aEnd; ++t )
                    {
                        const LAYER_VERTEX* a = corner( found[t][0] );
                        const LAYER_VERTEX* b = corner( found[t][1] );
                        const LAYER_VERTEX* c = corner( found[t][2] );

                        if( keepTriangle( a, b, c ) )
                            *out++ = { a->outIndex, b->outIndex, c->outIndex };
                    }
                } );
    }
    else
    {
        m_triangles.reserve( result.triangles.size() );

        for( const auto& t : result.triangles )
            addTriangle( vertexOf( t[0] ), vertexOf( t[1] ), vertexOf( t[2] ) );
    }

    result.triangles = std::vector<std::array<int, 3>>();

    // Crossing points rounded onto the grid may line up with their neighbours.
    if( !result.newPoints.empty() )
        repairFlatTriangles( nullptr );

    return FAST_DONE;
}


void PLANAR_LAYER::clearTessResults()
{
    m_fault = false;
    m_holeVertexCount = 0;
    m_nextExtraIndex = 0;
    m_ord = 0;
    m_primType = 0;
    m_triangles.clear();
    m_solid.clear();
    m_outlines.clear();
    m_ordmap.clear();
    m_extraVertices.clear();
    m_primVertices.clear();

    // The indices are restored too, in case this layer was renumbered while
    // it served as another layer's hole layer.
    for( std::size_t i = 0; i < m_vertices.size(); ++i )
    {
        m_vertices[i].index = static_cast<int>( i );
        m_vertices[i].outIndex = -1;
    }
}


void PLANAR_LAYER::setGluError( unsigned int aErrorCode )
{
    const char* text = m_tess ? m_tess->ErrorString( aErrorCode ) : nullptr;

    if( text && *text )
        m_error = text;
    else
        m_error = "Unknown OpenGL error: " + std::to_string( aErrorCode );
}


void PLANAR_LAYER::beginPrimitive( unsigned int aType, void* aLayer )
{
    PLANAR_LAYER* layer = static_cast<PLANAR_LAYER*>( aLayer );
    layer->m_primType = aType;
    layer->m_primVertices.clear();
}


void PLANAR_LAYER::collectVertex( void* aVertex, void* aLayer )
{
    PLANAR_LAYER*   layer = static_cast<PLANAR_LAYER*>( aLayer );
    LAYER_VERTEX* v = static_cast<LAYER_VERTEX*>( aVertex );

    if( v->outIndex < 0 )
    {
        v->outIndex = layer->m_ord++;
        layer->m_ordmap.push_back( v->index );
    }

    layer->m_primVertices.push_back( v );
}


void PLANAR_LAYER::endPrimitive( void* aLayer )
{
    static_cast<PLANAR_LAYER*>( aLayer )->finishPrimitive();
}


void PLANAR_LAYER::tessError( unsigned int aCode, void* aLayer )
{
    PLANAR_LAYER* layer = static_cast<PLANAR_LAYER*>( aLayer );
    layer->m_fault = true;
    layer->setGluError( aCode );
}


void PLANAR_LAYER::addCombinedVertex( const double aCoords[3], void* const aNeighbours[4],
                                    const float aWeights[4], void** aOutData, void* aLayer )
{
    (void) aWeights;

    PLANAR_LAYER* layer = static_cast<PLANAR_LAYER*>( aLayer );
    bool        plated = true;

    for( int i = 0; i < 4; ++i )
    {
        if( aNeighbours[i] )
            plated = plated && static_cast<const LAYER_VERTEX*>( aNeighbours[i] )->plated;
    }

    if( layer->m_nextExtraIndex == 0 )
        layer->m_nextExtraIndex = layer->m_holeVertexCount + layer->m_idx;

    *aOutData = layer->m_extraVertices.Append(
            { aCoords[0], aCoords[1], layer->m_nextExtraIndex++, -1, plated } );
}


void PLANAR_LAYER::finishPrimitive()
{
    const std::vector<LAYER_VERTEX*>& v = m_primVertices;
    std::size_t                       count = v.size();

    switch( m_primType )
    {
    case TESS_LINE_LOOP:
    {
        std::vector<int> loop;
        loop.reserve( count );

        for( const LAYER_VERTEX* p : v )
            loop.push_back( p->outIndex );

        const double sum = AREA_SUM::Closed(
                count, [&]( std::size_t aAt ) -> const LAYER_VERTEX& { return *v[aAt]; } );
        m_outlines.push_back( std::move( loop ) );
        m_solid.push_back( sum <= 0.0 );
        break;
    }

    case TESS_TRIANGLES:
        for( std::size_t i = 2; i < count; i += 3 )
            addTriangle( v[i - 2], v[i - 1], v[i] );

        break;

    case TESS_TRIANGLE_STRIP:
        for( std::size_t i = 2; i < count; ++i )
        {
            if( i & 1 )
                addTriangle( v[i - 1], v[i - 2], v[i] );
            else
                addTriangle( v[i - 2], v[i - 1], v[i] );
        }

        break;

    case TESS_TRIANGLE_FAN:
        for( std::size_t i = 2; i < count; ++i )
            addTriangle( v[0], v[i - 1], v[i] );

        break;

    default:
        break;
    }

    m_primVertices.clear();
    m_primType = 0;
}


bool PLANAR_LAYER::keepTriangle( const LAYER_VERTEX* aV1, const LAYER_VERTEX* aV2,
                               const LAYER_VERTEX* aV3 ) const
{
    // On the output grid only corners written alike coincide; a fixed
    // distance would drop real triangles of a small scale and open the solid.
    if( m_gridScale > 0.0 )
        return dist2( aV1, aV2 ) != 0.0 && dist2( aV3, aV1 ) != 0.0 && dist2( aV3, aV2 ) != 0.0;

    return !( dist2( aV1, aV2 ) < MIN_TRIANGLE_SIDE2 || dist2( aV3, aV1 ) < MIN_TRIANGLE_SIDE2
              || dist2( aV3, aV2 ) < MIN_TRIANGLE_SIDE2 );
}


void PLANAR_LAYER::addTriangle( const LAYER_VERTEX* aV1, const LAYER_VERTEX* aV2,
                              const LAYER_VERTEX* aV3 )
{
    if( keepTriangle( aV1, aV2, aV3 ) )
        m_triangles.push_back( { aV1->outIndex, aV2->outIndex, aV3->outIndex } );
}

// ---------------------------------------------------------------------------
// Reading the results
// ---------------------------------------------------------------------------

bool PLANAR_LAYER::RingFound( std::string* aWhy ) const
{
    // Checked before the first result is handed on, so that a writer that
    // fails leaves nothing of its list behind.
    for( int index : m_ordmap )
    {
        if( !ringVertex( index ) )
        {
            if( aWhy )
                *aWhy = missingVertexText( index );

            return false;
        }
    }

    return true;
}


void PLANAR_LAYER::RingPoints( std::size_t aFirst, std::size_t aCount, PRISM_POINT* aOut ) const
{
    for( std::size_t i = 0; i < aCount; ++i )
    {
        const LAYER_VERTEX* v = ringVertex( m_ordmap[aFirst + i] );
        aOut[i] = { v->x, v->y };
    }
}


bool PLANAR_LAYER::LoopHasWalls( std::size_t aLoop, PLATED_WALLS aPlatedWalls ) const
{
    const std::vector<int>& loop = m_outlines[aLoop];

    if( loop.size() <= 2 )
        return false;

    // Plated holes have none unless asked for.
    if( aPlatedWalls == PLATED_WALLS::LEAVE_OUT && !m_solid[aLoop] )
    {
        const LAYER_VERTEX* v = nullptr;

        if( loop.front() >= 0 && loop.front() < static_cast<long long>( m_ordmap.size() ) )
            v = ringVertex( m_ordmap[loop.front()] );

        if( v && v->plated )
            return false;
    }

    return true;
}


bool PLANAR_LAYER::GetPrism( PRISM_SINK& aSink, PLATED_WALLS aPlatedWalls ) const
{
    if( m_ordmap.size() < 3 )
    {
        m_error = "GetPrism(): insufficient vertices";
        return false;
    }

    if( m_outlines.empty() )
    {
        m_error = "GetPrism(): no outline available";
        return false;
    }

    if( !RingFound( &m_error ) )
        return false;

    const std::uint32_t N = static_cast<std::uint32_t>( m_ordmap.size() );
    const bool          haveTriangles = !m_triangles.empty();

    std::size_t wallTriangles = 0;

    for( std::size_t i = 0; i < m_outlines.size(); ++i )
    {
        if( LoopHasWalls( i, aPlatedWalls ) )
            wallTriangles += 2 * m_outlines[i].size();
    }

    aSink.Begin( N, 2 * m_triangles.size() + wallTriangles );

    for( int index : m_ordmap )
    {
        const LAYER_VERTEX* v = ringVertex( index );
        aSink.Vertex( v->x, v->y );
    }

    // Same faces, in the same order and winding, as Write3DIndices.
    aSink.Faces( m_triangles, 0 );
    aSink.Faces( m_triangles, N );

    for( std::size_t i = 0; i < m_outlines.size(); ++i )
    {
        if( LoopHasWalls( i, aPlatedWalls ) )
            aSink.Walls( m_outlines[i], N, haveTriangles );
    }

    return true;
}

