#include "idf_helpers.h"
#include "idf_common.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <streambuf>

namespace
{
// Whitespace in the sense of the C locale; bytes above 127 never count.
bool isIdfSpace( char c )
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

/*
 * Numbers are taken as formatted extraction in the classic locale takes them:
 * leading whitespace skipped, an optional sign ('+' too), the longest numeric
 * prefix, the rest of the field ignored. from_chars alone differs in four
 * ways, handled here: it refuses '+', it takes "nan" and "inf", it takes the
 * mantissa of "1e" and "1e+" where extraction fails, and it stops at nothing
 * that extraction would have gone on with.
 */
const char* skipSpace( const char* aFirst, const char* aLast )
{
    while( aFirst < aLast && isIdfSpace( *aFirst ) )
        ++aFirst;

    return aFirst;
}

bool isDigit( char c )
{
    return c >= '0' && c <= '9';
}

bool parseDoubleField( const std::string& aField, double& aValue )
{
    const char* first = skipSpace( aField.data(), aField.data() + aField.size() );
    const char* last = aField.data() + aField.size();
    const char* body = first;

    if( body < last && ( *body == '+' || *body == '-' ) )
        ++body;

    // only digits or a point may follow the sign: no "nan", "inf" or a second sign
    if( body == last || !( isDigit( *body ) || *body == '.' ) )
        return false;

    double value = 0.0;
    // from_chars takes '-' itself but not '+'
    const char* start = ( *first == '+' ) ? first + 1 : first;
    auto        result = std::from_chars( start, last, value, std::chars_format::general );

    if( result.ec == std::errc::result_out_of_range )
    {
        // extraction refuses what overflows but takes an underflow as its
        // nearest double (0 or a subnormal), as strtod gives it
        static const locale_t cLocale = newlocale( LC_ALL_MASK, "C", nullptr );
        const std::string     text( start, result.ptr );
        value = strtod_l( text.c_str(), nullptr, cLocale );

        if( std::isinf( value ) )
            return false;
    }
    else if( result.ec != std::errc() )
    {
        return false;
    }

    // an exponent marker without digits makes the whole extraction fail
    if( result.ptr < last && ( *result.ptr == 'e' || *result.ptr == 'E' ) )
        return false;

    aValue = value;
    return true;
}

bool parseIntField( const std::string& aField, int& aValue )
{
    const char* first = skipSpace( aField.data(), aField.data() + aField.size() );
    const char* last = aField.data() + aField.size();

    if( first < last && *first == '+' )
    {
        ++first;

        if( first == last || !isDigit( *first ) )
            return false;
    }

    int  value = 0;
    auto result = std::from_chars( first, last, value, 10 );

    if( result.ec != std::errc() )
        return false;

    aValue = value;
    return true;
}

/*
 * Position bookkeeping of a stream read through ReadIDFLine, kept in the
 * stream's own storage so that no reader asks the stream (one lseek per line
 * on a file) where it stands. Slot 0 holds the offset of the next unread byte
 * plus one (0: not yet known), slot 1 the number of lines consumed, slots 2
 * and 3 the start offset and number of the last line returned, slot 4 whether
 * a line with text was read yet; the pointer slot holds the progress watching
 * the stream, if any.
 */
struct TRACK_SLOTS
{
    int next;
    int lines;
    int lastPos;
    int lastLine;
    int textSeen;
    int progress;
};

const TRACK_SLOTS& trackSlots()
{
    static const TRACK_SLOTS slots = { std::ios_base::xalloc(), std::ios_base::xalloc(),
                                       std::ios_base::xalloc(), std::ios_base::xalloc(),
                                       std::ios_base::xalloc(), std::ios_base::xalloc() };
    return slots;
}

/// The offset of the next unread byte; asked of the stream only the first time.
long nextOffset( std::istream& aModel )
{
    long& next = aModel.iword( trackSlots().next );

    if( next == 0 )
    {
        const std::ios::iostate state = aModel.rdstate();
        aModel.clear();
        const std::streamoff at = aModel.tellg();
        aModel.clear( state );
        next = ( at < 0 ? 0 : static_cast<long>( at ) ) + 1;
    }

    return next - 1;
}
} // namespace

