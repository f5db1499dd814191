// Model lookup (directories and map) and the model-local transform.
#include "model_library.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include <dirent.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// The extensions of model files, in the order they are tried.
const char* const EXTENSIONS[] = { "step", "stp", "wrl", "glb", "gltf" };

// Fields are matched to these names by position. From index 3 on, the order must also agree with
// the targets array in ParseModelMap, and error messages take their column names from here.
const char* const COLUMNS[] = { "geometry", "part", "model", "x", "y", "z", "rx", "ry", "rz", "scale" };
// Must equal the length of COLUMNS, since the header check indexes that array up to this count.
constexpr std::size_t NCOLUMNS = 10;

// Changes only ASCII letters, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string lower( std::string aText )
{
    for( char& c : aText )
    {
        if( c >= 'A' && c <= 'Z' )
            c = static_cast<char>( c - 'A' + 'a' );
    }

    return aText;
}

// Strips blanks and tabs only; a carriage return has to be removed by the caller. Text of nothing
// but blanks gives an empty string.
std::string trim( const std::string& aText )
{
    std::size_t b = 0, e = aText.size();

    while( b < e && ( aText[b] == ' ' || aText[b] == '\t' ) )
        ++b;

    while( e > b && ( aText[e - 1] == ' ' || aText[e - 1] == '\t' ) )
        --e;

    return aText.substr( b, e - b );
}

// Splits one CSV line; false with aError on a broken quote.
bool splitFields( const std::string& aLine, std::vector<std::string>& aFields, std::string& aError )
{
    aFields.clear();
    std::size_t i = 0;
    const std::size_t n = aLine.size();

    // Each pass reads one field, and the end of the line is tested only after that field is
    // stored. So "a,b," gives three fields, the last one empty, and an empty line gives one empty
    // field.
    while( true )
    {
        while( i < n && ( aLine[i] == ' ' || aLine[i] == '\t' ) )
            ++i;

        std::string field;

        if( i < n && aLine[i] == '"' )
        {
            const std::size_t open = i++;
            bool              closed = false;

            while( i < n )
            {
                if( aLine[i] == '"' )
                {
                    // A doubled quote stands for one quote and does not end the field: "a""b" in
                    // quotes reads as a"b.
                    if( i + 1 < n && aLine[i + 1] == '"' )
                    {
                        field += '"';
                        i += 2;
                        continue;
                    }

                    closed = true;
                    ++i;
                    break;
                }

                field += aLine[i++];
            }

            if( !closed )
            {
                aError = "the quote opened at column " + std::to_string( open + 1 ) + " is not closed";
                return false;
            }

            // Blanks may stand between the closing quote and the comma, but other text there is an
            // error, so that a quote someone forgot to double is reported instead of cutting the
            // field short.
            while( i < n && ( aLine[i] == ' ' || aLine[i] == '\t' ) )
                ++i;

            if( i < n && aLine[i] != ',' )
            {
                aError = "text after the closing quote at column " + std::to_string( i + 1 )
                         + " (a quote inside a quoted field is written twice)";
                return false;
            }
        }
        else
        {
            // Quotes are special only as a field's first non-blank character; further on, as in
            // 5"x, they are ordinary text.
            const std::size_t start = i;

            while( i < n && aLine[i] != ',' )
                ++i;

            field = trim( aLine.substr( start, i - start ) );
        }

        aFields.push_back( field );

        if( i >= n )
            return true;

        ++i; // the comma
    }
}

// A C-locale decimal filling the whole field.
bool parseNumber( const std::string& aText, double& aValue )
{
    std::istringstream in( aText );
    // The stream would otherwise take the global locale, in which the decimal point may be a
    // comma.
    in.imbue( std::locale::classic() );
    in >> aValue;

    // aValue may already have been overwritten when this fails, so a caller must not rely on its
    // old value.
    if( in.fail() || !std::isfinite( aValue ) )
        return false;

    in >> std::ws;
    // The test is for the end of the text and not for failure, because skipping blanks on a stream
    // already at its end sets the fail bit. "1.5" and "1.5 " pass, "1.5mm" does not.
    return in.eof();
}

bool isRegularFile( const std::string& aPath )
{
    // stat follows links, so a link to a regular file counts and a dangling link does not.
    struct stat st;
    return ::stat( aPath.c_str(), &st ) == 0 && S_ISREG( st.st_mode );
}
} // namespace

