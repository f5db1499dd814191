// Line reader, field reader, keywords, enumerations and their names.
#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

#include "idf_common.h"
#include "test_util.h"
#include "idf_helpers.h"
#include "number_cases.h"

using namespace IDF3;

namespace
{
// One call of ReadIDFLine: its return value beside the three results it passes back by reference.
// Calls that returned false are kept as well, so an index into the vector counts calls rather than
// accepted lines.
struct LineResult
{
    bool        ok;
    std::string text;
    bool        comment;
    // Offset where the raw line starts, before leading blanks are stripped. In the first test the
    // second line has pos 2, although its first visible character sits at offset 4.
    long        pos;
};

// Loops on the state of the stream, not on the return value, because a blank line in the middle of
// the input also returns false. A last line without a newline ends the loop, as reading it runs
// into the end of the data.
std::vector<LineResult> readAll( const std::string& aText )
{
    std::istringstream in( aText );
    std::vector<LineResult> out;

    while( in.good() )
    {
        std::string line;
        // Starts as true so that an ordinary line passes only if ReadIDFLine clears the flag
        // itself.
        bool comment = true;
        std::streampos pos;
        bool ok = ReadIDFLine( in, line, comment, pos );
        out.push_back( { ok, line, comment, static_cast<long>( pos ) } );
    }

    return out;
}

} // namespace

// The positions follow from the raw byte counts, line ends included: 2 bytes for the lone "#", 20
// for the indented line with its CR-LF, 9 for ".HEADER", 4 for the blanks and 7 for the "c1" line
// give the starts 0, 2, 22, 31, 35 and 42. A "#" marks a comment only in the first column; behind
// blanks it is plain text.
TEST( ReadIDFLine, RecordsCommentsBlanksAndPositions )
{
    // lone "#", blanks then "#", CR-LF, a blank line, a last line without newline
    const std::string text = "#\n  # not a comment \r\n.HEADER\r\n   \n#  c1 \nlast";
    auto lines = readAll( text );
    ASSERT_EQ( lines.size(), 6u );

    EXPECT_TRUE( lines[0].ok );
    EXPECT_TRUE( lines[0].comment );
    EXPECT_EQ( lines[0].text, "" );
    EXPECT_EQ( lines[0].pos, 0 );

    EXPECT_TRUE( lines[1].ok );
    EXPECT_FALSE( lines[1].comment );
    EXPECT_EQ( lines[1].text, "# not a comment" );
    EXPECT_EQ( lines[1].pos, 2 );

    EXPECT_TRUE( lines[2].ok );
    EXPECT_EQ( lines[2].text, ".HEADER" );
    EXPECT_EQ( lines[2].pos, 22 );

    // The refused line still reports where it starts, so pos is meaningful even when the return
    // value is false.
    EXPECT_FALSE( lines[3].ok ); // blanks only
    EXPECT_EQ( lines[3].pos, 31 );

    EXPECT_TRUE( lines[4].comment );
    EXPECT_EQ( lines[4].text, "c1" );
    EXPECT_EQ( lines[4].pos, 35 );

    EXPECT_TRUE( lines[5].ok );
    EXPECT_EQ( lines[5].text, "last" );
    EXPECT_EQ( lines[5].pos, 42 );
}

// An empty stream is still good before its first read, so the first call finds the end by itself
// and the second starts on a stream that has already ended. The old text "stale" must be wiped
// even though nothing was read.
TEST( ReadIDFLine, FailedStreamYieldsNothing )
{
    std::istringstream in( "" );
    std::string line = "stale";
    bool comment = false;
    std::streampos pos;
    EXPECT_FALSE( ReadIDFLine( in, line, comment, pos ) );
    EXPECT_EQ( line, "" );
    EXPECT_FALSE( ReadIDFLine( in, line, comment, pos ) );
}

// Where char is signed, 0xA0 becomes a negative value, and passing that to the C whitespace
// functions is undefined; some character sets also class it as a blank. Trimming must leave it
// alone at both ends of the line.
TEST( ReadIDFLine, HighBytesAreNotWhitespace )
{
    std::istringstream in( "\xA0x\xA0\n" );
    std::string line;
    bool comment = false;
    std::streampos pos;
    ASSERT_TRUE( ReadIDFLine( in, line, comment, pos ) );
    EXPECT_EQ( line, "\xA0x\xA0" );
}

