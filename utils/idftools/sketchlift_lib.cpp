/*
 * Turns the flat geometry of a DXF drawing into one closed outline and writes it as an IDF
 * component section. ReadDxfFile screens the file and then lets dxflib call the add... methods,
 * which turn entities into IDF_EDGE objects, scaled by unitScale, in edgePool; the contents of
 * blocks wait in blockTable until expandInserts places them. WriteLoopRecords chains the pool into
 * loops, or replaces them by the faces of an arrangement, chooses one, moves it and writes its
 * records. The layer filter, block mode and output unit act while entities arrive, so they have to
 * be set before the read, and Summary reports from the counters that reading and writing leave
 * behind. The last part checks the answers, from options or from a dialogue, and
 * MakeSketchliftFile joins them with the converter's records into the text of the file.
 */
#include "sketchlift.h"

#include "idf_outlines.h"
#include "library_append.h"
#include "shown_bytes.h"
#include "sketchlift_faces.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include <dl_dxf.h>

#include <getopt.h>

#include <sys/stat.h>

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
// The flags are tested against this with &, so either bit alone is enough: 16, 64 and 80 all count
// as a mesh.
constexpr int PLINE_MESH = 16 | 64;

// Used to bring pool lengths back to inches, but only when the drawing declared a unit. Without
// one the pool holds the drawing's bare numbers, and these are taken as inches already.
constexpr double MM_PER_INCH = 25.4;