namespace
{
/// How takeLine ended.
enum class LINE_END
{
    TAKEN,    ///< at a line break or the end of the data
    TOO_LONG, ///< MAX_LINE_BYTES taken without a line break
    NUL_BYTE, ///< a NUL byte, taken last: binary data
    FAILED    ///< the device failed
};

/**
 * Takes the bytes up to and with the next line break into aLine, without
 * the break; aTaken counts them. At the end of the data aState gains eofbit,
 * and failbit too when nothing was taken. Stops early, without reading on,
 * when the line grows beyond MAX_LINE_BYTES, and with aStopAtNul at a NUL byte.
 */
LINE_END takeLine( std::streambuf& aBuf, std::string& aLine, long& aTaken,
                   std::ios::iostate& aState, bool aStopAtNul )
{
    try
    {
        while( true )
        {
            const int c = aBuf.sbumpc();

            if( c == std::char_traits<char>::eof() )
            {
                aState |= std::ios_base::eofbit;

                if( aTaken == 0 )
                    aState |= std::ios_base::failbit;

                return LINE_END::TAKEN;
            }

            ++aTaken;

            if( c == '\n' )
                return LINE_END::TAKEN;

            if( c == '\0' && aStopAtNul )
                return LINE_END::NUL_BYTE;

            if( aTaken > IDF3::MAX_LINE_BYTES )
                return LINE_END::TOO_LONG;

            aLine.push_back( static_cast<char>( c ) );
        }
    }
    catch( ... )
    {
        return LINE_END::FAILED;
    }
}

/// Takes the empty lines that follow, counting bytes and lines; false when the device failed.
bool takeEmptyLines( std::streambuf& aBuf, long& aTaken, long& aLines )
{
    try
    {
        while( aBuf.sgetc() == '\n' )
        {
            aBuf.sbumpc();
            ++aTaken;
            ++aLines;
        }
    }
    catch( ... )
    {
        return false;
    }

    return true;
}

/// A "#" in the first column marks a comment and goes; whitespace goes from both ends.
void trimRecord( std::string& aLine, bool& isComment )
{
    isComment = false;

    if( !aLine.empty() && aLine[0] == '#' )
    {
        isComment = true;
        aLine.erase( 0, 1 );
    }

    size_t first = 0;

    while( first < aLine.size() && isIdfSpace( aLine[first] ) )
        ++first;

    size_t last = aLine.size();

    while( last > first && isIdfSpace( aLine[last - 1] ) )
        --last;

    if( first > 0 || last < aLine.size() )
        aLine = aLine.substr( first, last - first );
}
} // namespace