// The index is the only scan state and belongs to the caller. It stops just behind a field: 6 is
// one past the closing quote at offset 5, and 11 is the length of the line. The next call skips
// the blanks from there, while the two blanks inside the quotes stay part of the field.
TEST( GetIDFString, QuotedAndUnquotedFields )
{
    const std::string line = "\"a  b\" next";
    std::string field;
    bool quoted = false;
    int idx = 0;

    ASSERT_TRUE( GetIDFString( line, field, quoted, idx ) );
    EXPECT_EQ( field, "a  b" );
    EXPECT_TRUE( quoted );
    EXPECT_EQ( idx, 6 );

    ASSERT_TRUE( GetIDFString( line, field, quoted, idx ) );
    EXPECT_EQ( field, "next" );
    EXPECT_FALSE( quoted );
    EXPECT_EQ( idx, 11 );

    // With the index at the line end there is no field, and the output string is not cleared.
    // Callers must therefore go by the return value, not by the text.
    EXPECT_FALSE( GetIDFString( line, field, quoted, idx ) );
    EXPECT_EQ( field, "next" ); // unchanged
}

TEST( GetIDFString, EdgeCases )
{
    std::string field;
    bool quoted = false;

    int idx = 0;
    // An empty quoted field is a field: the call returns true with an empty string, and only the
    // quoted flag and the return value tell it from "nothing found".
    ASSERT_TRUE( GetIDFString( "\"\" x", field, quoted, idx ) );
    EXPECT_EQ( field, "" );
    EXPECT_TRUE( quoted );

    // closing quote glued to more text: two fields
    idx = 0;
    // The first call stops behind the closing quote at index 4, and the second starts on "c"
    // without needing a blank in between.
    ASSERT_TRUE( GetIDFString( "\"ab\"cd", field, quoted, idx ) );
    EXPECT_EQ( field, "ab" );
    ASSERT_TRUE( GetIDFString( "\"ab\"cd", field, quoted, idx ) );
    EXPECT_EQ( field, "cd" );
    EXPECT_FALSE( quoted );

    // a quote inside an unquoted field is ordinary
    idx = 0;
    ASSERT_TRUE( GetIDFString( "a\"b c", field, quoted, idx ) );
    EXPECT_EQ( field, "a\"b" );

    // blanks only: false without message, index at the line end
    StderrCapture err;
    idx = 0;
    EXPECT_FALSE( GetIDFString( "    ", field, quoted, idx ) );
    EXPECT_EQ( idx, 4 );
    // An index outside the line, here 10 for three characters and then -1, is refused before any
    // character is looked at, again without a message. The value 10 is left as it is, not pulled
    // back to the line end.
    idx = 10;
    EXPECT_FALSE( GetIDFString( "abc", field, quoted, idx ) );
    EXPECT_EQ( idx, 10 );
    idx = -1;
    EXPECT_FALSE( GetIDFString( "abc", field, quoted, idx ) );
    EXPECT_EQ( err.str(), "" );
}

// A missing closing quote returns false like the end of the line does, but also reports to stderr.
// The earlier field "x" survives, and the index moves to the line end, so a caller that loops over
// fields cannot meet the same quote again.
TEST( GetIDFString, UnterminatedQuote )
{
    StderrCapture err;
    std::string field = "old";
    bool quoted = false;
    int idx = 0;
    const std::string line = "x \"never closed";
    ASSERT_TRUE( GetIDFString( line, field, quoted, idx ) );
    EXPECT_FALSE( GetIDFString( line, field, quoted, idx ) );
    EXPECT_EQ( field, "x" );
    EXPECT_EQ( idx, static_cast<int>( line.size() ) );

    const std::string msg = err.str();
    EXPECT_EQ( msg.rfind( "* idf_helpers.cpp:", 0 ), 0u ) << msg;
    EXPECT_NE( msg.find( ":IDF3::GetIDFString(): unterminated quote mark in line:\n" ),
               std::string::npos ) << msg;
    // The message announces the line but must not repeat its content.
    EXPECT_EQ( msg.find( "never closed" ), std::string::npos );
}

// Letter case is ignored in both arguments, but the lengths must agree: a trailing blank, a prefix
// in either direction and an empty token all fail. Callers have to pass a field that is already
// trimmed.
TEST( MatchToken, CaseAndExactLength )
{
    EXPECT_TRUE( MatchToken( ".END_BOARD_OUTLINE", ".end_board_outline" ) );
    EXPECT_TRUE( MatchToken( "PTH", "pTh" ) );
    EXPECT_FALSE( MatchToken( ".END_BOARD_OUTLINE", ".END_BOARD_OUTLINE " ) );
    EXPECT_FALSE( MatchToken( "PTH", "PT" ) );
    EXPECT_FALSE( MatchToken( "PT", "PTH" ) );
    EXPECT_FALSE( MatchToken( "TOP", "" ) );
}

