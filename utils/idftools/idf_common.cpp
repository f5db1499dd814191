#include "idf_common.h"

#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

std::string IDF3::FrameHead( const char* aFile, int aLine, const char* aFunction )
{
    std::string head;

    if( aFile )
    {
        head = "* ";
        head += aFile;
        head += ":";
    }
    else
    {
        head = "* [BUG: No Source File]:";
    }

    head += std::to_string( aLine );
    head += ":";

    if( aFunction )
    {
        head += aFunction;
        head += "(): ";
    }
    else
    {
        head += "[BUG: No Source Method]:\n* ";
    }

    return head;
}


std::string IDF3::ErrorTextHead( const char* aFile, int aLine, const char* aFunction )
{
    std::string head = aFile ? aFile : "[BUG: No Source File]";
    head += ":";
    head += std::to_string( aLine );
    head += ":";
    head += aFunction ? aFunction : "[BUG: No Source Method]";
    head += "():\n";
    return head;
}


void IDF3::WriteWarning( const char* aFile, int aLine, const char* aFunction,
                         const std::string& aText )
{
    std::cerr << FrameHead( aFile, aLine, aFunction ) << aText;
}


IDF_ERROR::IDF_ERROR( const char* aSourceFile, const char* aSourceMethod, int aSourceLine,
                      const std::string& aMessage ) noexcept
{
    try
    {
        message = IDF3::FrameHead( aSourceFile, aSourceLine, aSourceMethod ) + aMessage;
    }
    catch( ... )
    {
        // out of memory: leave the message empty rather than throw from a throw
    }
}


IDF_ERROR::~IDF_ERROR() noexcept = default;


