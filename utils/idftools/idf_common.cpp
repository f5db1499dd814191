/*
 * Builds the messages of the IDF tools, does the geometry of lines, arcs and outlines, and reads
 * drilled holes and notes. A READ_SCOPE makes itself current for its thread; warnings and repairs
 * look it up there to name the file and line being read. ChainOutline takes edges out of a pool
 * one at a time, finds each successor through grids of end points, and hands it to
 * IDF_OUTLINE::push, which checks the joint and adds to the winding sum. The hole and note readers
 * take one record per call, return false at the section's end line, raise on a violation and store
 * millimetres.
 */
#include "idf_common.h"
#include "area_sum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------

std::string IDF3::FrameHead( const char* aFile, int aLine, const char* aFunction )
{
    // For "a.cpp", 12 and "f" the result is "* a.cpp:12:f(): ", with the message to follow on the
    // same line. Without a function name the head ends in a line break and a new "* ", so the
    // message starts its own starred line.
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


// Differs from FrameHead in having no leading "* " and in letting the caller choose the ending:
// "a.cpp:12:f(): " when inline, "a.cpp:12:f():" and a line break otherwise. Null names are
// replaced by a marker here too, since building a string from a null pointer is undefined.
std::string IDF3::ErrorTextHead( const char* aFile, int aLine, const char* aFunction,
                                 bool aInline )
{
    std::string head = aFile ? aFile : "[BUG: No Source File]";
    head += ":";
    head += std::to_string( aLine );
    head += ":";
    head += aFunction ? aFunction : "[BUG: No Source Method]";
    head += aInline ? "(): " : "():\n";
    return head;
}


namespace
{
/// Appends aText[aFirst, aLast) to aOut with control bytes written as \xNN.
void appendEscaped( std::string& aOut, const std::string& aText, size_t aFirst, size_t aLast )
{
    // The lower-case digits are indexed by the two halves of a byte: 0x1B gives hex[1] and
    // hex[11], written as \x1b.
    static const char hex[] = "0123456789abcdef";

    for( size_t i = aFirst; i < aLast; ++i )
    {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
        // negative, pass the test for less than 0x20 and be escaped. As it is, bytes from 0x80 up
        // go through unchanged and non-ASCII names stay readable.
        const unsigned char c = static_cast<unsigned char>( aText[i] );

        if( ( c < 0x20 && c != '\t' ) || c == 0x7F )
        {
            aOut += "\\x";
            aOut += hex[c >> 4];
            aOut += hex[c & 15];
        }
        else
        {
            aOut += static_cast<char>( c );
        }
    }
}

/// aAt moved back to the start of the UTF-8 sequence it may fall into, not before aFloor.
size_t sequenceStart( const std::string& aText, size_t aAt, size_t aFloor )
{
    // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 singles out. If a cut falls
    // on the second byte of "é" (C3 A9), it moves back to the C3, so the whole character is left
    // out rather than half of it.
    while( aAt > aFloor && ( static_cast<unsigned char>( aText[aAt] ) & 0xC0 ) == 0x80 )
        --aAt;

    return aAt;
}
} // namespace


// Works line by line, in two stages: first each quoted run is shortened and control bytes are
// escaped, then the finished line is held to MAX_MESSAGE_LINE bytes plus a note of what was
// dropped. Line breaks are kept as they are, a missing last one is not added, and empty text gives
// an empty result.
std::string IDF3::ClipMessageLines( const std::string& aText )
{
    std::string out;
    size_t      start = 0;

    while( start < aText.size() )
    {
        size_t end = aText.find( '\n', start );
        end = end == std::string::npos ? aText.size() : end;

        // what a message quotes ('...') is cut to MAX_QUOTED_TEXT bytes
        std::string line;
        size_t      at = start;

        while( at < end )
        {
            // The search runs on through the whole text, so a quote found at or beyond the end of
            // this line counts as none, and the rest of the line is copied without a length limit
            // of its own.
            const size_t open = aText.find( '\'', at );

            if( open == std::string::npos || open >= end )
            {
                appendEscaped( line, aText, at, end );
                break;
            }

            size_t close = aText.find( '\'', open + 1 );
            // A quote that is not closed on its own line is taken to run to the line's end. It is
            // then shortened like any other, and no closing quote is made up for it further down.
            close = ( close == std::string::npos || close > end ) ? end : close;
            appendEscaped( line, aText, at, open + 1 );

            if( close - open - 1 > MAX_QUOTED_TEXT )
            {
                // The cut is at most MAX_QUOTED_TEXT bytes past the opening quote, less if a UTF-8
                // sequence would be split. The number of bytes reported is counted from the cut in
                // the original text, before escaping, so it is the true length left out.
                const size_t cut = sequenceStart( aText, open + 1 + MAX_QUOTED_TEXT, open + 1 );
                appendEscaped( line, aText, open + 1, cut );
                line += "... [" + std::to_string( close - cut ) + " more bytes]";
            }
            else
            {
                appendEscaped( line, aText, open + 1, close );
            }

            if( close < end )
                line += '\'';

            // For an unclosed quote close equals end, so this steps past end and finishes the
            // loop.
            at = close + 1;
        }

        if( line.size() > MAX_MESSAGE_LINE )
        {
            // Measured on the escaped line, where one control byte has grown to four characters.
            // The floor is 0 because nothing in front has to be kept.
            const size_t cut = sequenceStart( line, MAX_MESSAGE_LINE, 0 );
            const size_t more = line.size() - cut;
            line.resize( cut );
            line += "... [" + std::to_string( more ) + " more bytes]";
        }

        out += line;

        if( end < aText.size() )
            out += '\n';

        // Steps over the line break. When the text ends in one, start now equals its size and the
        // loop ends without adding an empty line.
        start = end + 1;
    }

    return out;
}


// Inside a read the warning is followed by the file and line of the current scope. Outside a read
// the text goes out exactly as clipped, so the caller has to supply the final line break itself.
void IDF3::WriteWarning( const char* aFile, int aLine, const char* aFunction,
                         const std::string& aText )
{
    std::cerr << FrameHead( aFile, aLine, aFunction ) << ClipMessageLines( aText );

    if( const READ_SCOPE* scope = READ_SCOPE::Current() )
    {
        // Keeps the location on a line of its own when the text does not end in a line break.
        if( !aText.empty() && aText.back() != '\n' )
            std::cerr << '\n';

        std::cerr << scope->LocationLine() << '\n';
    }
}


namespace
{
// Innermost read of this thread, or null outside any. Being thread_local, files read in parallel
// each report their own place without locking.
thread_local IDF3::READ_SCOPE* t_scope = nullptr;

/// The offset quoted by the last "position: N" or "pos: N" of a message, or -1.
long quotedOffset( const std::string& aMessage )
{
    // "position: " is looked for first and "pos: " only when that yields no number. The last
    // occurrence is used, so "bad field, pos: 120" gives 120, while a marker with no digit behind
    // it is passed over.
    for( const char* marker : { "position: ", "pos: " } )
    {
        const size_t at = aMessage.rfind( marker );

        if( at == std::string::npos )
            continue;

        const size_t digits = at + std::char_traits<char>::length( marker );
        size_t       end = digits;

        while( end < aMessage.size() && aMessage[end] >= '0' && aMessage[end] <= '9' )
            ++end;

        // At most 18 digits are accepted, which a 64-bit long can hold; longer runs are treated as
        // no offset at all instead of letting std::stol throw while an error is being reported.
        if( end > digits && end - digits < 19 )
            return std::stol( aMessage.substr( digits, end - digits ) );
    }

    return -1;
}
} // namespace


// Scopes nest: each remembers the one it replaces, and the destructor puts that one back. They
// must therefore end in reverse order and on the thread that made them. A stream cannot be copied,
// so the caller's stream has to outlive the scope.
IDF3::READ_SCOPE::READ_SCOPE( const std::string& aPath, const std::string& aShownName,
                              std::istream& aStream, READ_MODE aMode ) :
        path( aPath ), shownName( aShownName ), stream( aStream ), mode( aMode ),
        outer( t_scope )
{
    t_scope = this;
}


IDF3::READ_SCOPE::~READ_SCOPE()
{
    t_scope = outer;
}


IDF3::READ_SCOPE* IDF3::READ_SCOPE::Current()
{
    return t_scope;
}


std::string IDF3::READ_SCOPE::LocationLine() const
{
    // Uses the stream's own line count, so it names the line read last, not necessarily the one
    // where a faulty record began.
    return "* file: " + shownName + ", line " + std::to_string( IDFLineNumber( stream ) );
}


long IDF3::READ_SCOPE::lineOfOffset( long aOffset ) const
{
    // errors are rare: counting the line ends again costs nothing while reading
    std::ifstream in( path, std::ios::binary );
    long          line = 1;
    long          left = aOffset;
    char          buf[65536];

    while( left > 0 )
    {
        in.read( buf, std::min<long>( left, sizeof( buf ) ) );

        if( in.gcount() <= 0 )
            break;

        line += std::count( buf, buf + in.gcount(), '\n' );
        left -= in.gcount();
    }

    return line;
}


// Extends the message in place with the file, the line and, if the message quotes no offset, the
// position of the last line read.
void IDF3::READ_SCOPE::Locate( std::string& aMessage ) const
{
    const long offset = quotedOffset( aMessage );
    long       line = IDFLineNumber( stream );

    // An offset quoted in the message is more exact than the stream's line counter, which may have
    // moved on. The file is read again only if that offset is not the start of the last line,
    // where the counter is already right.
    if( offset >= 0 && offset != static_cast<long>( IDFStreamPositionOfLastLine( stream ) ) )
        line = lineOfOffset( offset );

    if( !aMessage.empty() && aMessage.back() != '\n' )
        aMessage += '\n';

    aMessage += "* file: " + shownName + ", line " + std::to_string( line );

    if( offset < 0 )
    {
        aMessage += "\n* file position: "
                    + std::to_string( static_cast<long>( IDFStreamPositionOfLastLine( stream ) ) );
    }

    // Set by Repair in strict mode, so the reader of the error learns that lenient reading would
    // have got past this point.
    if( !strictRepair.empty() )
        aMessage += "\n* lenient reading (--lenient) would repair this: " + strictRepair;
}


// True tells the caller to carry on with its repaired value, false to treat the break as an error.
// Strict mode prints nothing and keeps only the latest text for Locate.
bool IDF3::READ_SCOPE::Repair( const char* aFile, int aLine, const char* aFunction,
                               const std::string& aKind, const std::string& aText )
{
    if( mode == READ_MODE::STRICT )
    {
        strictRepair = ClipMessageLines( aText );
        return false;
    }

    // One warning for each kind in a scope: a file that repeats the same break a thousand times
    // gives one line, naming the first place. Later repairs of that kind are still granted, only
    // silently.
    if( std::find( warned.begin(), warned.end(), aKind ) == warned.end() )
    {
        warned.push_back( aKind );
        std::cerr << FrameHead( aFile, aLine, aFunction ) << shownName << " line "
                  << IDFLineNumber( stream ) << ": " << ClipMessageLines( aText ) << "\n";
    }

    return true;
}


bool IDF3::LenientReading()
{
    // Without a current scope reading counts as strict.
    const READ_SCOPE* scope = READ_SCOPE::Current();
    return scope && scope->Mode() == READ_MODE::LENIENT;
}


bool IDF3::RepairBreak( const char* aFile, int aLine, const char* aFunction,
                        const std::string& aKind, const std::string& aText )
{
    READ_SCOPE* scope = READ_SCOPE::Current();
    // With no scope on this thread the repair is refused, just as in strict mode, but nothing is
    // noted for a later message.
    return scope && scope->Repair( aFile, aLine, aFunction, aKind, aText );
}


// The order here is file, method, line, whereas FrameHead takes file, line, function; keep this in
// mind when passing arguments on. The text is clipped once, on construction, so what() can hand
// out a stored string.
IDF_ERROR::IDF_ERROR( const char* aSourceFile, const char* aSourceMethod, int aSourceLine,
                      const std::string& aMessage ) noexcept
{
    try
    {
        message = IDF3::FrameHead( aSourceFile, aSourceLine, aSourceMethod )
                  + IDF3::ClipMessageLines( aMessage );
    }
    catch( ... )
    {
        // out of memory: leave the message empty rather than throw from a throw
    }
}


IDF_ERROR::~IDF_ERROR() noexcept = default;


const char* IDF_ERROR::what() const noexcept
{
    // The pointer belongs to this object and is valid only as long as the error lives. It is an
    // empty string, not null, when the message could not be built.
    return message.c_str();
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

using IDF3::IsCircleAngle;
using IDF3::IsLineAngle;
using IDF3::LINE_ANGLE_TOL;
using IDF3::SAME_POINT_TOL;

namespace
{
std::string formatPoint( const IDF_COORD& aPoint )
{
    return IDF3::FormatDefault( aPoint.x ) + ", " + IDF3::FormatDefault( aPoint.y );
}
} // namespace


// Compares squares, which saves the root. The border counts as near: a point 3 across and 4 up is
// near for a radius of 5, since 25 >= 25. A coordinate that is NaN makes the test false.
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

    // points that are not finite have no direction; NaN tells it on
    if( std::isnan( scaled ) )
        return scaled;

    // The cast drops digits towards zero, for both signs: from (0, 0) to (1, 2) the direction is
    // 63.43494... degrees, scaled 634349.48..., and 63.4349 is returned. Angles derived from it
    // carry this error of up to 1/10000 degree.
    return static_cast<int>( scaled ) / 10000.0;
}


IDF_EDGE::IDF_EDGE( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint ) :
        start( aStartPoint ), end( aEndPoint )
{
}


// Three readings of the two points, chosen by the angle. A circle has its centre and a point on
// its rim; a line has its two ends; an arc has its two ends or, with aCentreFirst, its centre and
// its starting point.
IDF_EDGE::IDF_EDGE( const IDF_COORD& aStartPoint, const IDF_COORD& aEndPoint, double aAngle,
                    bool aCentreFirst )
{
    if( IsCircleAngle( aAngle ) )
    {
        // For a circle start is the centre, not a point on the curve. Code that joins edges end to
        // end must therefore set circles apart first, as push and CHAIN_INDEX do.
        start = aStartPoint;
        end = aEndPoint;
        angle = 360.0;
        centre = aStartPoint;
        radius = aStartPoint.DistanceTo( aEndPoint );
        return;
    }

    // Angle, centre and radius stay at their member defaults for a line. Leaving here also keeps
    // ComputeCentre from dividing by the sine of an angle close to zero.
    if( IsLineAngle( aAngle ) )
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

    // Centre (0, 0), point (2, 0) and 90 degrees give radius 2, start (2, 0) and end (0, 2). The
    // end is worked out from the truncated startAngle and so shares its small error.
    centre = aStartPoint;
    startAngle = IDF3::DirectionDegrees( aStartPoint, aEndPoint );
    radius = aStartPoint.DistanceTo( aEndPoint );
    start = aEndPoint;
    angle = aAngle;
    const double endAngle = IDF3::DegreesToRadians( startAngle + aAngle );
    end.x = centre.x + radius * std::cos( endAngle );
    end.y = centre.y + radius * std::sin( endAngle );
}


bool IDF_EDGE::IsFullCircle() const
{
    return IsCircleAngle( angle );
}


// Needs start, end and angle, and sets radius, centre and startAngle. The angle must be neither a
// line's nor a full circle's, because the sine of its half is then zero. From (0, 0) to (2, 0)
// with 90 degrees, half the chord is 1, the radius 1.414, h is 1 and the centre (1, 1).
void IDF_EDGE::ComputeCentre()
{
    double dir = IDF3::DirectionRadians( start, end );
    const double chord = start.DistanceTo( end );
    const double halfChord = chord / 2.0;

    radius = std::fabs( halfChord / std::sin( angle * M_PI / 360.0 ) );

    // Distance from the middle of the chord to the centre. Near 180 degrees both squares are
    // almost equal and rounding can make the difference negative; the max keeps the root from
    // becoming NaN.
    const double h = std::sqrt( std::max( 0.0, radius * radius - halfChord * halfChord ) );

    // The centre lies at right angles to the chord, to the left of start-to-end for a
    // counter-clockwise arc and to the right for a clockwise one.
    if( angle > 0.0 )
        dir += M_PI / 2.0;
    else
        dir -= M_PI / 2.0;

    // Past half a turn the centre changes sides. The chord from (0, 0) to (2, 0) with 270 degrees
    // has its centre at (1, -1), where 90 degrees puts it at (1, 1).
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
    // A straight edge has no centre or radius to go by, so it is answered from its end points
    // first.
    if( angle == 0.0 )
        return std::min( start.x, end.x );

    if( IsFullCircle() )
        return centre.x - radius;

    const double sweepEnd = angle + startAngle;

    // startAngle lies within -180 to 180, and the leftmost point of the circle is at 180. An arc
    // from 135 degrees over 90 reaches 225 and passes it, so the circle's left edge counts; from
    // -135 over 90 it stops at -45 and the smaller end point is the answer.
    if( ( angle > 0.0 && sweepEnd >= 180.0 ) || ( angle < 0.0 && sweepEnd <= -180.0 ) )
        return centre.x - radius;

    return std::min( start.x, end.x );
}


// Keeps the curve and turns its direction round. Centre and radius do not change.
void IDF_EDGE::Reverse()
{
    // The points of a circle are its centre and a rim point, so swapping them would give another
    // circle. Only the sense of rotation is turned.
    if( IsFullCircle() )
    {
        angle = -angle;
        return;
    }

    std::swap( start, end );

    if( IsLineAngle( angle ) )
        return;

    angle = -angle;
    // Must follow the swap: the arc now starts at its former end, and MinX and the winding sum
    // both work from this angle.
    startAngle = IDF3::DirectionDegrees( centre, start );
}


void IDF_OUTLINE::Clear()
{
    edges.clear();
    windingSum = 0.0;
}


bool IDF_OUTLINE::IsFullCircle() const
{
    // Looking at the first edge is enough, since push refuses to mix a circle with other edges.
    return !edges.empty() && edges.front()->IsFullCircle();
}


void IDF_OUTLINE::Reverse()
{
    // The edges are moved aside and pushed again from last to first, each one reversed. The sum
    // starts from zero because push adds the terms of the reversed edges anew.
    EDGES old;
    old.swap( edges );
    windingSum = 0.0;

    for( auto it = old.rbegin(); it != old.rend(); ++it )
    {
        ( *it )->Reverse();

        // the reversed edges continue one another as the originals did
        push( std::move( *it ) );
    }
}


// Takes over the edge in every case: when it returns false the edge is destroyed and the outline
// is as it was. An outline is thus either one circle or a chain in which each edge starts within
// SAME_POINT_TOL of the end before it.
bool IDF_OUTLINE::push( std::unique_ptr<IDF_EDGE> aEdge )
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

        if( !aEdge->StartsNear( edges.back()->end, SAME_POINT_TOL ) )
        {
            IDF_WARN( "IDF_OUTLINE::push", "INVALID GEOMETRY\n" );
            std::cerr << "* disjoint segments (current start point != last end point)\n"
                      << "* start point: " << formatPoint( aEdge->start ) << "\n"
                      << "* end point: " << formatPoint( edges.back()->end ) << "\n";
            return false;
        }
    }

    // Taken before the move. The pointer changes hands but the edge itself stays where it is, so
    // the reference remains good after push_back.
    const IDF_EDGE& e = *aEdge;
    edges.push_back( std::move( aEdge ) );

    if( IsLineAngle( e.angle ) )
    {
        windingSum += AREA_SUM::Term( e.start, e.end );
    }
    else
    {
        // an arc counts as the two chords through its midpoint
        const double mid = IDF3::DegreesToRadians( e.startAngle + e.angle / 2.0 );
        // A single chord would count a bulging arc as flat and could turn the sign of a small
        // outline. For centre (0, 0), radius 2, start 0 and sweep 90 degrees, the point in between
        // is at 45 degrees, (1.414, 1.414).
        const double mx = e.centre.x + e.radius * std::cos( mid );
        const double my = e.centre.y + e.radius * std::sin( mid );
        windingSum += AREA_SUM::Term( mx, my, e.end.x, e.end.y );
        windingSum += AREA_SUM::Term( e.start.x, e.start.y, mx, my );
    }

    return true;
}