// The two parsers differ on an unknown word. ParseIDFLayer overwrites its output with
// LAYER_INVALID, while ParseOwner leaves the previous owner in place; code that relies on a
// default must know which of the two it is calling.
TEST( ParseEnums, LayersAndOwners )
{
    const struct
    {
        const char* word;
        BOARD_LAYER layer;
    } layers[] = { { "top", LAYER_TOP },     { "Bottom", LAYER_BOTTOM }, { "BOTH", LAYER_BOTH },
                   { "iNNer", LAYER_INNER }, { "all", LAYER_ALL } };

    for( const auto& c : layers )
    {
        // Starting from the invalid value proves that the result was written by the call and not
        // left over.
        BOARD_LAYER l = LAYER_INVALID;
        EXPECT_TRUE( ParseIDFLayer( c.word, l ) ) << c.word;
        EXPECT_EQ( l, c.layer ) << c.word;
    }

    {
        // This capture lives in its own block, so it has ended before the one for ParseOwner
        // begins.
        StderrCapture err;
        BOARD_LAYER l = LAYER_TOP;
        EXPECT_FALSE( ParseIDFLayer( "MIDDLE", l ) );
        EXPECT_EQ( l, LAYER_INVALID );
        EXPECT_NE( err.str().find( "IDF3::ParseIDFLayer(): unrecognized IDF LAYER: 'MIDDLE'\n" ),
                   std::string::npos );
    }

    OUTLINE_OWNER o = OWNER_UNOWNED;
    EXPECT_TRUE( ParseOwner( "ecad", o ) );
    EXPECT_EQ( o, OWNER_ECAD );
    EXPECT_TRUE( ParseOwner( "MCAD", o ) );
    EXPECT_EQ( o, OWNER_MCAD );
    EXPECT_TRUE( ParseOwner( "Unowned", o ) );
    EXPECT_EQ( o, OWNER_UNOWNED );

    StderrCapture err;
    o = OWNER_MCAD;
    EXPECT_FALSE( ParseOwner( "PCAD", o ) );
    EXPECT_EQ( o, OWNER_MCAD );
    EXPECT_NE( err.str().find( "IDF3::ParseOwner(): unrecognized IDF OWNER: 'PCAD'\n" ),
               std::string::npos );
}

// Values without a name yield a text that carries the number instead of failing, so these
// functions can be used while building an error message. The invalid markers count as unnamed too:
// LAYER_INVALID prints as 5 and STATUS_INVALID as 4. OwnerName words its fallback differently from
// the other three.
TEST( NamePrinters, InAndOutOfRange )
{
    EXPECT_EQ( LayerName( LAYER_INNER ), "INNER" );
    EXPECT_EQ( LayerName( static_cast<BOARD_LAYER>( 9 ) ), "[INVALID LAYER VALUE]:9" );
    EXPECT_EQ( LayerName( LAYER_INVALID ), "[INVALID LAYER VALUE]:5" );
    EXPECT_EQ( OwnerName( OWNER_ECAD ), "ECAD" );
    EXPECT_EQ( OwnerName( static_cast<OUTLINE_OWNER>( 7 ) ), "UNKNOWN: 7" );
    EXPECT_EQ( PlacementName( STATUS_MCAD ), "MCAD" );
    EXPECT_EQ( PlacementName( STATUS_INVALID ), "[INVALID PLACEMENT VALUE]:4" );
    EXPECT_EQ( OutlineKindName( KIND_PLACE ), ".PLACEMENT_OUTLINE" );
    EXPECT_EQ( OutlineKindName( KIND_COMPONENT ), "COMPONENT OUTLINE" );
    EXPECT_EQ( OutlineKindName( static_cast<OUTLINE_KIND>( -2 ) ),
               "[INVALID OUTLINE TYPE VALUE]:-2" );
}

// Unlike LayerName, which returns a text for a bad value, the writer throws, since that text must
// not end up in a file. The last check shows that nothing was written before the throw: the stream
// still holds just "ALL".
TEST( WriteLayersText, WritesKeywordOrThrows )
{
    std::ostringstream out;
    EXPECT_TRUE( WriteLayersText( out, LAYER_ALL ) );
    EXPECT_EQ( out.str(), "ALL" );

    try
    {
        WriteLayersText( out, LAYER_INVALID );
        FAIL() << "no throw";
    }
    catch( const IDF_ERROR& e )
    {
        const std::string msg = e.what();
        EXPECT_NE( msg.find( ":IDF3::WriteLayersText(): invalid IDF layer: 5" ), std::string::npos )
                << msg;
    }

    EXPECT_EQ( out.str(), "ALL" );
}

