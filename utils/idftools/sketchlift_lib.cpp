#include "sketchlift.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>

#include <dl_dxf.h>

namespace
{
// Bulges smaller than this make a straight segment.
constexpr double MIN_BULGE = 0.002;

// Larger bulges would give arcs indistinguishable from a full circle.
constexpr double MAX_BULGE = 2000.0;

// Below this sweep (degrees) an arc is a straight edge.
constexpr double LINE_SWEEP = 0.01;

// Polyline flag bits: closed, 3D polyline, polygon mesh, polyface mesh.
constexpr int PLINE_CLOSED = 1;
constexpr int PLINE_3D = 8;
constexpr int PLINE_MESH = 16 | 64;

constexpr double MM_PER_INCH = 25.4;


// The scale to millimetres for a declared $INSUNITS value; 0 when the value
// declares no unit this program knows (millimetres give 1).
double insunitsScale( int aValue )
{
    switch( aValue )
    {
    case 1: return 25.4;
    case 2: return 304.8;
    case 4: return 1.0;
    case 5: return 10.0;
    case 6: return 1000.0;
    case 8: return 0.0000254;
    case 9: return 0.0254;
    case 10: return 914.4;
    case 11: return 0.0000001;
    case 12: return 0.000001;
    case 13: return 0.001;
    case 14: return 100.0;
    default: return 0.0;
    }
}


// x of an entity drawn in a plane seen from below, in the drawing plane;
// 0 - x rather than -x so a point on the axis does not print as "-0".
double mirrorX( double aX )
{
    return 0.0 - aX;
}


// printf-style fixed notation of any magnitude.
std::string fixed( double aValue, int aDecimals )
{
    char buf[64];
    int  n = std::snprintf( buf, sizeof( buf ), "%.*f", aDecimals, aValue );

    if( n >= 0 && n < static_cast<int>( sizeof( buf ) ) )
        return std::string( buf, n );

    std::string text( static_cast<size_t>( n ) + 1, '\0' );
    std::snprintf( &text[0], text.size(), "%.*f", aDecimals, aValue );
    text.resize( static_cast<size_t>( n ) );
    return text;
}
} // namespace


bool SKETCHLIFT::ToThousandths( double aValue, int& aResult )
{
    double thou = aValue * 1000.0;

    // Values that are whole thousandths but fell a few ulps short through
    // the unit arithmetic must not lose a whole unit to the truncation.
    const double nudge = std::max( 1.0, std::fabs( thou ) ) * 1e-12;
    thou += thou < 0.0 ? -nudge : nudge;
    thou = std::trunc( thou );

    if( !( thou >= std::numeric_limits<int>::min() && thou <= std::numeric_limits<int>::max() ) )
        return false;

    aResult = static_cast<int>( thou );
    return true;
}


SKETCHLIFT::~SKETCHLIFT()
{
    for( IDF_EDGE* edge : edgePool )
        delete edge;
}


bool SKETCHLIFT::ReadDxfFile( const std::string& aFileName )
{
    try
    {
        DL_Dxf dxf;
        return dxf.in( aFileName, this );
    }
    catch( const std::exception& )
    {
        // dxflib sizes its buffers from counts in the file; a corrupt count
        // ends the read, keeping what was collected.
        return false;
    }
}


void SKETCHLIFT::setVariableInt( const std::string& aKey, int aValue, int )
{
    if( aKey != "$INSUNITS" )
        return;

    const double scale = insunitsScale( aValue );
    unitDeclared = scale > 0.0;
    unitScale = unitDeclared ? scale : 1.0;
}


void SKETCHLIFT::addBlock( const DL_BlockData& )
{
    inBlock = true;
}


void SKETCHLIFT::endBlock()
{
    inBlock = false;
}


bool SKETCHLIFT::isMirrored()
{
    const double* dir = getExtrusion()->getDirection();
    const double  tol = std::fabs( dir[2] ) * 1e-6;

    return dir[2] < 0.0 && std::fabs( dir[0] ) <= tol && std::fabs( dir[1] ) <= tol;
}