bool IDF_OUTLINE::IsCounterClockwise() const
{
    if( edges.empty() )
        return false;

    if( edges.size() == 1 )
        return edges.front()->IsFullCircle();

    // Two edges joined at both ends share one chord, so straight edges say nothing about the
    // direction and the arcs decide. With one line and one arc it is the sign of the arc's angle;
    // two lines enclose nothing and give false.
    if( edges.size() == 2 )
    {
        const IDF_EDGE* a = front();
        const IDF_EDGE* b = back();
        const bool aLine = IsLineAngle( a->angle );
        const bool bLine = IsLineAngle( b->angle );

        if( aLine || bLine )
        {
            if( a->angle > LINE_ANGLE_TOL )
                return true;

            return aLine && b->angle > LINE_ANGLE_TOL;
        }

        // Angle times radius is proportional to the arc's length. The longer arc decides, and the
        // first one when they are equal.
        const IDF_EDGE* decider =
                std::fabs( b->angle * b->radius ) > std::fabs( a->angle * a->radius ) ? b : a;
        return decider->angle >= 0.0;
    }

    const IDF_EDGE* first = front();
    const IDF_EDGE* last = back();
    // The term from the last end to the first start closes the polygon, so an outline still open
    // is judged as though a straight edge completed it. A total of zero counts as
    // counter-clockwise.
    const double total = windingSum + AREA_SUM::Term( last->end, first->start );
    return total <= 0.0;
}