// The scale to millimetres for a declared $INSUNITS value; 0 when the value
// declares no unit this program knows (millimetres give 1).
double insunitsScale( int aValue )
{
    // A length of 2 in a drawing in inches (value 1) becomes 50.8 in the pool. Value 0 and the
    // values not listed give 0.0, which setVariableInt turns into a scale of 1 with unitDeclared
    // left false.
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


// printf-style fixed notation of any magnitude.
std::string fixed( double aValue, int aDecimals )
{
    return CONSOLE_DIALOG::Format( "%.*f", aDecimals, aValue );
}


// The result is a view into the caller's text and must not outlive it, so callers that keep it
// copy it into a std::string. As '\r' counts as a blank, a line "SECTION\r" from a file with CRLF
// line ends compares equal to "SECTION". Text of nothing but blanks gives an empty view.
std::string_view stripped( std::string_view aLine )
{
    const char* const blanks = " \t\r\n\f\v";
    const std::string_view::size_type first = aLine.find_first_not_of( blanks );

    if( first == std::string_view::npos )
        return std::string_view();

    return aLine.substr( first, aLine.find_last_not_of( blanks ) - first + 1 );
}


// No DXF record comes near this; a longer line is junk, and is not read on.
constexpr long long MAX_LINE = 1 << 20;

// Bytes of a line quoted in a message.
constexpr size_t QUOTED_BYTES = 200;


/*
 * Reads aFile once, a block at a time, and refuses it as soon as it is seen
 * not to be a DXF text file: a first line that is not text or not a group
 * code, a line longer than MAX_LINE (at that line, without reading the
 * rest), no SECTION at all. Returns why, or an empty string.
 */
std::string scanDxfText( std::FILE* aFile )
{
    constexpr size_t  BLOCK = 1 << 16;
    std::vector<char> buffer( BLOCK );
    // Holds no more than the first QUOTED_BYTES bytes, which is enough for the checks and for the
    // quoted message. The length of a line is worked out from offset and lineStart instead, so a
    // very long line costs no memory.
    std::string       head; // the start of the line being read
    long long         line = 1;
    long long         lineStart = 0;
    long long         offset = 0;
    bool              codeSeen = false;
    bool              sawSection = false;

    // the first line must be text, the first that is not blank a group code
    auto lineRefusal = [&]() -> std::string
    {
        std::string text = head;

        if( line == 1 )
        {
            for( unsigned char c : text )
            {
                if( c == 0 || ( c < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\v' ) || c == 0x7f )
                    return "is not a DXF file: its first line is not text";
            }

            // a byte order mark is no part of the text
            if( text.compare( 0, 3, "\xef\xbb\xbf" ) == 0 )
                text.erase( 0, 3 );
        }

        // The lambda is called at each line end, but the group code test applies to the first line
        // that is not blank. After that codeSeen is set and later lines pass here at once.
        if( codeSeen )
            return std::string();

        const std::string_view code = stripped( text );

        if( code.empty() )
            return std::string();

        codeSeen = true;

        if( code.substr( 0, 18 ) == "AutoCAD Binary DXF" )
            return "is not a DXF file this program reads: a binary DXF (save the drawing as ASCII DXF)";

        // Up to six digits with the blanks around them already removed: "  0" passes, while "-5",
        // "0x0" and "1234567" do not.
        const bool number = code.size() <= 6
                            && std::all_of( code.begin(), code.end(),
                                            []( char c ) { return c >= '0' && c <= '9'; } );

        if( !number )
            return "is not a DXF file: it begins with " + SketchliftShown( std::string( code ) ) + ", not a group code";

        return std::string();
    };

    for( ;; )
    {
        const size_t got = std::fread( buffer.data(), 1, BLOCK, aFile );

        if( got == 0 )
            break;

        for( size_t i = 0; i < got; ++i, ++offset )
        {
            const char c = buffer[i];

            if( c != '\n' )
            {
                if( head.size() < QUOTED_BYTES )
                    head += c;

                // a binary file is refused on its first byte that is no text
                if( line == 1 && ( c == '\0' || ( static_cast<unsigned char>( c ) < 0x20 && !std::isspace( static_cast<unsigned char>( c ) ) ) ) )
                    return "is not a DXF file: its first line is not text";

                // offset + 1 - lineStart is the number of bytes in the line so far, this one
                // included. A line of exactly MAX_LINE bytes still passes; the byte after it ends
                // the scan.
                if( offset + 1 - lineStart > MAX_LINE )
                {
                    // A line that is too long may also be the first one and no group code. That
                    // reason says more about the file, so it is looked for before the length is
                    // reported.
                    const std::string why = lineRefusal();

                    if( !why.empty() )
                        return why;

                    return "has a line longer than " + std::to_string( MAX_LINE ) + " bytes (line "
                           + std::to_string( line ) + ", from byte " + std::to_string( lineStart )
                           + "); the drawing is not read";
                }

                continue;
            }

            const std::string why = lineRefusal();

            if( !why.empty() )
                return why;

            // The whole line, blanks aside, must read SECTION. It is not checked whether the line
            // stands where a value belongs, so this is a coarse sign of a DXF file and no parse of
            // it.
            sawSection = sawSection || stripped( head ) == "SECTION";
            head.clear();
            ++line;
            lineStart = offset + 1;
        }
    }

    if( std::ferror( aFile ) )
        return std::string( "could not be read: " ) + std::strerror( errno );

    if( offset == 0 )
        return "is not a DXF file: it is empty";

    // The last line may lack a line end and then never reached the check in the loop. Its text is
    // still in head and is judged here; when the file ended with a line end, head is empty and
    // nothing is refused.
    const std::string why = lineRefusal();

    if( !why.empty() )
        return why;

    sawSection = sawSection || stripped( head ) == "SECTION";

    if( !sawSection )
        return "is not a DXF file: it has no SECTION";

    return std::string();
}


// Every item of a counted list takes at least a group code, a value and
// their two line ends in the file: no file holds more than its size over this.
constexpr long long DXF_ITEM_BYTES = 4;

// The group codes dxflib takes as a count to allocate for, in the entity
// (or table entry) that carries them.
bool isCountCode( std::string_view aEntity, int aCode )
{
    // The entity decides because the same code means different things in different entities: 73 is
    // a count in a SPLINE and in an LTYPE, but is not treated as one in an LWPOLYLINE.
    if( aEntity == "LWPOLYLINE" )
        return aCode == 90;

    if( aEntity == "SPLINE" )
        return aCode == 72 || aCode == 73 || aCode == 74;

    if( aEntity == "LEADER" )
        return aCode == 76;

    if( aEntity == "LTYPE" )
        return aCode == 73;

    return false;
}


/*
 * Reads the file's group codes and values with dxflib's own line reader, as
 * its reading loop does (the strings carry over where its reader leaves
 * them), and looks for a count that a file of aSize bytes cannot hold.
 * Returns the offending count's text, or an empty string; aReadFailed is set
 * when the file could not be read to its end.
 */
std::string findOversizedCount( std::FILE* aFile, long long aSize, bool& aReadFailed )
{
    // With 4 bytes as the least an item can take, a file of 1000 bytes can hold 250 items, so a
    // declared count of 251 is refused and 250 passes.
    const long long limit = aSize / DXF_ITEM_BYTES;
    DL_Dxf          reader; // for its reading of a group code
    std::string     code;
    std::string     value;
    std::string     entity;

    do
    {
        if( !DL_Dxf::getStrippedLine( code, DL_DXF_MAXLINE, aFile )
            || !DL_Dxf::getStrippedLine( value, DL_DXF_MAXLINE, aFile, false ) )
        {
            // In a do-while loop, continue jumps to the condition at the bottom. A read that
            // failed at the end of the file or on an error therefore ends the loop there.
            continue;
        }

        const int number = reader.toInt( code );

        // the entity as written, blanks aside: a name dxflib might not take
        // for one is checked all the same
        if( number == 0 )
        {
            entity = std::string( stripped( value ) );
            continue;
        }

        if( !isCountCode( entity, number ) )
            continue;

        // a count is a short number; a longer text cannot be one that fits
        const std::string_view text = stripped( value );
        // strtoll needs a terminated string, which a view is not, so a copy of at most 32
        // characters is made. Text that is no number reads as 0 and passes, since a count of 0
        // asks for no memory.
        const std::string      digits( text.substr( 0, 32 ) );
        errno = 0;
        const long long count = std::strtoll( digits.c_str(), nullptr, 10 );

        // The length is tested as well because digits holds just the first 32 characters: a longer
        // text could look small once cut. ERANGE catches numbers beyond a long long. The text
        // returned is cut to 40 characters for the message.
        if( text.size() > 32 || errno == ERANGE || count < 0 || count > limit )
            return std::string( text.substr( 0, 40 ) );
    } while( !std::feof( aFile ) && !std::ferror( aFile ) );

    // Set only when the loop ran to its end. A return with a count leaves aReadFailed as the
    // caller set it, so the caller looks at the count first.
    aReadFailed = std::ferror( aFile ) != 0;
    return std::string();
}
} // namespace


// aResult is written only when the product fits; on false it keeps its old value. A value of 1
// gives 1000. The inch records and the inch height of the header both go through here, so they
// follow one rule.
bool SKETCHLIFT::ToThousandths( double aValue, int& aResult )
{
    const double thou = aValue * 1000.0;

    if( !CONSOLE_DIALOG::FitsThou( thou ) )
        return false;

    aResult = CONSOLE_DIALOG::TruncThou( thou );
    return true;
}


// edgePool owns its edges through plain pointers. addEdge takes them over, countUsed deletes the
// ones it takes back, and the rest are deleted here.
SKETCHLIFT::~SKETCHLIFT()
{
    for( IDF_EDGE* edge : edgePool )
        delete edge;
}


// The quotes are always the first and the last character. ReadDxfFile relies on this when it cuts
// one character off each end to show a count without quotes.
std::string SketchliftShown( const std::string& aText )
{
    return "'" + ShownBytes( aText, SHOWN_CONTROLS::ESCAPED, 200 ) + "'";
}


// Returns an empty string when the drawing can be read. The name is checked by stat before
// anything is opened, because opening a pipe that nobody writes to would block. The check runs
// when the drawing is named and again in ReadDxfFile, and each time the whole file is scanned.
std::string SketchliftDrawingRefusal( const std::string& aName )
{
    const std::string name = SketchliftShown( aName );
    struct stat       info;

    if( stat( aName.c_str(), &info ) != 0 )
        return "cannot open " + name + ": " + std::strerror( errno );

    if( S_ISDIR( info.st_mode ) )
        return name + " is a directory";

    // dxflib reads until the end of the file: from a device or a pipe it
    // might never come
    if( !S_ISREG( info.st_mode ) )
        return name + " is not a regular file";

    std::unique_ptr<std::FILE, int ( * )( std::FILE* )> file( std::fopen( aName.c_str(), "rb" ),
                                                             &std::fclose );

    if( !file )
        return "cannot open " + name + ": " + std::strerror( errno );

    // scanDxfText returns the end of a sentence, such as "is not a DXF file: it is empty", and the
    // quoted name is put in front of it here. The file is closed by the unique_ptr on each way
    // out.
    const std::string why = scanDxfText( file.get() );
    return why.empty() ? why : name + " " + why;
}


// Goes over the file three times: the refusal scan, the search for counts that are too large, and
// dxflib's own read with its callbacks into this object. On false the reason is in readError.
// Nothing collected before is cleared, so a second call on the same object would add its edges to
// those of the first.
bool SKETCHLIFT::ReadDxfFile( const std::string& aFileName )
{
    readError.clear();

    try
    {
        readError = SketchliftDrawingRefusal( aFileName );

        if( !readError.empty() )
            return false;

        // dxflib allocates for the counts a file declares before it reads the
        // items; a count beyond what the file can hold is refused here.
        std::unique_ptr<std::FILE, int ( * )( std::FILE* )> file( std::fopen( aFileName.c_str(), "rb" ),
                                                                 &std::fclose );
        struct stat info;

        // The size is taken from the open file and not from its name, so the limit for counts
        // belongs to the very file that is searched for them.
        if( !file || fstat( fileno( file.get() ), &info ) != 0 )
        {
            readError = "cannot open " + SketchliftShown( aFileName ) + ": " + std::strerror( errno );
            return false;
        }

        bool              readFailed = false;
        const std::string count = findOversizedCount( file.get(), info.st_size, readFailed );

        if( !count.empty() )
        {
            const std::string shownCount = SketchliftShown( count );
            std::cerr << "* SKETCHLIFT: " << SketchliftShown( aFileName ) << ": the count "
                      << shownCount.substr( 1, shownCount.size() - 2 ) << " is more than a file of " << info.st_size
                      << " bytes can hold; the drawing is not read\n";
            readError = "a count is more than the file can hold";
            return false;
        }

        // dxflib would wait for ever for the end of a file it cannot read
        if( readFailed )
        {
            readError = SketchliftShown( aFileName ) + " could not be read to its end";
            return false;
        }

        file.reset();

        DL_Dxf dxf;

        if( !dxf.in( aFileName, this ) )
        {
            readError = "dxflib could not read " + SketchliftShown( aFileName );
            return false;
        }

        // INSERTs are only noted while dxflib reads. Placing them after the end of the file means
        // that all blocks and all frozen or off layers are known by then, in whatever order the
        // drawing gives them.
        expandInserts();
        return true;
    }
    catch( const std::bad_alloc& )
    {
        readError = "out of memory while reading the drawing";
        return false;
    }
    catch( const std::exception& e )
    {
        // dxflib sizes its buffers from counts in the file; a corrupt count
        // ends the read, keeping what was collected.
        readError = std::string( "the drawing could not be read: " ) + e.what();
        return false;
    }
}


// ---------------------------------------------------------------------------
// Collection of entities
// ---------------------------------------------------------------------------

namespace
{
// Layer and block names are compared in this form, so "Outline" and "OUTLINE" are one layer. The
// conversion goes byte by byte, and the cast to unsigned char is needed because toupper is
// undefined for negative values.
std::string upper( std::string aText )
{
    for( char& c : aText )
        c = static_cast<char>( std::toupper( static_cast<unsigned char>( c ) ) );

    return aText;
}


bool finite( const IDF_COORD& aPoint )
{
    return std::isfinite( aPoint.x ) && std::isfinite( aPoint.y );
}


// Degrees in (-180, 180], as a direction from a centre is given.
double normalDegrees( double aDeg )
{
    // fmod keeps the sign and leaves a value between -360 and 360, so one correction is enough:
    // 270 becomes -90, 540 becomes 180, and -180 becomes 180, because the lower end of the range
    // is left out.
    double d = std::fmod( aDeg, 360.0 );

    if( d > 180.0 )
        d -= 360.0;
    else if( d <= -180.0 )
        d += 360.0;

    return d;
}


// Pieces for a sweep of aSweep radians of a curve of largest radius aRadius
// whose chords may stray aTol from it.
size_t arcPieces( double aSweep, double aRadius, double aTol )
{
    const double sweep = std::fabs( aSweep );

    // A radius no larger than the tolerance, or one that is nan, gets a piece for each quarter
    // turn. The formula below cannot serve here: once the radius falls under half the tolerance,
    // acos would get a number below -1.
    if( !( aRadius > aTol ) )
        return std::max<size_t>( 1, static_cast<size_t>( std::ceil( sweep / ( M_PI / 2.0 ) ) ) );

    // A chord that spans the angle step lies at most radius * (1 - cos(step / 2)) from its arc;
    // setting this equal to aTol gives the step. For radius 10 and tolerance 0.001 the step is
    // about 0.0283 radians, so a full circle takes 223 pieces.
    const double step = 2.0 * std::acos( 1.0 - aTol / aRadius );
    const double n = std::ceil( sweep / step );

    // past this the drawing is no part outline (at 20,000 pieces a curve of
    // 80 m radius is still within 0.001 mm); its curve may stray more
    constexpr double MAX_PIECES = 20000.0;
    // The limits are applied before the cast because a huge radius can make the step 0 and n
    // infinite, and casting that to an integer is undefined. A sweep of 0 still gives one piece,
    // so callers may divide by the result.
    return static_cast<size_t>( std::max( 1.0, std::min( n, MAX_PIECES ) ) );
}


// Measures to the whole line through aA and aB, not to the segment between them. When the two
// coincide there is no line, and the distance to that one point is used; this lets a curve that
// returns to its start be seen as bent.
double pointToChord( const IDF_COORD& aP, const IDF_COORD& aA, const IDF_COORD& aB )
{
    const double dx = aB.x - aA.x;
    const double dy = aB.y - aA.y;
    const double len = std::hypot( dx, dy );

    if( len == 0.0 )
        return std::hypot( aP.x - aA.x, aP.y - aA.y );

    return std::fabs( ( aP.x - aA.x ) * dy - ( aP.y - aA.y ) * dx ) / len;
}


/*
 * Appends points of aCurve from aT0 (exclusive) to aT1 (inclusive) so that
 * no chord strays more than aTol from the curve: each piece is halved until
 * its middle and quarter points lie within aTol of its chord.
 */
void flattenCurve( const std::function<IDF_COORD( double )>& aCurve, double aT0, double aT1,
                   double aTol, int aMinDepth, size_t aBudget, std::vector<IDF_COORD>& aOut )
{
    // Bounds one call to 2^18 pieces, whatever the curve does. aMinDepth works the other way: with
    // 2, as finishSpline passes it, a call gives at least four pieces, so an S-shaped curve whose
    // middle happens to lie on its chord is not taken for a straight line.
    constexpr int MAX_DEPTH = 18;

    std::function<void( double, const IDF_COORD&, double, const IDF_COORD&, int )> piece =
            [&]( double t0, const IDF_COORD& p0, double t1, const IDF_COORD& p1, int depth )
    {
        const double    tm = 0.5 * ( t0 + t1 );
        const IDF_COORD pm = aCurve( tm );

        if( depth >= aMinDepth )
        {
            const IDF_COORD q1 = aCurve( 0.5 * ( t0 + tm ) );
            const IDF_COORD q3 = aCurve( 0.5 * ( tm + t1 ) );

            // The budget is compared with all of aOut, earlier calls included. Once it is reached
            // the halving stops, but each piece still open adds its end point, so aOut can end
            // somewhat larger than aBudget.
            if( depth >= MAX_DEPTH || aOut.size() >= aBudget
                || ( pointToChord( pm, p0, p1 ) <= aTol && pointToChord( q1, p0, p1 ) <= aTol
                     && pointToChord( q3, p0, p1 ) <= aTol ) )
            {
                aOut.push_back( p1 );
                return;
            }
        }

        // The first half goes before the second, so points are appended in the order of the curve.
        // As a piece adds just its end point, the point between two halves appears once.
        piece( t0, p0, tm, pm, depth + 1 );
        piece( tm, pm, t1, p1, depth + 1 );
    };

    piece( aT0, aCurve( aT0 ), aT1, aCurve( aT1 ), 0 );
}


// The point of a rational B-spline of degree aDegree at aT (de Boor).
IDF_COORD nurbsPoint( const std::vector<std::array<double, 4>>& aCtrl,
                      const std::vector<double>& aKnots, int aDegree, double aT )
{
    const int n = static_cast<int>( aCtrl.size() );

    // the knot span of aT, found by halving: splines may have many thousands
    const auto upper = std::upper_bound( aKnots.begin() + aDegree + 1, aKnots.begin() + n, aT );
    // The search covers the knots from aDegree + 1 to n - 1 and yields n when none of them is
    // beyond aT. The span thus stays between aDegree and n - 1, aT at the very end of the curve
    // falls in the last span, and the index into aCtrl below stays in range. For degree 3 and four
    // points the range is empty and the span is 3.
    const int  span = static_cast<int>( upper - aKnots.begin() ) - 1;

    std::vector<std::array<double, 3>> d( aDegree + 1 );

    for( int j = 0; j <= aDegree; ++j )
    {
        const std::array<double, 4>& c = aCtrl[span - aDegree + j];
        // Each point is multiplied by its weight first, so that the rounds below can blend x, y
        // and the weight alike. The division at the end brings the result back to the plane; with
        // equal weights the curve is an ordinary B-spline.
        d[j] = { c[0] * c[3], c[1] * c[3], c[3] };
    }

    for( int r = 1; r <= aDegree; ++r )
    {
        // j runs downwards because d[j] is overwritten from d[j - 1], which must still hold the
        // value of the round before.
        for( int j = aDegree; j >= r; --j )
        {
            const int    i = span - aDegree + j;
            const double den = aKnots[i + aDegree - r + 1] - aKnots[i];
            // Repeated knots can make the interval empty. The factor is then 0 instead of the
            // result of a division by zero.
            const double a = den > 0.0 ? ( aT - aKnots[i] ) / den : 0.0;

            for( int k = 0; k < 3; ++k )
                d[j][k] = ( 1.0 - a ) * d[j - 1][k] + a * d[j][k];
        }
    }

    // finishSpline uses control points only if each weight is above 0, which keeps this divisor
    // positive for an aT within the curve's range.
    return IDF_COORD( d[aDegree][0] / d[aDegree][2], d[aDegree][1] / d[aDegree][2] );
}


/*
 * Second derivatives of the cubic spline through aY at the parameters aT:
 * natural ends, or the end slopes aD0/aD1 when given, or periodic (the last
 * value equals the first).
 */
enum class SPLINE_ENDS
{
    NATURAL,
    CLAMPED,
    PERIODIC
};

// Returns one value for each point. aT and aY need the same length, at least two entries, and aT
// must rise strictly because its differences are divided by; this is why finishSpline drops a
// point that repeats the one before it.
std::vector<double> splineMoments( const std::vector<double>& aT, const std::vector<double>& aY,
                                   SPLINE_ENDS aEnds, double aD0, double aD1 )
{
    const size_t        n = aY.size() - 1; // intervals
    std::vector<double> h( n );

    for( size_t i = 0; i < n; ++i )
        h[i] = aT[i + 1] - aT[i];

    if( aEnds == SPLINE_ENDS::PERIODIC && n >= 2 )
    {
        // unknowns M0..M(n-1), M(n) = M0; a cyclic tridiagonal system
        // solved by Gaussian elimination with a dense last column and row
        const size_t        m = n;
        std::vector<double> a( m ), b( m ), c( m ), r( m );

        for( size_t i = 0; i < m; ++i )
        {
            // The first and the last entry of aY are the same point, so the neighbours wrap round:
            // the interval before point 0 is the last one, and the value before it is aY[m - 1],
            // not aY[m].
            const double hp = h[( i + m - 1 ) % m];
            const double hn = h[i];
            const double yp = aY[( i + m - 1 ) % m];
            const double yn = aY[i + 1];
            a[i] = hp;
            b[i] = 2.0 * ( hp + hn );
            c[i] = hn;
            r[i] = 6.0 * ( ( yn - aY[i] ) / hn - ( aY[i] - yp ) / hp );
        }

        // Sherman-Morrison: A = T + u v^T with the corners moved into u, v
        const double        gamma = -b[0];
        std::vector<double> bb( b ), u( m, 0.0 );
        // The product u v^T puts a[0] and c[m - 1] into the two far corners, but it also adds
        // gamma to the first diagonal entry and a[0] * c[m - 1] / gamma to the last. Both are
        // taken off here, so that T + u v^T is the cyclic matrix again. With gamma = -b[0] the
        // first entry becomes twice b[0], well away from zero.
        bb[0] -= gamma;
        bb[m - 1] -= a[0] * c[m - 1] / gamma;
        u[0] = gamma;
        u[m - 1] = c[m - 1];

        // Solves the plain tridiagonal system, and is used once for the real right-hand side and
        // once for u. It takes its argument by value because it works in place. Rows are not
        // exchanged: the diagonal outweighs its neighbours, being twice the sum of the two
        // intervals.
        auto solve = [&]( std::vector<double> aRhs )
        {
            std::vector<double> cp( m ), x( m );
            double              den = bb[0];
            cp[0] = c[0] / den;
            aRhs[0] /= den;

            for( size_t i = 1; i < m; ++i )
            {
                den = bb[i] - a[i] * cp[i - 1];
                cp[i] = c[i] / den;
                aRhs[i] = ( aRhs[i] - a[i] * aRhs[i - 1] ) / den;
            }

            x[m - 1] = aRhs[m - 1];

            for( size_t i = m - 1; i-- > 0; )
                x[i] = aRhs[i] - cp[i] * x[i + 1];

            return x;
        };

        const std::vector<double> x = solve( r );
        const std::vector<double> z = solve( u );
        const double              vx = x[0] + a[0] / gamma * x[m - 1];
        const double              vz = z[0] + a[0] / gamma * z[m - 1];
        std::vector<double>       moments( n + 1 );

        // Takes off the share of z that makes up for the corners left out of T. vx and vz are the
        // products of v with x and z, where v has just two entries that are not 0, the first and
        // the last.
        for( size_t i = 0; i < m; ++i )
            moments[i] = x[i] - vx / ( 1.0 + vz ) * z[i];

        moments[n] = moments[0];
        return moments;
    }

    // tridiagonal system over M0..Mn
    std::vector<double> a( n + 1, 0.0 ), b( n + 1, 1.0 ), c( n + 1, 0.0 ), r( n + 1, 0.0 );

    // Rows 0 and n keep their starting values, 1 on the diagonal and 0 beside it, which state that
    // both end moments are 0: the natural ends. For the values 0, 1, 0 at 0, 1, 2 the one inner
    // row reads 4 M1 = 6 * (-1 - 1), so M1 is -3.
    for( size_t i = 1; i < n; ++i )
    {
        a[i] = h[i - 1];
        b[i] = 2.0 * ( h[i - 1] + h[i] );
        c[i] = h[i];
        r[i] = 6.0 * ( ( aY[i + 1] - aY[i] ) / h[i] - ( aY[i] - aY[i - 1] ) / h[i - 1] );
    }

    // Replaces the two end rows by equations that fix the slope at each end to aD0 and aD1,
    // measured against the slope of the first and the last chord.
    if( aEnds == SPLINE_ENDS::CLAMPED )
    {
        b[0] = 2.0 * h[0];
        c[0] = h[0];
        r[0] = 6.0 * ( ( aY[1] - aY[0] ) / h[0] - aD0 );
        a[n] = h[n - 1];
        b[n] = 2.0 * h[n - 1];
        r[n] = 6.0 * ( aD1 - ( aY[n] - aY[n - 1] ) / h[n - 1] );
    }

    for( size_t i = 1; i <= n; ++i )
    {
        const double w = a[i] / b[i - 1];
        b[i] -= w * c[i - 1];
        r[i] -= w * r[i - 1];
    }

    std::vector<double> moments( n + 1 );
    moments[n] = r[n] / b[n];

    for( size_t i = n; i-- > 0; )
        moments[i] = ( r[i] - c[i] * moments[i + 1] ) / b[i];

    return moments;
}


// aU has to lie in interval aI. At its ends one of a and b is 1 and the other 0, the cubic terms
// vanish and the given value comes out. For the values 0, 1 with moments 0, -3 over an interval of
// length 1, the middle gives 0.5 + 0.1875 = 0.6875.
double splineValue( const std::vector<double>& aT, const std::vector<double>& aY,
                    const std::vector<double>& aM, size_t aI, double aU )
{
    const double h = aT[aI + 1] - aT[aI];
    const double a = ( aT[aI + 1] - aU ) / h;
    const double b = ( aU - aT[aI] ) / h;

    return a * aY[aI] + b * aY[aI + 1]
           + ( ( a * a * a - a ) * aM[aI] + ( b * b * b - b ) * aM[aI + 1] ) * h * h / 6.0;
}

// Names of the entities that belong to the one before them.
bool isSubEntity( const std::string& aName )
{
    // processCodeValuePair neither counts these nor records their layers, so an old-style polyline
    // with 500 VERTEX records appears in the totals as one entity.
    return aName == "VERTEX" || aName == "SEQEND" || aName == "ATTRIB" || aName == "ENDSEC";
}
} // namespace


// Gives drawing units: the callers multiply by unitScale afterwards. The height above the xy plane
// is dropped, as the outline is the drawing seen from above.
IDF_COORD SKETCHLIFT::PLANE::Map( double aX, double aY ) const
{
    return IDF_COORD( origin[0] + aX * ax[0] + aY * ay[0], origin[1] + aX * ax[1] + aY * ay[1] );
}


SKETCHLIFT::PLANE SKETCHLIFT::currentPlane( double aZ )
{
    const double* dir = getExtrusion()->getDirection();
    double        n[3] = { dir[0], dir[1], dir[2] };
    const double  len = std::sqrt( n[0] * n[0] + n[1] * n[1] + n[2] * n[2] );
    PLANE         plane;

    // A direction of length zero, or one that is not finite, cannot be normalised. The default
    // PLANE is returned, the same that addPolyline uses for world coordinates.
    if( !( len > 0.0 ) || !std::isfinite( len ) )
        return plane;

    for( double& v : n )
        v /= len;

    // the arbitrary axis algorithm of the DXF format
    double ax[3];

    // When the normal is close to the world z axis, the cross product of z and n would be almost 0
    // and give no usable direction, so the world y axis takes its place.
    if( std::fabs( n[0] ) < 1.0 / 64.0 && std::fabs( n[1] ) < 1.0 / 64.0 )
    {
        ax[0] = n[2]; // world y cross n
        ax[1] = 0.0;
        ax[2] = -n[0];
    }
    else
    {
        ax[0] = -n[1]; // world z cross n
        ax[1] = n[0];
        ax[2] = 0.0;
    }

    const double alen = std::sqrt( ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2] );

    for( double& v : ax )
        v /= alen;

    // For the normal (0, 0, 1) the axes are (1, 0) and (0, 1), the drawing as it stands. For (0,
    // 0, -1) they are (-1, 0) and (0, 1): x is mirrored, and reflected comes out true below.
    const double ay[3] = { n[1] * ax[2] - n[2] * ax[1], n[2] * ax[0] - n[0] * ax[2],
                           n[0] * ax[1] - n[1] * ax[0] };

    // seen along the world z axis: the plane's axes and origin, projected
    plane.ax[0] = ax[0];
    plane.ax[1] = ax[1];
    plane.ay[0] = ay[0];
    plane.ay[1] = ay[1];
    // The elevation is measured along the normal. On a slanted plane it therefore also shifts the
    // drawing in x and y; for a normal along z the shift is 0.
    plane.origin[0] = std::isfinite( aZ ) ? aZ * n[0] : 0.0;
    plane.origin[1] = std::isfinite( aZ ) ? aZ * n[1] : 0.0;

    constexpr double SAME = 1e-9;
    const double     lx = std::hypot( ax[0], ax[1] );
    const double     ly = std::hypot( ay[0], ay[1] );
    const double     dot = ax[0] * ay[0] + ax[1] * ay[1];

    // Both projected axes keep length 1 and a right angle between them only when the plane lies
    // parallel to the xy plane. Circles then stay circles, and arcs can be kept as arcs; otherwise
    // they are cut into straight pieces. A reflected plane is seen from behind, so its arcs and
    // bulges turn the other way.
    plane.similar = std::fabs( lx - 1.0 ) < SAME && std::fabs( ly - 1.0 ) < SAME
                    && std::fabs( dot ) < SAME;
    plane.reflected = ax[0] * ay[1] - ax[1] * ay[0] < 0.0;
    return plane;
}


// Has to be called after the read, since the table of layers is empty before it. An empty result
// means that each layer of the filter exists. The filter and the table's keys are both in upper
// case, while the list shows the spelling found in the drawing, for at most 50 layers.
std::string SKETCHLIFT::UnknownLayers() const
{
    std::string missing;

    for( const std::string& layer : layerFilter )
    {
        if( !layerEntities.count( layer ) )
            missing += ( missing.empty() ? "" : ", " ) + SketchliftShown( layer );
    }

    if( missing.empty() )
        return missing;

    std::string list;
    size_t      shown = 0;

    for( const auto& [key, entry] : layerEntities )
    {
        if( ++shown > 50 )
        {
            list += ", ...";
            break;
        }

        list += ( list.empty() ? "" : ", " ) + SketchliftShown( entry.first ) + " ("
                + std::to_string( entry.second ) + ( entry.second == 1 ? " entity)" : " entities)" );
    }

    return "the drawing has no layer " + missing + "; its layers: "
           + ( list.empty() ? std::string( "none" ) : list );
}


// Replaces the filter set before. An empty list means no filter, so entities of all layers are
// taken.
void SKETCHLIFT::SetLayers( const std::vector<std::string>& aLayers )
{
    layerFilter.clear();

    for( const std::string& layer : aLayers )
        layerFilter.insert( upper( layer ) );
}


// The pool holds millimetres when a unit was declared, so 0.001 in is 0.0254 there. Without a
// declared unit the numbers are taken as inches as they are, and 0.001 already means a thousandth.
// The value depends on $INSUNITS, so it is settled only once the header has been read.
double SKETCHLIFT::curveTolerance() const
{
    // 0.001 of the output unit, in the units the pool holds
    if( outputUnit == OUTPUT_UNIT::INCH && unitDeclared )
        return 0.001 * MM_PER_INCH;

    return 0.001;
}


// dxflib hands over each pair of code and value here before it acts on it. An entity is reported
// only when the next code 0 shows that it is complete, and by then currentKind already names the
// following one. The add... methods therefore look at previousKind and previousNotFinite, which
// describe the entity just finished.
void SKETCHLIFT::processCodeValuePair( unsigned int aCode, const std::string& aValue )
{
    if( aCode == 0 )
    {
        previousKind = currentKind;
        currentKind = aValue;
        previousNotFinite = fieldNotFinite;
        fieldNotFinite = false;
        // For records such as VERTEX the layer is marked as counted from the start, so their code
        // 8 adds nothing to the layer's number of entities.
        layerCounted = isSubEntity( aValue );

        if( aValue == "SECTION" )
        {
            awaitingSectionName = true;
        }
        else if( aValue == "ENDSEC" )
        {
            section.clear();
        }
        else if( section == "ENTITIES" && !isSubEntity( aValue ) )
        {
            // a drawing of endless junk must not grow the table without end
            if( totalByKind.size() < 64 || totalByKind.count( aValue ) )
                ++totalByKind[aValue];
            else
                ++totalByKind["(other)"];
        }
    }
    else if( aCode == 2 && awaitingSectionName )
    {
        section = aValue;
        awaitingSectionName = false;
    }
    else if( ( aCode >= 10 && aCode <= 59 ) || ( aCode >= 210 && aCode <= 239 ) )
    {
        // a real the way dxflib reads it, which makes "nan" 0 and 1e400 the largest double
        const std::string text( stripped( aValue ) );
        char*             end = nullptr;
        errno = 0;
        const double value = std::strtod( text.c_str(), &end );

        // Three cases mark the entity: no number at all, inf or nan, and overflow. ERANGE is also
        // set for numbers too small for a double; the test against 1.0 lets those pass as the
        // near-zero values they are.
        if( end == text.c_str() || !std::isfinite( value ) || ( errno == ERANGE && std::fabs( value ) > 1.0 ) )
            fieldNotFinite = true;
    }
    else if( aCode == 8 && !layerCounted && section == "ENTITIES" )
    {
        // an entity's layer, for the list an unknown --layer gets
        layerCounted = true;
        // The entry is made first and the size looked at afterwards. Only a name just added can
        // push the table past 10000, and that entry is the one erased; layers already in the table
        // go on being counted.
        auto& entry = layerEntities[upper( aValue )];

        if( entry.first.empty() )
            entry.first = aValue.substr( 0, 200 );

        // a drawing of endless layers must not grow the table without end
        if( layerEntities.size() > 10000 )
            layerEntities.erase( upper( aValue ) );
        else
            ++entry.second;
    }
}


// Returns the name as the file has it. dxflib reports both LWPOLYLINE and POLYLINE through
// addPolyline, and this keeps them apart in the summary. aDefault serves when no entity name was
// seen before.
std::string SKETCHLIFT::kindOf( const char* aDefault ) const
{
    return previousKind.empty() ? std::string( aDefault ) : previousKind;
}


// Decides whether an entity is wanted and clears the flags that countUsed looks at. Inside a block
// it also opens the entry that the following addEdge calls fill. Layers are not tested there,
// because an entity on layer 0 gets the layer of the INSERT, which is known only when
// expandInserts places it.
bool SKETCHLIFT::takeEntity( const std::string& aKind )
{
    smallRadius = false;
    edgeNotFinite = false;

    if( inBlock )
    {
        if( !currentBlock )
            return false;

        // taken where the block is placed, on the layer of the INSERT when its own is 0
        currentBlock->entities.push_back( { aKind, upper( attributes.getLayer() ), {} } );
        return true;
    }

    if( attributes.isInPaperSpace() )
    {
        skip( "in paper space", aKind );
        return false;
    }

    const std::string layer = upper( attributes.getLayer() );

    if( hiddenLayers.count( layer ) )
    {
        skip( "on frozen or off layers", aKind );
        return false;
    }

    if( !layerFilter.empty() && !layerFilter.count( layer ) )
    {
        skip( "on other layers", aKind );
        return false;
    }

    return true;
}


// Entities in blocks are left out because totalByKind counts the ENTITIES section alone. Summary
// subtracts these numbers from those totals, and counting block contents here would upset the sum.
void SKETCHLIFT::skip( const std::string& aReason, const std::string& aKind )
{
    if( !inBlock )
        ++skippedByReason[aReason][aKind];
}


// Counts the edges at the place where addEdge puts them now. The add... methods ask before they
// add, so that countUsed can tell which edges the entity brought.
size_t SKETCHLIFT::collected() const
{
    if( inBlock )
        return currentBlock && !currentBlock->entities.empty() ? currentBlock->entities.back().edges.size() : 0;

    return edgePool.size();
}


// Closes what takeEntity opened. An entity that failed is taken back whole: in a block its entry
// is removed, otherwise the pool is cut back to aPoolSize. aPoolSize must therefore be the value
// of collected() from before the entity's first edge.
void SKETCHLIFT::countUsed( const std::string& aKind, size_t aPoolSize )
{
    // The two flags see different things. previousNotFinite comes from the text of the numbers,
    // which dxflib may have read as 0; edgeNotFinite comes from computed points, where finite
    // numbers can still overflow when they are scaled or combined.
    const bool notFinite = previousNotFinite || edgeNotFinite;
    edgeNotFinite = false;

    if( notFinite || smallRadius )
    {
        // the entity is refused whole: none of its edges stays
        if( inBlock )
        {
            if( currentBlock && !currentBlock->entities.empty() )
                currentBlock->entities.pop_back();
        }
        else
        {
            while( edgePool.size() > aPoolSize )
            {
                delete edgePool.back();
                edgePool.pop_back();
            }
        }

        skip( notFinite ? "with a number that is not finite" : "with a radius below the resolution", aKind );
        smallRadius = false;
        return;
    }

    // An entity that left no edge is not counted as used, so Summary lists it among the ignored
    // ones.
    if( !inBlock && edgePool.size() > aPoolSize )
        ++usedByKind[aKind];
}


// Entities are scaled as they arrive, so this must come before them, as it does in a file whose
// HEADER stands first. unitSeen keeps a unit that is absent apart from one that is present but
// unknown; both leave the scale at 1.
void SKETCHLIFT::setVariableInt( const std::string& aKey, int aValue, int )
{
    if( aKey != "$INSUNITS" )
        return;

    const double scale = insunitsScale( aValue );
    unitSeen = true;
    unitValue = aValue;
    unitDeclared = scale > 0.0;
    unitScale = unitDeclared ? scale : 1.0;
}


void SKETCHLIFT::addLayer( const DL_LayerData& aData )
{
    // a layer of the table is a layer of the drawing, entities or none
    if( layerEntities.size() < 10000 )
    {
        // Makes the entry with a count of 0, so a layer that is defined but holds nothing still
        // shows up in the list of UnknownLayers, as "(0 entities)".
        auto& entry = layerEntities[upper( aData.name )];

        if( entry.first.empty() )
            entry.first = aData.name.substr( 0, 200 );
    }

    // flag 1: frozen; a negative colour: off
    if( ( aData.flags & 1 ) || aData.off || getAttributes().getColor() < 0 )
        hiddenLayers.insert( upper( aData.name ) );
}


void SKETCHLIFT::addBlock( const DL_BlockData& aData )
{
    inBlock = true;
    currentBlock = nullptr;

    // a drawing of endless blocks must not grow the table without end
    if( blocks == BLOCKS::IGNORE || blockTable.size() >= 100000 )
        return;

    // A block defined twice under one name is replaced by the later definition. While currentBlock
    // is null, as after the return above, takeEntity and addEdge let the block's contents go.
    currentBlock = &blockTable[upper( aData.name )];
    *currentBlock = BLOCK();
    currentBlock->baseX = std::isfinite( aData.bpx ) ? aData.bpx : 0.0;
    currentBlock->baseY = std::isfinite( aData.bpy ) ? aData.bpy : 0.0;
}


void SKETCHLIFT::endBlock()
{
    inBlock = false;
    currentBlock = nullptr;
}


// Only notes the placement; expandInserts does the drawing. Inside a block the note goes to that
// block, which is how blocks nest, and one with unusable numbers is dropped without being counted.
void SKETCHLIFT::addInsert( const DL_InsertData& aData )
{
    const std::string kind = kindOf( "INSERT" );

    if( blocks == BLOCKS::IGNORE )
        return;

    PLACEMENT placement;
    placement.name = upper( aData.name );
    placement.layer = upper( attributes.getLayer() );
    placement.x = aData.ipx;
    placement.y = aData.ipy;
    placement.sx = aData.sx;
    placement.sy = aData.sy;
    placement.angle = aData.angle;
    // A count of 0 or less still places the block once.
    placement.cols = std::max( 1, aData.cols );
    placement.rows = std::max( 1, aData.rows );
    placement.colSpacing = aData.colSp;
    placement.rowSpacing = aData.rowSp;

    const bool finiteNumbers = std::isfinite( placement.x ) && std::isfinite( placement.y )
                               && std::isfinite( placement.sx ) && std::isfinite( placement.sy )
                               && std::isfinite( placement.angle )
                               && std::isfinite( placement.colSpacing )
                               && std::isfinite( placement.rowSpacing );

    if( inBlock )
    {
        if( currentBlock && finiteNumbers && !previousNotFinite && currentBlock->inserts.size() < 100000 )
            currentBlock->inserts.push_back( placement );

        return;
    }

    if( attributes.isInPaperSpace() )
    {
        skip( "in paper space", kind );
        return;
    }

    // A hidden layer of the INSERT hides the whole placement. The layer filter is not asked here,
    // since the block's entities may lie on layers of their own; expandInserts tests each of them.
    if( hiddenLayers.count( placement.layer ) )
    {
        skip( "on frozen or off layers", kind );
        return;
    }

    if( !finiteNumbers || previousNotFinite )
    {
        skip( "with a number that is not finite", kind );
        return;
    }

    if( placements.size() < 100000 )
        placements.push_back( placement );
}


namespace
{
// A map of the plane: p' = m p + t.
struct PLACING
{
    double m[2][2] = { { 1.0, 0.0 }, { 0.0, 1.0 } };
    double t[2] = { 0.0, 0.0 };

    IDF_COORD Map( const IDF_COORD& aPoint ) const
    {
        return IDF_COORD( m[0][0] * aPoint.x + m[0][1] * aPoint.y + t[0],
                          m[1][0] * aPoint.x + m[1][1] * aPoint.y + t[1] );
    }

    // this map after aInner
    PLACING Then( const PLACING& aInner ) const
    {
        // The result applies aInner first and this map second. The matrices are multiplied in that
        // order, and the inner shift goes through this matrix before the own shift is added.
        PLACING r;

        for( int i = 0; i < 2; ++i )
        {
            for( int j = 0; j < 2; ++j )
                r.m[i][j] = m[i][0] * aInner.m[0][j] + m[i][1] * aInner.m[1][j];

            r.t[i] = m[i][0] * aInner.t[0] + m[i][1] * aInner.t[1] + t[i];
        }

        return r;
    }

    // Negative when the map mirrors, which turns arcs round; 0 when it squeezes the plane to a
    // line or a point.
    double Det() const { return m[0][0] * m[1][1] - m[0][1] * m[1][0]; }

    // a turn, a reflection and one scale: circles stay circles
    bool Similar() const
    {
        // The columns are the images of the two axes. They must have the same length and stand at
        // right angles, both within a relative 1e-9, so that the size of the block does not
        // matter. Scales of 2 and -2 pass, 2 and 1 do not.
        const double a = std::hypot( m[0][0], m[1][0] );
        const double b = std::hypot( m[0][1], m[1][1] );
        const double dot = m[0][0] * m[0][1] + m[1][0] * m[1][1];
        return std::fabs( a - b ) <= 1e-9 * std::max( a, b ) && std::fabs( dot ) <= 1e-9 * a * b;
    }

    // The length of the first column alone, which is the scale of the map only where Similar()
    // holds.
    double Scale() const { return std::hypot( m[0][0], m[1][0] ); }
};
} // namespace


// Runs after the whole drawing is read. A recursive function places a block, and the blocks inside
// it, under the product of all maps from the outside in, and adds the edges to the pool as if they
// had been drawn there. Depth, copies and edges are each limited, because a few lines of nested
// arrays can ask for any number of copies.
void SKETCHLIFT::expandInserts()
{
    // each INSERT is the block, its base point at the insertion point, scaled,
    // turned and repeated in columns and rows along the turned axes
    constexpr int    MAX_DEPTH = 16;
    size_t           budget = 2000000; // edges all INSERTs may add
    const double     s = unitScale;
    // One counter for the whole drawing, nested copies included, so many modest INSERTs share the
    // limit with a single huge one.
    size_t           copies = 0;

    std::function<bool( const PLACEMENT&, const PLACING&, const std::string&, int,
                        std::map<std::string, int>& )>
            place = [&]( const PLACEMENT& aPlacement, const PLACING& aOuter, const std::string& aLayer,
                         int aDepth, std::map<std::string, int>& aUsed ) -> bool
    {
        auto found = blockTable.find( aPlacement.name );

        // Depth starts at 0 and 16 is still drawn. A block that places itself would otherwise
        // never end.
        if( found == blockTable.end() || aDepth > MAX_DEPTH )
            return false;

        const BLOCK& block = found->second;
        const double a = IDF3::DegreesToRadians( aPlacement.angle );
        const double c = std::cos( a ), sn = std::sin( a );
        bool         any = false;

        for( int row = 0; row < aPlacement.rows; ++row )
        {
            for( int col = 0; col < aPlacement.cols; ++col )
            {
                // arrays of arrays of blocks that place themselves end here
                if( ++copies > 1000000 )
                    return any;

                PLACING local;
                local.m[0][0] = c * aPlacement.sx;
                local.m[0][1] = -sn * aPlacement.sy;
                local.m[1][0] = sn * aPlacement.sx;
                local.m[1][1] = c * aPlacement.sy;
                const double ox = col * aPlacement.colSpacing * s;
                const double oy = row * aPlacement.rowSpacing * s;
                const double bx = block.baseX * s, by = block.baseY * s;
                // The base point goes through the same matrix and is taken off, so that it lands
                // on the insertion point. With base (1, 0), scale 2, angle 90 and insertion at
                // (10, 5), the matrix sends the base to (0, 2), the shift is (10, 3), and the base
                // ends at (10, 5). The spacing is turned but not scaled by sx and sy; s brings all
                // of it to pool units, which the block's edges already have.
                local.t[0] = aPlacement.x * s + c * ox - sn * oy - ( local.m[0][0] * bx + local.m[0][1] * by );
                local.t[1] = aPlacement.y * s + sn * ox + c * oy - ( local.m[1][0] * bx + local.m[1][1] * by );

                const PLACING map = aOuter.Then( local );

                // The copies of one placement share their matrix and differ only in the shift, so
                // if one collapses the others would too, and the placement is given up.
                if( map.Det() == 0.0 || !std::isfinite( map.Det() ) )
                    return any;

                for( const BLOCK_ENTITY& entity : block.entities )
                {
                    // An entity on layer 0 takes on the layer of the INSERT. aLayer is passed
                    // down, so the rule holds through several levels of layer 0.
                    const std::string layer = entity.layer == "0" ? aLayer : entity.layer;

                    if( hiddenLayers.count( layer ) || ( !layerFilter.empty() && !layerFilter.count( layer ) ) )
                        continue;

                    if( entity.edges.size() > budget )
                        return any;

                    const size_t before = edgePool.size();

                    for( const IDF_EDGE& e : entity.edges )
                    {
                        const bool arc = e.IsFullCircle() || e.angle <= -LINE_SWEEP || e.angle >= LINE_SWEEP;

                        if( !arc )
                        {
                            addLineEdge( map.Map( e.start ), map.Map( e.end ) );
                            continue;
                        }

                        if( map.Similar() )
                        {
                            const double    r = e.radius * map.Scale();
                            // A full circle keeps its centre in start and a point of the circle in
                            // end; other arcs have it in centre.
                            const IDF_COORD centre = map.Map( e.IsFullCircle() ? e.start : e.centre );

                            if( e.IsFullCircle() )
                            {
                                addEdge( new IDF_EDGE( centre, IDF_COORD( centre.x + r, centre.y ), 360.0, true ) );
                                continue;
                            }

                            // a reflection turns the arc round: it still runs counter-clockwise
                            IDF_COORD from = map.Map( e.start );
                            IDF_COORD to = map.Map( e.end );
                            double    sweep = e.angle;

                            if( map.Det() < 0.0 )
                                sweep = -sweep;

                            // Arcs are stored counter-clockwise, so a negative sweep exchanges the
                            // ends. The quarter from (1, 0) to (0, 1) mirrored in x runs from (-1,
                            // 0) to (0, 1) with -90 and is stored as (0, 1) to (-1, 0) with 90.
                            if( sweep < 0.0 )
                            {
                                std::swap( from, to );
                                sweep = -sweep;
                            }

                            IDF_EDGE* edge = new IDF_EDGE;
                            edge->centre = centre;
                            edge->radius = r;
                            edge->angle = sweep;
                            edge->startAngle = normalDegrees( IDF3::RadiansToDegrees( std::atan2( from.y - centre.y, from.x - centre.x ) ) );
                            edge->start = from;
                            edge->end = to;
                            addEdge( edge );
                            continue;
                        }

                        // scaled unevenly, a circle is an ellipse: straight pieces
                        const IDF_COORD centre = e.IsFullCircle() ? e.start : e.centre;
                        const double    r = e.radius;
                        const double    sweep = e.IsFullCircle() ? 360.0 : e.angle;
                        const double    a0 = e.IsFullCircle() ? 0.0
                                                              : std::atan2( e.start.y - centre.y, e.start.x - centre.x );
                        const double    stretch = std::max( std::hypot( map.m[0][0], map.m[1][0] ),
                                                            std::hypot( map.m[0][1], map.m[1][1] ) );
                        const size_t    n = arcPieces( IDF3::DegreesToRadians( sweep ), r * stretch, curveTolerance() );
                        std::vector<IDF_COORD> path;

                        for( size_t i = 0; i <= n; ++i )
                        {
                            const double t = a0 + IDF3::DegreesToRadians( sweep ) * static_cast<double>( i ) / static_cast<double>( n );
                            path.push_back( map.Map( IDF_COORD( centre.x + r * std::cos( t ), centre.y + r * std::sin( t ) ) ) );
                        }

                        // The cosine and sine of a full turn differ from those of 0 in the last
                        // digits. Copying the first point makes the path end exactly where it
                        // began.
                        if( e.IsFullCircle() )
                            path.back() = path.front();

                        addPath( path );
                    }

                    const size_t added = edgePool.size() - before;
                    // One arc can become many straight pieces, so an entity may add more edges
                    // than it was tested for above. The minimum keeps the unsigned budget from
                    // wrapping below 0.
                    budget -= std::min( budget, added );

                    if( added > 0 )
                    {
                        ++aUsed[entity.kind];
                        any = true;
                    }
                }

                // place stands before any in the expression, so it runs for each nested INSERT.
                // The other way round, || would skip the call as soon as something had been drawn.
                for( const PLACEMENT& inner : block.inserts )
                    any = place( inner, map, inner.layer == "0" ? aLayer : inner.layer, aDepth + 1, aUsed ) || any;
            }
        }

        return any;
    };

    for( const PLACEMENT& placement : placements )
    {
        // an INSERT counts for the kinds it placed
        std::map<std::string, int> used;

        if( place( placement, PLACING(), placement.layer, 0, used ) )
        {
            ++insertsUsed;

            for( const auto& [kind, count] : used )
            {
                // fromInserts counts the entities placed and insertsByKind the INSERTs that placed
                // them. Three INSERTs of a block of four lines give 12 and 3, which Summary writes
                // as "12 LINE from 3 INSERT".
                fromInserts[kind] += count;
                ++insertsByKind[kind];
            }
        }
        else if( !blockTable.count( placement.name ) )
        {
            ++skippedByReason["of blocks the drawing does not define"]["INSERT"];
        }
        else
        {
            ++skippedByReason["whose blocks hold nothing taken"]["INSERT"];
        }
    }

}


// An overrun empties the budget, so the curves that follow are refused as well, even small ones.
// finishSpline also hands the budget to flattenCurve, which then stops halving at its least depth.
bool SKETCHLIFT::spendCurvePoints( size_t aPoints, const std::string& aKind )
{
    if( aPoints > curveBudget )
    {
        curveBudget = 0;
        ++skippedByReason["beyond the drawing's budget of curve points"][aKind];
        return false;
    }

    curveBudget -= aPoints;
    return true;
}


// Takes over aEdge in each case, and the caller must not touch it afterwards: it is deleted when a
// number is not finite, copied into the open block entity and deleted, or kept in the pool. A
// refused edge sets edgeNotFinite, which makes countUsed remove the rest of its entity too.
bool SKETCHLIFT::addEdge( IDF_EDGE* aEdge )
{
    // a point beyond the doubles has no place in an outline
    if( !finite( aEdge->start ) || !finite( aEdge->end ) || !finite( aEdge->centre )
        || !std::isfinite( aEdge->radius ) || !std::isfinite( aEdge->angle ) )
    {
        delete aEdge;
        edgeNotFinite = true;
        return false;
    }

    if( inBlock )
    {
        if( currentBlock && !currentBlock->entities.empty() )
            currentBlock->entities.back().edges.push_back( *aEdge );

        delete aEdge;
        return true;
    }

    edgePool.push_back( aEdge );
    return true;
}


void SKETCHLIFT::addLineEdge( const IDF_COORD& aStart, const IDF_COORD& aEnd )
{
    addEdge( new IDF_EDGE( aStart, aEnd ) );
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
    // A bulge is the tangent of a quarter of the arc's angle, so the angle in degrees is
    // atan(bulge) * 4 * 180 / pi. A bulge of 1 gives 180, one of -0.4142 about -90. The limit of
    // 2000 keeps the angle near 359.89, short of a full turn.
    const double angle = std::atan( bulge ) * 720.0 / M_PI;

    addEdge( new IDF_EDGE( aStart, aEnd, angle, false ) );
}


// Repeated points are passed over, so no edge of length zero gets into the pool. A list with fewer
// than two points adds nothing.
void SKETCHLIFT::addPath( const std::vector<IDF_COORD>& aPoints )
{
    for( size_t i = 1; i < aPoints.size(); ++i )
    {
        if( aPoints[i].x != aPoints[i - 1].x || aPoints[i].y != aPoints[i - 1].y )
            addLineEdge( aPoints[i - 1], aPoints[i] );
    }
}


// Takes the arc in drawing units and in degrees of its own plane; a negative sweep runs clockwise.
// It ends as straight pieces on a slanted plane, and otherwise as a chord, a full circle or an
// arc, depending on the sweep.
void SKETCHLIFT::addPlaneArc( const PLANE& aPlane, double aCx, double aCy, double aRadius,
                              double aStartDeg, double aSweepDeg )
{
    const double s = unitScale;

    if( !aPlane.similar )
    {
        // a circle seen at a slant is an ellipse: line segments
        const double            a0 = IDF3::DegreesToRadians( aStartDeg );
        const double            sweep = IDF3::DegreesToRadians( aSweepDeg );
        const size_t            n = arcPieces( sweep, aRadius * s, curveTolerance() );
        std::vector<IDF_COORD>  points;

        // Within an old-style polyline the record just finished may be a VERTEX, so the name kept
        // in polylineKind is used instead of kindOf.
        if( !spendCurvePoints( n + 1, polylineOpen ? polylineKind : kindOf( "ARC" ) ) )
            return;

        for( size_t i = 0; i <= n; ++i )
        {
            const double    t = a0 + sweep * static_cast<double>( i ) / static_cast<double>( n );
            const IDF_COORD p = aPlane.Map( aCx + aRadius * std::cos( t ),
                                            aCy + aRadius * std::sin( t ) );
            points.emplace_back( p.x * s, p.y * s );
        }

        addPath( points );
        return;
    }

    const IDF_COORD c = aPlane.Map( aCx, aCy );
    const IDF_COORD centre( c.x * s, c.y * s );
    const double    radius = aRadius * s;
    // The direction of the plane's x axis as seen from above. For the normal (0, 0, -1) it is 180:
    // an arc from 30 over 90 degrees begins at 150 and runs -90, and the step below makes that a
    // start at 60 with a sweep of 90.
    const double    turn = IDF3::RadiansToDegrees( std::atan2( aPlane.ax[1], aPlane.ax[0] ) );
    double          start = aPlane.reflected ? turn - aStartDeg : turn + aStartDeg;
    double          sweep = aPlane.reflected ? -aSweepDeg : aSweepDeg;

    // an arc runs counter-clockwise, as it is drawn in its own plane
    if( sweep < 0.0 )
    {
        start += sweep;
        sweep = -sweep;
    }

    // the end points come from the exact angles; only the written angle is rounded
    const double    a0 = IDF3::DegreesToRadians( start );
    const double    a1 = IDF3::DegreesToRadians( start + sweep );
    const IDF_COORD startPt( centre.x + radius * std::cos( a0 ), centre.y + radius * std::sin( a0 ) );
    const IDF_COORD endPt( centre.x + radius * std::cos( a1 ), centre.y + radius * std::sin( a1 ) );

    if( sweep < LINE_SWEEP )
    {
        // Too short to be an arc: its chord, not a line from the centre.
        addLineEdge( startPt, endPt );
        return;
    }

    // An arc that lacks less than LINE_SWEEP of a full turn is taken as a full circle, since its
    // two ends would hardly be told apart. findLoops then treats it as a loop of its own and does
    // not try to chain it.
    if( sweep > 360.0 - LINE_SWEEP )
    {
        addEdge( new IDF_EDGE( centre, startPt, 360.0, true ) );
        return;
    }

    IDF_EDGE* edge = new IDF_EDGE;
    edge->centre = centre;
    edge->radius = radius;
    edge->angle = sweep;
    edge->startAngle = normalDegrees( start );
    edge->start = startPt;
    edge->end = endPt;
    addEdge( edge );
}


void SKETCHLIFT::addLine( const DL_LineData& aData )
{
    const std::string kind = kindOf( "LINE" );

    if( !takeEntity( kind ) )
        return;

    // The order is the same in the other add... methods: takeEntity, which clears the flags, then
    // collected, then the edges, then countUsed, which keeps them or takes them back.
    const size_t before = collected();

    // LINE end points are world coordinates whatever the extrusion.
    addLineEdge( IDF_COORD( aData.x1 * unitScale, aData.y1 * unitScale ),
                 IDF_COORD( aData.x2 * unitScale, aData.y2 * unitScale ) );
    countUsed( kind, before );
}


void SKETCHLIFT::addArc( const DL_ArcData& aData )
{
    const std::string kind = kindOf( "ARC" );

    if( !takeEntity( kind ) )
        return;

    double sweep = aData.angle2 - aData.angle1;

    if( !std::isfinite( sweep ) || previousNotFinite )
    {
        skip( "with a number that is not finite", kind );
        return;
    }

    // Arcs run counter-clockwise, so an end angle below the start means passing 0: 350 to 10 gives
    // -340 and becomes 20. A sweep of 360 is left alone and so is a little more, because
    // addPlaneArc makes a full circle of it; 720 becomes 0 and is dropped.
    if( sweep < 0.0 )
        sweep -= 360.0 * std::floor( sweep / 360.0 );
    else if( sweep >= 360.0 + LINE_SWEEP )
        sweep = std::fmod( sweep, 360.0 ); // angles are directions

    // Equal start and end angles describe no arc at all.
    if( sweep == 0.0 )
        return;

    const size_t before = collected();
    // Only sets the flag. The arc is still added, and countUsed then takes it back and counts the
    // reason. Written as "not at least", the test also catches nan. A negative radius is judged by
    // its size here, while addCircle refuses it.
    smallRadius = !( std::fabs( aData.radius * unitScale ) >= curveTolerance() );
    addPlaneArc( currentPlane( aData.cz ), aData.cx, aData.cy, aData.radius, aData.angle1, sweep );
    countUsed( kind, before );
}


void SKETCHLIFT::addCircle( const DL_CircleData& aData )
{
    const std::string kind = kindOf( "CIRCLE" );

    if( !takeEntity( kind ) )
        return;

    const size_t before = collected();
    const PLANE  plane = currentPlane( aData.cz );

    // a circle smaller than the file's numbers is a point (radius nan reads as 0)
    smallRadius = !( aData.radius * unitScale >= curveTolerance() );

    if( !plane.similar )
    {
        addPlaneArc( plane, aData.cx, aData.cy, aData.radius, 0.0, 360.0 );
        countUsed( kind, before );
        return;
    }

    // a full circle: its centre and its rightmost point
    const IDF_COORD c = plane.Map( aData.cx, aData.cy );
    const IDF_COORD centre( c.x * unitScale, c.y * unitScale );
    const IDF_COORD onCircle( aData.radius * unitScale + centre.x, centre.y );

    addEdge( new IDF_EDGE( centre, onCircle, 360.0, false ) );
    countUsed( kind, before );
}


void SKETCHLIFT::addEllipse( const DL_EllipseData& aData )
{
    const std::string kind = kindOf( "ELLIPSE" );

    if( !takeEntity( kind ) )
        return;

    // world coordinates; the minor axis is the extrusion direction times the major one
    const double* dir = getExtrusion()->getDirection();
    const double  nlen = std::sqrt( dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2] );
    double        n[3] = { 0.0, 0.0, 1.0 };

    if( nlen > 0.0 && std::isfinite( nlen ) )
    {
        for( int i = 0; i < 3; ++i )
            n[i] = dir[i] / nlen;
    }

    const double m[3] = { aData.mx, aData.my, aData.mz };
    const double r = aData.ratio;
    // The cross product of the normal and the major axis, shortened by the ratio. For a major axis
    // (10, 0, 0), ratio 0.5 and normal (0, 0, 1) it is (0, 5, 0). Only the x and y parts are used
    // later, which shows a tilted ellipse as seen from above.
    const double minor[3] = { r * ( n[1] * m[2] - n[2] * m[1] ), r * ( n[2] * m[0] - n[0] * m[2] ),
                              r * ( n[0] * m[1] - n[1] * m[0] ) };
    const double major = std::sqrt( m[0] * m[0] + m[1] * m[1] + m[2] * m[2] );
    double       t0 = aData.angle1;
    double       sweep = aData.angle2 - aData.angle1;

    if( !std::isfinite( sweep ) || !std::isfinite( major ) || !std::isfinite( r ) || previousNotFinite )
    {
        skip( "with a number that is not finite", kind );
        return;
    }

    if( !( major * unitScale >= curveTolerance() ) || !( std::fabs( r ) * major * unitScale >= curveTolerance() ) )
    {
        skip( "with a radius below the resolution", kind );
        return;
    }

    // The angles are parameters in radians and the curve runs forward, so an end before the start
    // means passing 0: from 3 pi / 2 to pi / 2 gives -pi and becomes pi. Equal angles become a
    // full turn, unlike in addArc, where they give nothing.
    while( sweep <= 0.0 )
        sweep += 2.0 * M_PI;

    if( sweep > 2.0 * M_PI )
        sweep = std::fmod( sweep, 2.0 * M_PI );

    // A full turn read from decimal text seldom equals 2 pi exactly. One that falls barely short
    // is caught by the first test; one barely beyond leaves almost 0 after fmod and is caught by
    // the second.
    const bool   full = sweep > 2.0 * M_PI - 1e-9 || sweep < 1e-12;
    const double s = unitScale;

    if( full )
        sweep = 2.0 * M_PI;

    auto point = [&]( double aT )
    {
        const double c = std::cos( aT );
        const double sn = std::sin( aT );
        return IDF_COORD( ( aData.cx + m[0] * c + minor[0] * sn ) * s,
                          ( aData.cy + m[1] * c + minor[1] * sn ) * s );
    };

    const size_t           pieces = arcPieces( sweep, major * std::max( 1.0, std::fabs( r ) ) * s,
                                               curveTolerance() );
    std::vector<IDF_COORD> points;

    if( !spendCurvePoints( pieces + 1, kind ) )
        return;

    for( size_t i = 0; i <= pieces; ++i )
        points.push_back( point( t0 + sweep * static_cast<double>( i ) / static_cast<double>( pieces ) ) );

    if( full )
        points.back() = points.front();

    const size_t before = collected();
    addPath( points );
    countUsed( kind, before );
}