bool IDF3::ReadIDFLine( std::istream& aModel, std::string& aLine, bool& isComment,
                        std::streampos& aFilePos )
{
    aLine.clear();

    if( aModel.fail() )
    {
        aFilePos = std::streampos( -1 );
        return false;
    }

    const TRACK_SLOTS& slots = trackSlots();
    const long         offset = nextOffset( aModel );
    aFilePos = std::streampos( offset );

    // as getline: a stream at its end yields nothing and fails
    if( !aModel.good() )
    {
        aModel.setstate( std::ios_base::failbit );
        return false;
    }

    std::streambuf&   buf = *aModel.rdbuf();
    std::ios::iostate state = std::ios_base::goodbit;
    long              taken = 0;

    // a failing device: badbit, which rethrows where the stream asks for it
    auto deviceFailed = [&]()
    {
        aModel.iword( slots.next ) = offset + taken + 1;
        aModel.setstate( std::ios_base::badbit );
        return false;
    };

    // A NUL before any text marks a binary file, refused at its first byte;
    // later, a byte of its line like any other, left to the rules of its field.
    const bool     firstText = aModel.iword( slots.textSeen ) == 0;
    const LINE_END ending = takeLine( buf, aLine, taken, state, firstText );

    if( ending == LINE_END::FAILED )
        return deviceFailed();

    long& lines = aModel.iword( slots.lines );

    if( ending != LINE_END::TAKEN )
    {
        // refused where it stands: nothing after this line is read
        ++lines;
        aModel.iword( slots.lastPos ) = offset;
        aModel.iword( slots.lastLine ) = lines;
        aModel.iword( slots.next ) = offset + taken + 1;
        aModel.setstate( std::ios_base::failbit );
        const std::string line = std::to_string( lines );
        aLine.clear();

        if( ending == LINE_END::NUL_BYTE )
        {
            IDF_THROW( "IDF3::ReadIDFLine",
                       "not an IDF text file\n* binary data: a NUL byte in line " + line
                               + "\n* file position: " + std::to_string( offset + taken - 1 ) );
        }

        IDF_THROW( "IDF3::ReadIDFLine",
                   "not an IDF text file\n* line " + line + " is longer than "
                           + std::to_string( MAX_LINE_BYTES )
                           + " bytes, far beyond any IDF record; the file is not read further"
                             "\n* file position: "
                           + std::to_string( offset ) );
    }

    if( taken > 0 )
        ++lines;

    aModel.iword( slots.lastPos ) = offset;
    aModel.iword( slots.lastLine ) = lines;

    // Empty lines right after an empty line go with it: every caller skips
    // blank lines, and a file of nothing else then reads at the speed of its bytes.
    if( state == std::ios_base::goodbit && aLine.empty() && !takeEmptyLines( buf, taken, lines ) )
        return deviceFailed();

    aModel.iword( slots.next ) = offset + taken + 1;

    if( void* watcher = aModel.pword( slots.progress ) )
        static_cast<IDF_READ_PROGRESS*>( watcher )->Reached( offset + taken );

    if( state != std::ios_base::goodbit )
        aModel.setstate( state );

    trimRecord( aLine, isComment );

    if( !aLine.empty() || isComment )
        aModel.iword( slots.textSeen ) = 1;

    return !aLine.empty() || isComment;
}


std::streampos IDF3::IDFStreamPosition( std::istream& aModel )
{
    return std::streampos( nextOffset( aModel ) );
}


long IDF3::IDFLineNumber( std::istream& aModel )
{
    return aModel.iword( trackSlots().lastLine );
}


std::streampos IDF3::IDFStreamPositionOfLastLine( std::istream& aModel )
{
    return std::streampos( aModel.iword( trackSlots().lastPos ) );
}


IDF3::IDF_STREAM_MARK IDF3::MarkIDFStream( std::istream& aModel )
{
    const TRACK_SLOTS& slots = trackSlots();
    IDF_STREAM_MARK    mark;
    mark.next = nextOffset( aModel );
    mark.lines = aModel.iword( slots.lines );
    mark.lastPos = aModel.iword( slots.lastPos );
    mark.lastLine = aModel.iword( slots.lastLine );
    return mark;
}


void IDF3::RewindIDFStream( std::istream& aModel, const IDF_STREAM_MARK& aMark )
{
    const TRACK_SLOTS& slots = trackSlots();
    aModel.clear();
    aModel.seekg( std::streampos( aMark.next ) );
    aModel.iword( slots.next ) = aMark.next + 1;
    aModel.iword( slots.lines ) = aMark.lines;
    aModel.iword( slots.lastPos ) = aMark.lastPos;
    aModel.iword( slots.lastLine ) = aMark.lastLine;
}


void IDF3::UnreadIDFLine( std::istream& aModel )
{
    const TRACK_SLOTS& slots = trackSlots();
    const long         start = aModel.iword( slots.lastPos );

    aModel.clear();
    aModel.seekg( std::streampos( start ) );
    aModel.iword( slots.next ) = start + 1;
    aModel.iword( slots.lines ) = aModel.iword( slots.lastLine ) - 1;
}


IDF3::IDF_READ_PROGRESS::IDF_READ_PROGRESS( std::function<void( double )> aReport,
                                            long aTotalBytes ) :
        m_report( std::move( aReport ) ), m_total( aTotalBytes > 0 ? aTotalBytes : 0 )
{
}


void IDF3::IDF_READ_PROGRESS::SetBase( long aBytes )
{
    m_base = aBytes;
    m_nextAt = 0;
}