TEST( NumericFields, LeadingNumberTaken )
{
    for( const number_cases::READ_CASE& c : number_cases::READ_CASES )
    {
        SCOPED_TRACE( std::string( "field '" ) + c.text + "'" );
        // A value outside the expected results, so that a refused field which still wrote to the
        // output is noticed.
        double d = -42.0;
        EXPECT_EQ( ParseDouble( c.text, d ), c.read );
        EXPECT_EQ( d, c.read ? c.value : -42.0 ); // unchanged when refused
    }

    // a field keeps its sign, even on zero
    double d = 1;
    EXPECT_TRUE( ParseDouble( "-0", d ) );
    EXPECT_EQ( d, 0.0 );
    // Needed beside the comparison above, because -0.0 == 0.0 is true and would hide a lost sign.
    EXPECT_TRUE( std::signbit( d ) );

    int i = -1;
    // Digits are taken up to the first character that cannot continue the number, so "12x" gives
    // 12, while "x12" has no leading number and leaves the 12 from before.
    EXPECT_TRUE( ParseInt( "12x", i ) );
    EXPECT_EQ( i, 12 );
    EXPECT_FALSE( ParseInt( "x12", i ) );
    EXPECT_EQ( i, 12 );
    // One more than the largest 32-bit int: an overflow is refused, not clamped or wrapped.
    EXPECT_FALSE( ParseInt( "2147483648", i ) );
    EXPECT_TRUE( ParseInt( "+7", i ) );
    EXPECT_EQ( i, 7 );
}

// Compares the parsers with number_cases::Extracted as the reference instead of with a table of
// results. Both outputs start at -42, so for a refused field they agree only if neither side wrote
// to its variable. A new entry in FIELDS is covered without working out its value by hand.
TEST( NumericFields, AcceptExactlyWhatExtractionAccepts )
{
    for( const char* field : number_cases::FIELDS )
    {
        SCOPED_TRACE( std::string( "field '" ) + field + "'" );
        double expectedD = -42.0, gotD = -42.0;
        bool   okD = number_cases::Extracted( field, expectedD );
        EXPECT_EQ( ParseDouble( field, gotD ), okD );
        EXPECT_EQ( gotD, expectedD ); // unchanged when refused

        int  expectedI = -42, gotI = -42;
        bool okI = number_cases::Extracted( field, expectedI );
        EXPECT_EQ( ParseInt( field, gotI ), okI );
        EXPECT_EQ( gotI, expectedI );
    }
}

TEST( ReadIDFLine, TracksPositionsAndLinesWithoutAskingTheStream )
{
    // runs of empty lines, CR-LF lines and a last line without its newline
    const std::string text = "\n\n\nA 1\r\n\r\n\n\n  B\n#c\nlast";
    std::istringstream in( text );
    std::string        line;
    bool               comment = false;
    std::streampos     pos;
    std::vector<std::pair<std::string, long>> got;

    while( in.good() )
    {
        if( ReadIDFLine( in, line, comment, pos ) )
            got.emplace_back( line, static_cast<long>( pos ) );
    }

    const std::vector<std::pair<std::string, long>> expected = {
        { "A 1", 3 }, { "B", 12 }, { "c", 16 }, { "last", 19 }
    };
    EXPECT_EQ( got, expected );
    EXPECT_TRUE( in.eof() );
    // Checked after end of file was reached: the position must still be the full 23 bytes, not an
    // error value.
    EXPECT_EQ( static_cast<long>( IDFStreamPosition( in ) ), static_cast<long>( text.size() ) );
    EXPECT_EQ( IDFLineNumber( in ), 10 );

    // putting a line back gives it again, with its position and number
    std::istringstream again( text );
    int                records = 0;

    // Counts accepted lines only, as the empty ones return false. The text holds more than two
    // records, so the loop ends.
    while( records < 2 )
        records += ReadIDFLine( again, line, comment, pos ) ? 1 : 0;

    EXPECT_EQ( line, "B" );
    EXPECT_EQ( IDFLineNumber( again ), 8 );
    UnreadIDFLine( again );
    ASSERT_TRUE( ReadIDFLine( again, line, comment, pos ) );
    EXPECT_EQ( line, "B" );
    EXPECT_EQ( static_cast<long>( pos ), static_cast<long>( text.find( "  B" ) ) );
    EXPECT_EQ( IDFLineNumber( again ), 8 );
    ASSERT_TRUE( ReadIDFLine( again, line, comment, pos ) );
    EXPECT_TRUE( comment );
    EXPECT_EQ( IDFLineNumber( again ), 9 );
}