// Only opens the spline. Its control points, knots and fit points come in callbacks of their own,
// and endEntity has finishSpline build the curve. The lists are emptied before the entity is
// judged, and while splineOpen is false the callbacks ignore what they get.
void SKETCHLIFT::addSpline( const DL_SplineData& aData )
{
    splineOpen = false;
    splineControl.clear();
    splineFit.clear();
    splineKnots.clear();

    const std::string kind = kindOf( "SPLINE" );

    if( !takeEntity( kind ) )
        return;

    splineOpen = true;
    splineKind = kind;
    splineData = aData;
}


void SKETCHLIFT::addControlPoint( const DL_ControlPointData& aData )
{
    if( splineOpen )
        splineControl.push_back( { aData.x, aData.y, aData.z, aData.w } );
}


void SKETCHLIFT::addFitPoint( const DL_FitPointData& aData )
{
    if( splineOpen )
        splineFit.push_back( { aData.x, aData.y, aData.z } );
}


void SKETCHLIFT::addKnot( const DL_KnotData& aData )
{
    if( splineOpen )
        splineKnots.push_back( aData.k );
}


void SKETCHLIFT::finishSpline()
{
    splineOpen = false;

    if( previousNotFinite )
    {
        skip( "with a number that is not finite", splineKind );
        return;
    }

    const double           tol = curveTolerance();
    const double           s = unitScale;
    std::vector<IDF_COORD> points;
    const int              degree = static_cast<int>( splineData.degree );
    const int              nCtrl = static_cast<int>( splineControl.size() );

    auto allFinite = [&]()
    {
        for( const auto& c : splineControl )
        {
            // The third coordinate is not tested because it is not used. A weight of 0 or less
            // rules out the control points, as nurbsPoint divides by the blended weight; the fit
            // points, if there are two or more, are used in their place.
            if( !std::isfinite( c[0] ) || !std::isfinite( c[1] ) || !std::isfinite( c[3] )
                || !( c[3] > 0.0 ) )
            {
                return false;
            }
        }

        for( double k : splineKnots )
        {
            if( !std::isfinite( k ) )
                return false;
        }

        return true;
    };

    const bool byControl = degree >= 1 && degree <= 12 && nCtrl > degree && allFinite();

    if( byControl )
    {
        std::vector<double> knots = splineKnots;
        bool                ordered = knots.size() == static_cast<size_t>( nCtrl + degree + 1 );

        for( size_t i = 1; ordered && i < knots.size(); ++i )
            ordered = knots[i] >= knots[i - 1];

        // The curve runs from knots[degree] to knots[nCtrl], so knots that leave this stretch
        // empty are as useless as a list that falls or has the wrong length.
        if( !ordered || !( knots[nCtrl] > knots[degree] ) )
        {
            // no usable knots: the clamped uniform vector
            knots.assign( nCtrl + degree + 1, 0.0 );

            // Repeats the ends so that the curve begins and ends at the first and last control
            // points. Degree 3 with five points gives 0 0 0 0 1 2 2 2 2.
            for( int i = 0; i < nCtrl + degree + 1; ++i )
                knots[i] = std::min( std::max( i - degree, 0 ), nCtrl - degree );
        }

        auto curve = [&]( double aT )
        {
            const IDF_COORD p = nurbsPoint( splineControl, knots, degree, aT );
            return IDF_COORD( p.x * s, p.y * s );
        };

        points.push_back( curve( knots[degree] ) );

        for( int i = degree; i < nCtrl; ++i )
        {
            // Each knot span is flattened by itself, because the curve is sure to be smooth only
            // inside one; a corner at a knot then becomes a point of the path. Repeated knots make
            // empty spans, which are passed over. The first point was added above, since
            // flattenCurve leaves out the start.
            if( knots[i + 1] > knots[i] )
                flattenCurve( curve, knots[i], knots[i + 1], tol, 2, curveBudget, points );
        }
    }
    else if( splineFit.size() >= 2 )
    {
        // a curve known by the points it passes through: the cubic spline
        // through them, parametrised by the chords
        std::vector<double> xs, ys, ts;

        for( const auto& f : splineFit )
        {
            if( !std::isfinite( f[0] ) || !std::isfinite( f[1] ) )
                return;

            // Two equal neighbours would make a parameter interval of length 0, by which
            // splineMoments would divide.
            if( !xs.empty() && f[0] == xs.back() && f[1] == ys.back() )
                continue;

            xs.push_back( f[0] );
            ys.push_back( f[1] );
        }

        const bool closed = ( splineData.flags & 1 ) != 0;

        if( closed && xs.size() >= 3 && ( xs.front() != xs.back() || ys.front() != ys.back() ) )
        {
            xs.push_back( xs.front() );
            ys.push_back( ys.front() );
        }

        if( xs.size() < 2 )
            return;

        ts.push_back( 0.0 );

        // The parameter is the length of the chords so far: the points (0, 0), (3, 4), (3, 10) get
        // 0, 5 and 11.
        for( size_t i = 1; i < xs.size(); ++i )
            ts.push_back( ts.back() + std::hypot( xs[i] - xs[i - 1], ys[i] - ys[i - 1] ) );

        const bool   periodic = closed && xs.size() >= 4 && xs.front() == xs.back()
                              && ys.front() == ys.back();
        const double t0[2] = { splineData.tangentStartX, splineData.tangentStartY };
        const double t1[2] = { splineData.tangentEndX, splineData.tangentEndY };
        const double l0 = std::hypot( t0[0], t0[1] );
        const double l1 = std::hypot( t1[0], t1[1] );
        // Both end directions must be given for either to be used; with only one the ends are
        // natural. On a closed curve they are ignored, as the start and end have to run into each
        // other anyway.
        const bool   clamped = !periodic && l0 > 0.0 && l1 > 0.0 && std::isfinite( l0 + l1 );
        const SPLINE_ENDS ends = periodic  ? SPLINE_ENDS::PERIODIC
                                 : clamped ? SPLINE_ENDS::CLAMPED
                                           : SPLINE_ENDS::NATURAL;

        // with chord parameters the slope is a unit vector
        const std::vector<double> mx =
                splineMoments( ts, xs, ends, clamped ? t0[0] / l0 : 0.0, clamped ? t1[0] / l1 : 0.0 );
        const std::vector<double> my =
                splineMoments( ts, ys, ends, clamped ? t0[1] / l0 : 0.0, clamped ? t1[1] / l1 : 0.0 );

        points.emplace_back( xs[0] * s, ys[0] * s );

        for( size_t i = 0; i + 1 < xs.size(); ++i )
        {
            auto curve = [&]( double aT )
            {
                return IDF_COORD( splineValue( ts, xs, mx, i, aT ) * s,
                                  splineValue( ts, ys, my, i, aT ) * s );
            };

            flattenCurve( curve, ts[i], ts[i + 1], tol, 2, curveBudget, points );
            // Replaces the computed end of each piece by the given point. Neighbouring pieces then
            // meet without rounding, and a closed spline ends on exactly the point it began with.
            points.back() = IDF_COORD( xs[i + 1] * s, ys[i + 1] * s );
        }
    }
    else
    {
        return;
    }

    // flattenCurve stops halving when the budget is reached, so the points may then be too coarse.
    // Such a path has used up the budget and is dropped here as a whole, before any edge is made
    // of it.
    if( !spendCurvePoints( points.size(), splineKind ) )
        return;

    const size_t before = collected();
    addPath( points );
    countUsed( splineKind, before );
}