void IDF3::IDF_READ_PROGRESS::report( long aOffset )
{
    // sizes unknown: nothing to tell until the end
    if( m_total <= 0 )
    {
        m_nextAt = std::numeric_limits<long>::max();
        return;
    }

    // the whole is told by Done alone, once the read has succeeded; a file that
    // grew while read stays just short of it
    const long   read = std::min( m_base + aOffset, m_total - 1 );
    const double fraction = static_cast<double>( read ) / m_total;
    const int    percent = static_cast<int>( read * 100 / m_total );

    if( percent > m_percent )
    {
        m_percent = percent;

        if( m_report )
            m_report( fraction );
    }

    // the first byte of the next percent, in this stream's offsets
    const long nextRun = ( m_total * ( m_percent + 1 ) + 99 ) / 100;
    m_nextAt = m_percent >= 99 ? std::numeric_limits<long>::max()
                               : std::max( nextRun - m_base, aOffset + 1 );
}


void IDF3::IDF_READ_PROGRESS::Done()
{
    if( m_percent < 100 )
    {
        m_percent = 100;
        m_nextAt = std::numeric_limits<long>::max();

        if( m_report )
            m_report( 1.0 );
    }
}


void IDF3::WatchIDFStream( std::istream& aModel, IDF_READ_PROGRESS* aProgress )
{
    aModel.pword( trackSlots().progress ) = aProgress;
}


bool IDF3::GetIDFString( const std::string& aLine, std::string& aIDFString, bool& hasQuotes,
                         int& aIndex )
{
    const int len = static_cast<int>( aLine.size() );

    if( aIndex < 0 || aIndex >= len )
        return false;

    while( aIndex < len && isIdfSpace( aLine[aIndex] ) )
        ++aIndex;

    if( aIndex >= len )
    {
        aIndex = len;
        return false;
    }

    if( aLine[aIndex] == '"' )
    {
        hasQuotes = true;
        ++aIndex;
        const size_t close = aLine.find( '"', aIndex );

        if( close == std::string::npos )
        {
            IDF_WARN( "IDF3::GetIDFString", "unterminated quote mark in line:\n" );
            aIndex = len;
            return false;
        }

        aIDFString = aLine.substr( aIndex, close - aIndex );
        aIndex = static_cast<int>( close ) + 1;
        return true;
    }

    hasQuotes = false;
    const int start = aIndex;

    while( aIndex < len && !isIdfSpace( aLine[aIndex] ) )
        ++aIndex;

    aIDFString = aLine.substr( start, aIndex - start );
    return true;
}


std::string IDF3::PositionText( std::streampos aPos )
{
    return std::to_string( static_cast<long long>( std::streamoff( aPos ) ) );
}


bool IDF3::IDF_RECORD::NextField( std::string& aField, bool& aQuoted )
{
    aQuoted = false;

    while( index >= 0 && index < static_cast<int>( text.size() ) && isIdfSpace( text[index] ) )
        ++index;

    fieldStart = index;

    if( GetIDFString( text, aField, aQuoted, index ) )
        return true;

    aField.clear();
    return false;
}


bool IDF3::IDF_RECORD::NextField( std::string& aField )
{
    bool quoted;
    return NextField( aField, quoted );
}


namespace
{
/**
 * Where the number at the start of aField is followed by a comma and a digit
 * (a decimal comma of a localised writer), the offset of that comma; npos
 * otherwise. aPlain tells whether the number before it is digits alone.
 */
size_t decimalCommaAt( const std::string& aField, bool& aPlain )
{
    size_t i = 0;

    while( i < aField.size() && isIdfSpace( aField[i] ) )
        ++i;

    if( i < aField.size() && ( aField[i] == '+' || aField[i] == '-' ) )
        ++i;

    const size_t digits = i;
    aPlain = true;

    while( i < aField.size() && ( isDigit( aField[i] ) || aField[i] == '.' ) )
    {
        aPlain = aPlain && aField[i] != '.';
        ++i;
    }

    if( i == digits || i + 1 >= aField.size() || aField[i] != ',' || !isDigit( aField[i + 1] ) )
        return std::string::npos;

    return i;
}
} // namespace


