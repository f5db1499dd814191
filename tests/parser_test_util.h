// Helpers of the board-reader tests: scratch directories, fixtures, frames.
#ifndef IDF_PARSER_TEST_UTIL_H
#define IDF_PARSER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <string>

#include <wx/string.h>

#include "idf_parser.h"
#include "test_util.h"

namespace parser_test
{
namespace fs = std::filesystem;

inline std::string FixturePath( const std::string& aName )
{
    return std::string( IDF_FIXTURES ) + "/parser/" + aName;
}

inline std::string Slurp( const std::string& aPath )
{
    std::ifstream in( aPath, std::ios::binary );
    EXPECT_TRUE( in.is_open() ) << aPath;
    return std::string( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

inline std::string Fixture( const std::string& aName )
{
    return Slurp( FixturePath( aName ) );
}

inline void Spit( const std::string& aPath, const std::string& aText )
{
    std::ofstream out( aPath, std::ios::binary | std::ios::trunc );
    out << aText;
    ASSERT_TRUE( out.good() ) << aPath;
}

/// aText with the single occurrence of aFrom replaced by aTo.
inline std::string Mutate( std::string aText, const std::string& aFrom, const std::string& aTo )
{
    size_t at = aText.find( aFrom );
    EXPECT_NE( at, std::string::npos ) << "fixture lacks: " << aFrom;
    EXPECT_EQ( aText.find( aFrom, at + 1 ), std::string::npos ) << "ambiguous: " << aFrom;

    if( at != std::string::npos )
        aText.replace( at, aFrom.size(), aTo );

    return aText;
}

/// An empty directory of its own for the running test, under the build tree.
class Scratch
{
public:
    Scratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string( info->test_suite_name() ) + "." + info->name();

        for( char& c : name )
        {
            if( c == '/' )
                c = '_';
        }

        dir = fs::path( IDF_BINARY_DIR ) / "parser_scratch" / name;
        fs::remove_all( dir );
        fs::create_directories( dir );
    }

    std::string Put( const std::string& aName, const std::string& aText ) const
    {
        std::string path = ( dir / aName ).string();
        Spit( path, aText );
        return path;
    }

    std::string Path( const std::string& aName ) const { return ( dir / aName ).string(); }

private:
    fs::path dir;
};

struct OUTCOME
{
    bool        ok = false;
    std::string error;   // the board's error text
    std::string stderrText;
};

// ReadFile with aSettings (the no-substitution flag or a READ_OPTIONS), its
// stderr captured.
template <typename SETTINGS>
OUTCOME ReadCaptured( IDF3_BOARD& aBoard, const std::string& aPath, const SETTINGS& aSettings )
{
    OUTCOME     result;
    StderrCapture capture;
    result.ok = aBoard.ReadFile( wxString::FromUTF8( aPath.c_str() ), aSettings );
    result.error = aBoard.GetErrorText();
    result.stderrText = capture.str();
    return result;
}

inline OUTCOME Read( IDF3_BOARD& aBoard, const std::string& aPath, bool aNoSubstitute = false )
{
    return ReadCaptured( aBoard, aPath, aNoSubstitute );
}

inline OUTCOME Read( IDF3_BOARD& aBoard, const std::string& aPath, const IDF3::READ_OPTIONS& aOptions )
{
    return ReadCaptured( aBoard, aPath, aOptions );
}

/**
 * Length of a location "<name>.cpp:<line>:<aFunction>()" at aText[aFrom], or 0
 * when there is none.
 */
inline size_t LocationLength( const std::string& aText, size_t aFrom,
                              const std::string& aFunction )
{
    size_t colon = aText.find( ".cpp:", aFrom );

    if( colon == std::string::npos || colon == aFrom )
        return 0;

    for( size_t i = aFrom; i < colon; ++i )
    {
        if( !isalnum( (unsigned char) aText[i] ) && aText[i] != '_' )
            return 0;
    }

    size_t at = colon + 5;
    size_t digits = at;

    while( at < aText.size() && isdigit( (unsigned char) aText[at] ) )
        ++at;

    const std::string tail = ":" + aFunction + "()";

    if( at == digits || aText.compare( at, tail.size(), tail ) != 0 )
        return 0;

    return at + tail.size() - aFrom;
}

/**
 * The text after a frame-1 head "* <file>.cpp:<line>:<aFunction>(): ", or a
 * marker text when aText does not begin with that head.
 */
inline std::string BodyAfterFrame( const std::string& aText, const std::string& aFunction )
{
    size_t length = aText.compare( 0, 2, "* " ) == 0 ? LocationLength( aText, 2, aFunction ) : 0;

    if( length == 0 || aText.compare( 2 + length, 2, ": " ) != 0 )
        return "<no frame of " + aFunction + " in: " + aText + ">";

    return aText.substr( 2 + length + 2 );
}

/// Where a reader's refusal says it happened: the lines the readers append.
struct LOCATION
{
    std::string file;
    long        line = -1;
    long        position = -1;  // only when the message itself quotes none
    std::string repair;         // what lenient reading would have repaired
};

/**
 * Splits a refusal into its message, which then ends in a line break, and the
 * location lines after it ("* file: NAME, line N", maybe "* file position: P"
 * and the note on lenient reading). Without them aLoc.line stays -1.
 */
inline std::string SplitLocation( const std::string& aText, LOCATION& aLoc )
{
    size_t at = aText.rfind( "\n* file: " );

    if( at == std::string::npos )
        return aText;

    std::string head = aText.substr( 0, at + 1 );
    std::string rest = aText.substr( at + 1 );
    size_t      eol = rest.find( '\n' );
    std::string first = rest.substr( 0, eol );
    size_t      comma = first.rfind( ", line " );

    if( comma == std::string::npos )
        return aText;

    aLoc.file = first.substr( 8, comma - 8 );
    aLoc.line = std::stol( first.substr( comma + 7 ) );

    while( eol != std::string::npos )
    {
        rest = rest.substr( eol + 1 );
        eol = rest.find( '\n' );
        std::string line = rest.substr( 0, eol );
        const std::string pos = "* file position: ";
        const std::string note = "* lenient reading (--lenient) would repair this: ";

        if( line.compare( 0, pos.size(), pos ) == 0 )
            aLoc.position = std::stol( line.substr( pos.size() ) );
        else if( line.compare( 0, note.size(), note ) == 0 )
            aLoc.repair = line.substr( note.size() );
    }

    return head;
}

/// aText with a line break at its end, as a message stands before its location.
inline std::string WithBreak( std::string aText )
{
    if( aText.empty() || aText.back() != '\n' )
        aText += '\n';

    return aText;
}

/// Number (from 1) of the line that holds the offset aOffset of aText.
inline long LineAt( const std::string& aText, size_t aOffset )
{
    return 1 + static_cast<long>( std::count( aText.begin(),
                                              aText.begin() + std::min( aOffset, aText.size() ),
                                              '\n' ) );
}

/// CountOf as an int, for the comparisons with counts of the reader tests.
inline int Count( const std::string& aText, const std::string& aNeedle )
{
    return static_cast<int>( CountOf( aText, aNeedle ) );
}

/// Decimal start offset of the first line of aText equal to aLine.
inline std::string OffsetOf( const std::string& aText, const std::string& aLine )
{
    size_t at = 0;

    while( at < aText.size() )
    {
        size_t eol = aText.find( '\n', at );
        std::string line = aText.substr( at, eol == std::string::npos ? std::string::npos
                                                                      : eol - at );

        if( line == aLine )
            return std::to_string( at );

        if( eol == std::string::npos )
            break;

        at = eol + 1;
    }

    ADD_FAILURE() << "no line '" << aLine << "'";
    return "?";
}

} // namespace parser_test

#endif