void SKETCHLIFT::addPolyline( const DL_PolylineData& aData )
{
    polylineOpen = false;
    vertexState = 0;
    polylineFlags = 0;

    const std::string kind = kindOf( "POLYLINE" );

    // Meshes are surfaces, not outlines; their face records are no vertices.
    if( !takeEntity( kind ) )
        return;

    if( aData.flags & PLINE_MESH )
        return;

    polylineOpen = true;
    polylineFlags = aData.flags;
    // 0 means that vertices are ignored, as for a mesh or a polyline on an unwanted layer; 1 waits
    // for the first vertex; 2 has a vertex from which a segment can start.
    vertexState = 1;
    polylineVertices = 0;
    // takeEntity has just cleared the flag, so a bad number in the polyline's own record is put
    // back here. addVertex adds those of the vertices, and endEntity judges the sum.
    edgeNotFinite = previousNotFinite;
    polylineKind = kind;
    polylinePoolSize = collected();

    // The VERTEX records of an old-style polyline carry no extrusion of
    // their own, so the polyline's plane is kept for all of them; a 3D
    // polyline's vertices are world coordinates.
    polylinePlane = ( aData.flags & PLINE_3D ) ? PLANE()
                                               : currentPlane( getExtrusion()->getElevation() );
}


// Draws from currentPoint to the point given, with the bulge of the vertex at currentPoint. Both
// points are in the polyline's plane and in drawing units; they are mapped first and scaled
// afterwards. The caller moves currentPoint on.
void SKETCHLIFT::addSegment( double aX, double aY )
{
    const IDF_COORD a = polylinePlane.Map( currentPoint[0], currentPoint[1] );
    const IDF_COORD b = polylinePlane.Map( aX, aY );
    const IDF_COORD start( a.x * unitScale, a.y * unitScale );
    const IDF_COORD end( b.x * unitScale, b.y * unitScale );

    if( std::fabs( currentBulge ) < MIN_BULGE )
    {
        addLineEdge( start, end );
        return;
    }

    if( polylinePlane.similar )
    {
        addBulgeEdge( start, end, polylinePlane.reflected ? -currentBulge : currentBulge );
        return;
    }

    // an arc seen at a slant: its circle in the polyline's plane, drawn as segments
    const double dx = aX - currentPoint[0];
    const double dy = aY - currentPoint[1];
    const double d = std::hypot( dx, dy );

    if( d == 0.0 )
        return;

    const double bulge = std::max( -MAX_BULGE, std::min( MAX_BULGE, currentBulge ) );
    const double theta = 4.0 * std::atan( bulge );
    // The distance of the centre from the middle of the chord, measured to its left. From (0, 0)
    // to (2, 0) with a bulge of 0.4142 theta is 90 degrees, h is 1, the centre lies at (1, 1) and
    // the radius is 1.414. A negative bulge makes h negative and puts the centre on the other
    // side.
    const double h = 0.5 * d / std::tan( 0.5 * theta );
    const double cx = 0.5 * ( aX + currentPoint[0] ) - dy / d * h;
    const double cy = 0.5 * ( aY + currentPoint[1] ) + dx / d * h;
    const double r = std::hypot( currentPoint[0] - cx, currentPoint[1] - cy );
    const double startDeg =
            IDF3::RadiansToDegrees( std::atan2( currentPoint[1] - cy, currentPoint[0] - cx ) );

    addPlaneArc( polylinePlane, cx, cy, r, startDeg, IDF3::RadiansToDegrees( theta ) );
}