bool IDF3::IDF_RECORD::NumberField( const std::string& aField, const std::string& aName,
                                    double& aValue ) const
{
    static const char* const FN = "IDF3::IDF_RECORD::NumberField";
    bool                     plain = false;
    const size_t             comma = decimalCommaAt( aField, plain );

    if( comma == std::string::npos )
        return ParseDouble( aField, aValue );

    const std::string what = "'" + aField + "' (" + aName + ")";
    const std::string rule = "decimal comma in a number: " + what;

    if( plain
        && IDF_REPAIR( FN, "decimal comma",
                       "decimal comma read as a decimal point (first: " + what + ")" ) )
    {
        std::string repaired = aField;
        repaired[comma] = '.';
        return ParseDouble( repaired, aValue );
    }

    // the field's own offset, so that the message points at the number itself
    IDF_THROW( FN, "invalid IDF file\n* Violation of specification: " + rule
                           + ( plain ? "; the decimal mark of IDF numbers is a point\n"
                                     : "; a number with both a point and a comma has no sure "
                                       "reading\n" )
                           + LineContext() + "* file position: "
                           + std::to_string( static_cast<long long>( std::streamoff( pos ) )
                                             + fieldStart ) );
}


std::string IDF3::IDF_RECORD::LineContext() const
{
    return "* line: '" + text + "'\n";
}


std::string IDF3::IDF_RECORD::PositionContext() const
{
    return "* file position: " + PositionText( pos );
}


bool IDF3::FetchRecord( std::istream& aFile, IDF_RECORD& aRecord, COMMENT_LINE aComments )
{
    aRecord.index = 0;

    while( aFile.good() )
    {
        if( !ReadIDFLine( aFile, aRecord.text, aRecord.comment, aRecord.pos ) )
            continue;

        if( aRecord.comment && aComments == COMMENT_LINE::SKIP_IF_LENIENT
            && IDF_REPAIR( "IDF3::FetchRecord", "comment", "comment line inside a section, skipped" ) )
        {
            continue;
        }

        return true;
    }

    aRecord.text.clear();
    aRecord.comment = false;
    aRecord.pos = IDFStreamPosition( aFile );
    return false;
}


bool IDF3::MatchToken( const char* aTokenString, const std::string& aToken )
{
    if( !aTokenString )
        return false;

    size_t i = 0;

    for( ; i < aToken.size(); ++i )
    {
        const char k = aTokenString[i];

        if( k == '\0' )
            return false;

        const char c = static_cast<char>( std::toupper( static_cast<unsigned char>( aToken[i] ) ) );

        if( c != k )
            return false;
    }

    return aTokenString[i] == '\0';
}


bool IDF3::ParseOwner( const std::string& aToken, OUTLINE_OWNER& aOwner )
{
    if( MatchToken( "UNOWNED", aToken ) )
        aOwner = OWNER_UNOWNED;
    else if( MatchToken( "ECAD", aToken ) )
        aOwner = OWNER_ECAD;
    else if( MatchToken( "MCAD", aToken ) )
        aOwner = OWNER_MCAD;
    else
    {
        IDF_WARN( "IDF3::ParseOwner", "unrecognized IDF OWNER: '" + aToken + "'\n" );
        return false;
    }

    return true;
}


bool IDF3::ParseIDFLayer( const std::string& aToken, BOARD_LAYER& aLayer )
{
    static const struct
    {
        const char* word;
        BOARD_LAYER layer;
    } layers[] = { { "TOP", LAYER_TOP },
                   { "BOTTOM", LAYER_BOTTOM },
                   { "BOTH", LAYER_BOTH },
                   { "INNER", LAYER_INNER },
                   { "ALL", LAYER_ALL } };

    for( const auto& entry : layers )
    {
        if( MatchToken( entry.word, aToken ) )
        {
            aLayer = entry.layer;
            return true;
        }
    }

    IDF_WARN( "IDF3::ParseIDFLayer", "unrecognized IDF LAYER: '" + aToken + "'\n" );
    aLayer = LAYER_INVALID;
    return false;
}