// ---------------------------------------------------------------------------
// Loop assembly
// ---------------------------------------------------------------------------

namespace
{
/*
 * The start or end points of a pool's edges, found by position: a grid of
 * cells as wide as the point tolerance, so the points near a given point lie
 * in the few cells around it. Entries of a cell are kept in pool order, so
 * "the first edge of the pool" is the smallest order among the candidates.
 */
class POINT_GRID
{
public:
    // All points have to be added before Build, which sorts them and lays out the table; First
    // relies on both.
    void Add( const IDF_COORD& aPoint, uint32_t aOrder )
    {
        // a point that is not finite is near nothing
        if( std::isfinite( aPoint.x ) && std::isfinite( aPoint.y ) )
            entries.push_back( { { cellOf( aPoint.x ), cellOf( aPoint.y ) }, aOrder } );
    }

    void Build()
    {
        // Sorting by cell puts the points of a cell side by side, so one slot can describe them as
        // a range. Sorting by order within a cell lets First stop at the first match.
        std::sort( entries.begin(), entries.end(),
                   []( const ENTRY& a, const ENTRY& b )
                   {
                       if( a.cell.x != b.cell.x )
                           return a.cell.x < b.cell.x;

                       if( a.cell.y != b.cell.y )
                           return a.cell.y < b.cell.y;

                       return a.order < b.order;
                   } );

        // Open addressing, at most half full: a cell without points, the
        // usual answer, is found out at the first or second slot.
        size_t size = 16;

        // The size stays a power of two so that the mask can replace a division: 100 entries need
        // at least 200 slots and get 256, with mask 255. The free half also guarantees that each
        // probe meets an empty tag and ends.
        while( size < 2 * entries.size() )
            size *= 2;

        slots.assign( size, SLOT() );
        tags.assign( size, 0 );
        mask = size - 1;

        for( uint32_t i = 0; i < entries.size(); ++i )
        {
            // Same cell as the entry before: the range made for that cell grows by one, and no
            // second slot is taken.
            if( i > 0 && entries[i].cell == entries[i - 1].cell )
            {
                ++slots[lastSlot].end;
                continue;
            }

            const size_t hash = hashOf( entries[i].cell );
            size_t       at = hash & mask;

            while( tags[at] != 0 )
                at = ( at + 1 ) & mask;

            slots[at] = { entries[i].cell, i, i + 1 };
            tags[at] = tagOf( hash );
            lastSlot = at;
        }
    }