void SKETCHLIFT::addLineEdge( const IDF_COORD& aStart, const IDF_COORD& aEnd )
{
    edgePool.push_back( new IDF_EDGE( aStart, aEnd ) );
}


void SKETCHLIFT::addBulgeEdge( const IDF_COORD& aStart, const IDF_COORD& aEnd, double aBulge )
{
    // A segment that starts and ends in one point has no arc to bulge.
    if( aStart.x == aEnd.x && aStart.y == aEnd.y )
    {
        addLineEdge( aStart, aEnd );
        return;
    }

    const double bulge = std::max( -MAX_BULGE, std::min( MAX_BULGE, aBulge ) );
    const double angle = std::atan( bulge ) * 720.0 / M_PI;

    edgePool.push_back( new IDF_EDGE( aStart, aEnd, angle, false ) );
}


void SKETCHLIFT::addSegment( const IDF_COORD& aEnd )
{
    if( std::fabs( currentBulge ) >= MIN_BULGE )
        addBulgeEdge( currentPoint, aEnd, currentBulge );
    else
        addLineEdge( currentPoint, aEnd );
}


void SKETCHLIFT::addLine( const DL_LineData& aData )
{
    if( inBlock )
        return;

    // LINE end points are world coordinates whatever the extrusion.
    addLineEdge( IDF_COORD( aData.x1 * unitScale, aData.y1 * unitScale ),
                 IDF_COORD( aData.x2 * unitScale, aData.y2 * unitScale ) );
}


void SKETCHLIFT::addArc( const DL_ArcData& aData )
{
    if( inBlock )
        return;

    double cx = aData.cx;
    double startDeg = aData.angle1;
    double endDeg = aData.angle2;

    if( isMirrored() )
    {
        // Seen from below the arc still runs counter-clockwise once its
        // angles are reflected about the y axis.
        cx = mirrorX( aData.cx );
        startDeg = 180.0 - aData.angle2;
        endDeg = 180.0 - aData.angle1;
    }

    double sweep = endDeg - startDeg;

    if( !std::isfinite( sweep ) )
        return;

    if( sweep < 0.0 )
        sweep -= 360.0 * std::floor( sweep / 360.0 );
    else if( sweep >= 360.0 + LINE_SWEEP )
        sweep = std::fmod( sweep, 360.0 ); // angles are directions

    // Equal start and end angles describe no arc at all.
    if( sweep == 0.0 )
        return;

    const IDF_COORD centre( cx * unitScale, aData.cy * unitScale );
    const double    radius = aData.radius * unitScale;
    const double    a0 = startDeg * M_PI / 180.0;
    const IDF_COORD startPt( centre.x + radius * std::cos( a0 ), centre.y + radius * std::sin( a0 ) );

    if( sweep < LINE_SWEEP )
    {
        // Too short to be an arc: its chord, not a line from the centre.
        const double a1 = endDeg * M_PI / 180.0;
        addLineEdge( startPt, IDF_COORD( centre.x + radius * std::cos( a1 ),
                                         centre.y + radius * std::sin( a1 ) ) );
        return;
    }

    edgePool.push_back( new IDF_EDGE( centre, startPt, sweep, true ) );
}


void SKETCHLIFT::addCircle( const DL_CircleData& aData )
{
    if( inBlock )
        return;

    const double    cx = isMirrored() ? mirrorX( aData.cx ) : aData.cx;
    const IDF_COORD centre( cx * unitScale, aData.cy * unitScale );
    const IDF_COORD onCircle( aData.radius * unitScale + centre.x, centre.y );

    edgePool.push_back( new IDF_EDGE( centre, onCircle, 360.0, false ) );
}