void SKETCHLIFT::addVertex( const DL_VertexData& aData )
{
    if( vertexState == 0 )
        return;

    ++polylineVertices;
    edgeNotFinite = edgeNotFinite || previousNotFinite;

    if( vertexState == 1 )
    {
        firstPoint[0] = aData.x;
        firstPoint[1] = aData.y;
        vertexState = 2;
    }
    else
    {
        // a vertex's bulge shapes the segment that starts at it
        addSegment( aData.x, aData.y );
    }

    currentPoint[0] = aData.x;
    currentPoint[1] = aData.y;
    currentBulge = aData.bulge;
}


// Finishes whichever of a spline or a polyline is open, since only now have all their points come.
// For other entities neither is open and nothing happens.
void SKETCHLIFT::endEntity()
{
    if( splineOpen )
    {
        finishSpline();
        return;
    }

    if( !polylineOpen )
        return;

    // The closing segment takes the last vertex's bulge; a polyline without
    // vertices has nothing to close, and one of a single vertex is a point.
    if( polylineVertices == 1 && !edgeNotFinite && !previousNotFinite )
        skip( "of one vertex (a point)", polylineKind );
    else
    {
        if( ( polylineFlags & PLINE_CLOSED ) && vertexState == 2 )
            addSegment( firstPoint[0], firstPoint[1] );

        countUsed( polylineKind, polylinePoolSize );
    }

    polylineOpen = false;
    vertexState = 0;
    polylineFlags = 0;
    currentBulge = 0.0;
}


// ---------------------------------------------------------------------------
// Loops
// ---------------------------------------------------------------------------

namespace
{
constexpr double POINT_TOL = 0.001; // points this close are the same point

// End points by cell, for finding the edges that continue a chain.
class END_GRID
{
public:
    // A cell is four tolerances wide, while the square searched around a point is two wide. The
    // search thus touches at most two cells each way, four in all.
    static constexpr double CELL = 4.0 * POINT_TOL;

    void Add( const IDF_COORD& aPoint, uint32_t aIndex ) { cells[key( cell( aPoint.x ), cell( aPoint.y ) )].push_back( aIndex ); }

    /// The smallest unused index whose point aNear accepts, or NONE.
    template <typename NEAR>
    uint32_t First( const IDF_COORD& aPoint, const std::vector<char>& aUsed, NEAR aNear )
    {
        // Taking the smallest index makes the choice depend on the order of the pool and not on
        // that of the hash table, so the same drawing gives the same loops.
        uint32_t best = NONE;

        for( int64_t cx = cell( aPoint.x - POINT_TOL ); cx <= cell( aPoint.x + POINT_TOL ); ++cx )
        {
            for( int64_t cy = cell( aPoint.y - POINT_TOL ); cy <= cell( aPoint.y + POINT_TOL ); ++cy )
            {
                auto it = cells.find( key( cx, cy ) );

                if( it == cells.end() )
                    continue;

                std::vector<uint32_t>& list = it->second;

                for( size_t i = 0; i < list.size(); )
                {
                    // used edges are dropped as they are met
                    if( aUsed[list[i]] )
                    {
                        // The last entry fills the gap, and i stays where it is so that this entry
                        // is looked at next. The order within a cell may change, which does not
                        // matter, as the smallest index is searched for.
                        list[i] = list.back();
                        list.pop_back();
                        continue;
                    }

                    if( list[i] < best && aNear( list[i] ) )
                        best = list[i];

                    ++i;
                }
            }
        }

        return best;
    }

    static constexpr uint32_t NONE = 0xffffffffu;

private:
    static int64_t cell( double aValue )
    {
        const double c = std::floor( aValue / CELL );
        constexpr double LIMIT = 4.0e18;
        // Converting a double beyond the range of int64_t is undefined, so the value is clamped
        // first. Points that far out share a cell, and the distance test still tells them apart.
        return static_cast<int64_t>( std::max( -LIMIT, std::min( LIMIT, c ) ) );
    }

    static uint64_t key( int64_t aX, int64_t aY )
    {
        // Two different cells can get the same key. This costs time but gives no wrong match,
        // because First asks aNear about the real points.
        return static_cast<uint64_t>( aX ) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>( aY );
    }

    std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
};
} // namespace