    /**
     * The smallest order of an unused entry in the cells that can hold a
     * point within the tolerance of aPoint and for which aNear holds;
     * NONE when there is none.
     */
    template <typename NEAR>
    uint32_t First( const IDF_COORD& aPoint, const std::vector<char>& aUsed, NEAR aNear )
    {
        // Queries shrink the stored ranges as they go, so aUsed may only ever change from unused
        // to used. An entry skipped at the front of its cell would not be found again if its flag
        // were cleared later.
        uint32_t best = NONE;

        if( !std::isfinite( aPoint.x ) || !std::isfinite( aPoint.y ) )
            return best;

        // Half a tolerance more each way: whatever the rounding of these sums
        // and of the distance test, a point near aPoint lies in these cells.
        const int64_t x0 = cellOf( aPoint.x - 1.5 * SAME_POINT_TOL );
        const int64_t x1 = cellOf( aPoint.x + 1.5 * SAME_POINT_TOL );
        const int64_t y0 = cellOf( aPoint.y - 1.5 * SAME_POINT_TOL );
        const int64_t y1 = cellOf( aPoint.y + 1.5 * SAME_POINT_TOL );

        for( int64_t cx = x0; cx <= x1; ++cx )
        {
            for( int64_t cy = y0; cy <= y1; ++cy )
            {
                SLOT* found = find( CELL{ cx, cy } );

                if( !found )
                    continue;

                SLOT& range = *found;

                // used entries at the front are never looked at again
                while( range.begin < range.end && aUsed[entries[range.begin].order] )
                    ++range.begin;

                for( uint32_t i = range.begin; i < range.end; ++i )
                {
                    const uint32_t order = entries[i].order;

                    // Orders rise within a cell, so nothing from here on can beat the match
                    // already found in another cell.
                    if( order >= best )
                        break;

                    if( !aUsed[order] && aNear( order ) )
                    {
                        best = order;
                        break;
                    }
                }
            }
        }

        return best;
    }