// FetchRecord passes over blank lines by itself, so one call gives one record. The first starts at
// 5: one byte for the empty line and four for the line of blanks. The record carries its own scan
// index, which each fetch must reset, or the fields of a new line would be searched from where the
// old one ended.
TEST( FetchRecord, SkipsBlanksAndScansFieldsFromTheStart )
{
    const std::string  text = "\n   \nA \"b c\"\n\n#note\nlast";
    std::istringstream in( text );
    IDF_RECORD         rec;
    std::string        field;
    bool               quoted = true;

    ASSERT_TRUE( FetchRecord( in, rec, COMMENT_LINE::RETURN ) );
    EXPECT_EQ( rec.text, "A \"b c\"" );
    EXPECT_FALSE( rec.comment );
    EXPECT_EQ( PositionText( rec.pos ), "5" );
    // The line context ends with a newline and the position context does not, so the two can be
    // joined in this order to close a message.
    EXPECT_EQ( rec.LineContext(), "* line: 'A \"b c\"'\n" );
    EXPECT_EQ( rec.PositionContext(), "* file position: 5" );

    ASSERT_TRUE( rec.NextField( field, quoted ) );
    EXPECT_EQ( field, "A" );
    EXPECT_FALSE( quoted );
    ASSERT_TRUE( rec.NextField( field, quoted ) );
    EXPECT_EQ( field, "b c" );
    EXPECT_TRUE( quoted );
    EXPECT_FALSE( rec.NextField( field, quoted ) );
    // NextField empties its output when no field is left, whereas GetIDFString keeps the old text.
    EXPECT_EQ( field, "" ); // no stale field behind the last one
    EXPECT_FALSE( quoted );

    // a comment is a record of its own here, and the scan starts again
    ASSERT_TRUE( FetchRecord( in, rec, COMMENT_LINE::RETURN ) );
    EXPECT_TRUE( rec.comment );
    EXPECT_EQ( rec.text, "note" );
    ASSERT_TRUE( rec.NextField( field ) );
    EXPECT_EQ( field, "note" );

    ASSERT_TRUE( FetchRecord( in, rec, COMMENT_LINE::RETURN ) );
    EXPECT_EQ( rec.text, "last" );
    // The comment record was scanned just before, so a zero here comes from the fetch.
    EXPECT_EQ( rec.index, 0 );

    // past the end: nothing, and the position where the data ran out
    EXPECT_FALSE( FetchRecord( in, rec, COMMENT_LINE::RETURN ) );
    EXPECT_EQ( rec.text, "" );
    EXPECT_FALSE( rec.comment );
    EXPECT_EQ( PositionText( rec.pos ), std::to_string( text.size() ) );
}

// The failing call consumes the trailing blank lines, so the reported position is 7, the size of
// the text, and not 2, where the line with "A" ended.
TEST( FetchRecord, PrematureEndIsWhereTheBlanksEnd )
{
    const std::string  text = "A\n\n  \n\n";
    std::istringstream in( text );
    IDF_RECORD         rec;
    ASSERT_TRUE( FetchRecord( in, rec, COMMENT_LINE::SKIP_IF_LENIENT ) );
    EXPECT_FALSE( FetchRecord( in, rec, COMMENT_LINE::SKIP_IF_LENIENT ) );
    EXPECT_EQ( rec.PositionContext(), "* file position: " + std::to_string( text.size() ) );
}

// One text is read in both modes. SKIP_IF_LENIENT leaves the decision to the reading mode: strict
// returns the comment as a record for the caller to judge, lenient moves on to "A 1" at offset 10.
TEST( FetchRecord, CommentInsideASectionIsSkippedOnlyWhenLenient )
{
    const std::string text = "#one\n#two\nA 1\n";

    for( READ_MODE mode : { READ_MODE::STRICT, READ_MODE::LENIENT } )
    {
        std::istringstream in( text );
        StderrCapture      err;
        // FetchRecord takes no mode argument, so the mode reaches it through this object, which
        // must stay alive during the reads. It is declared after the capture and is therefore
        // destroyed first, while stderr is still being captured.
        READ_SCOPE         scope( "b.emn", "b.emn", in, mode );
        IDF_RECORD         rec;

        ASSERT_TRUE( FetchRecord( in, rec, COMMENT_LINE::SKIP_IF_LENIENT ) );

        if( mode == READ_MODE::STRICT )
        {
            // handed over to be refused, with no warning
            EXPECT_TRUE( rec.comment );
            EXPECT_EQ( rec.text, "one" );
            EXPECT_EQ( err.str(), "" );
        }
        else
        {
            // both skipped, warned once, naming the line of the first
            EXPECT_FALSE( rec.comment );
            EXPECT_EQ( rec.text, "A 1" );
            EXPECT_EQ( PositionText( rec.pos ), "10" );
            const std::string warning = "b.emn line 1: comment line inside a section, skipped\n";
            const std::string msg = err.str();
            EXPECT_TRUE( EndsWith( msg, warning ) ) << msg;
            // The first and the last occurrence coincide, which proves a single warning for two
            // skipped lines.
            EXPECT_EQ( msg.find( "skipped" ), msg.rfind( "skipped" ) ) << msg;
        }
    }
}