// Starts from the leftmost unused edge, follows the chain from end to end and closes what stays
// open with a chord. chooseFromFaces may then replace all these loops by faces; otherwise one of
// them is chosen by --loop. On return chosen is the index of the loop to write, or -1.
void SKETCHLIFT::findLoops()
{
    loops.clear();
    isolatedLines = 0;
    leftmostLoop = -1;
    loopsFound = true;
    fromFaces = false;
    pickText.clear();
    pickAt.clear();
    facesNote.clear();

    // Works on copies. Chaining reverses edges and moveOrigin shifts them later, while the pool
    // stays as read, so that the loops can be found again from the start.
    std::vector<IDF_EDGE> edges;
    edges.reserve( edgePool.size() );

    for( const IDF_EDGE* edge : edgePool )
        edges.push_back( *edge );

    const uint32_t n = static_cast<uint32_t>( std::min<size_t>( edges.size(), END_GRID::NONE - 1 ) );
    std::vector<char>     used( n, 0 );
    std::vector<uint32_t> byMinX( n );
    std::vector<double>   minX( n );
    END_GRID              starts;
    END_GRID              ends;

    for( uint32_t i = 0; i < n; ++i )
    {
        byMinX[i] = i;
        minX[i] = edges[i].MinX();

        // full circles are never chained
        if( !edges[i].IsFullCircle() )
        {
            starts.Add( edges[i].start, i );
            ends.Add( edges[i].end, i );
        }
    }

    // leftmost first; on equal values the one that comes first in the pool
    std::sort( byMinX.begin(), byMinX.end(),
               [&]( uint32_t a, uint32_t b )
               {
                   return minX[a] < minX[b] || ( minX[a] == minX[b] && a < b );
               } );

    bool first = true;

    for( uint32_t startIndex : byMinX )
    {
        if( used[startIndex] )
            continue;

        used[startIndex] = 1;
        SKETCHLIFT_LOOP loop;
        loop.edges.push_back( edges[startIndex] );

        // The first pass of the loop holds the leftmost edge of the drawing. leftmostLoop is set
        // only if that edge ends up in a loop; when it is an isolated line it stays -1, which
        // Summary turns into its own message.
        const bool isFirst = first;
        first = false;

        if( loop.edges.front().IsFullCircle() )
        {
            loop.area = SketchEdgeArea( loop.edges.front() );

            if( isFirst )
                leftmostLoop = static_cast<int>( loops.size() );

            loops.push_back( std::move( loop ) );
            continue;
        }

        bool closed = false;

        while( !closed )
        {
            // An edge that starts at the tail is preferred to one that ends there and has to be
            // reversed. The chain grows at its tail only: if the leftmost edge lies in the middle
            // of an open run, the part before its start becomes a chain of its own.
            const IDF_COORD tail = loop.edges.back().end;
            bool            reverse = false;
            uint32_t        found = starts.First( tail, used,
                                                  [&]( uint32_t i )
                                                  {
                                                      return edges[i].StartsNear( tail, POINT_TOL );
                                                  } );

            if( found == END_GRID::NONE )
            {
                found = ends.First( tail, used,
                                    [&]( uint32_t i )
                                    {
                                        return edges[i].EndsNear( tail, POINT_TOL );
                                    } );
                reverse = true;
            }

            if( found == END_GRID::NONE )
                break;

            used[found] = 1;
            IDF_EDGE edge = edges[found];

            if( reverse )
                edge.Reverse();

            loop.edges.push_back( edge );
            closed = loop.edges.front().StartsNear( loop.edges.back().end, POINT_TOL );
        }

        if( !closed )
        {
            const IDF_EDGE& only = loop.edges.front();

            // A single straight edge would be closed by a chord running back along itself, so it
            // is counted and left out. A single arc is kept, as arc and chord together enclose an
            // area.
            if( loop.edges.size() == 1 && only.angle > -LINE_SWEEP && only.angle < LINE_SWEEP )
            {
                ++isolatedLines;
                continue;
            }

            loop.edges.emplace_back( loop.edges.back().end, loop.edges.front().start );
            loop.chordClosed = true;
        }

        // The signed shares must be summed before the sign is dropped: a chain may have been
        // followed clockwise, and single edges can count against the others.
        double area = 0.0;

        for( const IDF_EDGE& edge : loop.edges )
            area += SketchEdgeArea( edge );

        loop.area = std::fabs( area );

        if( isFirst )
            leftmostLoop = static_cast<int>( loops.size() );

        loops.push_back( std::move( loop ) );
    }

    chosen = -1;

    for( SKETCHLIFT_LOOP& loop : loops )
        loop.noArea = hasNoArea( loop );

    // where edges meet or cross, the loops are the faces they leave
    if( !byMinX.empty() )
        chooseFromFaces( edges, byMinX.front() );

    if( fromFaces )
        return;

    // a point names a face: without faces there is nothing it names
    if( pick )
    {
        // chooseFromFaces sets its own text when it gives up because of the drawing's size. When
        // the arrangement itself failed the text is still empty and is filled in here.
        if( pickText.empty() )
            pickText = "the faces around the point could not be made";

        return;
    }

    // An open chain closed by a chord may be chosen here. The search for the largest loop below
    // leaves such chains out and, among equal areas, keeps the first.
    if( loopChoice == LOOP_CHOICE::LEFTMOST )
    {
        // a loop without area is no outline
        if( leftmostLoop >= 0 && !loops[leftmostLoop].noArea )
            chosen = leftmostLoop;

        return;
    }

    for( size_t i = 0; i < loops.size(); ++i )
    {
        if( !loops[i].chordClosed && !loops[i].noArea
            && ( chosen < 0 || loops[i].area > loops[chosen].area ) )
        {
            chosen = static_cast<int>( i );
        }
    }
}


double SKETCHLIFT::resolution() const
{
    return curveTolerance();
}


bool SKETCHLIFT::hasNoArea( const SKETCHLIFT_LOOP& aLoop ) const
{
    const double res = resolution();

    if( aLoop.edges.empty() )
        return true;

    if( aLoop.edges.size() == 1 && aLoop.edges.front().IsFullCircle() )
        return !( aLoop.edges.front().radius >= res );

    // Twice the area over the perimeter is about the width of a thin shape. A strip of 10 by
    // 0.0005 has an area of 0.005, far more than 0.001 squared, but 2 * 0.005 is less than 0.001 *
    // 20.001, so it counts as a line.
    double perimeter = 0.0;

    for( const IDF_EDGE& e : aLoop.edges )
    {
        perimeter += e.angle <= -LINE_SWEEP || e.angle >= LINE_SWEEP
                             ? IDF3::DegreesToRadians( std::fabs( e.angle ) ) * e.radius
                             : e.start.DistanceTo( e.end );
    }

    // less than one square of the resolution, or narrower than it on average
    return !( aLoop.area >= res * res ) || !( 2.0 * aLoop.area >= res * perimeter );
}


// Replaces the chained loops by those of the arrangement, and by the picked face if a point was
// given. Each return before fromFaces is set leaves the chained loops as they are, and findLoops
// then chooses among them.
void SKETCHLIFT::chooseFromFaces( const std::vector<IDF_EDGE>& aEdges, size_t aLeftmost )
{
    // most drawings are loops drawn end to end: chained as drawn, as ever;
    // a drawing of endless crossings (a 450 x 450 grid of lines) is not split
    // or of so many edges that its exact arrangement would take gigabytes
    // (some 5 kB an edge) is not split
    constexpr size_t MAX_JUNCTIONS = 200000;
    constexpr size_t MAX_EDGES = 50000;
    const size_t     junctions = SketchJunctionCount( aEdges, POINT_TOL, MAX_JUNCTIONS );

    if( junctions > 0 && aEdges.size() > MAX_EDGES )
    {
        facesNote = "; edges not split where they meet: the drawing has more than " + std::to_string( MAX_EDGES )
                    + " edges, so they are chained as drawn";

        if( pick )
            pickText = "faces are not made for a drawing of so many edges";

        return;
    }

    if( junctions >= MAX_JUNCTIONS )
    {
        facesNote = "; edges not split where they meet: more than " + std::to_string( MAX_JUNCTIONS )
                    + " places where they may, so they are chained as drawn";

        if( pick )
            pickText = "faces are not made for a drawing of so many crossings";

        return;
    }

    // Without junctions the loops are closed or open runs that the chaining has already found. A
    // picked point always needs the faces, since they tell which loop is the smallest around it.
    if( !pick && junctions == 0 )
        return;

    SKETCH_FACES faces;
    std::string  error;

    if( !faces.Build( aEdges, POINT_TOL, error ) )
    {
        facesNote = "; where edges meet could not be worked out (" + SketchliftShown( error )
                    + "), so they are chained as drawn";
        return;
    }

    if( !pick && !faces.HasJunctions() )
        return;

    fromFaces = true;
    loops.clear();
    isolatedLines = 0;
    chosen = -1;

    // One loop is added for each part, in order and without leaving any out, so the index of a
    // part is also the index of its loop. The leftmost loop below depends on this. A part that
    // encloses nothing comes with no edges and is marked as having no area.
    for( size_t part = 0; part < faces.PartCount(); ++part )
    {
        SKETCHLIFT_LOOP loop;
        loop.edges = faces.Outer( part ).edges;
        loop.area = faces.Outer( part ).area;
        loop.noArea = hasNoArea( loop );
        loops.push_back( std::move( loop ) );
    }

    leftmostLoop = faces.PartOf( aLeftmost );
    facesNote = "; edges split where they meet or cross: " + std::to_string( faces.FaceCount() )
                + ( faces.FaceCount() == 1 ? " face" : " faces" );

    auto areaText = [&]( double aArea )
    {
        const double div = outputUnit == OUTPUT_UNIT::INCH && unitDeclared ? MM_PER_INCH : 1.0;
        return fixed( aArea / ( div * div ), 3 );
    };

    if( pick )
    {
        // The point is given in the units of the drawing and is scaled like its edges before the
        // faces are asked. The messages show it as it was given.
        const SKETCH_PICK found = faces.Pick( IDF_COORD( pick->x * unitScale, pick->y * unitScale ) );
        const std::string at = "(" + fixed( pick->x, 3 ) + ", " + fixed( pick->y, 3 ) + ")";

        if( found.where == SKETCH_PICK::WHERE::OUTSIDE )
        {
            pickText = "the point " + at + " lies outside every loop";
            return;
        }

        if( found.where == SKETCH_PICK::WHERE::ON_EDGE )
        {
            pickText = "the point " + at + " lies on an edge, between faces";
            return;
        }

        SKETCHLIFT_LOOP loop;
        loop.edges = found.loop.edges;
        loop.area = found.loop.area;
        loop.noArea = hasNoArea( loop );

        if( loop.noArea )
        {
            pickText = "the face around " + at + " encloses no area";
            return;
        }

        std::string around;

        for( size_t i = 0; i < found.neighbours.size() && i < 8; ++i )
            around += ( around.empty() ? "" : ", " ) + areaText( found.neighbours[i] );

        if( found.neighbours.size() > 8 )
            around += ", ...";

        pickText = "faces around it: ";
        pickText += found.neighbours.empty()
                            ? std::string( "none" )
                            : std::to_string( found.neighbours.size() )
                                      + ( found.neighbours.size() == 1 ? " beside it (area " : " beside it (areas " )
                                      + around + ")";

        if( found.touchesOutside )
            pickText += ", the outside";

        if( found.holes > 0 )
            pickText += ", " + std::to_string( found.holes ) + ( found.holes == 1 ? " part" : " parts" ) + " inside it";

        pickAt = " around " + at;
        // Only a face that was found gets the leading separator, because Summary adds this text
        // straight after the face's area. The refusals above are put after "wrote nothing: "
        // instead.
        pickText = "; " + pickText;
        loops.push_back( std::move( loop ) );
        // The picked face is added behind the outer boundaries of the parts. Summary leaves this
        // index out when it counts the drawing's loops.
        chosen = static_cast<int>( loops.size() - 1 );
        return;
    }

    if( loopChoice == LOOP_CHOICE::LEFTMOST )
    {
        if( leftmostLoop >= 0 && !loops[leftmostLoop].noArea )
            chosen = leftmostLoop;

        return;
    }

    for( size_t i = 0; i < loops.size(); ++i )
    {
        if( !loops[i].noArea && ( chosen < 0 || loops[i].area > loops[chosen].area ) )
            chosen = static_cast<int>( i );
    }
}


// Finds the loops, moves the chosen one and writes its records. False means that nothing was
// written, with the reason left in the members for Summary; a coordinate that is not finite or
// does not fit throws IDF_ERROR. aInch decides on the numbers while outputUnit decides on the
// tolerance, so the two have to agree.
bool SKETCHLIFT::WriteLoopRecords( std::ostream& aFile, bool aInch )
{
    static const char* const FUNC = "SKETCHLIFT::WriteLoopRecords";

    loops.clear();
    chosen = -1;
    vanished = -1;
    leftmostLoop = -1;
    loopsFound = false;

    if( edgePool.empty() )
    {
        std::cerr << "* SKETCHLIFT: empty outline\n";
        return false;
    }

    findLoops();

    if( chosen < 0 )
        return false;

    moveOrigin();

    const SKETCHLIFT_LOOP& loop = loops[chosen];

    // The records go out through the IDF library's record writer; their numbers
    // keep the form sketchlift's outline files have always had (3 decimals on
    // the first two points and 5 after them in mm, whole thousandths in inches,
    // arc angles with 2 decimals), not the library's own.

    // In inch mode a drawing with a declared unit holds millimetres.
    const double inchDivisor = unitDeclared ? MM_PER_INCH : 1.0;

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

    // a circle runs counter-clockwise
    const int          label = isCounterClockwise( loop ) ? 0 : 1;
    // The records are collected here and reach aFile only when the loop is complete, so neither an
    // exception nor a loop that shrinks away leaves half an outline behind.
    std::ostringstream text;

    // a point as it will be read back: the number its text holds
    struct WRITTEN
    {
        std::string x, y;
        double      vx = 0.0, vy = 0.0;
    };

    auto format = [&]( const IDF_COORD& aPoint, int aDecimals )
    {
        WRITTEN w;
        w.x = number( aPoint.x, aDecimals );
        w.y = number( aPoint.y, aDecimals );
        w.vx = std::strtod( w.x.c_str(), nullptr );
        w.vy = std::strtod( w.y.c_str(), nullptr );
        return w;
    };

    auto record = [&]( const WRITTEN& aPoint, const std::string& aAngle )
    {
        IDF3::WriteLoopRecord( text, label, aPoint.x, aPoint.y, aAngle );
    };

    auto angleField = []( const IDF_EDGE& aEdge ) -> std::string
    {
        // Angles are written with two decimals, and LINE_SWEEP is the smallest value they can
        // show. Anything below it would be written as an arc of 0.00 or rounded up to 0.01, so it
        // goes out as a straight edge.
        if( aEdge.angle > -LINE_SWEEP && aEdge.angle < LINE_SWEEP )
            return "0";

        return fixed( aEdge.angle, 2 );
    };

    const IDF_EDGE& firstEdge = loop.edges.front();

    if( loop.edges.size() == 1 && firstEdge.IsFullCircle() )
    {
        // A circle takes two records: the centre with angle 0, then a point on the circle with
        // 360.
        record( format( firstEdge.start, 3 ), "0" );
        record( format( firstEdge.end, 3 ), "360" );
        aFile << text.str();
        return true;
    }

    if( loop.chordClosed )
    {
        const IDF_EDGE& chord = loop.edges.back();
        const double    div = aInch ? inchDivisor : 1.0;
        const char*     unit = aInch ? " in" : " mm";
        std::cerr << "* SKETCHLIFT: the outline is open; it is closed by a straight edge from ("
                  << fixed( chord.start.x / div, 3 ) << ", " << fixed( chord.start.y / div, 3 )
                  << ") to (" << fixed( chord.end.x / div, 3 ) << ", "
                  << fixed( chord.end.y / div, 3 ) << "), "
                  << fixed( chord.start.DistanceTo( chord.end ) / div, 3 ) << unit << " long\n";
    }

    // The closing record holds the first point exactly as its record has it,
    // so the reader finds the loop closed; an edge that the written numbers
    // make no longer than a point is left out.
    const WRITTEN first = format( firstEdge.start, 3 );
    WRITTEN       last = first;
    size_t        written = 1;
    bool          anyArc = false;
    record( first, "0" );

    for( size_t i = 0; i < loop.edges.size(); ++i )
    {
        const IDF_EDGE& edge = loop.edges[i];
        const bool      closing = i + 1 == loop.edges.size();
        // Depends on the records written and not on i, because edges that are left out do not
        // count towards the first two points.
        const int       decimals = written < 2 ? 3 : 5;
        WRITTEN         point;

        if( closing )
        {
            // A start at 1.23456 is written as 1.235. Formatting the raw value again with 5
            // decimals would give 1.23456 and miss it, so the closing point is made from the
            // number as read back: 1.23500. In inches the text is a whole number and is copied as
            // it is.
            point = first;

            if( !aInch )
            {
                point.x = fixed( first.vx, decimals );
                point.y = fixed( first.vy, decimals );
            }
        }
        else
        {
            point = format( edge.end, decimals );
        }

        // Compares the numbers as they will be read back. last then stays where it is, so the next
        // edge that is written begins at the last recorded point and the outline has no gap.
        if( point.vx == last.vx && point.vy == last.vy )
            continue;

        record( point, angleField( edge ) );
        last = point;
        anyArc = anyArc || angleField( edge ) != "0";
        ++written;
    }

    // a loop its numbers make a point or a line encloses nothing
    if( written < 3 || ( written == 3 && !anyArc ) )
    {
        // Three records are the first point, one other and the return: with straight edges a line
        // there and back, with an arc a shape that encloses something and is kept. The index moves
        // to vanished so that Summary can still state the loop's area.
        vanished = chosen;
        chosen = -1;
        return false;
    }

    aFile << text.str();
    return true;
}