    // Doubles as the starting value of the search, being larger than any order in use;
    // ChainOutline turns away pools big enough to reach it.
    static constexpr uint32_t NONE = UINT32_MAX;

private:
    struct CELL
    {
        int64_t x;
        int64_t y;

        bool operator==( const CELL& aOther ) const { return x == aOther.x && y == aOther.y; }
    };

    struct ENTRY
    {
        CELL     cell;
        uint32_t order;
    };

    // The entries of one cell: entries[begin..end).
    struct SLOT
    {
        CELL     cell = { 0, 0 };
        uint32_t begin = 0;
        uint32_t end = 0;
    };

    // Neighbouring cells must scatter over the low bits the table uses.
    static size_t hashOf( const CELL& aCell )
    {
        uint64_t h = static_cast<uint64_t>( aCell.x ) * 0x9E3779B97F4A7C15ULL
                     + static_cast<uint64_t>( aCell.y );
        h ^= h >> 30;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 27;
        h *= 0x94D049BB133111EBULL;
        h ^= h >> 31;
        return static_cast<size_t>( h );
    }

    // A slot's tag: a few bits of its cell's hash, never 0 (a free slot).
    static uint8_t tagOf( size_t aHash ) { return static_cast<uint8_t>( ( aHash >> 56 ) | 1 ); }

    // The small tag table is probed first, so most empty cells are ruled
    // out without touching the slots.
    SLOT* find( const CELL& aCell )
    {
        const size_t  hash = hashOf( aCell );
        const uint8_t tag = tagOf( hash );

        // A free tag ends the search, which is right because slots are never given back, not even
        // when all points of a cell are used. An equal tag is only a hint, as different cells can
        // share one, so the cell itself is compared too.
        for( size_t at = hash & mask; tags[at] != 0; at = ( at + 1 ) & mask )
        {
            if( tags[at] == tag && slots[at].cell == aCell )
                return &slots[at];
        }

        return nullptr;
    }

    // Far-off coordinates share the outermost cells instead of overflowing;
    // the mapping stays monotonic, which is all the search relies on.
    static int64_t cellOf( double aValue )
    {
        constexpr double LIMIT = 4611686018427387904.0; // 2^62
        const double     cell = std::floor( aValue / SAME_POINT_TOL );

        // Written as a negation so that NaN would end up here as well. Converting a double outside
        // the range of int64_t is undefined, hence the limits, and 2^62 leaves room for the loops
        // in First to step past their last cell.
        if( !( cell > -LIMIT ) )
            return -static_cast<int64_t>( LIMIT );

        if( cell > LIMIT )
            return static_cast<int64_t>( LIMIT );

        return static_cast<int64_t>( cell );
    }

    std::vector<ENTRY> entries;
    std::vector<SLOT>    slots;
    std::vector<uint8_t> tags;
    size_t               mask = 0;
    size_t             lastSlot = 0;
};
} // namespace