const char* IDF_ERROR::what() const noexcept
{
    return message.c_str();
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

namespace
{
constexpr double LINE_TOL = 0.01;   // degrees: below this an angle is a straight line
constexpr double POINT_TOL = 0.001; // length: points this close are the same point

bool isLineAngle( double aAngle )
{
    return aAngle > -LINE_TOL && aAngle < LINE_TOL;
}

bool isCircleAngle( double aAngle )
{
    const double d = std::fabs( aAngle ) - 360.0;
    return d > -LINE_TOL && d < LINE_TOL;
}

std::string formatPoint( const IDF_COORD& aPoint )
{
    return IDF3::FormatDefault( aPoint.x ) + ", " + IDF3::FormatDefault( aPoint.y );
}
} // namespace


bool IDF_COORD::IsNear( const IDF_COORD& aPoint, double aRadius ) const
{
    const double dx = aPoint.x - x;
    const double dy = aPoint.y - y;
    return aRadius * aRadius >= dx * dx + dy * dy;
}


double IDF_COORD::DistanceTo( const IDF_COORD& aPoint ) const
{
    const double dx = aPoint.x - x;
    const double dy = aPoint.y - y;
    return std::sqrt( dx * dx + dy * dy );
}


double IDF3::DirectionRadians( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint )
{
    return std::atan2( aEndPoint.y - aStartPoint.y, aEndPoint.x - aStartPoint.x );
}


double IDF3::DirectionDegrees( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint )
{
    // truncated to 1/10000 degree; the range of atan2 keeps this within 32 bits
    const double scaled = DirectionRadians( aStartPoint, aEndPoint ) / M_PI * 1800000.0;
    return static_cast<int>( scaled ) / 10000.0;
}


IDF_EDGE::IDF_EDGE( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint ) :
        start( aStartPoint ), end( aEndPoint )
{
}


IDF_EDGE::IDF_EDGE( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint, double aAngle,
                    bool aCentreFirst )
{
    if( isCircleAngle( aAngle ) )
    {
        start = aStartPoint;
        end = aEndPoint;
        angle = 360.0;
        centre = aStartPoint;
        radius = aStartPoint.DistanceTo( aEndPoint );
        return;
    }

    if( isLineAngle( aAngle ) )
    {
        start = aStartPoint;
        end = aEndPoint;
        return;
    }

    if( !aCentreFirst )
    {
        start = aStartPoint;
        end = aEndPoint;
        angle = aAngle;
        ComputeCentre();
        return;
    }

    centre = aStartPoint;
    startAngle = IDF3::DirectionDegrees( aStartPoint, aEndPoint );
    radius = aStartPoint.DistanceTo( aEndPoint );
    start = aEndPoint;
    angle = aAngle;
    const double endAngle = ( startAngle + aAngle ) / 180.0 * M_PI;
    end.x = centre.x + radius * std::cos( endAngle );
    end.y = centre.y + radius * std::sin( endAngle );
}


bool IDF_EDGE::IsFullCircle() const
{
    return isCircleAngle( angle );
}


void IDF_EDGE::ComputeCentre()
{
    double dir = IDF3::DirectionRadians( start, end );
    const double chord = start.DistanceTo( end );
    const double halfChord = chord / 2.0;

    radius = std::fabs( halfChord / std::sin( angle * M_PI / 360.0 ) );

    const double h = std::sqrt( std::max( 0.0, radius * radius - halfChord * halfChord ) );

    if( angle > 0.0 )
        dir += M_PI / 2.0;
    else
        dir -= M_PI / 2.0;

    if( angle < -180.0 )
        dir += M_PI;
    else if( angle > 180.0 )
        dir -= M_PI;

    centre.x = ( start.x + end.x ) / 2.0 + h * std::cos( dir );
    centre.y = ( start.y + end.y ) / 2.0 + h * std::sin( dir );
    startAngle = IDF3::DirectionDegrees( centre, start );
}


double IDF_EDGE::MinX() const
{
    if( angle == 0.0 )
        return std::min( start.x, end.x );

    if( IsFullCircle() )
        return centre.x - radius;

    const double sweepEnd = angle + startAngle;

    if( ( angle > 0.0 && sweepEnd >= 180.0 ) || ( angle < 0.0 && sweepEnd <= -180.0 ) )
        return centre.x - radius;

    return std::min( start.x, end.x );
}


void IDF_EDGE::Reverse()
{
    if( IsFullCircle() )
    {
        angle = -angle;
        return;
    }

    std::swap( start, end );

    if( isLineAngle( angle ) )
        return;

    angle = -angle;
    startAngle = IDF3::DirectionDegrees( centre, start );
}


IDF_OUTLINE::~IDF_OUTLINE()
{
    Clear();
}


void IDF_OUTLINE::Clear()
{
    for( IDF_EDGE* edge : edges )
        delete edge;

    edges.clear();
    windingSum = 0.0;
}


bool IDF_OUTLINE::IsFullCircle() const
{
    return !edges.empty() && edges.front()->IsFullCircle();
}


bool IDF_OUTLINE::push( IDF_EDGE* aEdge )
{
    if( !aEdge )
        return false;

    if( !edges.empty() )
    {
        if( aEdge->IsFullCircle() )
        {
            IDF_WARN( "IDF_OUTLINE::push", "INVALID GEOMETRY\n" );
            std::cerr << "* a circle is being added to a non-empty outline\n";
            return false;
        }

        if( edges.back()->IsFullCircle() )
        {
            IDF_WARN( "IDF_OUTLINE::push", "INVALID GEOMETRY\n" );
            std::cerr << "* a line is being added to a circular outline\n";
            return false;
        }

        if( !aEdge->StartsNear( edges.back()->end, POINT_TOL ) )
        {
            IDF_WARN( "IDF_OUTLINE::push", "INVALID GEOMETRY\n" );
            std::cerr << "* disjoint segments (current start point != last end point)\n"
                      << "* start point: " << formatPoint( aEdge->start ) << "\n"
                      << "* end point: " << formatPoint( edges.back()->end ) << "\n";
            return false;
        }
    }

    edges.push_back( aEdge );

    const IDF_EDGE& e = *aEdge;

    if( isLineAngle( e.angle ) )
    {
        windingSum += ( e.end.x - e.start.x ) * ( e.end.y + e.start.y );
    }
    else
    {
        // an arc counts as the two chords through its midpoint
        const double mid = ( e.startAngle + e.angle / 2.0 ) / 180.0 * M_PI;
        const double mx = e.centre.x + e.radius * std::cos( mid );
        const double my = e.centre.y + e.radius * std::sin( mid );
        windingSum += ( e.end.x - mx ) * ( my + e.end.y );
        windingSum += ( mx - e.start.x ) * ( my + e.start.y );
    }

    return true;
}


bool IDF_OUTLINE::IsCounterClockwise() const
{
    if( edges.empty() )
        return false;

    if( edges.size() == 1 )
        return edges.front()->IsFullCircle();

    if( edges.size() == 2 )
    {
        const IDF_EDGE* a = edges.front();
        const IDF_EDGE* b = edges.back();
        const bool aLine = !( a->angle < -LINE_TOL || a->angle > LINE_TOL );
        const bool bLine = !( b->angle < -LINE_TOL || b->angle > LINE_TOL );

        if( aLine || bLine )
        {
            if( a->angle > LINE_TOL )
                return true;

            return aLine && b->angle > LINE_TOL;
        }

        const IDF_EDGE* decider =
                std::fabs( b->angle * b->radius ) > std::fabs( a->angle * a->radius ) ? b : a;
        return decider->angle >= 0.0;
    }

    const IDF_EDGE* first = edges.front();
    const IDF_EDGE* last = edges.back();
    const double total = windingSum + ( first->start.y + last->end.y )
                                              * ( first->start.x - last->end.x );
    return total <= 0.0;
}

// ---------------------------------------------------------------------------
// Loop assembly
// ---------------------------------------------------------------------------

void ChainOutline( std::list<IDF_EDGE*>& aPool, IDF_OUTLINE& aOutline )
{
    aOutline.Clear();

    if( aPool.empty() )
        return;

    auto startIt = aPool.begin();
    double minX = ( *startIt )->MinX();

    for( auto it = std::next( aPool.begin() ); it != aPool.end(); ++it )
    {
        const double x = ( *it )->MinX();

        if( x < minX )
        {
            minX = x;
            startIt = it;
        }
    }

    IDF_EDGE* first = *startIt;
    aPool.erase( startIt );
    aOutline.push( first );

    if( first->IsFullCircle() )
        return;

    bool closed = false;

    while( !closed )
    {
        const IDF_COORD tail = aOutline.back()->end;
        auto found = aPool.end();
        bool reverse = false;

        for( auto it = aPool.begin(); it != aPool.end(); ++it )
        {
            if( !( *it )->IsFullCircle() && ( *it )->StartsNear( tail, POINT_TOL ) )
            {
                found = it;
                break;
            }
        }

        if( found == aPool.end() )
        {
            for( auto it = aPool.begin(); it != aPool.end(); ++it )
            {
                if( !( *it )->IsFullCircle() && ( *it )->EndsNear( tail, POINT_TOL ) )
                {
                    found = it;
                    reverse = true;
                    break;
                }
            }
        }

        if( found == aPool.end() )
            break;

        IDF_EDGE* edge = *found;

        if( reverse )
            edge->Reverse();

        aPool.erase( found );

        if( !aOutline.push( edge ) )
        {
            // cannot happen for a chained edge, but never leak it
            delete edge;
            break;
        }

        closed = aOutline.front()->StartsNear( aOutline.back()->end, POINT_TOL );
    }

    if( closed )
        return;

    const IDF_EDGE* only = aOutline.front();

    if( aOutline.size() > 1 || !isLineAngle( only->angle ) )
    {
        IDF_EDGE* closing = new IDF_EDGE( aOutline.back()->end, aOutline.front()->start );

        if( !aOutline.push( closing ) )
            delete closing;

        return;
    }

    aOutline.Clear();
}

// ---------------------------------------------------------------------------
// Drilled holes and notes
// ---------------------------------------------------------------------------

namespace
{
// The next non-blank line of a section; false when none could be read.
bool fetchRecord( std::istream& aFile, std::string& aLine, bool& aComment, std::streampos& aPos )
{
    while( aFile.good() && !IDF3::ReadIDFLine( aFile, aLine, aComment, aPos ) )
    {
    }

    return !aLine.empty() || aComment;
}

bool numericField( const std::string& aField, double& aValue )
{
    return IDF3::ParseDouble( aField, aValue );
}

const char* const V_IDF = "invalid IDF file\n* Violation of specification: ";
const char* const V_IDF2 = "invalid IDFv2 file\n* Violation of specification: ";
const char* const V_IDF3 = "invalid IDFv3 file\n* Violation of specification: ";
} // namespace


const std::string& IDF_DRILL_DATA::RefDesText()
{
    switch( refKind )
    {
    case REF_BOARD: refdes = "BOARD"; break;
    case REF_PANEL: refdes = "PANEL"; break;
    case REF_COMPONENT: break;
    default: refdes = "NOREFDES"; break;
    }

    return refdes;
}


bool IDF_DRILL_DATA::read( std::istream& aBoardFile, IDF3::LENGTH_UNIT aBoardUnit,
                           IDF3::READ_STAGE /* aBoardState */, IDF3::FILE_VERSION aIdfVersion )
{
    static const char* const FN = "IDF_DRILL_DATA::read";
    std::string line;
    bool comment = false;
    std::streampos pos;

    bool got = fetchRecord( aBoardFile, line, comment, pos );

    if( ( aBoardFile.fail() && !aBoardFile.eof() ) || !got )
        IDF_THROW( FN, "problems reading board drilled holes" );

    if( comment )
        IDF_THROW( FN, std::string( V_IDF ) + "comment within a section (DRILLED HOLES)" );

    std::string field;
    bool quoted = false;
    int idx = 0;

    IDF3::GetIDFString( line, field, quoted, idx );

    if( quoted )
        IDF_THROW( FN, std::string( V_IDF ) + "drill diameter must not be in quotes" );

    if( IDF3::MatchToken( ".END_DRILLED_HOLES", field ) )
        return false;

    double dia = 0.0;

    if( !numericField( field, dia ) )
        IDF_THROW( FN, std::string( V_IDF ) + "drill diameter is not numeric" );

    double minDia = -1.0;

    switch( aBoardUnit )
    {
    case IDF3::UNIT_MM: minDia = 0.001; break;
    case IDF3::UNIT_THOU: minDia = 0.00039; break;
    case IDF3::UNIT_TNM: minDia = 100.0; break;
    default: break;
    }

    if( dia < minDia )
        IDF_THROW( FN, "invalid IDF file\n* Invalid drill diameter (too small): '" + field + "'" );

    // X and Y share their checks, only the axis letter differs
    double pt[2] = { 0.0, 0.0 };

    for( int axis = 0; axis < 2; ++axis )
    {
        const std::string name = axis == 0 ? "X" : "Y";

        if( !IDF3::GetIDFString( line, field, quoted, idx ) )
            IDF_THROW( FN, std::string( V_IDF ) + "missing " + name
                                   + " position for drilled hole" );

        if( quoted )
            IDF_THROW( FN, std::string( V_IDF ) + name
                                   + " position in DRILLED HOLES section must not be in quotes" );

        if( !numericField( field, pt[axis] ) )
            IDF_THROW( FN, std::string( V_IDF ) + name
                                   + " position in DRILLED HOLES section is not numeric" );
    }

    const bool v3 = aIdfVersion >= IDF3::VERSION_3;

    if( v3 )
    {
        if( !IDF3::GetIDFString( line, field, quoted, idx ) )
            IDF_THROW( FN, std::string( V_IDF3 ) + "missing PLATING for drilled hole" );

        if( IDF3::MatchToken( "PTH", field ) )
            plating = DRILL_PTH;
        else if( IDF3::MatchToken( "NPTH", field ) )
            plating = DRILL_NPTH;
        else
            IDF_THROW( FN, "invalid IDFv3 file\n"
                           "* Violation of specification: invalid PLATING type ('"
                                   + field + "')" );
    }
    else
    {
        plating = DRILL_PTH;
    }

    std::string fieldA, fieldB;

    if( !IDF3::GetIDFString( line, fieldA, quoted, idx ) )
    {
        if( v3 )
            IDF_THROW( FN, std::string( V_IDF3 ) + "missing REFDES for drilled hole" );
        else
            IDF_THROW( FN, std::string( V_IDF2 ) + "missing HOLE TYPE for drilled hole" );
    }

    if( !IDF3::GetIDFString( line, fieldB, quoted, idx ) )
    {
        if( v3 )
            IDF_THROW( FN, std::string( V_IDF3 ) + "missing HOLE TYPE for drilled hole" );
        else
            IDF_THROW( FN, std::string( V_IDF2 ) + "missing REFDES for drilled hole" );
    }

    const std::string& ref = v3 ? fieldA : fieldB;
    const std::string& type = v3 ? fieldB : fieldA;

    if( IDF3::MatchToken( "BOARD", ref ) )
        refKind = REF_BOARD;
    else if( IDF3::MatchToken( "NOREFDES", ref ) )
        refKind = REF_NOREFDES;
    else if( IDF3::MatchToken( "PANEL", ref ) )
        refKind = REF_PANEL;
    else
    {
        refKind = REF_COMPONENT;
        refdes = ref;
    }

    if( IDF3::MatchToken( "PIN", type ) )
        holeKind = HOLE_PIN;
    else if( IDF3::MatchToken( "VIA", type ) )
        holeKind = HOLE_VIA;
    else if( IDF3::MatchToken( "MTG", type ) )
        holeKind = HOLE_MTG;
    else if( IDF3::MatchToken( "TOOL", type ) )
        holeKind = HOLE_TOOL;
    else
    {
        holeKind = HOLE_OTHER;
        holeType = type;
    }

    if( v3 )
    {
        if( !IDF3::GetIDFString( line, field, quoted, idx ) )
            IDF_THROW( FN, std::string( V_IDF3 ) + "missing OWNER for drilled hole" );

        if( !IDF3::ParseOwner( field, owner ) )
            IDF_THROW( FN, "invalid IDFv3 file\n"
                           "* Violation of specification: invalid OWNER for drilled hole ('"
                                   + field + "')" );
    }
    else
    {
        owner = IDF3::OWNER_UNOWNED;
    }

    double scale = 1.0;

    if( aBoardUnit == IDF3::UNIT_THOU )
        scale = 0.0254;
    else if( aBoardUnit == IDF3::UNIT_TNM && aIdfVersion == IDF3::VERSION_2 )
        scale = 0.00001;
    else if( aBoardUnit != IDF3::UNIT_MM )
        IDF_THROW( FN, "\n* BUG: invalid UNIT type: " + std::to_string( aBoardUnit ) );

    diameter = dia * scale;
    x = pt[0] * scale;
    y = pt[1] * scale;
    return true;
}


bool IDF_NOTE::readNote( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                         IDF3::LENGTH_UNIT aBoardUnit )
{
    static const char* const FN = "IDF_NOTE::readNote";

    // every violation leaves the reader's stage invalid before it is raised
    auto fail = [&]( const std::string& aBody, int aLine ) {
        aBoardState = IDF3::STAGE_INVALID;
        throw IDF_ERROR( IDF_SOURCE_FILE, FN, aLine, aBody );
    };

    std::string line;
    bool comment = false;
    std::streampos pos;

    bool got = fetchRecord( aBoardFile, line, comment, pos );

    if( ( !aBoardFile.good() && !aBoardFile.eof() ) || !got )
        fail( "problems reading board notes", __LINE__ );

    if( comment )
        fail( std::string( V_IDF3 ) + "comment within a section (NOTES)", __LINE__ );

    std::string field;
    bool quoted = false;
    int idx = 0;

    IDF3::GetIDFString( line, field, quoted, idx );

    if( quoted )
        fail( std::string( V_IDF3 ) + "X position in NOTES section must not be in quotes",
              __LINE__ );

    if( IDF3::MatchToken( ".END_NOTES", field ) )
        return false;

    double values[4] = { 0.0, 0.0, 0.0, 0.0 };

    if( !numericField( field, values[0] ) )
        fail( std::string( V_IDF3 ) + "X position in NOTES section is not numeric", __LINE__ );

    static const char* const names[] = { nullptr, "Y position", "text height", "text length" };

    for( int i = 1; i < 4; ++i )
    {
        const std::string name = names[i];

        if( !IDF3::GetIDFString( line, field, quoted, idx ) )
            fail( std::string( V_IDF3 ) + name + " in NOTES section is missing", __LINE__ );

        if( quoted )
            fail( std::string( V_IDF3 ) + name + " in NOTES section must not be in quotes",
                  __LINE__ );

        if( !numericField( field, values[i] ) )
            fail( std::string( V_IDF3 ) + name + " in NOTES section is not numeric", __LINE__ );
    }

    if( !IDF3::GetIDFString( line, field, quoted, idx ) )
        fail( std::string( V_IDF3 ) + "text value in NOTES section is missing", __LINE__ );

    const double scale = aBoardUnit == IDF3::UNIT_THOU ? 0.0254 : 1.0;

    text = field;
    x = values[0] * scale;
    y = values[1] * scale;
    textHeight = values[2] * scale;
    textLength = values[3] * scale;
    return true;
}