void SKETCHLIFT::addPolyline( const DL_PolylineData& aData )
{
    polylineOpen = false;
    vertexState = 0;
    polylineFlags = 0;

    // Meshes are surfaces, not outlines; their face records are no vertices.
    if( inBlock || ( aData.flags & PLINE_MESH ) )
        return;

    polylineOpen = true;
    polylineFlags = aData.flags;
    vertexState = 1;

    // The VERTEX records of an old-style polyline carry no extrusion of
    // their own, so the polyline's is kept for all of them.
    polylineMirrored = !( aData.flags & PLINE_3D ) && isMirrored();
}


void SKETCHLIFT::addVertex( const DL_VertexData& aData )
{
    if( inBlock || vertexState == 0 )
        return;

    const double x = polylineMirrored ? mirrorX( aData.x ) : aData.x;
    const double bulge = polylineMirrored ? -aData.bulge : aData.bulge;
    const IDF_COORD point( x * unitScale, aData.y * unitScale );

    if( vertexState == 1 )
    {
        firstPoint = point;
        vertexState = 2;
    }
    else
    {
        // a vertex's bulge shapes the segment that starts at it
        addSegment( point );
    }

    currentPoint = point;
    currentBulge = bulge;
}


void SKETCHLIFT::endEntity()
{
    if( !polylineOpen )
        return;

    // The closing segment takes the last vertex's bulge; a polyline without
    // vertices has nothing to close.
    if( ( polylineFlags & PLINE_CLOSED ) && vertexState == 2 )
        addSegment( firstPoint );

    polylineOpen = false;
    vertexState = 0;
    polylineFlags = 0;
    currentBulge = 0.0;
}


bool SKETCHLIFT::WriteLoopRecords( std::ostream& aFile, bool aInch )
{
    static const char* const FUNC = "SKETCHLIFT::WriteLoopRecords";

    if( edgePool.empty() )
    {
        std::cerr << "* SKETCHLIFT: empty outline\n";
        return false;
    }

    IDF_OUTLINE loop;
    ChainOutline( edgePool, loop );

    if( loop.empty() )
        return false;

    if( loop.size() == 1 && !loop.front()->IsFullCircle() )
        return false;

    const char label = loop.IsCounterClockwise() ? '0' : '1';

    // In inch mode a drawing with a declared unit holds millimetres.
    const double inchDivisor = unitDeclared ? MM_PER_INCH : 1.0;
    std::string  text;

    auto number = [&]( double aValue, int aDecimals )
    {
        if( !std::isfinite( aValue ) )
            IDF_THROW( FUNC, "a coordinate of the outline is not a finite number" );

        if( !aInch )
            return fixed( aValue, aDecimals );

        int thou = 0;

        if( !ToThousandths( aValue / inchDivisor, thou ) )
        {
            IDF_THROW( FUNC, "the coordinate " + fixed( aValue / inchDivisor, 5 )
                                     + " in does not fit a 32-bit number of thousandths" );
        }

        return std::to_string( thou );
    };

    auto record = [&]( const IDF_COORD& aPoint, int aDecimals, const std::string& aAngle )
    {
        text += label;
        text += ' ';
        text += number( aPoint.x, aDecimals );
        text += ' ';
        text += number( aPoint.y, aDecimals );
        text += ' ';
        text += aAngle;
        text += '\n';
    };

    auto angleField = []( const IDF_EDGE* aEdge ) -> std::string
    {
        if( aEdge->angle > -LINE_SWEEP && aEdge->angle < LINE_SWEEP )
            return "0";

        return fixed( aEdge->angle, 2 );
    };

    if( loop.size() == 1 )
    {
        record( loop.front()->start, 3, "0" );
        record( loop.front()->end, 3, "360" );
    }
    else
    {
        // the file's loop closes exactly, whatever gap the chaining allowed
        loop.back()->end = loop.front()->start;

        auto it = loop.begin();
        record( ( *it )->start, 3, "0" );
        record( ( *it )->end, 3, angleField( *it ) );

        for( ++it; it != loop.end(); ++it )
            record( ( *it )->end, 5, angleField( *it ) );
    }

    aFile << text;
    return true;
}