std::string MODEL_MAP_ERROR::Describe() const
{
    if( line > 0 )
        return file + ":" + std::to_string( line ) + ": " + message;

    return file + ": " + message;
}

MODEL_MAP_READ ReadModelMap( const std::string& aPath )
{
    std::ifstream in( aPath, std::ios::binary );

    if( !in )
    {
        MODEL_MAP_READ result;
        result.map.file = aPath;
        result.errors.push_back( { aPath, 0, std::string( "cannot be read: " ) + std::strerror( errno ) } );
        return result;
    }

    // a map is a few lines a model: anything this large is some other file
    constexpr std::streamoff LIMIT = 16 << 20;
    // The size is taken by seeking to the end, so an oversized file is refused before its contents
    // are read.
    in.seekg( 0, std::ios::end );
    const std::streamoff size = in.tellg();
    in.seekg( 0, std::ios::beg );

    if( size > LIMIT )
    {
        MODEL_MAP_READ result;
        result.map.file = aPath;
        result.errors.push_back( { aPath, 0, "larger than 16 MB; not a model map" } );
        return result;
    }

    std::ostringstream text;
    text << in.rdbuf();

    if( in.bad() )
    {
        MODEL_MAP_READ result;
        result.map.file = aPath;
        result.errors.push_back( { aPath, 0, "cannot be read" } );
        return result;
    }

    // The map's directory resolves relative model paths: for "maps/parts.csv" a model "cap.step"
    // becomes "maps/cap.step". For a bare "parts.csv" the directory is empty and the path stays as
    // written.
    return ParseModelMap( text.str(), aPath, fs::path( aPath ).parent_path().string() );
}