namespace
{
// The box of a loop, its arcs' extreme points included: x0, y0, x1, y1.
std::array<double, 4> loopBox( const std::vector<IDF_EDGE>& aEdges )
{
    // Starts inside out, so the first point sets all four sides. A loop without edges leaves the
    // box that way.
    std::array<double, 4> box = { HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL };

    auto add = [&]( const IDF_COORD& aPoint )
    {
        box[0] = std::min( box[0], aPoint.x );
        box[1] = std::min( box[1], aPoint.y );
        box[2] = std::max( box[2], aPoint.x );
        box[3] = std::max( box[3], aPoint.y );
    };

    for( const IDF_EDGE& e : aEdges )
    {
        if( e.IsFullCircle() )
        {
            add( IDF_COORD( e.start.x - e.radius, e.start.y - e.radius ) );
            add( IDF_COORD( e.start.x + e.radius, e.start.y + e.radius ) );
            continue;
        }

        add( e.start );
        add( e.end );

        if( !( e.angle <= -LINE_SWEEP || e.angle >= LINE_SWEEP ) )
            continue;

        // the quadrant points the arc passes
        const double a0 = IDF3::RadiansToDegrees( std::atan2( e.start.y - e.centre.y, e.start.x - e.centre.x ) );

        for( int q = 0; q < 4; ++q )
        {
            // The angle from the start of the arc to the quadrant point, from 0 up to 360; the 720
            // keeps fmod away from negative numbers. An arc from 45 over 90 degrees has the top
            // point at 45 and takes it in, while the right one at 315 is not reached. For a
            // clockwise arc the angle is measured the other way round.
            double off = std::fmod( q * 90.0 - a0 + 720.0, 360.0 );

            if( e.angle < 0.0 )
                off = std::fmod( 720.0 - off, 360.0 );

            if( off < std::fabs( e.angle ) )
            {
                add( IDF_COORD( e.centre.x + e.radius * std::cos( q * M_PI / 2.0 ),
                                e.centre.y + e.radius * std::sin( q * M_PI / 2.0 ) ) );
            }
        }
    }

    return box;
}
} // namespace


// Shifts the edges of the chosen loop, not those of the pool, so it must run after the choice and
// before the records are written. With KEEP it moves nothing and at most prints a warning.
void SKETCHLIFT::moveOrigin()
{
    originNote.clear();
    SKETCHLIFT_LOOP&            loop = loops[chosen];
    const std::array<double, 4> box = loopBox( loop.edges );
    const double                div = outputUnit == OUTPUT_UNIT::INCH && unitDeclared ? MM_PER_INCH : 1.0;
    const char*                 unit = outputUnit == OUTPUT_UNIT::INCH ? " in" : " mm";
    double                      dx = 0.0, dy = 0.0;

    switch( origin.mode )
    {
    case SKETCHLIFT_ORIGIN::MODE::KEEP:
    {
        // a part drawn far from the origin is placed far from its placement point
        const double size = std::max( box[2] - box[0], box[3] - box[1] );
        // The distance from the origin to the box along x, and 0 when the box spans it. A box from
        // 100 to 110 gives 100, one from -30 to -20 gives 20. If it is also 5 high and starts at y
        // = 0, the first lies 100 away with a size of 10 and is warned about.
        const double gx = std::max( { box[0], -box[2], 0.0 } );
        const double gy = std::max( { box[1], -box[3], 0.0 } );
        const double distance = std::hypot( gx, gy );

        if( distance > size && distance > 0.0 )
        {
            std::cerr << "* SKETCHLIFT: the outline lies " << fixed( distance / div, 3 ) << unit
                      << " from the drawing's origin, further than its own size ("
                      << fixed( size / div, 3 ) << unit
                      << "); --origin centre or --origin lower-left puts it at the origin\n";
        }

        return;
    }
    case SKETCHLIFT_ORIGIN::MODE::CENTRE:
        dx = -0.5 * ( box[0] + box[2] );
        dy = -0.5 * ( box[1] + box[3] );
        originNote = "the centre of its box";
        break;
    case SKETCHLIFT_ORIGIN::MODE::LOWER_LEFT:
        dx = -box[0];
        dy = -box[1];
        originNote = "the lower left corner of its box";
        break;
    case SKETCHLIFT_ORIGIN::MODE::POINT:
        // The point is given in drawing units and is scaled to those of the pool, like the point
        // of --pick.
        dx = -origin.x * unitScale;
        dy = -origin.y * unitScale;
        originNote = "the point (" + fixed( origin.x, 3 ) + ", " + fixed( origin.y, 3 ) + ")";
        break;
    }

    for( IDF_EDGE& e : loop.edges )
    {
        // The centre has to move with the ends, or the arcs would no longer fit them. Radius and
        // angles do not change in a shift.
        for( IDF_COORD* p : { &e.start, &e.end, &e.centre } )
        {
            p->x += dx;
            p->y += dy;
        }
    }

    originNote = "; moved by (" + fixed( dx / div, 3 ) + ", " + fixed( dy / div, 3 ) + ")" + unit + " to put "
                 + originNote + " at the origin";
}


// The loops store their area without a sign, so the direction is worked out again from the signed
// shares of the edges. An area of exactly 0 counts as clockwise.
bool SKETCHLIFT::isCounterClockwise( const SKETCHLIFT_LOOP& aLoop )
{
    double area = 0.0;

    for( const IDF_EDGE& edge : aLoop.edges )
        area += SketchEdgeArea( edge );

    return area > 0.0;
}


// Reports on the last WriteLoopRecords and so has to be called after it. It changes nothing. aInch
// should be the value the records were written with, since it decides on the unit of the areas.
std::string SKETCHLIFT::Summary( bool aInch, WRITE_RESULT aWritten ) const
{
    auto plural = []( int aCount, const char* aOne, const char* aMany )
    {
        return std::to_string( aCount ) + " " + ( aCount == 1 ? aOne : aMany );
    };

    // output units per pool unit, and their name
    const double div = aInch && unitDeclared ? MM_PER_INCH : 1.0;
    const char*  unit = aInch ? "in" : "mm";

    auto area = [&]( double aArea )
    {
        return fixed( aArea / ( div * div ), 3 ) + " sq " + unit;
    };

    std::string text = "sketchlift: used ";
    std::string list;

    for( const auto& used : usedByKind )
        list += ( list.empty() ? "" : ", " ) + std::to_string( used.second ) + " " + used.first;

    for( const auto& [kind, count] : fromInserts )
    {
        list += ( list.empty() ? "" : ", " ) + std::to_string( count ) + " " + kind + " from "
                + std::to_string( insertsByKind.at( kind ) ) + " INSERT";
    }

    text += list.empty() ? "nothing" : list;
    list.clear();

    for( const auto& total : totalByKind )
    {
        // What is left after the used and the skipped ones are taken off are entities that no
        // other counter explains, such as kinds that are not read at all. With 10 LINE in total, 7
        // used and 2 on other layers, the list has "1 LINE" and then "2 LINE on other layers".
        int count = total.second;
        auto used = usedByKind.find( total.first );

        if( used != usedByKind.end() )
            count -= used->second;

        if( total.first == "INSERT" )
            count -= insertsUsed;

        for( const auto& reason : skippedByReason )
        {
            auto skipped = reason.second.find( total.first );

            if( skipped != reason.second.end() )
                count -= skipped->second;
        }

        if( count > 0 )
            list += ( list.empty() ? "" : ", " ) + std::to_string( count ) + " " + total.first;
    }

    for( const auto& reason : skippedByReason )
    {
        for( const auto& skipped : reason.second )
        {
            list += ( list.empty() ? "" : ", " ) + std::to_string( skipped.second ) + " "
                    + skipped.first + " " + reason.first;
        }
    }

    text += "; ignored " + ( list.empty() ? std::string( "nothing" ) : list );

    int closedLoops = 0;
    int openChains = 0;
    int withoutArea = 0;
    int largest = -1; // the largest loop with area, for what --loop outer would take

    for( size_t i = 0; i < loops.size(); ++i )
    {
        // the face picked is no loop of its own
        if( pick && static_cast<int>( i ) == chosen )
            continue;

        // a part of the arrangement without a face is a chain of lines too
        if( loops[i].chordClosed || loops[i].edges.empty() )
        {
            ++openChains;
            continue;
        }

        if( loops[i].noArea )
        {
            ++withoutArea;
            continue;
        }

        ++closedLoops;

        if( largest < 0 || loops[i].area > loops[largest].area )
            largest = static_cast<int>( i );
    }

    text += "; " + plural( closedLoops, "closed loop", "closed loops" );

    if( openChains > 0 )
        text += ", " + plural( openChains, "open chain", "open chains" );

    if( isolatedLines > 0 )
        text += ", " + plural( isolatedLines, "isolated line", "isolated lines" );

    if( withoutArea > 0 )
        text += ", " + plural( withoutArea, "loop without area", "loops without area" );

    text += facesNote;

    const std::string verb = aWritten == WRITE_RESULT::WRITTEN ? "; wrote " : "; could not write ";

    if( chosen >= 0 )
    {
        const SKETCHLIFT_LOOP& loop = loops[chosen];
        // A chained loop of one edge can only be a full circle, since a lone arc gets its closing
        // chord as a second edge and a lone line is no loop.
        const bool             circle = loop.edges.size() == 1;

        if( pick )
            text += verb + "the face" + pickAt;
        else if( loopChoice == LOOP_CHOICE::OUTER && fromFaces )
            text += verb + "the outer boundary of the largest part (--loop outer)";
        else if( loopChoice == LOOP_CHOICE::OUTER )
            text += verb + "the outer loop (the closed loop of largest area, --loop outer)";
        else if( fromFaces )
            text += verb + "the outer boundary of the part through the leftmost edge";
        else if( circle )
            text += verb + "the circle through the leftmost point";
        else if( loop.chordClosed )
            text += verb + "the open chain through the leftmost edge, closed by a straight edge";
        else
            text += verb + "the loop through the leftmost edge";

        text += " (" + plural( static_cast<int>( loop.edges.size() ), "edge", "edges" ) + ", area "
                + area( loop.area ) + ")";

        if( pick )
            text += pickText;

        text += originNote;

        // The chosen loop is taken off only if it was counted among the closed ones above. A chain
        // closed by a chord was counted as open, so all closed loops are then others.
        const int others = pick ? 0 : closedLoops - ( loop.chordClosed || loop.noArea ? 0 : 1 );

        if( others > 0 )
        {
            text += "; " + plural( others, "other closed loop", "other closed loops" ) + " left out";

            if( loopChoice == LOOP_CHOICE::LEFTMOST && largest >= 0 && largest != chosen
                && loops[largest].area > loop.area )
            {
                text += " (--loop outer would take the one of area " + area( loops[largest].area )
                        + ")";
            }
        }
    }
    else if( !loopsFound )
    {
        // The order of these cases matters: chosen is -1 in all of them, and the first one that
        // fits gives the reason. The missing edges come first, as the other counters say nothing
        // in that case.
        text += "; wrote nothing: no edges";
    }
    else if( pick )
    {
        text += "; wrote nothing: " + ( pickText.empty() ? std::string( "no face at the point" ) : pickText );
    }
    else if( vanished >= 0 )
    {
        text += "; wrote nothing: the loop chosen (area " + area( loops[vanished].area )
                + ") shrinks to a line or a point in the file's numbers";
    }
    else if( loopChoice == LOOP_CHOICE::OUTER )
    {
        text += "; wrote nothing: no closed loop";
    }
    else if( leftmostLoop >= 0 && loops[leftmostLoop].noArea && !loops[leftmostLoop].edges.empty() )
    {
        text += "; wrote nothing: the loop through the leftmost edge encloses no area (area "
                + area( loops[leftmostLoop].area ) + ")";

        if( largest >= 0 )
            text += " (--loop outer would take the closed loop of area " + area( loops[largest].area ) + ")";
    }
    else
    {
        text += "; wrote nothing: the leftmost edge is an isolated line";

        if( largest >= 0 )
        {
            text += " (--loop outer would find an outline: a closed loop of area "
                    + area( loops[largest].area ) + ")";
        }
    }

    if( !unitDeclared )
    {
        text += std::string( "; no unit declared ($INSUNITS " )
                + ( unitSeen ? std::to_string( unitValue ) : std::string( "absent" ) )
                + "), numbers taken as " + ( aInch ? "inches" : "millimetres" );
    }

    return text;
}


// ---------------------------------------------------------------------------
// The answers: rules, options and the dialogue
// ---------------------------------------------------------------------------

namespace
{
bool containsNoCase( const std::string& aText, const std::string& aPart )
{
    return upper( aText ).find( upper( aPart ) ) != std::string::npos;
}


// "X,Y": two finite numbers and nothing else.
bool parsePoint( const std::string& aText, IDF_COORD& aPoint )
{
    const std::string::size_type comma = aText.find( ',' );

    if( comma == std::string::npos )
        return false;

    auto number = []( const std::string& aPart, double& aValue )
    {
        const std::string text( stripped( aPart ) );
        char*             end = nullptr;

        if( text.empty() )
            return false;

        aValue = std::strtod( text.c_str(), &end );
        // The number must reach to the end of its part. "1,2x" is refused, and so is "1,2,3",
        // because the second part is "2,3" and the reading stops at its comma. aPoint.x may
        // already be changed on false, so callers use the point only on true.
        return *end == '\0' && std::isfinite( aValue );
    };

    return number( aText.substr( 0, comma ), aPoint.x ) && number( aText.substr( comma + 1 ), aPoint.y );
}


std::string nameRefusal( const std::string& aText, const char* aWhat )
{
    if( aText.empty() )
        return std::string( aWhat ) + " may not be empty";

    // AskSketchlift looks for the words "quotation marks" in this text to choose how it is shown,
    // so a change of wording here has to be made there too.
    if( aText.find( '"' ) != std::string::npos )
        return std::string( aWhat ) + " may not contain quotation marks";

    return std::string();
}
} // namespace


std::string SketchliftDxfNameRefusal( const std::string& aText )
{
    // A std::string can hold a NUL, but stat and fopen stop at it and would look at a file with a
    // shorter name than the one that passed the check below.
    if( aText.find( '\0' ) != std::string::npos )
        return "the drawing's name may not contain a NUL byte";

    if( aText.size() < 4 || !containsNoCase( aText, ".dxf" ) )
        return "the drawing's name must contain .dxf";

    return std::string();
}


std::string SketchliftUnitsRefusal( const std::string& aText )
{
    if( CONSOLE_DIALOG::InchUnit( aText ) )
        return std::string();

    return "the unit must be mm or in (in any letter case)";
}


std::string SketchliftHeightRefusal( const std::string& aText, double& aHeight )
{
    double value = 0.0;

    // Written as "not greater", so nan would be refused as well. aHeight is set only on success
    // and keeps its old value otherwise.
    if( !CONSOLE_DIALOG::ParseNumber( aText, value ) || !( value > 0.001 ) )
        return "the height must be a number greater than 0.001";

    aHeight = value;
    return std::string();
}


std::string SketchliftOutNameRefusal( const std::string& aText )
{
    if( aText.find( '\0' ) != std::string::npos )
        return "the output file's name may not contain a NUL byte";

    if( aText.size() < 4 || !containsNoCase( aText, ".idf" ) )
        return "the output file's name must contain .idf";

    const std::string::size_type slash = aText.rfind( '/' );

    // A name without a slash lies in the current directory, for which nothing is looked up.
    if( slash == std::string::npos )
        return std::string();

    const std::string dir = slash == 0 ? std::string( "/" ) : aText.substr( 0, slash );
    std::error_code   error;
    const auto        status = std::filesystem::status( dir, error );

    // A missing directory may also be reported as an error by status. That one case is let through
    // so that the next test can give it its own plainer message.
    if( error && error != std::errc::no_such_file_or_directory )
        return "the output file's directory '" + dir + "' cannot be looked at: " + error.message();

    if( !std::filesystem::exists( status ) )
        return "the output file's directory '" + dir + "' does not exist";

    if( !std::filesystem::is_directory( status ) )
        return "the output file's directory '" + dir + "' is not a directory";

    return std::string();
}