namespace
{
/// The edge that reaches furthest left; the first of equals in pool order.
IDF_EDGE_POOL::iterator leftmostEdge( IDF_EDGE_POOL& aPool )
{
    // The pool must not be empty. A cutout cannot reach further left than the outline around it,
    // so beginning with this edge picks up the surrounding outline before the cutouts inside it.
    auto   leftmost = aPool.begin();
    double minX = ( *leftmost )->MinX();

    for( auto it = std::next( aPool.begin() ); it != aPool.end(); ++it )
    {
        const double x = ( *it )->MinX();

        if( x < minX )
        {
            minX = x;
            leftmost = it;
        }
    }

    return leftmost;
}

/**
 * The edges of a pool that may continue a chain, by their place in the pool,
 * with grids of their start and end points. Full circles are never chained,
 * so they are not indexed; nor is the chain's first edge.
 */
class CHAIN_INDEX
{
public:
    // Has to be built while aFirst is still in the pool, as the places are counted over the whole
    // pool. Afterwards the caller may remove aFirst, but no other edge except through TakeNext.
    CHAIN_INDEX( IDF_EDGE_POOL& aPool, IDF_EDGE_POOL::iterator aFirst ) : pool( aPool )
    {
        byOrder.reserve( aPool.size() );
        used.assign( aPool.size(), 0 );

        for( auto it = aPool.begin(); it != aPool.end(); ++it )
        {
            const uint32_t order = static_cast<uint32_t>( byOrder.size() );
            byOrder.push_back( it );

            // The first edge keeps its place in the numbering but is marked used and left out of
            // both grids. Its iterator, which dangles once the caller has erased it, is therefore
            // never followed.
            if( it == aFirst )
                used[order] = 1;
            else if( !( *it )->IsFullCircle() )
            {
                starts.Add( ( *it )->start, order );
                ends.Add( ( *it )->end, order );
            }
        }

        starts.Build();
        ends.Build();
    }

    /**
     * Takes out of the pool the first edge in pool order that starts at
     * aTail, else the first that ends there, reversed; null when none does.
     */
    std::unique_ptr<IDF_EDGE> TakeNext( const IDF_COORD& aTail )
    {
        const IDF_COORD tail = aTail;
        bool            reverse = false;

        // A start at the tail is preferred wherever it stands in the pool; an end is considered
        // only if no start fits. Edges that need no turning thus win over earlier ones that do.
        uint32_t found = starts.First( tail, used,
                                       [&]( uint32_t aOrder )
                                       {
                                           return ( *byOrder[aOrder] )->StartsNear(
                                                   tail, SAME_POINT_TOL );
                                       } );

        if( found == POINT_GRID::NONE )
        {
            found = ends.First( tail, used,
                                [&]( uint32_t aOrder )
                                {
                                    return ( *byOrder[aOrder] )->EndsNear( tail, SAME_POINT_TOL );
                                } );
            reverse = true;
        }

        if( found == POINT_GRID::NONE )
            return nullptr;

        // The edge is moved out before its place is erased, which would otherwise destroy it. The
        // used flag hides both of its points from later searches, though they remain in the grids.
        std::unique_ptr<IDF_EDGE> edge = std::move( *byOrder[found] );
        used[found] = 1;

        if( reverse )
            edge->Reverse();

        pool.erase( byOrder[found] );
        return edge;
    }

private:
    IDF_EDGE_POOL&                       pool;
    // Iterators by place in the pool. They are kept across erasures of other edges, so the pool
    // has to be a container that leaves those iterators valid, as std::list does.
    std::vector<IDF_EDGE_POOL::iterator> byOrder;
    std::vector<char>                    used;
    POINT_GRID                           starts;
    POINT_GRID                           ends;
};

/// A chain that could not be continued: closed by a straight edge, or cleared when it is one.
void closeChain( IDF_OUTLINE& aOutline )
{
    const IDF_EDGE* only = aOutline.front();

    // A lone arc can be closed by its chord and a longer chain by a line from its end to its
    // start. A lone line would only be covered twice, so the outline is left empty and the edge is
    // dropped.
    if( aOutline.size() > 1 || !IsLineAngle( only->angle ) )
    {
        aOutline.push( std::make_unique<IDF_EDGE>( aOutline.back()->end, aOutline.front()->start ) );
        return;
    }

    aOutline.Clear();
}
} // namespace


// Moves one loop from the pool to the outline and leaves the other edges for later calls. With
// lines (0,0)-(1,0), (1,1)-(1,0) and (1,1)-(0,0), the first is taken, the second is joined
// reversed, and the third ends at (0,0) and closes the loop. The outline is empty for an empty
// pool or a lone line.
void ChainOutline( IDF_EDGE_POOL& aPool, IDF_OUTLINE& aOutline )
{
    aOutline.Clear();

    if( aPool.empty() )
        return;

    const IDF_EDGE_POOL::iterator first = leftmostEdge( aPool );

    // A circle is a whole outline by itself and needs no index.
    if( ( *first )->IsFullCircle() )
    {
        aOutline.push( std::move( *first ) );
        aPool.erase( first );
        return;
    }

    if( aPool.size() >= POINT_GRID::NONE )
        return; // more edges than the grid can number; no drawing has them

    // The order matters: the index needs the first edge in its place, the push needs it before the
    // erase, and TakeNext needs the outline's last end.
    CHAIN_INDEX index( aPool, first );
    aOutline.push( std::move( *first ) );
    aPool.erase( first );

    bool closed = false;

    while( !closed )
    {
        // Each turn removes one edge from the pool, so the loop ends at the latest when none is
        // left to continue the chain.
        std::unique_ptr<IDF_EDGE> edge = index.TakeNext( aOutline.back()->end );

        // pushing cannot fail for a chained edge
        if( !edge || !aOutline.push( std::move( edge ) ) )
            break;

        closed = aOutline.front()->StartsNear( aOutline.back()->end, SAME_POINT_TOL );
    }

    if( !closed )
        closeChain( aOutline );
}

// ---------------------------------------------------------------------------
// Drilled holes and notes
// ---------------------------------------------------------------------------