// Goes through the text line by line; the first line that is neither blank nor a comment must be
// the header, and later ones become entries. A faulty row is reported and skipped, so one reading
// lists the faults of many rows, while a NUL byte or a wrong header ends the parse. Good rows stay
// in the result beside the errors, so callers have to test Ok() before using the map.
MODEL_MAP_READ ParseModelMap( const std::string& aText, const std::string& aFile,
                              const std::string& aDirectory )
{
    MODEL_MAP_READ result;
    result.map.file = aFile;

    auto fail = [&]( int aLine, const std::string& aMessage )
    {
        result.errors.push_back( { aFile, aLine, aMessage } );
    };

    // Maps each accepted geometry and part to its line. Rows dropped for other faults are not
    // entered, so a correct row after a faulty one with the same names is no duplicate.
    std::map<std::pair<std::string, std::string>, int> seen;
    std::size_t                                        columns = 0; // 0 until the header
    std::size_t                                        pos = 0;
    int                                                lineNo = 0;
    std::vector<std::string>                           fields;

    if( aText.find( '\0' ) != std::string::npos )
    {
        const std::size_t at = aText.find( '\0' );
        // The line number is one more than the count of line breaks before the NUL byte.
        fail( 1 + static_cast<int>( std::count( aText.begin(), aText.begin() + at, '\n' ) ),
              "a NUL byte: a binary file, not a model map" );
        return result;
    }

    // a byte-order mark is no part of the header
    if( aText.compare( 0, 3, "\xEF\xBB\xBF" ) == 0 )
        pos = 3;

    // The comparison admits a position equal to the size, so empty text and the empty rest after a
    // final line break are handled as a blank line, which leaves the loop. With "a\nb" the
    // position goes 0, 2, 4 and the loop ends by itself.
    while( pos <= aText.size() )
    {
        std::size_t end = aText.find( '\n', pos );

        if( end == std::string::npos )
            end = aText.size();

        std::string line = aText.substr( pos, end - pos );
        // Advanced before any of the continue statements below, so a skipped line cannot be read
        // again.
        pos = end + 1;
        ++lineNo;

        if( !line.empty() && line.back() == '\r' )
            line.pop_back();

        // Used to recognise blank lines and comments and to quote a bad header. Splitting works on
        // the untrimmed line, so the columns in its messages count the leading blanks.
        const std::string bare = trim( line );

        if( bare.empty() || bare[0] == '#' )
        {
            if( end == aText.size() )
                break;

            continue;
        }

        std::string error;

        if( !splitFields( line, fields, error ) )
        {
            fail( lineNo, error );
            continue;
        }

        if( columns == 0 )
        {
            // Nine fields mean that the scale column, the last one, was left off.
            bool header = fields.size() == NCOLUMNS || fields.size() == NCOLUMNS - 1;

            for( std::size_t i = 0; header && i < fields.size(); ++i )
                header = lower( fields[i] ) == COLUMNS[i];

            if( !header )
            {
                fail( lineNo, "the first line must be the header "
                              "'geometry,part,model,x,y,z,rx,ry,rz,scale' (not '"
                                      + bare + "')" );
                return result; // without it, no row means anything
            }

            // The header's width becomes the limit for rows: under a nine-column header, a row
            // with a scale value is refused.
            columns = fields.size();
            continue;
        }

        if( fields.size() < 3 || fields.size() > columns )
        {
            fail( lineNo, std::to_string( fields.size() ) + " fields; a row has 3 to "
                                  + std::to_string( columns ) + " (geometry,part,model,...)" );
            continue;
        }

        MODEL_MAP_ENTRY entry;
        entry.line = lineNo;
        entry.geometry = fields[0];
        entry.part = fields[1];
        // Cleared by a fault instead of leaving at once, so that a row with several faults has
        // them all reported.
        bool ok = true;

        if( entry.geometry.empty() )
        {
            fail( lineNo, "empty geometry name" );
            ok = false;
        }

        if( entry.part.empty() )
        {
            fail( lineNo, "empty part name (write * for every part)" );
            ok = false;
        }

        if( fields[2].empty() )
        {
            fail( lineNo, "empty model file name" );
            ok = false;
        }
        else
        {
            fs::path model( fields[2] );
            entry.model = model.is_absolute() || aDirectory.empty()
                                  ? model.string()
                                  : ( fs::path( aDirectory ) / model ).string();
        }

        // In the order of COLUMNS from index 3: field 6, rx, goes to targets[3], which is
        // rotation[0]. The row width checked above keeps the index within these seven.
        double* const targets[] = { &entry.local.offset[0],   &entry.local.offset[1],
                                    &entry.local.offset[2],   &entry.local.rotation[0],
                                    &entry.local.rotation[1], &entry.local.rotation[2],
                                    &entry.local.scale };

        for( std::size_t i = 3; i < fields.size(); ++i )
        {
            // An empty field keeps the default of MODEL_LOCAL: 0 for offsets and rotations, 1 for
            // the scale.
            if( fields[i].empty() )
                continue;

            if( !parseNumber( fields[i], *targets[i - 3] ) )
            {
                fail( lineNo, std::string( COLUMNS[i] ) + " is not a number: '" + fields[i] + "'" );
                ok = false;
            }
        }

        // Tested only for a row without faults so far, because a scale that failed to parse may
        // have been left at 0 and would be reported twice.
        if( ok && !( entry.local.scale > 0.0 ) )
        {
            std::ostringstream text;
            text.imbue( std::locale::classic() );
            text << "scale must be greater than 0 (not " << entry.local.scale << ")";
            fail( lineNo, text.str() );
            ok = false;
        }

        if( !ok )
            continue;

        // When the key exists already, emplace changes nothing and returns the earlier element,
        // whose value is the first row's line for the message.
        auto [it, fresh] = seen.emplace( std::make_pair( entry.geometry, entry.part ), lineNo );

        if( !fresh )
        {
            fail( lineNo, "a second row for geometry '" + entry.geometry + "' and part '"
                                  + entry.part + "' (the first is line "
                                  + std::to_string( it->second ) + ")" );
            continue;
        }

        result.map.entries.push_back( std::move( entry ) );
    }

    // Reached with text that holds only blanks and comments, or nothing. If an error was recorded
    // already, such as a broken quote in the header line, this message would add nothing.
    if( columns == 0 && result.errors.empty() )
        fail( 0, "no header line 'geometry,part,model,x,y,z,rx,ry,rz,scale'" );

    return result;
}