// TNM is accepted for version 2 alone, and the other keywords for either version in any letter
// case. For refused words the unit column is not compared; the output must keep its starting
// value.
TEST( Units, KeywordsByVersion )
{
    const struct
    {
        const char*  word;
        FILE_VERSION version;
        bool         ok;
        LENGTH_UNIT  unit;
    } cases[] = {
        { "MM", VERSION_3, true, UNIT_MM },     { "mm", VERSION_2, true, UNIT_MM },
        { "Thou", VERSION_3, true, UNIT_THOU }, { "TNM", VERSION_2, true, UNIT_TNM },
        { "tnm", VERSION_3, false, UNIT_TNM },  { "INCH", VERSION_3, false, UNIT_MM },
        { "MMS", VERSION_3, false, UNIT_MM },   { "", VERSION_2, false, UNIT_MM },
    };

    for( const auto& c : cases )
    {
        // no unit, yet a value the enumeration can hold (0 to 3): another is undefined
        LENGTH_UNIT unit = static_cast<LENGTH_UNIT>( 3 );
        EXPECT_EQ( ParseUnit( c.word, c.version, unit ), c.ok ) << "'" << c.word << "'";

        if( c.ok )
            EXPECT_EQ( unit, c.unit ) << c.word;
        else
            EXPECT_EQ( unit, static_cast<LENGTH_UNIT>( 3 ) ) << "untouched: " << c.word;
    }
}

// Each row converts 1000 units in place: 1000 thou are 25.4 mm, and 1000 TNM, at 0.00001 mm each,
// are 0.01 mm. A unit that does not fit the version returns false and leaves the 1000 untouched,
// so an ignored return value would pass an unconverted length on as millimetres.
TEST( Units, ConversionToMillimetres )
{
    const struct
    {
        LENGTH_UNIT  unit;
        FILE_VERSION version;
        bool         ok;
        double       mm; // of 1000 units
    } cases[] = {
        { UNIT_MM, VERSION_3, true, 1000.0 },
        { UNIT_THOU, VERSION_3, true, 25.4 },
        { UNIT_THOU, VERSION_2, true, 25.4 },
        { UNIT_TNM, VERSION_2, true, 0.01 },
        { UNIT_TNM, VERSION_3, false, 1000.0 }, // TNM is an IDF 2.0 unit only
        { static_cast<LENGTH_UNIT>( 3 ), VERSION_2, false, 1000.0 },
    };

    for( const auto& c : cases )
    {
        double value = 1000.0;
        EXPECT_EQ( ToMillimetres( value, c.unit, c.version ), c.ok ) << c.unit << " " << c.version;
        EXPECT_NEAR( value, c.mm, 1e-12 ) << c.unit << " " << c.version;
    }

    EXPECT_EQ( InvalidUnitText( UNIT_TNM ), "\n* BUG: invalid UNIT type: 2" );
}

// The tolerance is 0.01 degrees around 0 for a line and around 360 of either sign for a circle.
// 359.995 is 0.005 away and counts as a circle; 359.985 is 0.015 away and does not. An angle of
// exactly 0.01 is already neither, and no row is both.
TEST( Tolerances, LineAndCircleBoundsAreExclusive )
{
    const struct
    {
        double angle;
        bool   line;
        bool   circle;
    } cases[] = {
        { 0.0, true, false },     { 0.0099, true, false },   { -0.0099, true, false },
        { 0.01, false, false },   { -0.01, false, false },   { 90.0, false, false },
        { 359.985, false, false }, { 359.995, false, true }, { -360.0, false, true },
        { 360.005, false, true }, { -360.015, false, false },
    };

    for( const auto& c : cases )
    {
        EXPECT_EQ( IsLineAngle( c.angle ), c.line ) << c.angle;
        EXPECT_EQ( IsCircleAngle( c.angle ), c.circle ) << c.angle;
    }
}


