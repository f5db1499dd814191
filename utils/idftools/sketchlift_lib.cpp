#include "sketchlift.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>

#include <dl_dxf.h>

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


// Every item of a counted list takes at least a group code, a value and
// their two line ends in the file: no file holds more than its size over this.
constexpr long long DXF_ITEM_BYTES = 4;

// The group codes dxflib takes as a count to allocate for, in the entity
// (or table entry) that carries them.
bool isCountCode( std::string_view aEntity, int aCode )
{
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


std::string_view stripped( std::string_view aLine )
{
    const char* const blanks = " \t\r\n\f\v";
    const std::string_view::size_type first = aLine.find_first_not_of( blanks );

    if( first == std::string_view::npos )
        return std::string_view();

    return aLine.substr( first, aLine.find_last_not_of( blanks ) - first + 1 );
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
        const std::string      digits( text.substr( 0, 32 ) );
        errno = 0;
        const long long count = std::strtoll( digits.c_str(), nullptr, 10 );

        if( text.size() > 32 || errno == ERANGE || count < 0 || count > limit )
            return std::string( text.substr( 0, 40 ) );
    } while( !std::feof( aFile ) && !std::ferror( aFile ) );

    aReadFailed = std::ferror( aFile ) != 0;
    return std::string();
}
} // namespace


bool SKETCHLIFT::ToThousandths( double aValue, int& aResult )
{
    const double thou = aValue * 1000.0;
    const double whole = std::trunc( thou );

    if( !( whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max() ) )
        return false;

    aResult = CONSOLE_DIALOG::TruncThou( thou );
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
        // dxflib reads until it sees the end of the file; from a directory or
        // a device, whose reads fail without ever reaching an end, it would
        // never return (and a pipe would block the run).
        std::error_code kind;

        if( !std::filesystem::is_regular_file( aFileName, kind ) )
            return false;

        // dxflib allocates for the counts a file declares before it reads the
        // items; a count beyond what the file can hold is refused here.
        std::unique_ptr<std::FILE, int ( * )( std::FILE* )> file( std::fopen( aFileName.c_str(), "rb" ),
                                                                 &std::fclose );
        struct stat info;

        if( !file || fstat( fileno( file.get() ), &info ) != 0 )
            return false;

        bool              readFailed = false;
        const std::string count = findOversizedCount( file.get(), info.st_size, readFailed );

        if( !count.empty() )
        {
            std::cerr << "* SKETCHLIFT: " << aFileName << ": the count " << count
                      << " is more than a file of " << info.st_size
                      << " bytes can hold; the drawing is not read\n";
            return false;
        }

        // dxflib would wait for ever for the end of a file it cannot read
        if( readFailed )
            return false;

        file.reset();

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


// ---------------------------------------------------------------------------
// The dialogue and the outline file
// ---------------------------------------------------------------------------

namespace
{
// A name is written between double quotes, so it may not hold one.
std::function<bool( const std::string& )> nameRule( const char* aRefusal )
{
    return [aRefusal]( const std::string& aText )
    {
        if( aText.empty() )
            return false;

        if( aText.find( '"' ) != std::string::npos )
        {
            std::cerr << aRefusal;
            return false;
        }

        return true;
    };
}
} // namespace


SKETCHLIFT_ANSWERS AskSketchlift( std::istream& aIn, std::ostream& aOut )
{
    using CONSOLE_DIALOG::AskText;

    SKETCHLIFT_ANSWERS answers;
    answers.dxfName = CONSOLE_DIALOG::AskFileName( "* DXF filename: ", ".dxf", aIn, aOut );

    const std::string units =
            CONSOLE_DIALOG::AskChoice( "* Units (mm,in): ", { "mm", "in", "MM", "IN" }, aIn, aOut );
    answers.inch = units == "in" || units == "IN";

    answers.geometryName =
            AskText( "* Geometry name: ",
                     nameRule( "[INFO] geometry name may not contain quotation marks\n" ), aIn,
                     aOut );
    answers.partName = AskText( "* Part name: ",
                                nameRule( "[INFO] part name may not contain quotation marks\n" ),
                                aIn, aOut );

    answers.height = CONSOLE_DIALOG::AskNumber(
            "* Height: ",
            []( double aValue )
            {
                return aValue > 0.001;
            },
            aIn, aOut );

    aOut << "* COMMENTS: any non-blank line is a comment;\n";
    aOut << "            a blank line signifies the end of comments.\n";

    std::string line;

    for( ;; )
    {
        if( !CONSOLE_DIALOG::ReadAnswer( "", line, aIn, aOut ) )
            throw CONSOLE_DIALOG::INPUT_ENDED( "COMMENTS" );

        if( line.empty() )
            break;

        answers.comments.push_back( line[0] == '#' ? line : "# " + line );
    }

    answers.outName = CONSOLE_DIALOG::AskFileName( "* File name (*.idf): ", ".idf", aIn, aOut );
    return answers;
}


bool MakeSketchliftFile( const SKETCHLIFT_ANSWERS& aAnswers, SKETCHLIFT& aConverter,
                         CONSOLE_DIALOG::OUTPUT_FILE& aFile, bool& aHaveOutline )
{
    aHaveOutline = false;
    aFile.name = aAnswers.outName;
    aFile.text.clear();

    std::string& text = aFile.text;

    for( const std::string& comment : aAnswers.comments )
        text += comment + "\n";

    text += ".ELECTRICAL\n";
    text += "\"" + aAnswers.geometryName + "\" \"" + aAnswers.partName + "\" ";

    if( aAnswers.inch )
    {
        int thou = 0;

        if( !SKETCHLIFT::ToThousandths( aAnswers.height, thou ) )
        {
            std::cerr << "sketchlift: the height does not fit a 32-bit number of thousandths "
                         "of an inch; no file written\n";
            return false;
        }

        text += "THOU " + std::to_string( thou ) + "\n";
    }
    else
    {
        text += "MM " + fixed( aAnswers.height, 3 ) + "\n";
    }

    std::ostringstream records;

    try
    {
        aHaveOutline = aConverter.WriteLoopRecords( records, aAnswers.inch );
    }
    catch( const IDF_ERROR& e )
    {
        std::cerr << e.what() << "\n";
        std::cerr << "sketchlift: the outline cannot be written; no file written\n";
        return false;
    }

    text += records.str();
    text += ".END_ELECTRICAL\n";
    return true;
}