namespace
{
const char* const V_IDF = "invalid IDF file\n* Violation of specification: ";
const char* const V_IDF2 = "invalid IDFv2 file\n* Violation of specification: ";
const char* const V_IDF3 = "invalid IDFv3 file\n* Violation of specification: ";
// The helpers below report under the name of the method they serve, so a message reads the same
// whichever of them raised it.
const char* const DRILL_FN = "IDF_DRILL_DATA::read";

/**
 * Fetches the next record of the section and reads its diameter (in the
 * file's unit) with its minimum. False at the section's end line.
 */
bool readDrillDiameter( std::istream& aBoardFile, IDF3::IDF_RECORD& aRec,
                        IDF3::LENGTH_UNIT aBoardUnit, double& aDiameter )
{
    // A last line without a line break can set eof together with a usable record, so eof alone is
    // no failure; only a missing record or another stream error is.
    bool got = IDF3::FetchRecord( aBoardFile, aRec, IDF3::COMMENT_LINE::SKIP_IF_LENIENT );

    if( ( aBoardFile.fail() && !aBoardFile.eof() ) || !got )
        IDF_THROW( DRILL_FN, "problems reading board drilled holes" );

    if( aRec.comment )
        IDF_THROW( DRILL_FN, std::string( V_IDF ) + "comment within a section (DRILLED HOLES)" );

    std::string field;
    bool        quoted = false;

    // The first field is either a diameter or the section's end marker. Quotes are refused before
    // the comparison, so a quoted end marker raises instead of ending the section.
    aRec.NextField( field, quoted );

    if( quoted )
        IDF_THROW( DRILL_FN, std::string( V_IDF ) + "drill diameter must not be in quotes" );

    if( IDF3::MatchToken( ".END_DRILLED_HOLES", field ) )
        return false;

    if( !aRec.NumberField( field, "drill diameter", aDiameter ) )
        IDF_THROW( DRILL_FN, std::string( V_IDF ) + "drill diameter is not numeric" );

    // in the file's unit; a unit without a minimum is left to the conversion
    double minDia = 0.0;
    bool   hasMinimum = true;

    switch( aBoardUnit )
    {
    case IDF3::UNIT_MM: minDia = 0.001; break;
    case IDF3::UNIT_THOU: minDia = 0.00039; break;
    case IDF3::UNIT_TNM: minDia = 100.0; break;
    default: hasMinimum = false; break;
    }

    if( hasMinimum && aDiameter < minDia )
    {
        IDF_THROW( DRILL_FN,
                   "invalid IDF file\n* Invalid drill diameter (too small): '" + field + "'" );
    }

    return true;
}

/// The X and Y fields of a drilled hole, in the file's unit.
void readDrillPosition( IDF3::IDF_RECORD& aRec, double ( &aPoint )[2] )
{
    std::string field;
    bool        quoted = false;

    // X and Y share their checks, only the axis letter differs
    for( int axis = 0; axis < 2; ++axis )
    {
        const std::string name = axis == 0 ? "X" : "Y";

        // Each call to NextField moves on through the record, so this must run after the diameter
        // was read and before the fields that follow the position.
        if( !aRec.NextField( field, quoted ) )
            IDF_THROW( DRILL_FN, std::string( V_IDF ) + "missing " + name
                                         + " position for drilled hole" );

        if( quoted )
            IDF_THROW( DRILL_FN, std::string( V_IDF ) + name
                                         + " position in DRILLED HOLES section must not be in "
                                           "quotes" );

        if( !aRec.NumberField( field, name + " position of a drilled hole", aPoint[axis] ) )
            IDF_THROW( DRILL_FN, std::string( V_IDF ) + name
                                         + " position in DRILLED HOLES section is not numeric" );
    }
}

/// The PLATING field of an IDF 3.0 hole.
DRILL_PLATING readDrillPlating( IDF3::IDF_RECORD& aRec )
{
    std::string field;

    if( !aRec.NextField( field ) )
        IDF_THROW( DRILL_FN, std::string( V_IDF3 ) + "missing PLATING for drilled hole" );

    if( IDF3::MatchToken( "PTH", field ) )
        return DRILL_PTH;

    if( IDF3::MatchToken( "NPTH", field ) )
        return DRILL_NPTH;

    IDF_THROW( DRILL_FN, "invalid IDFv3 file\n"
                         "* Violation of specification: invalid PLATING type ('"
                                 + field + "')" );
}

/// REFDES and HOLE TYPE, which IDF 2.0 files give the other way round.
void readDrillReference( IDF3::IDF_RECORD& aRec, bool aVersion3, std::string& aRef,
                         std::string& aType )
{
    std::string fieldA, fieldB;

    // Which field is missing depends on the version: the first of the two is the REFDES in version
    // 3 and the HOLE TYPE in version 2, and the messages name them accordingly.
    if( !aRec.NextField( fieldA ) )
    {
        if( aVersion3 )
            IDF_THROW( DRILL_FN, std::string( V_IDF3 ) + "missing REFDES for drilled hole" );
        else
            IDF_THROW( DRILL_FN, std::string( V_IDF2 ) + "missing HOLE TYPE for drilled hole" );
    }

    if( !aRec.NextField( fieldB ) )
    {
        if( aVersion3 )
            IDF_THROW( DRILL_FN, std::string( V_IDF3 ) + "missing HOLE TYPE for drilled hole" );
        else
            IDF_THROW( DRILL_FN, std::string( V_IDF2 ) + "missing REFDES for drilled hole" );
    }

    aRef = aVersion3 ? fieldA : fieldB;
    aType = aVersion3 ? fieldB : fieldA;
}

/// The keyword of aWord in aTable, else aOther.
template <typename KIND, size_t N>
KIND keywordKind( const std::pair<const char*, KIND> ( &aTable )[N], const std::string& aWord,
                  KIND aOther )
{
    // A word not in the table is not an error. The caller gets aOther and keeps the word itself,
    // as read() does for component references and other hole types.
    for( const auto& entry : aTable )
    {
        if( IDF3::MatchToken( entry.first, aWord ) )
            return entry.second;
    }

    return aOther;
}

/// The OWNER field of an IDF 3.0 hole.
IDF3::OUTLINE_OWNER readDrillOwner( IDF3::IDF_RECORD& aRec )
{
    std::string         field;
    IDF3::OUTLINE_OWNER owner = IDF3::OWNER_UNOWNED;

    if( !aRec.NextField( field ) )
        IDF_THROW( DRILL_FN, std::string( V_IDF3 ) + "missing OWNER for drilled hole" );

    if( !IDF3::ParseOwner( field, owner ) )
        IDF_THROW( DRILL_FN, "invalid IDFv3 file\n"
                             "* Violation of specification: invalid OWNER for drilled hole ('"
                                     + field + "')" );

    return owner;
}
} // namespace