// Lists the directory once and keeps the names, so files added to it later are not found. The list
// is built in a local entry.
std::optional<std::string> MODEL_LIBRARY::AddDirectory( const std::string& aDirectory )
{
    DIR* dir = ::opendir( aDirectory.c_str() );

    if( !dir )
        return "models directory '" + aDirectory + "': " + std::strerror( errno );

    DIRECTORY entry;
    entry.path = aDirectory;

    errno = 0;

    while( const dirent* d = ::readdir( dir ) )
    {
        const std::string name = d->d_name;
        const std::string path = ( fs::path( aDirectory ) / name ).string();

        // only names with a model extension are worth a stat
        const std::size_t dot = name.rfind( '.' );

        // A name that starts with its only dot, such as ".step", has nothing before the extension
        // for an outline's name to match.
        if( dot == std::string::npos || dot == 0 || !ModelFormatOf( name ) || !isRegularFile( path ) )
            continue;

        entry.exact.emplace( name, path );
    }

    const int readError = errno;
    ::closedir( dir );

    if( readError != 0 )
        return "models directory '" + aDirectory + "': " + std::strerror( readError );

    // std::map iterates in byte order, so the first name of a caseless clash stays
    for( const auto& [name, path] : entry.exact )
        entry.caseless.emplace( lower( name ), path );

    // Stored only after the listing succeeded, so a directory that failed takes no part in later
    // searches. The position in m_dirs is its search priority.
    m_dirs.push_back( std::move( entry ) );
    return std::nullopt;
}

// Replaces any earlier map. m_byKey holds positions in m_map.entries, so the two must change
// together; reordering the entries alone would lead Find to wrong rows. If a key occurs twice, the
// first entry stays.
void MODEL_LIBRARY::SetMap( MODEL_MAP aMap )
{
    m_map = std::move( aMap );
    m_byKey.clear();

    for( std::size_t i = 0; i < m_map.entries.size(); ++i )
        m_byKey.emplace( std::make_pair( m_map.entries[i].geometry, m_map.entries[i].part ), i );
}

// Tries every extension with the exact name before it ignores case at all. With "R0603.step" and
// "r0603.wrl" in the directory, the name "r0603" gets the .wrl file, although .step comes first
// among the extensions.
std::optional<std::string> MODEL_LIBRARY::findIn( const DIRECTORY& aDir, const std::string& aName ) const
{
    if( aName.empty() || aName.find( '/' ) != std::string::npos )
        return std::nullopt;

    for( const char* ext : EXTENSIONS )
    {
        auto it = aDir.exact.find( aName + "." + ext );

        if( it != aDir.exact.end() )
            return it->second;
    }

    // Files with upper-case extensions are found only in this second pass, since EXTENSIONS is in
    // lower case: "X.STEP" is stored here as "x.step".
    const std::string name = lower( aName );

    for( const char* ext : EXTENSIONS )
    {
        auto it = aDir.caseless.find( name + "." + ext );

        if( it != aDir.caseless.end() )
            return it->second;
    }

    return std::nullopt;
}

std::optional<MODEL_CHOICE> MODEL_LIBRARY::Find( const std::string& aGeometry,
                                                 const std::string& aPart ) const
{
    // The row for the exact part is looked up first, then the one for every part of the geometry.
    for( const std::string& part : { aPart, std::string( "*" ) } )
    {
        auto it = m_byKey.find( std::make_pair( aGeometry, part ) );

        if( it != m_byKey.end() )
        {
            const MODEL_MAP_ENTRY& entry = m_map.entries[it->second];
            MODEL_CHOICE           choice;
            // A matching row ends the search whether or not its file exists; there is no falling
            // back to the directories.
            choice.file = entry.model;
            choice.local = entry.local;
            choice.source = MODEL_SOURCE::MAP;
            choice.mapLine = entry.line;
            return choice;
        }
    }

    for( const DIRECTORY& dir : m_dirs )
    {
        // Both names are tried in one directory before the next is opened to the search, so a file
        // named after the part in the first directory wins over one named after the geometry in
        // the second.
        const std::pair<const std::string*, MODEL_SOURCE> names[] = {
            { &aGeometry, MODEL_SOURCE::GEOMETRY_NAME }, { &aPart, MODEL_SOURCE::PART_NAME }
        };

        for( const auto& [name, source] : names )
        {
            if( std::optional<std::string> file = findIn( dir, *name ) )
            {
                MODEL_CHOICE choice;
                choice.file = *file;
                choice.source = source;
                return choice;
            }
        }
    }

    return std::nullopt;
}