// The names here must be kept in step with LONG_OPTIONS in ParseSketchliftOptions. An option in
// this table alone would be described but refused, and one in the other table alone would work
// without being described.
const std::vector<CONSOLE_DIALOG::OPTION>& SketchliftOptions()
{
    static const std::vector<CONSOLE_DIALOG::OPTION> options = {
        { "dxf", "FILE", "the drawing to read; its name contains .dxf (any letter case)" },
        { "units", "mm|in", "the unit of the outline file: millimetres or inches" },
        { "name", "GEOMETRY", "the geometry name; not empty, no quotation marks" },
        { "part", "PART", "the part name; not empty, no quotation marks" },
        { "height", "LENGTH", "the extruded height; more than 0.001" },
        { "comment", "TEXT", "a comment line of the file; repeatable, '' for none" },
        { "output", "FILE", "the outline file to write; its name contains .idf (any letter case)" },
        { "append", "LIBRARY",
          "add the outline as a section to this existing library file (.emp) instead of "
          "writing an outline file" },
        { "layer", "NAME", "take only the entities of this layer; repeatable" },
        { "loop", "leftmost|outer",
          "the loop written: the outer boundary of the part through the leftmost edge (the "
          "default), or of the part of largest area" },
        { "pick", "X,Y",
          "write the smallest face of the drawing around this point (drawing units) instead" },
        { "origin", "keep|centre|lower-left|X,Y",
          "move the outline so that this point is its origin: the drawing's own (the default), "
          "the centre or the lower left corner of the outline's box, or a point of the drawing" },
        { "no-blocks", "", "ignore INSERT entities instead of drawing their blocks" },
    };

    return options;
}


SKETCHLIFT_COMMAND ParseSketchliftOptions( int aArgc, char** aArgv, SKETCHLIFT_OPTIONS& aOptions,
                                           std::ostream& aErr )
{
    enum
    {
        // The values start well above the character codes, so they cannot clash with 'h', ':' or
        // '?', which getopt_long also returns.
        OPT_DXF = 1000,
        OPT_UNITS,
        OPT_NAME,
        OPT_PART,
        OPT_HEIGHT,
        OPT_COMMENT,
        OPT_OUTPUT,
        OPT_LAYER,
        OPT_LOOP,
        OPT_APPEND,
        OPT_PICK,
        OPT_ORIGIN,
        OPT_NO_BLOCKS,
        OPT_VERSION
    };

    static const option LONG_OPTIONS[] = {
        { "dxf", required_argument, nullptr, OPT_DXF },
        { "units", required_argument, nullptr, OPT_UNITS },
        { "name", required_argument, nullptr, OPT_NAME },
        { "part", required_argument, nullptr, OPT_PART },
        { "height", required_argument, nullptr, OPT_HEIGHT },
        { "comment", required_argument, nullptr, OPT_COMMENT },
        { "output", required_argument, nullptr, OPT_OUTPUT },
        { "layer", required_argument, nullptr, OPT_LAYER },
        { "loop", required_argument, nullptr, OPT_LOOP },
        { "append", required_argument, nullptr, OPT_APPEND },
        { "pick", required_argument, nullptr, OPT_PICK },
        { "origin", required_argument, nullptr, OPT_ORIGIN },
        { "no-blocks", no_argument, nullptr, OPT_NO_BLOCKS },
        { "help", no_argument, nullptr, 'h' },
        { "version", no_argument, nullptr, OPT_VERSION },
        { nullptr, 0, nullptr, 0 },
    };

    auto refuse = [&]( const std::string& aWhy )
    {
        aErr << "sketchlift: " << aWhy << "\nTry 'sketchlift --help' for the options.\n";
        return SKETCHLIFT_COMMAND::USAGE;
    };

    // an answer given as an option meets the dialogue's rule
    auto once = [&]( std::optional<std::string>& aSlot, const char* aOption,
                     const std::string& aRefusal )
    {
        // Fills aSlot from optarg, the value of the option just read, and must therefore be called
        // before the next getopt_long. On false the message is already printed, and the caller has
        // only to return USAGE.
        if( aSlot )
        {
            refuse( std::string( "option '" ) + aOption + "' given twice" );
            return false;
        }

        if( !aRefusal.empty() )
        {
            refuse( std::string( aOption ) + " " + SketchliftShown( optarg ) + " refused: " + aRefusal );
            return false;
        }

        aSlot = optarg;
        return true;
    };

    // Stops getopt from printing messages of its own, as refuse words them. The colon at the start
    // of the option string below belongs to this: it makes a missing value come back as ':' and
    // not as '?', so the two get different messages.
    opterr = 0;
    optind = 0; // start afresh, whatever was read before

    for( ;; )
    {
        const int opt = getopt_long( aArgc, aArgv, ":h", LONG_OPTIONS, nullptr );

        if( opt == -1 )
            break;

        const std::string arg = optarg ? optarg : "";
        double            height = 0.0;
        bool              taken = true;

        switch( opt )
        {
        case 'h': return SKETCHLIFT_COMMAND::HELP;
        case OPT_VERSION: return SKETCHLIFT_COMMAND::VERSION;
        case OPT_DXF:
        {
            // The name is checked before the file is opened, and the file is scanned already here,
            // so a drawing that cannot be read ends the command before any question is asked.
            std::string why = SketchliftDxfNameRefusal( arg );

            if( why.empty() )
                why = SketchliftDrawingRefusal( arg );

            taken = once( aOptions.dxfName, "--dxf", why );
            break;
        }
        case OPT_PICK:
        {
            IDF_COORD point;

            if( aOptions.pick )
                return refuse( "option '--pick' given twice" );

            if( !parsePoint( arg, point ) )
                return refuse( "--pick " + SketchliftShown( arg ) + " refused: the point is X,Y (two numbers)" );

            aOptions.pick = point;
            break;
        }
        case OPT_ORIGIN:
        {
            IDF_COORD point;

            if( arg == "keep" )
                aOptions.origin.mode = SKETCHLIFT_ORIGIN::MODE::KEEP;
            else if( arg == "centre" || arg == "center" )
                aOptions.origin.mode = SKETCHLIFT_ORIGIN::MODE::CENTRE;
            else if( arg == "lower-left" )
                aOptions.origin.mode = SKETCHLIFT_ORIGIN::MODE::LOWER_LEFT;
            else if( parsePoint( arg, point ) )
                aOptions.origin = { SKETCHLIFT_ORIGIN::MODE::POINT, point.x, point.y };
            else
            {
                return refuse( "--origin " + SketchliftShown( arg )
                               + " refused: the origin is keep, centre, lower-left or X,Y" );
            }

            break;
        }
        case OPT_NO_BLOCKS: aOptions.blocks = BLOCKS::IGNORE; break;
        case OPT_UNITS: taken = once( aOptions.units, "--units", SketchliftUnitsRefusal( arg ) ); break;
        case OPT_NAME:
            taken = once( aOptions.geometryName, "--name", nameRefusal( arg, "geometry name" ) );
            break;
        case OPT_PART: taken = once( aOptions.partName, "--part", nameRefusal( arg, "part name" ) ); break;
        case OPT_HEIGHT:
            // Only the check matters here. The option keeps the text, and AskSketchlift turns it
            // into a number again at the end; height is thrown away.
            taken = once( aOptions.height, "--height", SketchliftHeightRefusal( arg, height ) );
            break;
        case OPT_OUTPUT:
            taken = once( aOptions.outName, "--output", SketchliftOutNameRefusal( arg ) );
            break;
        case OPT_APPEND:
            taken = once( aOptions.library, "--append", LIBRARY_APPEND::LibraryRefusal( arg ) );
            break;
        case OPT_COMMENT:
            if( !aOptions.comments )
                aOptions.comments.emplace();

            // an empty comment answers the question with none
            if( !arg.empty() )
                aOptions.comments->push_back( arg );

            break;
        case OPT_LAYER:
            if( arg.empty() )
                return refuse( "--layer '' refused: a layer has a name" );

            aOptions.layers.push_back( arg );
            break;
        case OPT_LOOP:
            if( arg == "outer" )
                aOptions.loop = LOOP_CHOICE::OUTER;
            else if( arg == "leftmost" )
                aOptions.loop = LOOP_CHOICE::LEFTMOST;
            else
                return refuse( "--loop '" + arg + "' refused: the loop is outer or leftmost" );

            break;
        case ':':
            // For a missing value, optind has already moved past the option, so the entry before
            // it is the one to name.
            return refuse( "option '" + std::string( aArgv[optind - 1] ) + "' needs a value" );
        default:
            return refuse( "unknown option '" + std::string( aArgv[optind - 1] ) + "'" );
        }

        if( !taken )
            return SKETCHLIFT_COMMAND::USAGE;
    }

    // Tested after the loop because the two options may come in either order.
    if( aOptions.outName && aOptions.library )
        return refuse( CONSOLE_DIALOG::DESTINATION_CONFLICT );

    return SKETCHLIFT_COMMAND::RUN;
}


SKETCHLIFT_ANSWERS AskSketchlift( const SKETCHLIFT_OPTIONS& aGiven, std::istream& aIn,
                                  std::ostream& aOut )
{
    using CONSOLE_DIALOG::AskText;

    // a refused answer is asked again, after one line saying why (the
    // refusals of quotes keep their own words)
    auto rule = []( const char* aPrompt, std::function<std::string( const std::string& )> aRefusal )
    {
        // The returned function is called after rule has ended, so it holds its own copies of the
        // pointer and the refusal. The prompts are string literals and live as long as the
        // program.
        return [aPrompt, aRefusal]( const std::string& aText )
        {
            const std::string why = aRefusal( aText );

            if( why.find( "quotation marks" ) != std::string::npos )
                std::cerr << "[INFO] " << why << "\n";
            else if( !why.empty() )
                std::cerr << CONSOLE_DIALOG::RefusalLine( aText, aPrompt, why );

            return why.empty();
        };
    };

    SKETCHLIFT_ANSWERS answers;

    // a drawing that cannot be read is found when it is named, not after every other answer
    answers.dxfName = aGiven.dxfName ? *aGiven.dxfName
                                     : AskText( "* DXF filename: ",
                                                rule( "* DXF filename: ",
                                                      []( const std::string& aText )
                                                      {
                                                          const std::string why = SketchliftDxfNameRefusal( aText );
                                                          return why.empty() ? SketchliftDrawingRefusal( aText ) : why;
                                                      } ),
                                                aIn, aOut );

    const std::string units = aGiven.units ? *aGiven.units
                                           : AskText( "* Units (mm,in): ",
                                                      rule( "* Units (mm,in): ", SketchliftUnitsRefusal ),
                                                      aIn, aOut );
    // The unit has passed SketchliftUnitsRefusal by now, whether it came as an option or as an
    // answer, and that check accepts exactly the texts for which InchUnit has a value. The
    // fallback is not reached on these ways.
    answers.inch = CONSOLE_DIALOG::InchUnit( units ).value_or( false );

    answers.geometryName =
            aGiven.geometryName
                    ? *aGiven.geometryName
                    : AskText( "* Geometry name: ",
                               rule( "* Geometry name: ", []( const std::string& aText )
                                     { return nameRefusal( aText, "geometry name" ); } ),
                               aIn, aOut );
    answers.partName = aGiven.partName
                               ? *aGiven.partName
                               : AskText( "* Part name: ",
                                          rule( "* Part name: ", []( const std::string& aText )
                                                { return nameRefusal( aText, "part name" ); } ),
                                          aIn, aOut );

    const std::string height =
            aGiven.height ? *aGiven.height
                          : AskText( "* Height: ",
                                     rule( "* Height: ", []( const std::string& aText )
                                           {
                                               double value = 0.0;
                                               return SketchliftHeightRefusal( aText, value );
                                           } ),
                                     aIn, aOut );
    // Called for the number and not for the refusal: the text was accepted by the same rule
    // before, and this time the value goes into the answers.
    SketchliftHeightRefusal( height, answers.height );

    if( aGiven.comments )
    {
        // A line that already begins with '#' is kept; others get "# " in front, so "rev A"
        // becomes "# rev A". ParseSketchliftOptions leaves out empty comments, and a list that is
        // present but empty means no comments and no question.
        for( const std::string& line : *aGiven.comments )
            answers.comments.push_back( line[0] == '#' ? line : "# " + line );
    }
    else
    {
        aOut << "* COMMENTS: any non-blank line is a comment;\n";
        aOut << "            a blank line signifies the end of comments.\n";

        std::string line;

        for( ;; )
        {
            // Only a blank line ends the comments. Input that stops before one is treated as an
            // unfinished dialogue and throws, so no file is made from half the answers.
            if( !CONSOLE_DIALOG::ReadAnswer( "", line, aIn, aOut ) )
                throw CONSOLE_DIALOG::INPUT_ENDED( "COMMENTS" );

            if( line.empty() )
                break;

            answers.comments.push_back( line[0] == '#' ? line : "# " + line );
        }
    }

    // with --append the outline goes into the library: no file name to ask
    answers.outName = aGiven.library   ? *aGiven.library
                      : aGiven.outName ? *aGiven.outName
                                       : AskText( "* File name (*.idf): ",
                                                rule( "* File name (*.idf): ", SketchliftOutNameRefusal ),
                                                aIn, aOut );
    return answers;
}


SKETCHLIFT_ANSWERS AskSketchlift( std::istream& aIn, std::ostream& aOut )
{
    return AskSketchlift( SKETCHLIFT_OPTIONS(), aIn, aOut );
}


// Builds the text in aFile and writes nothing to disk. False means that no file may be written.
// True with aHaveOutline false means that the drawing gave no loop: the section then has its
// header and its end but no records, and the caller has to look at both results.
bool MakeSketchliftFile( const SKETCHLIFT_ANSWERS& aAnswers, SKETCHLIFT& aConverter,
                         CONSOLE_DIALOG::OUTPUT_FILE& aFile, bool& aHaveOutline )
{
    aHaveOutline = false;
    aFile.name = aAnswers.outName;
    aFile.text.clear();

    std::string& text = aFile.text;

    for( const std::string& comment : aAnswers.comments )
        text += comment + "\n";

    std::ostringstream section;

    if( aAnswers.inch )
    {
        // The height in inches goes out in whole thousandths, as the coordinates do, so 0.5 is
        // written as 500. One that does not fit ends the work before the loops are looked for.
        int thou = 0;

        if( !SKETCHLIFT::ToThousandths( aAnswers.height, thou ) )
        {
            std::cerr << "sketchlift: the height does not fit a 32-bit number of thousandths "
                         "of an inch; no file written\n";
            return false;
        }

        IDF3::WriteCompHeader( section, IDF3::CLASS_ELECTRICAL, aAnswers.geometryName,
                               aAnswers.partName, IDF3::UNIT_THOU, std::to_string( thou ) );
    }
    else
    {
        IDF3::WriteCompHeader( section, IDF3::CLASS_ELECTRICAL, aAnswers.geometryName,
                               aAnswers.partName, IDF3::UNIT_MM, fixed( aAnswers.height, 3 ) );
    }

    try
    {
        // The records go into section and not into the file's text, so that the section can be
        // read back by itself before the comments and the section are joined.
        aHaveOutline = aConverter.WriteLoopRecords( section, aAnswers.inch );
    }
    catch( const IDF_ERROR& e )
    {
        std::cerr << e.what() << "\n";
        std::cerr << "sketchlift: the outline cannot be written; no file written\n";
        return false;
    }

    IDF3::WriteCompEnd( section, IDF3::CLASS_ELECTRICAL );

    // What is written must be what a library reader takes as a component outline.
    if( aHaveOutline )
    {
        // The finished section is parsed with the reader for library files, and what it rejects is
        // not written. Without an outline this is left out, as a section without records is
        // reported through aHaveOutline.
        try
        {
            LIBRARY_APPEND::ReadSection( section.str(), IDF3::VERSION_3, nullptr );
        }
        catch( const IDF_ERROR& e )
        {
            std::cerr << e.what() << "\n";
            std::cerr << "sketchlift: the outline would not read back as a component outline; "
                         "no file written\n";
            return false;
        }
    }

    text += section.str();
    return true;
}