// For the keyword kinds the text is written into refdes at the time of asking, so it always
// matches refKind; for a component it is the text from the file. The reference returned is to the
// member and changes with it.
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
    static const std::pair<const char*, DRILL_REF_KIND> REFS[] = {
        { "BOARD", REF_BOARD }, { "NOREFDES", REF_NOREFDES }, { "PANEL", REF_PANEL }
    };
    static const std::pair<const char*, DRILL_HOLE_KIND> HOLES[] = {
        { "PIN", HOLE_PIN }, { "VIA", HOLE_VIA }, { "MTG", HOLE_MTG }, { "TOOL", HOLE_TOOL }
    };

    // The fields are used up strictly from left to right: diameter, X, Y, then PLATING, REFDES,
    // HOLE TYPE and OWNER in version 3, or HOLE TYPE and REFDES in version 2. The order of the
    // calls below is the order in the file.
    IDF3::IDF_RECORD rec;
    double           dia = 0.0;

    if( !readDrillDiameter( aBoardFile, rec, aBoardUnit, dia ) )
        return false;

    double pt[2] = { 0.0, 0.0 };
    readDrillPosition( rec, pt );

    const bool v3 = aIdfVersion >= IDF3::VERSION_3;
    // Version 2 records have no such field, so no field is consumed and the hole counts as plated.
    // Members are set from here on, while later fields can still raise; after an exception the
    // object is only partly filled.
    plating = v3 ? readDrillPlating( rec ) : DRILL_PTH;

    std::string ref, type;
    readDrillReference( rec, v3, ref, type );

    refKind = keywordKind( REFS, ref, REF_COMPONENT );

    if( refKind == REF_COMPONENT )
        refdes = ref;

    holeKind = keywordKind( HOLES, type, HOLE_OTHER );

    if( holeKind == HOLE_OTHER )
        holeType = type;

    owner = v3 ? readDrillOwner( rec ) : IDF3::OWNER_UNOWNED;

    double scale = 1.0;

    if( !IDF3::MillimetresPerUnit( aBoardUnit, aIdfVersion, scale ) )
        IDF_THROW( DRILL_FN, IDF3::InvalidUnitText( aBoardUnit ) );

    // Diameter and position are stored only after the unit was accepted, so these three members
    // never hold values in the file's unit.
    diameter = dia * scale;
    x = pt[0] * scale;
    y = pt[1] * scale;
    return true;
}


// Reads one note per call. The stage is touched only on a violation; at the end line it is left
// alone and false is returned.
bool IDF_NOTE::readNote( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                         IDF3::LENGTH_UNIT aBoardUnit )
{
    static const char* const FN = "IDF_NOTE::readNote";

    // every violation leaves the reader's stage invalid before it is raised
    auto fail = [&]( const std::string& aBody, int aLine ) {
        // The line comes in as an argument because __LINE__ written here would give the same
        // number for every violation. The code after each call counts on this never returning.
        aBoardState = IDF3::STAGE_INVALID;
        throw IDF_ERROR( IDF_SOURCE_FILE, FN, aLine, aBody );
    };

    IDF3::IDF_RECORD rec;

    bool got = IDF3::FetchRecord( aBoardFile, rec, IDF3::COMMENT_LINE::SKIP_IF_LENIENT );

    if( ( !aBoardFile.good() && !aBoardFile.eof() ) || !got )
        fail( "problems reading board notes", __LINE__ );

    if( rec.comment )
        fail( std::string( V_IDF3 ) + "comment within a section (NOTES)", __LINE__ );

    std::string field;
    bool quoted = false;

    // As with the holes, the first field is either the end marker or the first value, here the X
    // position.
    rec.NextField( field, quoted );

    if( quoted )
        fail( std::string( V_IDF3 ) + "X position in NOTES section must not be in quotes",
              __LINE__ );

    if( IDF3::MatchToken( ".END_NOTES", field ) )
        return false;

    double values[4] = { 0.0, 0.0, 0.0, 0.0 };

    if( !rec.NumberField( field, "X position of a note", values[0] ) )
        fail( std::string( V_IDF3 ) + "X position in NOTES section is not numeric", __LINE__ );

    // Indexed in step with values[]. Place 0 is empty because X has been read above, where it had
    // to be told apart from the end marker.
    static const char* const names[] = { nullptr, "Y position", "text height", "text length" };

    for( int i = 1; i < 4; ++i )
    {
        const std::string name = names[i];

        if( !rec.NextField( field, quoted ) )
            fail( std::string( V_IDF3 ) + name + " in NOTES section is missing", __LINE__ );

        if( quoted )
            fail( std::string( V_IDF3 ) + name + " in NOTES section must not be in quotes",
                  __LINE__ );

        if( !rec.NumberField( field, name + " of a note", values[i] ) )
            fail( std::string( V_IDF3 ) + name + " in NOTES section is not numeric", __LINE__ );
    }

    // Unlike the numbers before it, the text may be quoted or not; the flag is fetched but not
    // tested.
    if( !rec.NextField( field, quoted ) )
        fail( std::string( V_IDF3 ) + "text value in NOTES section is missing", __LINE__ );

    // Notes exist in IDF 3.0 files only, which have no TNM: only THOU is
    // converted, and no unit is refused here.
    const double scale = aBoardUnit == IDF3::UNIT_THOU ? IDF3::MM_PER_THOU : 1.0;

    // Assigned only once every field has been read, so a note that raises or meets the end line
    // keeps its former contents. The text height and length are scaled like the position: 100 THOU
    // at 0.0254 mm each become 2.54 mm.
    text = field;
    x = values[0] * scale;
    y = values[1] * scale;
    textHeight = values[2] * scale;
    textLength = values[3] * scale;
    return true;
}