bool IDF3::ParseUnit( const std::string& aToken, FILE_VERSION aVersion, LENGTH_UNIT& aUnit )
{
    if( MatchToken( "MM", aToken ) )
        aUnit = UNIT_MM;
    else if( MatchToken( "THOU", aToken ) )
        aUnit = UNIT_THOU;
    else if( aVersion == VERSION_2 && MatchToken( "TNM", aToken ) )
        aUnit = UNIT_TNM;
    else
        return false;

    return true;
}


bool IDF3::MillimetresPerUnit( LENGTH_UNIT aUnit, FILE_VERSION aVersion, double& aScale )
{
    switch( aUnit )
    {
    case UNIT_MM: aScale = 1.0; return true;
    case UNIT_THOU: aScale = MM_PER_THOU; return true;
    case UNIT_TNM:
        if( aVersion != VERSION_2 )
            return false;

        aScale = MM_PER_TNM;
        return true;
    }

    return false;
}


bool IDF3::ToMillimetres( double& aValue, LENGTH_UNIT aUnit, FILE_VERSION aVersion )
{
    double scale = 1.0;

    if( !MillimetresPerUnit( aUnit, aVersion, scale ) )
        return false;

    aValue *= scale;
    return true;
}


std::string IDF3::InvalidUnitText( LENGTH_UNIT aUnit )
{
    return "\n* BUG: invalid UNIT type: " + std::to_string( static_cast<int>( aUnit ) );
}


bool IDF3::IsLineAngle( double aAngle )
{
    return aAngle > -LINE_ANGLE_TOL && aAngle < LINE_ANGLE_TOL;
}


bool IDF3::IsCircleAngle( double aAngle )
{
    const double d = std::fabs( aAngle ) - 360.0;
    return d > -LINE_ANGLE_TOL && d < LINE_ANGLE_TOL;
}


namespace
{
const char* const layerWords[] = { "TOP", "BOTTOM", "BOTH", "INNER", "ALL" };
const char* const ownerWords[] = { "UNOWNED", "MCAD", "ECAD" };
const char* const placementWords[] = { "UNPLACED", "PLACED", "MCAD", "ECAD" };
const char* const kindWords[] = { ".BOARD_OUTLINE", ".OTHER_OUTLINE", ".PLACEMENT_OUTLINE",
                                  ".ROUTE_OUTLINE", ".PLACE_KEEPOUT", ".ROUTE_KEEPOUT",
                                  ".VIA_KEEPOUT",   ".PLACE_REGION",  "COMPONENT OUTLINE" };

template <size_t N>
std::string nameOf( const char* const ( &aTable )[N], int aValue, const char* aMarker )
{
    if( aValue >= 0 && aValue < static_cast<int>( N ) )
        return aTable[aValue];

    return std::string( aMarker ) + std::to_string( aValue );
}
} // namespace


bool IDF3::WriteLayersText( std::ostream& aBoardFile, BOARD_LAYER aLayer )
{
    const int value = static_cast<int>( aLayer );

    if( value < LAYER_TOP || value > LAYER_ALL )
        IDF_THROW( "IDF3::WriteLayersText", "invalid IDF layer: " + std::to_string( value ) );

    aBoardFile << layerWords[value];
    return !aBoardFile.fail();
}


std::string IDF3::LayerName( BOARD_LAYER aLayer )
{
    return nameOf( layerWords, aLayer, "[INVALID LAYER VALUE]:" );
}


std::string IDF3::OwnerName( OUTLINE_OWNER aOwner )
{
    return nameOf( ownerWords, aOwner, "UNKNOWN: " );
}


std::string IDF3::PlacementName( PLACE_STATUS aPlacement )
{
    return nameOf( placementWords, aPlacement, "[INVALID PLACEMENT VALUE]:" );
}


std::string IDF3::OutlineKindName( OUTLINE_KIND aKind )
{
    return nameOf( kindWords, aKind, "[INVALID OUTLINE TYPE VALUE]:" );
}


bool IDF3::ParseDouble( const std::string& aField, double& aValue )
{
    return parseDoubleField( aField, aValue );
}


bool IDF3::ParseInt( const std::string& aField, int& aValue )
{
    return parseIntField( aField, aValue );
}


std::string IDF3::FormatDefault( double aValue )
{
    std::ostringstream out;
    out.imbue( std::locale::classic() );
    out << aValue;
    return out.str();
}