namespace
{
/// An endless input: aPrefix, then aByte for ever; counts the bytes taken.
class ENDLESS_BUF : public std::streambuf
{
public:
    ENDLESS_BUF( const std::string& aPrefix, char aByte ) : prefix( aPrefix ), byte( aByte ) {}

    // Grows in uflow only, so a byte that is merely peeked at is not counted. It doubles as the
    // read offset into the prefix.
    size_t taken = 0;

protected:
    // No get area is ever set, so each peek comes here. It must not advance, or peeking twice
    // would lose a byte.
    int_type underflow() override { return traits_type::to_int_type( next() ); }

    // Has to be overridden as well: the inherited version advances a buffer pointer, and this
    // class has no buffer. to_int_type keeps every byte value distinct from the end-of-file mark.
    int_type uflow() override
    {
        const char c = next();
        ++taken;
        return traits_type::to_int_type( c );
    }

private:
    char next() const { return taken < prefix.size() ? prefix[taken] : byte; }

    std::string prefix;
    char        byte;
};
} // namespace


// A line beyond the limit, and a NUL before any text, are refused without
// reading on: what a reader takes stays bounded whatever the input holds.
TEST( ReadIDFLine, StopsAtTheLineLimitAndAtABinaryStart )
{
    const struct
    {
        const char* prefix;
        char        byte;     // repeated for ever after the prefix
        const char* message;  // the end of the refusal
        // One byte over the limit has to be taken to know that a line is too long, hence
        // MAX_LINE_BYTES + 1. For a NUL at the start of a line one byte is enough.
        size_t      most;     // bytes taken after the prefix, at most
        long        line;     // the refused line, the last one read
    } cases[] = {
        { "", 'x', "* line 1 is longer than 1048576 bytes, far beyond any IDF record; the file "
                   "is not read further\n* file position: 0", MAX_LINE_BYTES + 1, 1 },
        { ".HEADER\n", 'x', "* line 2 is longer than 1048576 bytes, far beyond any IDF record; "
                            "the file is not read further\n* file position: 8",
          MAX_LINE_BYTES + 1, 2 },
        { "", '\0', "* binary data: a NUL byte in line 1\n* file position: 0", 1, 1 },
        { "\n\n", '\0', "* binary data: a NUL byte in line 3\n* file position: 2", 1, 3 },
        // after text, a NUL is a byte of its line: the line limit bounds it
        { ".HEADER\n", '\0', "* line 2 is longer than 1048576 bytes, far beyond any IDF "
                              "record; the file is not read further\n* file position: 8",
          MAX_LINE_BYTES + 1, 2 },
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.message );
        ENDLESS_BUF    endless( c.prefix, c.byte );
        std::istream   in( &endless );
        std::string    line;
        bool           comment;
        std::streampos pos;
        std::string    message;

        try
        {
            // The input never ends, so the cap stops the loop if calls keep returning without a
            // refusal. The rows need three calls at most: two empty lines and then the refused
            // one.
            for( int calls = 0; calls < 10 && in.good(); ++calls )
                ReadIDFLine( in, line, comment, pos );
        }
        catch( const IDF_ERROR& e )
        {
            message = e.what();
        }

        EXPECT_TRUE( EndsWith( message, c.message ) ) << message;
        EXPECT_LE( endless.taken, std::string( c.prefix ).size() + c.most );
        // The refusal also leaves the stream failed, so a caller that catches the error and loops
        // on in.good() does not read on.
        EXPECT_TRUE( in.fail() );
        EXPECT_EQ( IDFLineNumber( in ), c.line );
    }
}