std::optional<MODEL_FORMAT> ModelFormatOf( const std::string& aPath )
{
    const std::size_t dot = aPath.rfind( '.' );

    // A slash after the last dot means that the dot belongs to a directory: "parts.v2/cap" has no
    // extension.
    if( dot == std::string::npos || aPath.find( '/', dot ) != std::string::npos )
        return std::nullopt;

    const std::string ext = lower( aPath.substr( dot + 1 ) );

    if( ext == "step" || ext == "stp" )
        return MODEL_FORMAT::STEP;

    if( ext == "wrl" )
        return MODEL_FORMAT::VRML;

    if( ext == "glb" || ext == "gltf" )
        return MODEL_FORMAT::GLTF;

    return std::nullopt;
}

MODEL_MATRIX Multiply( const MODEL_MATRIX& aA, const MODEL_MATRIX& aB )
{
    // The product is built in a separate matrix, so a caller may assign it to one of the
    // arguments, as ModelLocalMatrix does.
    MODEL_MATRIX m{};

    for( int r = 0; r < 4; ++r )
    {
        for( int c = 0; c < 4; ++c )
        {
            double sum = 0.0;

            for( int k = 0; k < 4; ++k )
                sum += aA[r * 4 + k] * aB[k * 4 + c];

            m[r * 4 + c] = sum;
        }
    }

    return m;
}

MODEL_MATRIX ModelLocalMatrix( const MODEL_LOCAL& aLocal )
{
    auto rotation = []( int aAxis, double aDegrees )
    {
        // exact quarter turns keep exact zeros (a model turned 90 degrees stays axis-aligned)
        double       c, s;
        const double q = aDegrees / 90.0;

        if( q == std::floor( q ) )
        {
            // The second modulo brings negative turns into 0 to 3, since % keeps the sign in C++:
            // -90 degrees gives -1, then 3, hence cosine 0 and sine -1. 450 degrees gives 5, then
            // 1, the same as 90.
            const long k = ( ( static_cast<long>( q ) % 4 ) + 4 ) % 4;
            const double cs[4] = { 1, 0, -1, 0 }, sn[4] = { 0, 1, 0, -1 };
            c = cs[k];
            s = sn[k];
        }
        else
        {
            c = std::cos( aDegrees * M_PI / 180.0 );
            s = std::sin( aDegrees * M_PI / 180.0 );
        }

        // The two axes that turn, in cyclic order: y and z about x, z and x about y, x and y about
        // z. This order makes a positive angle counter-clockwise about each axis with the same
        // sign pattern below.
        const int    a = ( aAxis + 1 ) % 3, b = ( aAxis + 2 ) % 3;
        MODEL_MATRIX m{ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
        m[a * 4 + a] = c;
        m[a * 4 + b] = -s;
        m[b * 4 + a] = s;
        m[b * 4 + b] = c;
        return m;
    };

    const double s = aLocal.scale;
    MODEL_MATRIX m{ s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1 };

    // Each rotation is multiplied on the left and so acts after what m already does. With
    // rotations 90, 0, 90 the point (0, 0, 1) goes to (0, -1, 0) about x and then to (1, 0, 0)
    // about z; the reverse order would end at (0, -1, 0).
    for( int axis = 0; axis < 3; ++axis )
        m = Multiply( rotation( axis, aLocal.rotation[axis] ), m );

    // Elements 3, 7 and 11 are the translation column. Adding to them last leaves the offset
    // unscaled and unrotated, in mm of the outline's coordinates.
    m[3] += aLocal.offset[0];
    m[7] += aLocal.offset[1];
    m[11] += aLocal.offset[2];
    return m;
}

// Takes the point's fourth coordinate as 1 and ignores the matrix's bottom row, which is right for
// matrices whose last row is 0 0 0 1, as ModelLocalMatrix returns.
std::array<double, 3> TransformPoint( const MODEL_MATRIX& aM, const std::array<double, 3>& aP )
{
    std::array<double, 3> out{};

    for( int r = 0; r < 3; ++r )
        out[r] = aM[r * 4] * aP[0] + aM[r * 4 + 1] * aP[1] + aM[r * 4 + 2] * aP[2] + aM[r * 4 + 3];

    return out;
}

std::size_t MODEL::Triangles() const
{
    std::size_t n = 0;

    // Three indices make a triangle, so a model without meshes counts 0 even when it holds exact
    // shapes.
    for( const MODEL_MESH& mesh : meshes )
        n += mesh.indices.size() / 3;

    return n;
}