// Every numeric field goes through NumberField: the leading-number rule, and a
// decimal comma refused strictly or read as a point leniently.
TEST( NumberField, DecimalCommaByReadingMode )
{
    const struct
    {
        const char* field;
        bool        strictOk;
        double      strictValue;
        bool        lenientOk;
        double      lenientValue;
        bool        named; // a failure is a refusal naming the comma, not a plain "no number"
    } cases[] = {
        { "-1,95", false, 0, true, -1.95, true },
        { "+2,5e1", false, 0, true, 25.0, true },
        { "0,000", false, 0, true, 0.0, true },
        { "1.6mm", true, 1.6, true, 1.6, false }, // the rest of a field is still ignored
        { "1,", true, 1.0, true, 1.0, false },    // a comma without digits is no decimal comma
        { "1,x", true, 1.0, true, 1.0, false },
        { ",5", false, 0, false, 0, false },      // no number at all, as before
        { "abc", false, 0, false, 0, false },
        { "1.234,5", false, 0, false, 0, true },  // point and comma: refused in both modes
    };

    for( const auto& c : cases )
    {
        SCOPED_TRACE( c.field );

        for( READ_MODE mode : { READ_MODE::STRICT, READ_MODE::LENIENT } )
        {
            const bool         lenient = mode == READ_MODE::LENIENT;
            // Placing the field second puts it at offset 2, so the position in a refusal can be
            // told apart from the start of the line, 0.
            const std::string  text = std::string( "0 " ) + c.field + " 0";
            std::istringstream in( text + "\n" );
            StderrCapture      err;
            READ_SCOPE         scope( "b.emn", "b.emn", in, mode );
            IDF_RECORD         rec;
            std::string        field;
            ASSERT_TRUE( FetchRecord( in, rec, COMMENT_LINE::RETURN ) );
            rec.NextField( field );
            rec.NextField( field );

            double      value = -99.0;
            // Stays false when the call throws, so the check below covers both kinds of failure.
            bool        ok = false;
            std::string refusal;

            try
            {
                ok = rec.NumberField( field, "Y value", value );
            }
            catch( const IDF_ERROR& e )
            {
                refusal = e.what();
            }

            const bool wantOk = lenient ? c.lenientOk : c.strictOk;
            EXPECT_EQ( ok, wantOk ) << ( lenient ? "lenient " : "strict " ) << refusal;

            if( wantOk )
            {
                EXPECT_DOUBLE_EQ( value, lenient ? c.lenientValue : c.strictValue );
            }
            else if( c.named )
            {
                // refused by name, at the field's own position
                EXPECT_NE( refusal.find( "decimal comma in a number: '" + std::string( c.field )
                                         + "' (Y value)" ),
                           std::string::npos )
                        << refusal;
                EXPECT_TRUE( EndsWith( refusal, "* line: '" + text + "'\n* file position: 2" ) )
                        << refusal;
            }
            else
            {
                EXPECT_EQ( refusal, "" ) << "no number: the caller words the refusal";
            }

            // True just for rows that strict mode refuses and lenient mode reads, so the warning
            // must be absent for "1,", where the comma is ignored and nothing was repaired.
            const bool repaired = lenient && ok && !c.strictOk;
            EXPECT_EQ( err.str().find( "b.emn line 1: decimal comma read as a decimal point" )
                               != std::string::npos,
                       repaired )
                    << err.str();
        }
    }
}


// Quoted text is cut at MAX_QUOTED_TEXT, each quote on its own, so whatever stands between or
// after the quotes survives; a quote that is never closed is cut too. Control bytes become visible
// escapes, except the tab. The limit for a whole line applies separately, to unquoted text as
// well.
TEST( ClipMessageLines, QuotesAreCutAndControlBytesEscaped )
{
    const std::string big( 5000, 'x' );
    const std::string cut = std::string( MAX_QUOTED_TEXT, 'x' ) + "... [" +
                            std::to_string( 5000 - MAX_QUOTED_TEXT ) + " more bytes]";
    // a cut that would fall inside a two-byte character moves before it
    const std::string accents = std::string( MAX_QUOTED_TEXT - 1, 'a' ) + "\xC3\xA9zz";

    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        { "* line: 'short'\n* file position: 3", "* line: 'short'\n* file position: 3" },
        { "* line: '" + big + "'\nnext\n", "* line: '" + cut + "'\nnext\n" },
        { "a '" + big + "' and '" + big + "'", "a '" + cut + "' and '" + cut + "'" },
        { "unterminated '" + big, "unterminated '" + cut },
        { "bytes '\x01\x7f\t'", "bytes '\\x01\\x7f\t'" },
        { "'" + accents + "'", "'" + std::string( MAX_QUOTED_TEXT - 1, 'a' ) + "... [4 more bytes]'" },
        { big, big }, // unquoted and below the line limit: whole
        { std::string( MAX_MESSAGE_LINE + 10, 'y' ),
          std::string( MAX_MESSAGE_LINE, 'y' ) + "... [10 more bytes]" },
    };

    for( const auto& c : cases )
        EXPECT_EQ( ClipMessageLines( c.in ), c.out ) << c.in.substr( 0, 40 );

    // every thrown error passes through it
    const IDF_ERROR e( "f.cpp", "F", 1, "* line: '" + big + "'" );
    // The 5000 quoted characters must have been cut by the time what() returns them, without any
    // action by the code that throws.
    EXPECT_LT( std::string( e.what() ).size(), 600u );
}
