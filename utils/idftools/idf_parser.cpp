/*
 * The IDF board model and the readers of the board file, the library file and
 * the placement section.
 */

#include "idf_parser.h"

#include <fstream>
#include <iostream>
#include <locale>
#include <memory>
#include <new>

#include <wx/filename.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace IDF3;

namespace
{

/// True when the stream failed for a reason other than reaching the end of the file.
bool StreamBroken( const std::istream& aFile )
{
    // A read that runs into the end of the file sets the fail bit together with the eof bit, so
    // fail() alone would report a plain end of file as a broken stream. With both bits set the
    // result is false.
    return aFile.fail() && !aFile.eof();
}


/// "3.0", "3.", "3" and "2.0", "2.", "2", compared exactly.
bool ParseVersionText( const std::string& aText, FILE_VERSION& aVersion )
{
    // The texts are compared whole, so "3.00" or "3.0a" is no version. aVersion is written on a
    // match only; ReadFileTypeAndVersion turns false into an error that quotes the text.
    if( aText == "3.0" || aText == "3." || aText == "3" )
    {
        aVersion = VERSION_3;
        return true;
    }

    if( aText == "2.0" || aText == "2." || aText == "2" )
    {
        aVersion = VERSION_2;
        return true;
    }

    return false;
}


/// Opens a file named by its bytes for binary reading in the classic locale.
void OpenForReading( std::ifstream& aFile, const std::string& aFileName )
{
    aFile.open( aFileName.c_str(),
                std::ios_base::in | std::ios_base::binary );

    if( aFile.is_open() )
    {
        aFile.imbue( std::locale::classic() );
        // a failing device surfaces as an exception rather than as a silent end of file
        aFile.exceptions( std::ios_base::badbit );
    }
}


/*
 * The header of board and library files share their layout up to the file
 * version; these are the texts that differ.
 */
struct HEADER_RULES
{
    // Also decides how far JoinContinuation looks ahead, and whether the notice about a missing
    // file version says "board" or "library".
    bool        boardFile;        // a board header: RECORD 3 (name and unit) follows RECORD 2
    const char* func;             // function named in the diagnostics
    const char* fileType;         // RECORD 2 FIELD 1 keyword
    const char* rec1Missing;
    const char* rec1Comment;
    const char* rec1Invalid;
    const char* rec2Missing;
    const char* commentInHeader;  // RECORD 2 (and RECORD 3 of the board)
    const char* typeQuoted;
    const char* panelFile;        // RECORD 2 FIELD 1 is PANEL_FILE; null: no special case
    const char* typeInvalid;      // followed by the field and typeInvalidEnd when that is set
    const char* typeInvalidEnd;
    const char* versionMissing;
    const char* versionQuoted;
    const char* sourceMissing;
    const char* dateMissing;
    const char* fileVersionMissing;
    const char* fileVersionWarning;
    const char* fileVersionQuoted;
    const char* endMissing;
    const char* endComment;
    const char* endInvalid;       // followed by the line and endInvalidEnd
    const char* endInvalidEnd;
};

// The initialisers are matched to the members by position alone. A new member of HEADER_RULES
// needs its text at the same place in both tables. Neighbouring literals without a comma form one
// text, so a lost comma merges two messages, shifts the later ones up by one member and leaves
// endInvalidEnd null.
const HEADER_RULES BOARD_HEADER = {
    true,
    "IDF3_BOARD::readBrdHeader",
    "BOARD_FILE",
    "problems reading board header",
    "invalid IDF file\n* Violation of specification: first line must be .HEADER\n",
    "invalid IDF file\n* Violation of specification:\n"
    "* first line must be .HEADER and have no quotes or trailing text",
    "problems reading board header, RECORD 2",
    "invalid IDF file\n* Violation of specification: comment within .HEADER section",
    "invalid IDF file\n* Violation of specification:\n"
    "* File Type in HEADER section must not be in quotes",
    "not a board file\n* PANEL_FILE is not supported (expecting BOARD_FILE)",
    "invalid IDF file\n* Expecting string: BOARD_FILE",
    nullptr,
    "invalid IDF file\n* Violation of specification: HEADER section, RECORD 2: no FIELD 2",
    "invalid IDF file\n* Violation of specification: IDF Version must not be in quotes",
    "invalid IDF file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 3: no Source System string",
    "invalid IDF file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 4: no Date string",
    "invalid IDF file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 5: no Board File Version number",
    "invalid Board File Version in header\n* Setting default version of 1\n",
    "invalid IDF file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 5: Board File Version must not be in quotes",
    "problems reading board header, RECORD 4",
    "invalid IDF file\n* Violation of specification: comment within .HEADER section\n",
    "invalid IDF file\n* Violation of specification: expected .END_HEADER\n* line: '",
    "'"
};

// panelFile is null here, so a library whose first field is PANEL_FILE gets the general message.
// typeInvalidEnd is set, so that message quotes the field: "Expecting string: LIBRARY_FILE (got
// 'PANEL_FILE')".
const HEADER_RULES LIBRARY_HEADER = {
    false,
    "IDF3_BOARD::readLibHeader",
    "LIBRARY_FILE",
    "invalid IDF library file\n* premature end of file (no HEADER)",
    "invalid IDF library file\n* Violation of specification: first line must be .HEADER",
    "invalid IDF library file\n* Violation of specification:\n"
    "* first line must be .HEADER and have no quotes or trailing text",
    "invalid IDF library file\n* premature end of HEADER",
    "invalid IDF library file\n* Violation of specification: comment within .HEADER section",
    "invalid IDF library file\n* Violation of specification:\n"
    "* file Type in HEADER section must not be in quotes",
    nullptr,
    "invalid IDF library\n* Expecting string: LIBRARY_FILE (got '",
    "')\n",
    "invalid IDF library file\n* Violation of specification: HEADER section, RECORD 2: no FIELD 2",
    "invalid IDF library file\n* Violation of specification: IDF Version must not be in quotes",
    "invalid IDF library file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 3: no Source System string",
    "invalid IDF library file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 4: no Date string",
    "invalid IDF library file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 5: no Library File Version number",
    "invalid Library File Version in header\n* Setting default version of 1\n",
    "invalid IDF library file\n* Violation of specification:\n"
    "* HEADER section, RECORD 2, FIELD 5: Library File Version must not be in quotes",
    "problems reading library header, RECORD 3",
    "invalid IDF library file\n* Violation of specification: comment within .HEADER section",
    "invalid IDF header\n* Violation of specification: expected .END_HEADER (got '",
    "')\n"
};


// Carries the fields of RECORD 2 from ReadHeaderStart to the board. readBrdHeader and
// readLibHeader copy them once both opening records have been accepted, so an error in RECORD 1 or
// 2 leaves the board's own fields as they were.
struct HEADER_DATA
{
    FILE_VERSION version = VERSION_3;
    std::string  source;
    std::string  date;
    // Stays 0 only until FIELD 5 is dealt with; a missing or non-numeric field that is let through
    // gives 1.
    int          fileVersion = 0;
};


/// The next header record, which must be there and must not be a comment line.
void FetchHeaderRecord( std::istream& aFile, IDF_RECORD& aRecord, const char* aFunction,
                        const char* aMissing, const char* aComment )
{
    FetchRecord( aFile, aRecord, COMMENT_LINE::RETURN );

    // The stream must still be good after the fetch, not merely have delivered text. Further
    // header records have to follow this one, so a line that runs into the end of the file is
    // reported as missing.
    if( !aFile.good() )
        IDF_THROW( aFunction, aMissing );

    if( aRecord.comment )
        IDF_THROW( aFunction, aComment );
}


/// How far into a file the IDF 4.0 header entity is looked for, in bytes.
const long IDF4_LOOKAHEAD = 65536;

/// How far into a panel file the boards it places are looked for, in bytes.
const long PANEL_LOOKAHEAD = 16L << 20;

const char IDF4_REFUSAL[] = "\n* IDF 4.0 files are not supported; this reads IDF 2.0 and 3.0";

/// The offset in aText of its first byte that is no text (a control byte or no UTF-8), or npos.
size_t FirstBinaryByte( const std::string& aText )
{
    size_t i = 0;

    while( i < aText.size() )
    {
        const unsigned char c = static_cast<unsigned char>( aText[i] );

        if( c < 0x80 )
        {
            if( ( c < 0x20 && c != '\t' && c != '\r' ) || c == 0x7F )
                return i;

            ++i;
            continue;
        }

        // a UTF-8 sequence: its lead byte says how many continuation bytes follow
        const size_t more = ( c & 0xE0 ) == 0xC0 ? 1 : ( c & 0xF0 ) == 0xE0 ? 2
                            : ( c & 0xF8 ) == 0xF0 ? 3 : 0;

        if( more == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + more >= aText.size() )
            return i;

        for( size_t k = 1; k <= more; ++k )
        {
            if( ( static_cast<unsigned char>( aText[i + k] ) & 0xC0 ) != 0x80 )
                return i;
        }

        i += more + 1;
    }

    return std::string::npos;
}

/**
 * True when the file opens as IDF 4.0 does: with its header entity
 * ("IDF_Header (") after nothing but blank lines and C-style comments. Looks at
 * a few records from aFirst on, within IDF4_LOOKAHEAD bytes, and leaves the
 * stream where it found it.
 */
bool StartsAsIdf4( std::istream& aFile, const IDF_RECORD& aFirst )
{
    const IDF_STREAM_MARK mark = MarkIDFStream( aFile );
    std::string           text = aFirst.text;
    bool                  inComment = false;
    bool                  found = false;
    IDF_RECORD            rec;

    for( int records = 0; records < 64; ++records )
    {
        size_t at = 0;

        while( true )
        {
            if( inComment )
            {
                const size_t close = text.find( "*/", at );

                if( close == std::string::npos )
                {
                    at = text.size();
                    break;
                }

                inComment = false;
                at = close + 2;
            }

            while( at < text.size() && ( text[at] == ' ' || text[at] == '\t' ) )
                ++at;

            if( text.compare( at, 2, "/*" ) != 0 )
                break;

            inComment = true;
            at += 2;
        }

        if( at < text.size() )
        {
            const std::string word = text.substr( at, 10 );
            const char        after = at + 10 < text.size() ? text[at + 10] : ' ';
            found = MatchToken( "IDF_HEADER", word )
                    && ( after == ' ' || after == '\t' || after == '(' );
            break;
        }

        // the header entity comes within the first few lines of a real file
        if( static_cast<long>( IDFStreamPosition( aFile ) ) > IDF4_LOOKAHEAD
            || !FetchRecord( aFile, rec, COMMENT_LINE::RETURN ) )
        {
            break;
        }

        // a "#" line is an IDF 2/3 comment: such a file is no IDF 4.0 file
        if( rec.comment )
            break;

        text = rec.text;
    }

    RewindIDFStream( aFile, mark );
    return found;
}

/**
 * The boards a panel file places (the geometry names of its placements of
 * "BOARD"), each once with its count, for the refusal of the panel.
 */
std::string PanelBoardsText( std::istream& aFile )
{
    std::vector<std::pair<std::string, int>> boards;
    const IDF_STREAM_MARK                    mark = MarkIDFStream( aFile );

    try
    {
        IDF_RECORD rec;
        bool       inside = false;
        bool       names = false; // the record read last was a placement's RECORD 2

        // far beyond any real panel; the refusal names what it found by then
        while( static_cast<long>( IDFStreamPosition( aFile ) ) < PANEL_LOOKAHEAD
               && FetchRecord( aFile, rec, COMMENT_LINE::RETURN ) )
        {
            if( rec.comment )
                continue;

            std::string geom, part, refDes;
            rec.NextField( geom );

            if( MatchToken( ".PLACEMENT", geom ) )
            {
                inside = true;
                names = false;
                continue;
            }

            if( MatchToken( ".END_PLACEMENT", geom ) )
            {
                inside = false;
                continue;
            }

            if( !inside )
                continue;

            // RECORD 2 and RECORD 3 alternate; only RECORD 2 names the part
            names = !names;

            if( !names )
                continue;

            if( !rec.NextField( part ) || !rec.NextField( refDes )
                || !MatchToken( "BOARD", refDes ) )
            {
                continue;
            }

            auto it = std::find_if( boards.begin(), boards.end(),
                                    [&]( const auto& aBoard ) { return aBoard.first == geom; } );

            if( it == boards.end() )
                boards.emplace_back( geom, 1 );
            else
                ++it->second;
        }
    }
    catch( const IDF_ERROR& )
    {
        // a broken panel is refused all the same; it names what it could read
    }

    // the refusal is located at the header, where the reading stopped
    RewindIDFStream( aFile, mark );

    if( boards.empty() )
        return std::string();

    std::string text = "\n* boards placed on the panel:";

    for( size_t i = 0; i < boards.size() && i < 8; ++i )
    {
        text += std::string( i == 0 ? " '" : ", '" ) + boards[i].first + "'";

        if( boards[i].second > 1 )
            text += " (" + std::to_string( boards[i].second ) + " times)";
    }

    if( boards.size() > 8 )
        text += " and " + std::to_string( boards.size() - 8 ) + " more";

    return text + "; read each board's own file";
}


/// RECORD 2, FIELD 1 and FIELD 2: the file type and the IDF version.
void ReadFileTypeAndVersion( std::istream& aFile, IDF_RECORD& aRec, const HEADER_RULES& aRules,
                             FILE_VERSION& aVersion )
{
    std::string field;
    bool        quoted;

    aRec.NextField( field, quoted );

    if( quoted )
        IDF_THROW( aRules.func, aRules.typeQuoted );

    if( !MatchToken( aRules.fileType, field ) )
    {
        if( aRules.panelFile && MatchToken( "PANEL_FILE", field ) )
            IDF_THROW( aRules.func, aRules.panelFile + PanelBoardsText( aFile ) );

        if( aRules.typeInvalidEnd )
            IDF_THROW( aRules.func, aRules.typeInvalid + field + aRules.typeInvalidEnd );

        IDF_THROW( aRules.func, aRules.typeInvalid );
    }

    if( !aRec.NextField( field, quoted ) )
        IDF_THROW( aRules.func, aRules.versionMissing );

    if( quoted )
        IDF_THROW( aRules.func, aRules.versionQuoted );

    if( !ParseVersionText( field, aVersion ) )
    {
        if( field == "4.0" || field == "4" || field == "4." )
            IDF_THROW( aRules.func, std::string( "unsupported IDF version" ) + IDF4_REFUSAL );

        IDF_THROW( aRules.func, "unsupported IDF version\n"
                                "* Expecting version to be a variant of '3.0', '2.0' (value: '"
                                        + field + "')\n" );
    }
}


/**
 * Some writers continue RECORD 2 on the next line. That line is joined to aRec
 * only when the header still has its own next record behind it (RECORD 3 of a
 * board; .END_HEADER of either file) and reading is lenient.
 */
bool JoinContinuation( std::istream& aFile, const HEADER_RULES& aRules, IDF_RECORD& aRec )
{
    // The lines ahead are only inspected at first. Take a board with RECORD 2 split: the rest of
    // RECORD 2, then "name MM", then .END_HEADER. The two lines looked at are both ordinary, so
    // the first is a continuation. If RECORD 2 is merely short, the lines are "name MM" and
    // .END_HEADER; the second test fails and RECORD 3 is not swallowed.
    const IDF_STREAM_MARK mark = MarkIDFStream( aFile );
    IDF_RECORD            next, after;
    bool fits = FetchRecord( aFile, next, COMMENT_LINE::RETURN ) && aFile.good()
                && !next.comment && !MatchToken( ".END_HEADER", next.text );

    // A library has no RECORD 3, so for it the one line already checked is enough: anything but
    // .END_HEADER or a comment directly behind RECORD 2 can be its continuation.
    if( fits && aRules.boardFile )
    {
        fits = FetchRecord( aFile, after, COMMENT_LINE::RETURN ) && !after.comment
               && !MatchToken( ".END_HEADER", after.text );
    }

    // The stream goes back before the decision is taken. On refusal the looked-at lines are still
    // there for the readers of RECORD 3 and .END_HEADER.
    RewindIDFStream( aFile, mark );

    // fits is tested first, so the repair is neither asked for nor reported when the next line
    // cannot be a continuation.
    if( !fits
        || !IDF_REPAIR( aRules.func, "split header",
                        "header record split over two lines, joined" ) )
    {
        return false;
    }

    // Now the line is consumed for good. The space added between the two texts keeps the last
    // field of the first line apart from the first field of the second, and the caller goes on
    // taking fields from the same record.
    FetchRecord( aFile, next, COMMENT_LINE::RETURN );
    aRec.text += " " + next.text;
    return true;
}


/// RECORD 1 and RECORD 2 of a board or library header.
void ReadHeaderStart( std::istream& aFile, const HEADER_RULES& aRules, HEADER_DATA& aData )
{
    IDF_RECORD rec;

    FetchHeaderRecord( aFile, rec, aRules.func, aRules.rec1Missing, aRules.rec1Comment );

    const std::string invalid = aRules.boardFile ? "invalid IDF file" : "invalid IDF library file";
    static const char BOM[] = "\xEF\xBB\xBF";

    if( rec.pos == std::streampos( 0 ) && rec.text.compare( 0, 3, BOM ) == 0 )
    {
        if( !IDF_REPAIR( aRules.func, "byte-order mark",
                         "UTF-8 byte-order mark at the start of the file skipped" ) )
        {
            IDF_THROW( aRules.func, invalid + "\n* the file starts with a UTF-8 byte-order mark "
                                              "(bytes EF BB BF); an IDF file starts with .HEADER" );
        }

        size_t start = 3;

        while( start < rec.text.size() && ( rec.text[start] == ' ' || rec.text[start] == '\t' ) )
            ++start;

        rec.text.erase( 0, start );

        if( rec.text.empty() )
            FetchHeaderRecord( aFile, rec, aRules.func, aRules.rec1Missing, aRules.rec1Comment );
        else if( rec.text[0] == '#' )
            IDF_THROW( aRules.func, aRules.rec1Comment );
    }

    if( !MatchToken( ".HEADER", rec.text ) )
    {
        if( FirstBinaryByte( rec.text ) != std::string::npos )
        {
            IDF_THROW( aRules.func, "not an IDF text file\n* the first line of data is not "
                                    "text (binary data)\n"
                                            + rec.PositionContext() );
        }

        if( StartsAsIdf4( aFile, rec ) )
            IDF_THROW( aRules.func, invalid + IDF4_REFUSAL );

        IDF_THROW( aRules.func, aRules.rec1Invalid );
    }

    FetchHeaderRecord( aFile, rec, aRules.func, aRules.rec2Missing, aRules.commentInHeader );
    ReadFileTypeAndVersion( aFile, rec, aRules, aData.version );

    // FIELD 3 to 5, from the continuation line (once) where the line has no more
    bool joined = false;

    auto nextField = [&]( std::string& aField, bool& aQuoted ) -> bool
    {
        if( rec.NextField( aField, aQuoted ) )
            return true;

        if( joined || !JoinContinuation( aFile, aRules, rec ) )
            return false;

        joined = true;
        return rec.NextField( aField, aQuoted );
    };

    std::string field;
    bool        quoted;

    if( !nextField( aData.source, quoted ) )
        IDF_THROW( aRules.func, aRules.sourceMissing );

    if( !nextField( aData.date, quoted ) )
        IDF_THROW( aRules.func, aRules.dateMissing );

    if( !nextField( field, quoted ) )
    {
        if( !IDF_REPAIR( aRules.func, "file version",
                         std::string( aRules.boardFile ? "board" : "library" )
                                 + " file version missing, taken as 1" ) )
        {
            IDF_THROW( aRules.func, aRules.fileVersionMissing );
        }

        aData.fileVersion = 1;
        return;
    }

    if( !ParseInt( field, aData.fileVersion ) )
    {
        IDF_WARN( aRules.func, aRules.fileVersionWarning );
        aData.fileVersion = 1;
    }

    if( quoted )
        IDF_THROW( aRules.func, aRules.fileVersionQuoted );
}


/// The .END_HEADER record of a board or library header.
void ReadHeaderEnd( std::istream& aFile, const HEADER_RULES& aRules )
{
    IDF_RECORD rec;

    // Fetched directly and not with FetchHeaderRecord, because .END_HEADER may be the last line of
    // the file without a line end. The end of the file is therefore accepted here as long as the
    // record holds text.
    FetchRecord( aFile, rec, COMMENT_LINE::RETURN );

    if( !( aFile.good() || aFile.eof() ) || rec.text.empty() )
        IDF_THROW( aRules.func, aRules.endMissing );

    if( rec.comment )
        IDF_THROW( aRules.func, aRules.endComment );

    if( !MatchToken( ".END_HEADER", rec.text ) )
        IDF_THROW( aRules.func, aRules.endInvalid + rec.text + aRules.endInvalidEnd );
}


/// What becomes of a last line without a line end where a section keyword is due.
enum class UNENDED_LAST_LINE
{
    READ,   // the library: a line like any other
    DROPPED // the board: the file ends with it, unexamined
};

/**
 * Fetches the next line where a section keyword is due. Comment lines are
 * collected in aPending (an empty comment counts as one, so it neither ends the
 * search nor drops the comments before it). Returns true with a non-comment
 * record in aRecord; false when the stream stopped being good, in which case
 * aRecord holds what the last fetch obtained.
 */
bool NextSectionLine( std::istream& aFile, IDF_RECORD& aRecord, std::list<std::string>& aPending,
                      UNENDED_LAST_LINE aLastLine )
{
    // Each turn takes one line, and the search goes on only past comment lines. aPending is
    // appended to and not cleared here, so a caller that calls again with the same list keeps the
    // comments gathered earlier.
    while( aFile.good() )
    {
        bool got = FetchRecord( aFile, aRecord, COMMENT_LINE::RETURN );

        // For the board, a line that ends with the file instead of a line end leaves the stream no
        // longer good and is given up here, before it is tested for being a comment. The library
        // passes READ and goes on to use such a line.
        if( !got || ( aLastLine == UNENDED_LAST_LINE::DROPPED && !aFile.good() ) )
            return false;

        if( aRecord.comment )
        {
            aPending.push_back( aRecord.text );
            continue;
        }

        return true;
    }

    // Reached when the stream was not good on entry, or went bad with the comment line just
    // collected. The record is emptied so that this comment is not taken for a section line.
    aRecord.text.clear();
    aRecord.comment = false;
    return false;
}


/// Message bodies of the placement reader: head, "* violation: " rule, line and position.
std::string PlaceViolation( const char* aHead, const std::string& aRule, const IDF_RECORD& aRec )
{
    // For a record without a designator this gives "invalid IDF file", then "* violation: no
    // REFDES in PLACEMENT RECORD2", then the offending line and its place in the file.
    return std::string( aHead ) + "* violation: " + aRule + "\n" + aRec.LineContext()
           + aRec.PositionContext();
}

const char PLACE_HEAD[] = "invalid IDF file\n";
// Used for the Z field alone, which a placement record has only in version 3.
const char PLACE_HEAD_V3[] = "invalid IDFv3 file\n";

/**
 * A new T, or null when memory runs out, for the board operations that report
 * failure by their result and never throw. Everywhere else std::bad_alloc
 * passes on, and ReadFile reports it like any other failure.
 */
template <typename T, typename... ARGS>
std::unique_ptr<T> TryCreate( ARGS&&... aArgs )
{
    // Lack of memory becomes null. Anything else the constructor of T throws passes through
    // unchanged.
    try
    {
        return std::make_unique<T>( std::forward<ARGS>( aArgs )... );
    }
    catch( const std::bad_alloc& )
    {
        return nullptr;
    }
}

} // namespace


// ---------------------------------------------------------------------------
// IDF3_COMP_OUTLINE_DATA
// ---------------------------------------------------------------------------

IDF3_COMP_OUTLINE_DATA::IDF3_COMP_OUTLINE_DATA( IDF3_COMPONENT* aComponent,
                                                IDF3_COMP_OUTLINE* aOutline, double aXoff,
                                                double aYoff, double aZoff, double aAngleOff ) :
        xoff( aXoff ), yoff( aYoff ), zoff( aZoff ), aoff( aAngleOff ), outline( aOutline ),
        component( aComponent )
{
    // Construction takes one reference on the registered outline and destruction gives it back, so
    // the count equals the placement objects holding it. The pointer does not own the outline,
    // which has to outlive this object; IDF3_BOARD::Clear keeps to that by dropping components
    // before outlines. A null outline, from a placement without a match, is allowed and counts
    // nothing.
    if( outline )
        outline->incrementRef();
}


IDF3_COMP_OUTLINE_DATA::~IDF3_COMP_OUTLINE_DATA()
{
    if( outline )
        outline->decrementRef();
}


// X, Y and angle are offsets from the component's position, so they are zero for the placement
// that gave the component that position. Z is kept as the record states it, because a component
// position has no Z.
void IDF3_COMP_OUTLINE_DATA::GetOffsets( double& aXoff, double& aYoff, double& aZoff,
                                         double& aAngleOff ) const
{
    aXoff = xoff;
    aYoff = yoff;
    aZoff = zoff;
    aAngleOff = aoff;
}


namespace
{

const char PLACE_FN[] = "IDF3_COMP_OUTLINE_DATA::readPlaceData";

/// One placement as its two records give it, before it joins its component.
struct PLACEMENT
{
    std::string  geomName;
    std::string  partName;
    std::string  refDes;
    double       x = 0.0;
    double       y = 0.0;
    // Set in advance by readPlaceData and overwritten from the record only in version 3.
    double       z = 0.0;
    double       angle = 0.0;
    BOARD_LAYER  side = LAYER_INVALID;
    PLACE_STATUS status = STATUS_PLACED;
};


/**
 * Reads one placement in its phases: RECORD 2, RECORD 3, the outline it names
 * and the component it joins. The messages show the last line fetched.
 */
class PLACEMENT_READER
{
public:
    // The stream and the board are held by reference and must outlive the reader. readPlaceData
    // makes a new reader for each placement, so no record or field text is carried over to the
    // next one.
    PLACEMENT_READER( std::istream& aFile, IDF3_BOARD& aBoard, FILE_VERSION aVersion ) :
            m_file( aFile ), m_board( aBoard ), m_version( aVersion )
    {
    }

    /// RECORD 2: geometry name, part name, designator; false at the end line.
    bool ReadNames( PLACEMENT& aPlace );

    /// RECORD 3: X, Y, [Z,] rotation, side, status; the lengths in millimetres.
    void ReadPosition( PLACEMENT& aPlace );

    /// The registered outline of the names, the default one, or null.
    IDF3_COMP_OUTLINE* FindOutline( const PLACEMENT& aPlace, bool aNoSubstituteOutlines );

    /// The component of the designator, created on its first placement; the
    /// offsets of aPlace become relative to the component's position.
    IDF3_COMPONENT* Join( PLACEMENT& aPlace );

private:
    bool fetch();
    void number( double& aValue, const char* aHead, const char* aName );
    void fetchRecord( const char* aUnreadable, bool aEndOfFileAllowed );
    bool statusOf( const std::string& aWord, PLACE_STATUS& aStatus ) const;
    void readStatus( PLACE_STATUS& aStatus );
    IDF3_COMPONENT* findDistinct( PLACEMENT& aPlace );

    std::istream& m_file;
    IDF3_BOARD&   m_board;
    FILE_VERSION  m_version;
    // The last record fetched. Join has no record of its own and takes the line and position in
    // its messages from here.
    IDF_RECORD    m_rec;
    // Working text for the fields of RECORD 3, overwritten by each NextField call; nothing may
    // rely on it after the next field has been read.
    std::string   m_field;
};


// a comment line among the placements: refused, or skipped when reading leniently
bool PLACEMENT_READER::fetch()
{
    while( FetchRecord( m_file, m_rec, COMMENT_LINE::RETURN ) )
    {
        // When the repair is refused, the comment record is handed back as if it were data.
        // fetchRecord then sees its comment flag and throws, so strict reading stops at the
        // comment while lenient reading goes round the loop.
        if( !m_rec.comment
            || !IDF_REPAIR( PLACE_FN, "comment", "comment line inside a section, skipped" ) )
        {
            return true;
        }
    }

    return false;
}


/// The next record, which must be there and must not be a comment line.
void PLACEMENT_READER::fetchRecord( const char* aUnreadable, bool aEndOfFileAllowed )
{
    // RECORD 3 passes false for aEndOfFileAllowed, since at least .END_PLACEMENT must come after
    // it. RECORD 2 passes true, because that same fetch may deliver the closing line.
    const bool got = fetch();

    if( !got || !( m_file.good() || ( aEndOfFileAllowed && m_file.eof() ) ) )
        IDF_THROW( PLACE_FN, std::string( PLACE_HEAD ) + aUnreadable + m_rec.PositionContext() );

    if( m_rec.comment )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD, "comment within PLACEMENT section",
                                             m_rec ) );
    }
}


bool PLACEMENT_READER::ReadNames( PLACEMENT& aPlace )
{
    // the end line may be the file's last, without a line end
    fetchRecord( "* violation: could not read PLACEMENT section\n", true );

    bool quoted;
    m_rec.NextField( aPlace.geomName, quoted );

    // Only an unquoted keyword closes the section; in quotes the same text is an ordinary geometry
    // name. On this return the other members of aPlace have not been filled in.
    if( !quoted && MatchToken( ".END_PLACEMENT", aPlace.geomName ) )
        return false;

    if( !m_rec.NextField( aPlace.partName ) )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD, "no PART NAME in PLACEMENT RECORD2",
                                             m_rec ) );
    }

    std::string& refDes = aPlace.refDes;

    if( !m_rec.NextField( refDes ) )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD, "no REFDES in PLACEMENT RECORD2",
                                             m_rec ) );
    }

    // Parts without a designator each get a fresh one, such as NOREFDESn0 and then NOREFDESn1.
    // Were the word itself kept, all of them would be joined into a single component. refDes is a
    // reference, so the assignment changes aPlace.
    if( MatchToken( "NOREFDES", refDes ) )
    {
        refDes = m_board.GetNewRefDes();
    }
    else if( MatchToken( "BOARD", refDes ) )
    {
        IDF_THROW( PLACE_FN,
                   "UNSUPPORTED FEATURE\n"
                   "* RefDes is 'BOARD', indicating this is a PANEL FILE (not supported)\n"
                           + m_rec.LineContext() + m_rec.PositionContext() );
    }
    else if( MatchToken( "PANEL", refDes ) )
    {
        // IDF3_COMPONENT::SetRefDes refuses PANEL and the empty text. Both have to be stopped
        // here, because Join does not look at the result of that call.
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD, "RefDes in PLACEMENT RECORD2 is 'PANEL'",
                                             m_rec ) );
    }
    else if( refDes.empty() )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD,
                                             "empty RefDes string in PLACEMENT RECORD2", m_rec ) );
    }

    return true;
}


// the numeric fields after X: missing, or no number at their start
void PLACEMENT_READER::number( double& aValue, const char* aHead, const char* aName )
{
    const std::string name( aName );

    if( !m_rec.NextField( m_field ) )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( aHead, "no " + name + " (PLACEMENT RECORD 3)",
                                             m_rec ) );
    }

    if( !m_rec.NumberField( m_field, name + " (PLACEMENT RECORD 3)", aValue ) )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( aHead, name + " is not numeric (PLACEMENT RECORD 3)",
                                             m_rec ) );
    }
}


bool PLACEMENT_READER::statusOf( const std::string& aWord, PLACE_STATUS& aStatus ) const
{
    // The words depend on the version: MCAD and ECAD belong to version 3, FIXED to 2.0. FIXED says
    // that the other side holds the part, so on a board of SIDE_MCAD it becomes STATUS_ECAD and
    // IDF3_COMPONENT::checkOwnership then refuses changes from the MCAD side. An unknown word
    // returns false and leaves aStatus untouched.
    if( MatchToken( "PLACED", aWord ) )
        aStatus = STATUS_PLACED;
    else if( MatchToken( "UNPLACED", aWord ) )
        aStatus = STATUS_UNPLACED;
    else if( m_version > VERSION_2 && MatchToken( "MCAD", aWord ) )
        aStatus = STATUS_MCAD;
    else if( m_version > VERSION_2 && MatchToken( "ECAD", aWord ) )
        aStatus = STATUS_ECAD;
    else if( m_version == VERSION_2 && MatchToken( "FIXED", aWord ) )
        aStatus = m_board.GetCadType() == SIDE_MCAD ? STATUS_ECAD : STATUS_MCAD;
    else
        return false;

    return true;
}


void PLACEMENT_READER::ReadPosition( PLACEMENT& aPlace )
{
    fetchRecord( "* problems reading PLACEMENT SECTION, RECORD 3\n", false );

    bool quoted;
    m_rec.NextField( m_field, quoted );

    if( quoted )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD,
                                             "X value must not be in quotes (PLACEMENT RECORD 3)",
                                             m_rec ) );
    }

    if( !m_rec.NumberField( m_field, "X value (PLACEMENT RECORD 3)", aPlace.x ) )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD,
                                             "X value is not numeric (PLACEMENT RECORD 3)",
                                             m_rec ) );
    }

    number( aPlace.y, PLACE_HEAD, "Y value" );

    if( m_version > VERSION_2 )
        number( aPlace.z, PLACE_HEAD_V3, "Z value" );

    number( aPlace.angle, PLACE_HEAD, "rotation value" );

    if( !m_rec.NextField( m_field ) )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD, "no SIDE value (PLACEMENT RECORD 3)",
                                             m_rec ) );
    }

    if( MatchToken( "TOP", m_field ) )
    {
        aPlace.side = LAYER_TOP;
    }
    else if( MatchToken( "BOTTOM", m_field ) )
    {
        aPlace.side = LAYER_BOTTOM;
    }
    else
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD,
                                             "invalid SIDE value in PLACEMENT RECORD 3 ('"
                                                     + m_field + "'); must be one of TOP/BOTTOM",
                                             m_rec ) );
    }

    readStatus( aPlace.status );

    // the header accepts no unit the version lacks
    const LENGTH_UNIT unit = m_board.GetUnit();

    for( double* length : { &aPlace.x, &aPlace.y, &aPlace.z } )
    {
        if( !ToMillimetres( *length, unit, m_version ) )
            IDF_THROW( PLACE_FN, InvalidUnitText( unit ) );
    }
}


void PLACEMENT_READER::readStatus( PLACE_STATUS& aStatus )
{
    // The default is set before anything is read, so the lenient case of a missing status needs no
    // assignment of its own.
    aStatus = STATUS_PLACED;

    if( m_rec.NextField( m_field ) )
    {
        // A word that is present but unknown is an error in both reading modes. The look-ahead
        // below is for a record that ends after the side.
        if( !statusOf( m_field, aStatus ) )
        {
            IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD, "invalid PLACEMENT value ('" + m_field
                                                                     + "') in PLACEMENT RECORD 3",
                                                 m_rec ) );
        }

        return;
    }

    // the status may stand alone on the next line, or be left out
    const IDF_STREAM_MARK mark = MarkIDFStream( m_file );
    IDF_RECORD            next;
    std::string           word, extra;
    PLACE_STATUS          nextStatus = STATUS_PLACED;
    // The next line counts as the status if it has exactly one field and that field is a status
    // word of this version. A following "geom part ref" fails on its second field and
    // .END_PLACEMENT fails in statusOf; either way the status is taken as missing, not as standing
    // alone.
    const bool            alone = FetchRecord( m_file, next, COMMENT_LINE::RETURN )
                                  && !next.comment && next.NextField( word )
                                  && !next.NextField( extra ) && statusOf( word, nextStatus );
    // The line is given back whatever it was. If the status is simply missing, it is the next
    // placement or the end line and must be read again by ReadNames.
    RewindIDFStream( m_file, mark );

    // Two repairs are possible and at most one is asked for. If the status stands alone and that
    // repair is refused, the second condition is already true through alone, so the error follows
    // without offering to take the status as missing.
    if( alone
        && IDF_REPAIR( PLACE_FN, "status alone", "placement status on a line of its own, joined" ) )
    {
        // Consumes the status line for real; otherwise ReadNames would take it for the start of
        // the next placement.
        FetchRecord( m_file, next, COMMENT_LINE::RETURN );
        aStatus = nextStatus;
    }
    else if( alone
             || !IDF_REPAIR( PLACE_FN, "status missing",
                             "placement status missing, taken as PLACED" ) )
    {
        IDF_THROW( PLACE_FN, PlaceViolation( PLACE_HEAD, "no PLACEMENT value in PLACEMENT RECORD 3",
                                             m_rec ) );
    }
}


IDF3_COMP_OUTLINE* PLACEMENT_READER::FindOutline( const PLACEMENT& aPlace,
                                                  bool aNoSubstituteOutlines )
{
    const std::string& geomName = aPlace.geomName;
    const std::string& partName = aPlace.partName;
    // The key is composed as IDF3_COMP_OUTLINE builds its own: geometry R0805 and part 10K look
    // for "R0805_10K". An exact match ends the search without any notice.
    IDF3_COMP_OUTLINE* placed = m_board.GetComponentOutline( geomName + "_" + partName );

    if( !placed && LenientReading() )
    {
        // some writers swap the two names: the part name is the library's geometry
        IDF3_COMP_OUTLINE* swapped = m_board.GetComponentOutline( partName + "_" + geomName );

        // The second and looser attempt. For a placement naming 10K and then R0805, the keys
        // "10K_R0805" and "R0805_10K" have failed by now, and any registered outline whose
        // geometry is R0805 is considered, whatever its part name.
        if( !swapped )
        {
            for( const auto& entry : m_board.GetComponentOutlines() )
            {
                if( entry.second->GetGeomName() != partName )
                    continue;

                // Several outlines may share a geometry name under different part names. With a
                // second hit there is no telling which one is meant, so the match is given up and
                // the placement goes on to the default outline or to none.
                if( swapped )
                {
                    swapped = nullptr; // not one outline: no match
                    break;
                }

                swapped = entry.second.get();
            }
        }

        if( swapped
            && IDF_REPAIR( PLACE_FN, "swapped names",
                           "geometry and part names swapped, matched on the library's geometry "
                           "names" ) )
        {
            placed = swapped;
        }
    }

    // With aNoSubstituteOutlines set, null is returned and the placement is kept without an
    // outline. Otherwise the default outline is registered under the key just looked for, so later
    // placements with the same names find it at the first lookup and the warning is not repeated
    // for them.
    if( !placed && !aNoSubstituteOutlines )
    {
        IDF_WARN( PLACE_FN, "MISSING OUTLINE\n* GeomName( " + geomName + " ), PartName( "
                                    + partName + " )\n* Substituting default outline.\n" );

        placed = m_board.GetInvalidOutline( geomName, partName );

        if( !placed )
            IDF_THROW( PLACE_FN, "\n* missing outline: cannot create default" );
    }

    return placed;
}


/*
 * A designator that parts on both sides share: lenient reading makes each
 * side's parts one component of a name of its own (U?, U?_2, ...). Returns
 * the component of the designator, which may have been renamed, or null.
 */
IDF3_COMPONENT* PLACEMENT_READER::findDistinct( PLACEMENT& aPlace )
{
    IDF3_COMPONENT* comp = m_board.FindComponent( aPlace.refDes );
    std::string     distinct = aPlace.refDes;
    IDF3_COMPONENT* other = comp;
    double          cx, cy, ca;
    BOARD_LAYER     cside;

    // Walks U?, U?_2, U?_3 and so on until a name is free, belongs to a component on the right
    // side, or belongs to one without a position yet. With U? on TOP, a first U? on BOTTOM gets
    // the free name U?_2; the next one on BOTTOM finds U?_2 there and joins it.
    for( int n = 2; other && other->GetPosition( cx, cy, ca, cside ) && cside != aPlace.side; ++n )
    {
        distinct = aPlace.refDes + "_" + std::to_string( n );
        other = m_board.FindComponent( distinct );
    }

    // If the repair is refused, the component of the original name is returned, and Join raises
    // the error about the changed side.
    if( distinct != aPlace.refDes
        && IDF_REPAIR( PLACE_FN, "designator",
                       "designator '" + aPlace.refDes + "' repeated on the other side, renamed '"
                               + distinct + "'" ) )
    {
        aPlace.refDes = distinct;
        return other;
    }

    return comp;
}


IDF3_COMPONENT* PLACEMENT_READER::Join( PLACEMENT& aPlace )
{
    // May rewrite aPlace.refDes, so it has to run before the designator is used for a new
    // component.
    IDF3_COMPONENT* comp = findDistinct( aPlace );

    if( !comp )
    {
        auto created = std::make_unique<IDF3_COMPONENT>( &m_board );

        // none of these can refuse: RECORD 2 checked the designator, and a new
        // component has no position and no status yet
        created->SetRefDes( aPlace.refDes );
        created->SetPosition( aPlace.x, aPlace.y, aPlace.angle, aPlace.side );
        // The status is set last, because checkOwnership judges by the status the component has at
        // the time. On a SIDE_MCAD board a STATUS_ECAD set first would make SetPosition refuse the
        // coordinates.
        created->SetPlacement( aPlace.status );
        // The first placement defines the component's position, so its own offset is nothing. Z is
        // left alone and remains the height of this outline.
        aPlace.x = 0.0;
        aPlace.y = 0.0;
        aPlace.angle = 0.0;

        // refused only for a designator already present, which findDistinct excluded
        comp = m_board.AddComponent( std::move( created ) );

        if( !comp )
            IDF_THROW( PLACE_FN, m_board.GetErrorText() );

        return comp;
    }

    double      cx, cy, ca;
    BOARD_LAYER cside;

    if( comp->GetPosition( cx, cy, ca, cside ) )
    {
        // A component has one side for all its placements. Lenient reading has normally given the
        // part on the other side a name of its own in findDistinct; strict reading ends here.
        if( aPlace.side != cside )
        {
            IDF_THROW( PLACE_FN, std::string( PLACE_HEAD )
                                         + "* violation: inconsistent PLACEMENT data; "
                                         + "* SIDE value has changed from " + LayerName( cside )
                                         + " to " + LayerName( aPlace.side ) + "\n"
                                         + m_rec.LineContext() + m_rec.PositionContext() );
        }

        // Plain differences, not turned by the component's angle: with the component at 10, 20 and
        // 90 degrees, a record at 12, 25 and 90 gives the offsets 2, 5 and 0.
        aPlace.x -= cx;
        aPlace.y -= cy;
        aPlace.angle -= ca;
    }
    else
    {
        // a component the board made for its holes gets its position now
        comp->SetPosition( aPlace.x, aPlace.y, aPlace.angle, aPlace.side );
        comp->SetPlacement( aPlace.status );
        aPlace.x = 0.0;
        aPlace.y = 0.0;
        aPlace.angle = 0.0;
    }

    // The first placement fixes the status as well, and later ones must repeat it. For a component
    // that got its status just above, the comparison holds as soon as that call has succeeded.
    if( aPlace.status != comp->GetPlacement() )
    {
        IDF_THROW( PLACE_FN, std::string( PLACE_HEAD )
                                     + "* violation: inconsistent PLACEMENT data; "
                                     + "* PLACEMENT value has changed from "
                                     + PlacementName( comp->GetPlacement() ) + " to "
                                     + PlacementName( aPlace.status ) + "\n" + m_rec.LineContext()
                                     + m_rec.PositionContext() );
    }

    return comp;
}

} // namespace


bool IDF3_COMP_OUTLINE_DATA::readPlaceData( std::istream& aBoardFile,
                                            IDF3::READ_STAGE& aBoardState, IDF3_BOARD* aBoard,
                                            IDF3::FILE_VERSION aIdfVersion,
                                            bool aNoSubstituteOutlines )
{
    if( !aBoard )
        IDF_THROW( PLACE_FN, "\n* BUG: invoked with no reference to the parent IDF_BOARD" );

    // The scratch object never holds a counted reference: the outline found
    // here is only counted by the placement object created at the end.
    outline = nullptr;
    component = nullptr;

    PLACEMENT_READER reader( aBoardFile, *aBoard, aIdfVersion );
    PLACEMENT        place;
    place.z = zoff; // a 2.0 record has no Z

    // Not an error: the end line was read. The stage tells readBoard to stop looking for sections,
    // and false ends the loop of readBrdPlacement.
    if( !reader.ReadNames( place ) )
    {
        aBoardState = STAGE_PLACEMENT_READ;
        return false;
    }

    // The order matters: Join needs the side and the coordinates in millimetres, and replaces the
    // coordinates with offsets. Only after it do x, y and angle have the meaning that this object
    // stores.
    reader.ReadPosition( place );
    IDF3_COMP_OUTLINE* placed = reader.FindOutline( place, aNoSubstituteOutlines );
    component = reader.Join( place );

    xoff = place.x;
    yoff = place.y;
    zoff = place.z;
    aoff = place.angle;

    // The component becomes the owner of a new object whose constructor counts the reference on
    // the outline. This object keeps just a copy of the offsets and can be used for the next
    // record. AddOutlineData refuses nothing but null, so the throw guards against a change there.
    if( !component->AddOutlineData( std::make_unique<IDF3_COMP_OUTLINE_DATA>(
                component, placed, xoff, yoff, zoff, aoff ) ) )
    {
        IDF_THROW( PLACE_FN, "could not add outline data object" );
    }

    return true;
}


// ---------------------------------------------------------------------------
// IDF3_COMPONENT
// ---------------------------------------------------------------------------

IDF3_COMPONENT::IDF3_COMPONENT( IDF3_BOARD* aParent ) : board( aParent )
{
}


IDF3_COMPONENT::~IDF3_COMPONENT()
{
    // each placed outline releases its reference on the registered outline
    outlineData.clear();
    drills.clear();
}


// Called ahead of each change by the setters. A part marked PLACED, UNPLACED or without a valid
// status may be changed from both sides; one marked MCAD or ECAD only by a board of that side. On
// refusal errorText holds the reason, so the setters simply return false.
bool IDF3_COMPONENT::checkOwnership( int aSourceLine, const char* aFunctionName )
{
    if( !board )
    {
        errorText = ErrorTextHead( IDF_SOURCE_FILE, aSourceLine, aFunctionName )
                    + "\n* BUG: parent not set";
        return false;
    }

    CAD_SIDE cadType = board->GetCadType();

    switch( placement )
    {
    case STATUS_UNPLACED:
    case STATUS_PLACED:
    // A component without a valid status must stay open to changes, or a new one could never
    // receive its designator and position.
    case STATUS_INVALID:
        return true;

    case STATUS_MCAD:
        if( cadType == SIDE_MCAD )
            return true;
        break;

    case STATUS_ECAD:
        if( cadType == SIDE_ECAD )
            return true;
        break;

    default:
        errorText = "\n* BUG: unhandled internal placement value ("
                    + std::to_string( static_cast<int>( placement ) ) + ")";
        return false;
    }

    errorText = IDF_ERRTEXT( "IDF3_COMPONENT::checkOwnership" )
                + "\n* ownership violation; internal CAD type ("
                + ( cadType == SIDE_MCAD ? "MCAD" : "ECAD" ) + ") conflicts with PLACEMENT ("
                + PlacementName( placement ) + ")";
    return false;
}


bool IDF3_COMPONENT::SetRefDes( const std::string& aRefDes )
{
    if( !checkOwnership( __LINE__, "IDF3_COMPONENT::SetRefDes" ) )
        return false;

    if( aRefDes.empty() )
    {
        errorText = IDF_ERRTEXT_INLINE( "IDF3_COMPONENT::SetRefDes" ) + "invalid RefDes (empty)";
        return false;
    }

    if( MatchToken( "PANEL", aRefDes ) )
    {
        errorText = IDF_ERRTEXT( "IDF3_COMPONENT::SetRefDes" )
                    + "* BUG: PANEL is a reserved designator and may not be used by components";
        return false;
    }

    // The board keeps its components in a map keyed by the designator they had when they were
    // added, and AddDrill compares against this text. The designator therefore has to be set
    // before the component is handed to AddComponent.
    refDes = aRefDes;
    return true;
}


bool IDF3_COMPONENT::SetPosition( double aXpos, double aYpos, double aAngle,
                                  IDF3::BOARD_LAYER aSide )
{
    if( !checkOwnership( __LINE__, "IDF3_COMPONENT::SetPosition" ) )
        return false;

    errorText.clear();

    if( aSide == LAYER_TOP || aSide == LAYER_BOTTOM )
    {
        // A position can be given once. A second call returns false with an empty errorText, which
        // tells it from a wrong side or an ownership refusal; callers can ask GetPosition first.
        if( hasPosition )
            return false;

        xpos = aXpos;
        ypos = aYpos;
        angle = aAngle;
        side = aSide;
        hasPosition = true;
        return true;
    }

    errorText = IDF_ERRTEXT( "IDF3_COMPONENT::SetPosition" )
                + "\n* invalid side (must be TOP or BOTTOM only): " + LayerName( aSide );
    return false;
}


bool IDF3_COMPONENT::GetPosition( double& aXpos, double& aYpos, double& aAngle,
                                  IDF3::BOARD_LAYER& aSide ) const
{
    errorText.clear();

    // The outputs are written in this case too, so they hold defined values after false. A
    // component made by addCompDrill for its holes is in this state until a placement names it,
    // and PLACEMENT_READER relies on the result to recognise it.
    if( !hasPosition )
    {
        aXpos = 0.0;
        aYpos = 0.0;
        aAngle = 0.0;
        aSide = LAYER_INVALID;
        return false;
    }

    aXpos = xpos;
    aYpos = ypos;
    aAngle = angle;
    aSide = side;
    return true;
}


bool IDF3_COMPONENT::SetPlacement( IDF3::PLACE_STATUS aPlacementStatus )
{
    const int value = static_cast<int>( aPlacementStatus );

    // The range test takes STATUS_UNPLACED and STATUS_ECAD as the two ends of the valid values. A
    // new status has to be placed between them in the enumeration, or it is refused here.
    if( value < STATUS_UNPLACED || value > STATUS_ECAD )
    {
        errorText = IDF_ERRTEXT( "IDF3_COMPONENT::SetPlacement" )
                    + "\n* invalid PLACEMENT value (" + std::to_string( value ) + ")";
        return false;
    }

    // The status in force decides, not the new one. Once a SIDE_ECAD board has set STATUS_MCAD, it
    // can no longer take that back through this method.
    if( !checkOwnership( __LINE__, "IDF3_COMPONENT::SetPlacement" ) )
        return false;

    placement = aPlacementStatus;
    return true;
}


// Takes the hole over in any case: on refusal it is destroyed with the argument and the caller
// gets null. The returned pointer stays owned by the component and is valid as long as the hole is
// kept in drills.
IDF_DRILL_DATA* IDF3_COMPONENT::AddDrill( std::unique_ptr<IDF_DRILL_DATA> aDrilledHole )
{
    if( !aDrilledHole )
        return nullptr;

    if( MatchToken( "PANEL", refDes ) )
    {
        IDF_WARN( "IDF3_COMPONENT::AddDrill",
                  "\n* BUG: PANEL drills not supported at component level\n" );
        return nullptr;
    }

    const std::string& holeRef = aDrilledHole->RefDesText();

    // The designators must agree exactly, including letter case. addCompDrill finds or creates the
    // component by the hole's own designator, so a difference means that the hole was sent to
    // another component.
    if( holeRef != refDes )
    {
        IDF_WARN( "IDF3_COMPONENT::AddDrill", "\n* BUG: pushing an incorrect REFDES ('" + holeRef
                                                      + "') to component ('" + refDes + "')\n" );
        return nullptr;
    }

    drills.push_back( std::move( aDrilledHole ) );
    return drills.back().get();
}


bool IDF3_COMPONENT::AddOutlineData( std::unique_ptr<IDF3_COMP_OUTLINE_DATA> aComponentOutline )
{
    if( !aComponentOutline )
    {
        errorText = IDF_ERRTEXT_INLINE( "IDF3_COMPONENT::AddOutlineData" )
                    + "invalid aComponentOutline (nullptr)";
        return false;
    }

    outlineData.push_back( std::move( aComponentOutline ) );
    return true;
}


// ---------------------------------------------------------------------------
// IDF3_BOARD: construction, settings, registries
// ---------------------------------------------------------------------------

IDF3_BOARD::IDF3_BOARD( IDF3::CAD_SIDE aCadType ) : cadType( aCadType )
{
    olnBoard.setBoard( this );
    olnBoard.setThickness( 1.6 );
}


IDF3_BOARD::~IDF3_BOARD()
{
    // Clearing explicitly fixes the order of destruction. Placed outlines release their references
    // on the registered outlines, and with plain member destruction that would depend on the order
    // in which the members are declared.
    Clear();
}


void IDF3_BOARD::Clear()
{
    brdSource.clear();
    libSource.clear();
    brdDate.clear();
    libDate.clear();
    brdFileVersion = 0;
    libFileVersion = 0;
    refDesCount = 0;
    newRefDes.clear();

    noteComments.clear();
    drillComments.clear();
    placeComments.clear();

    notes.clear();
    boardDrills.clear();

    // components first: their placed outlines release references on the registry
    components.clear();
    compOutlines.clear();

    olnOther.clear();
    olnRoute.clear();
    olnPlace.clear();
    olnRouteKeepout.clear();
    olnViaKeepout.clear();
    olnPlaceKeepout.clear();
    olnGroup.clear();

    boardName.clear();

    // The board outline is part of what was read: keeping its loops and
    // comments would leave a "cleared" board with a shape, and a later read
    // would pile the new comments onto the old ones.
    olnBoard.reset();
    olnBoard.setThickness( 1.6 );
    olnBoard.SetUnit( UNIT_MM );

    userScale = 1.0;
    unit = UNIT_MM;
}


bool IDF3_BOARD::SetUserScale( double aScaleFactor )
{
    if( aScaleFactor == 0.0 )
    {
        errorText = IDF_ERRTEXT( "IDF3_BOARD::SetUserScale" )
                   + "* BUG: user scale factor must not be 0";
        return false;
    }

    userScale = aScaleFactor;
    return true;
}


bool IDF3_BOARD::SetUserPrecision( int aPrecision )
{
    if( aPrecision < 1 || aPrecision > 8 )
    {
        errorText = IDF_ERRTEXT( "IDF3_BOARD::SetUserPrecision" ) + "* precision value ("
                   + std::to_string( aPrecision ) + ") must be 1..8";
        return false;
    }

    userPrecision = aPrecision;
    return true;
}


IDF3_COMPONENT* IDF3_BOARD::AddComponent( std::unique_ptr<IDF3_COMPONENT> aComponent )
{
    if( !aComponent )
    {
        errorText = IDF_ERRTEXT_INLINE( "IDF3_BOARD::AddComponent" )
                   + "Invalid component pointer (nullptr)";
        return nullptr;
    }

    const std::string& refDes = aComponent->GetRefDes();

    if( components.count( refDes ) )
    {
        errorText = IDF_ERRTEXT_INLINE( "IDF3_BOARD::AddComponent" ) + "\n* duplicate RefDes ('"
                   + refDes + "')";
        return nullptr;
    }

    IDF3_COMPONENT* added = aComponent.get();
    components.emplace( refDes, std::move( aComponent ) );
    return added;
}


IDF3_COMPONENT* IDF3_BOARD::FindComponent( const std::string& aRefDes ) const
{
    auto it = components.find( aRefDes );
    return it == components.end() ? nullptr : it->second.get();
}


const std::string& IDF3_BOARD::GetNewRefDes()
{
    newRefDes = "NOREFDESn" + std::to_string( refDesCount );
    ++refDesCount;
    return newRefDes;
}


IDF3_COMP_OUTLINE* IDF3_BOARD::GetComponentOutline( const std::string& aOutlineKey ) const
{
    auto it = compOutlines.find( aOutlineKey );
    return it == compOutlines.end() ? nullptr : it->second.get();
}


IDF3_COMP_OUTLINE* IDF3_BOARD::GetInvalidOutline( const std::string& aGeomName,
                                                  const std::string& aPartName )
{
    // Two empty names would give the key "_", so that case is looked up under "NOGEOM_NOPART". One
    // empty name is used as it stands: geometry R0805 without a part gives "R0805_".
    const bool        noNames = aGeomName.empty() && aPartName.empty();
    const std::string key = noNames ? std::string( "NOGEOM_NOPART" )
                                    : aGeomName + "_" + aPartName;

    if( IDF3_COMP_OUTLINE* existing = GetComponentOutline( key ) )
        return existing;

    std::unique_ptr<IDF3_COMP_OUTLINE> outline = TryCreate<IDF3_COMP_OUTLINE>( this );

    // null means that memory ran out, here or while the outline was being made.
    // PLACEMENT_READER::FindOutline turns it into an error.
    if( !outline )
        return nullptr;

    const bool made = noNames ? outline->MakeDefaultOutline( "", "" )
                              : outline->MakeDefaultOutline( aGeomName, aPartName );

    if( !made )
        return nullptr;

    const std::string registered = outline->GetOutlineKey();
    // emplace does not replace an entry. If the outline's own key is already present, the older
    // outline is returned and the new one is destroyed.
    return compOutlines.emplace( registered, std::move( outline ) ).first->second.get();
}


IDF_DRILL_DATA* IDF3_BOARD::addCompDrill( std::unique_ptr<IDF_DRILL_DATA> aDrilledHole )
{
    if( !aDrilledHole )
    {
        errorText = IDF_ERRTEXT_INLINE( "IDF3_BOARD::addCompDrill" ) + "nullptr pointer";
        return nullptr;
    }

    const std::string refDes = aDrilledHole->RefDesText();

    if( MatchToken( "PANEL", refDes ) )
    {
        errorText = IDF_ERRTEXT( "IDF3_BOARD::addCompDrill" ) + "* PANEL data not supported";
        return nullptr;
    }

    auto it = components.find( refDes );

    if( it == components.end() )
    {
        std::unique_ptr<IDF3_COMPONENT> comp = TryCreate<IDF3_COMPONENT>( this );

        if( !comp )
        {
            errorText = IDF_ERRTEXT( "IDF3_BOARD::addCompDrill" )
                       + "* could not create new component object";
            return nullptr;
        }

        comp->SetRefDes( refDes );
        it = components.emplace( refDes, std::move( comp ) ).first;
    }

    IDF_DRILL_DATA* added = it->second->AddDrill( std::move( aDrilledHole ) );

    if( !added )
        errorText = it->second->GetErrorText();

    return added;
}


// ---------------------------------------------------------------------------
// IDF3_BOARD: reading
// ---------------------------------------------------------------------------

namespace
{

enum class ENTRY
{
    MISSING,
    REGULAR,
    DIRECTORY,
    OTHER   // FIFO, device, socket: opening or reading it may block or never end
};

ENTRY Classify( const std::string& aPath )
{
    struct stat st;

    // stat follows symbolic links, so a link to a regular file counts as REGULAR. Any failure of
    // stat, such as a directory on the way that may not be searched, is treated like a missing
    // file.
    if( aPath.empty() || stat( aPath.c_str(), &st ) != 0 )
        return ENTRY::MISSING;

    if( S_ISREG( st.st_mode ) )
        return ENTRY::REGULAR;

    return S_ISDIR( st.st_mode ) ? ENTRY::DIRECTORY : ENTRY::OTHER;
}

bool Readable( const std::string& aPath )
{
    return access( aPath.c_str(), R_OK ) == 0;
}

std::string Lower( std::string aText )
{
    for( char& c : aText )
        c = static_cast<char>( std::tolower( static_cast<unsigned char>( c ) ) );

    return aText;
}

std::string Utf8( const wxString& aText )
{
    return IDF3::FileNameBytes( aText );
}

/// aPath made absolute by the bytes of the working directory: no locale, no "~", no
/// lexical "..", so that the file opened is the one the name gives.
std::string AbsoluteBytes( const std::string& aPath )
{
    if( aPath.empty() || aPath[0] == '/' )
        return aPath;

    std::error_code ec;
    const std::string cwd = fs::current_path( ec ).string();
    return ec ? aPath : cwd + "/" + aPath;
}

/// Extensions other writers give the library beside the board (any letter case).
const char* const LIBRARY_EXTENSIONS[] = { "emp", "lib", "ldf", "pro" };

bool IsLibraryExtension( const std::string& aExt )
{
    const std::string ext = Lower( aExt );

    for( const char* known : LIBRARY_EXTENSIONS )
    {
        if( ext == known )
            return true;
    }

    return false;
}

/// Splits a file name at its last point: "a.b.c" gives "a.b" and "c"; "a" gives "a" and "".
void SplitName( const std::string& aName, std::string& aStem, std::string& aExt, bool& aHasExt )
{
    const size_t dot = aName.rfind( '.' );
    // A point at the very start does not begin an extension, so ".emp" is a stem without one. "a."
    // has an extension that is empty, which is why aHasExt is reported separately.
    aHasExt = dot != std::string::npos && dot > 0;
    aStem = aHasExt ? aName.substr( 0, dot ) : aName;
    aExt = aHasExt ? aName.substr( dot + 1 ) : std::string();
}

/// The parts of a board's name that the libraries of other writers are named after.
struct BOARD_NAME
{
    explicit BOARD_NAME( const wxFileName& aName ) :
            full( Utf8( aName.GetFullName() ) ), stem( Utf8( aName.GetName() ) ),
            ext( Utf8( aName.GetExt() ) ), dirShown( Utf8( aName.GetPath() ) )
    {
        // More than four characters are required, so a board called just "_brd" has no NAME in
        // front and does not count. "Amp_BRD" gives the libStem "Amp", with its letter case kept.
        brdSuffix = stem.size() > 4 && Lower( stem.substr( stem.size() - 4 ) ) == "_brd";
        libStem = brdSuffix ? stem.substr( 0, stem.size() - 4 ) : "";
    }

    /// aName in the board's directory, as the user wrote that.
    std::string Beside( const std::string& aName ) const
    {
        return dirShown.empty() ? aName : dirShown + "/" + aName;
    }

    std::string full;
    std::string stem;
    std::string ext;
    std::string dirShown; // empty for a board in the working directory
    bool        brdSuffix; // NAME_brd, whose library may be NAME_lib
    std::string libStem;   // NAME of NAME_brd
};

/**
 * The files beside the board that other writers give its library: the same
 * base name with a library extension in any letter case, or NAME_lib beside
 * NAME_brd (bare, with the board's extension or a library one). Names in the
 * board's own letter case come first: only when none fits do names that
 * differ from it in case alone count (H08a.brd with H08A.LIB). Sorted.
 */
std::vector<std::string> LibrariesBeside( const BOARD_NAME& aBoard )
{
    const std::string        dir = aBoard.dirShown.empty() ? std::string( "." ) : aBoard.dirShown;
    std::vector<std::string> found;
    std::vector<std::string> otherCase;
    std::error_code          ec;
    const std::string        lowerStem = Lower( aBoard.stem );
    const std::string        lowerLibStem = Lower( aBoard.libStem );

    for( fs::directory_iterator it( dir, ec ), last; !ec && it != last; it.increment( ec ) )
    {
        const std::string name = it->path().filename().string();
        std::string       stem, ext;
        bool              hasExt;
        SplitName( name, stem, ext, hasExt );

        if( name == aBoard.full )
            continue;

        const std::string& libStem = aBoard.libStem;
        const bool         libExt = hasExt && IsLibraryExtension( ext );
        bool               exact = stem == aBoard.stem && libExt;
        bool               caseless = Lower( stem ) == lowerStem && libExt;

        if( aBoard.brdSuffix && stem.size() == libStem.size() + 4
            && Lower( stem.substr( libStem.size() ) ) == "_lib"
            && ( !hasExt || ext == aBoard.ext || libExt ) )
        {
            exact = exact || stem.compare( 0, libStem.size(), libStem ) == 0;
            caseless = caseless || Lower( stem.substr( 0, libStem.size() ) ) == lowerLibStem;
        }

        if( exact )
            found.push_back( aBoard.Beside( name ) );
        else if( caseless )
            otherCase.push_back( aBoard.Beside( name ) );
    }

    if( found.empty() )
        found.swap( otherCase );

    std::sort( found.begin(), found.end() );
    return found;
}

/// How many library-like files LibraryFilesText names before it only counts the rest.
const size_t LISTED_LIBRARIES = 8;

/**
 * The library-like files (a library extension in any letter case) in the
 * board's directory, as a line of the notice that no library was found, with
 * the option that names one; empty when there is none.
 */
std::string LibraryFilesText( const BOARD_NAME& aBoard )
{
    const std::string        dir = aBoard.dirShown.empty() ? std::string( "." ) : aBoard.dirShown;
    std::vector<std::string> names;
    std::error_code          ec;

    for( fs::directory_iterator it( dir, ec ), last; !ec && it != last; it.increment( ec ) )
    {
        const std::string name = it->path().filename().string();
        std::string       stem, ext;
        bool              hasExt;
        SplitName( name, stem, ext, hasExt );

        if( hasExt && IsLibraryExtension( ext ) && name != aBoard.full )
            names.push_back( aBoard.Beside( name ) );
    }

    if( names.empty() )
        return std::string();

    std::sort( names.begin(), names.end() );
    std::string text = "* library files beside the board:";

    for( size_t i = 0; i < names.size() && i < LISTED_LIBRARIES; ++i )
        text += std::string( i == 0 ? " '" : ", '" ) + names[i] + "'";

    if( names.size() > LISTED_LIBRARIES )
        text += " and " + std::to_string( names.size() - LISTED_LIBRARIES ) + " more";

    return text + "; name the board's library with -l (--library)\n";
}

/// The "* tried:" lines of the notice that a board has no library.
std::string TriedText( const BOARD_NAME& aBoard, const std::string& aFormatName )
{
    const std::string base = aBoard.Beside( aBoard.stem );
    std::string       tried = "* tried: '" + aFormatName + "'\n* tried:";

    for( const char* ext : LIBRARY_EXTENSIONS )
    {
        // For the board amp.emn in the working directory the line reads "* tried: 'amp.emp',
        // 'amp.lib', 'amp.ldf', 'amp.pro'". Comparing the pointer with the first element puts a
        // comma before all but the first name.
        tried += std::string( ext == LIBRARY_EXTENSIONS[0] ? " '" : ", '" ) + base + "." + ext
                 + "'";
    }

    tried += " (extensions in any letter case)\n";

    if( aBoard.brdSuffix )
    {
        tried += "* tried: '" + aBoard.Beside( aBoard.libStem + "_lib" )
                 + "' bare, with the board's extension or a library extension (any letter "
                   "case)\n";
    }

    return tried;
}

/// The errors, raised in aFunction, of a library that is there but cannot be read;
/// aShown names it.
void CheckLibraryEntry( ENTRY aKind, const std::string& aPath, const std::string& aShown,
                        const char* aFunction )
{
    // The kind is judged before the access test, because a directory can pass that test and still
    // not be read as a file. A missing entry has to be excluded by the caller; it would get the
    // plain "cannot read" text.
    if( aKind == ENTRY::DIRECTORY )
        IDF_THROW( aFunction, "\n* cannot read library file: '" + aShown + "' is a directory" );

    if( aKind == ENTRY::OTHER )
    {
        IDF_THROW( aFunction,
                   "\n* cannot read library file: '" + aShown + "' is not a regular file" );
    }

    if( !Readable( aPath ) )
        IDF_THROW( aFunction, "\n* cannot read library file: '" + aShown + "'" );
}

/// A library the user named: there and readable, or refused in aFunction.
void CheckNamedLibrary( const std::string& aPath, const char* aFunction )
{
    const ENTRY kind = Classify( aPath );

    if( kind == ENTRY::MISSING )
        IDF_THROW( aFunction, "\n* no such library file: '" + aPath + "'" );

    CheckLibraryEntry( kind, aPath, aPath, aFunction );
}

/// Completes an error raised while reading the file of aScope with its location.
[[noreturn]] void RethrowLocated( const READ_SCOPE& aScope, const char* aFunction,
                                  const std::string& aShownName )
{
    try
    {
        // Raises the exception being handled once more, just to sort it by type, so this function
        // may only be called from inside a catch block. Types without a handler here leave
        // unchanged.
        throw;
    }
    catch( IDF_ERROR& e )
    {
        // The exception is caught by reference and passed on with a bare throw, so the location
        // added to its message reaches the caller.
        aScope.Locate( e.message );
        throw;
    }
    catch( const std::ios_base::failure& )
    {
        // Comes from the badbit mask set in OpenForReading. It is replaced by an IDF_ERROR so that
        // a device error names the file and place like a format error does.
        IDF_ERROR e( IDF_SOURCE_FILE, aFunction, __LINE__,
                     "\n* cannot read file: '" + aShownName + "' (read error)" );
        aScope.Locate( e.message );
        throw e;
    }
    catch( const std::bad_alloc& )
    {
        // said in words, with where the reading stopped; composing the text
        // may fail too, and then the bare std::bad_alloc goes on
        IDF_ERROR e( IDF_SOURCE_FILE, aFunction, __LINE__,
                     "\n* out of memory while reading file: '" + aShownName + "'" );
        aScope.Locate( e.message );
        throw e;
    }
}

/// The size of the file in bytes, for the progress of its reading; 0 when unknown.
long FileBytes( const std::string& aPath )
{
    struct stat st;

    if( ::stat( aPath.c_str(), &st ) != 0 || !S_ISREG( st.st_mode ) )
        return 0;

    return static_cast<long>( st.st_size );
}


/**
 * Opens aFileName and hands it to aRead inside a read scope, so that every
 * error raised while reading it names the file and the line; aFunction is the
 * reader the opening and read errors are located in; aProgress, when set,
 * watches the reading.
 */
template <typename READ>
void ReadLocated( const std::string& aFileName, const std::string& aShownName, READ_MODE aMode,
                  const char* aFunction, IDF_READ_PROGRESS* aProgress, READ aRead )
{
    std::ifstream file;
    OpenForReading( file, aFileName );

    if( !file.is_open() )
        IDF_THROW( aFunction, "\n* could not open file: '" + aFileName + "'" );

    WatchIDFStream( file, aProgress );

    READ_SCOPE scope( aFileName, aShownName, file, aMode );

    try
    {
        aRead( file );
    }
    catch( ... )
    {
        RethrowLocated( scope, aFunction, aShownName );
    }
}

} // namespace


bool IDF3_BOARD::ReadFile( const wxString& aFullFileName, bool aNoSubstituteOutlines )
{
    READ_OPTIONS options;
    options.noSubstituteOutlines = aNoSubstituteOutlines;
    return ReadFile( aFullFileName, options );
}


bool IDF3_BOARD::ReadFile( const wxString& aFullFileName, const IDF3::READ_OPTIONS& aOptions )
{
    static const char* const FN = "IDF3_BOARD::ReadFile";

    try
    {
        libraryFile.clear();

        const std::string givenName( Utf8( aFullFileName ) );
        wxFileName        brdName( aFullFileName );
        ENTRY             kind = Classify( givenName );
        std::string       shownBoard = givenName;

        // A name without the board extension is still a board file when it
        // is one; otherwise the usual extensions are tried.
        if( kind != ENTRY::REGULAR )
        {
            wxFileName other( brdName );

            if( other.GetExt() == wxS( "emn" ) )
                other.SetExt( wxS( "EMN" ) );
            else if( other.GetExt() != wxS( "EMN" ) )
                other.SetExt( wxS( "emn" ) );

            const ENTRY otherKind = Classify( Utf8( other.GetFullPath() ) );

            if( otherKind == ENTRY::REGULAR || kind == ENTRY::MISSING )
            {
                brdName = other;
                kind = otherKind;
                shownBoard = Utf8( other.GetFullPath() );
            }
        }

        if( kind == ENTRY::MISSING )
            IDF_THROW( FN, "\n* no such file: '" + givenName + "'" );

        if( kind == ENTRY::DIRECTORY )
            IDF_THROW( FN, "\n* cannot read file: '" + givenName + "' is a directory" );

        if( kind == ENTRY::OTHER )
            IDF_THROW( FN, "\n* cannot read file: '" + givenName + "' is not a regular file" );

        if( !Readable( Utf8( brdName.GetFullPath() ) ) )
            IDF_THROW( FN, "\n* cannot read file: '" + givenName + "'" );

        const std::string shownLib = findLibrary( brdName, aOptions );

        const std::string brdPath( AbsoluteBytes( Utf8( brdName.GetFullPath() ) ) );

        const std::string libPath = shownLib.empty() ? std::string() : AbsoluteBytes( shownLib );
        const long        libBytes = shownLib.empty() ? 0 : FileBytes( libPath );
        std::unique_ptr<IDF_READ_PROGRESS> progress;

        if( aOptions.progress )
        {
            progress = std::make_unique<IDF_READ_PROGRESS>( aOptions.progress,
                                                            libBytes + FileBytes( brdPath ) );
        }

        if( !shownLib.empty() )
        {
            readLibFile( libPath, shownLib, aOptions.mode, progress.get() );
            libraryFile = shownLib;
        }

        if( progress )
            progress->SetBase( libBytes );

        readBoardFile( brdPath, shownBoard, aOptions.mode, aOptions.noSubstituteOutlines,
                       progress.get() );

        if( progress )
            progress->Done();

        return true;
    }
    catch( const std::exception& e )
    {
        Clear();
        errorText = e.what();
        return false;
    }
}


bool IDF3_BOARD::ReadLibraryFile( const std::string& aFileName )
{
    try
    {
        // a FIFO would block the open; a device might never end
        CheckNamedLibrary( aFileName, "IDF3_BOARD::ReadLibraryFile" );
        readLibFile( aFileName, aFileName, READ_MODE::STRICT );
        return true;
    }
    catch( const std::exception& e )
    {
        Clear();
        errorText = e.what();
        return false;
    }
}


std::string IDF3_BOARD::findLibrary( const wxFileName& aBoardName,
                                     const IDF3::READ_OPTIONS& aOptions )
{
    static const char* const FN = "IDF3_BOARD::ReadFile";

    if( !aOptions.library.empty() )
    {
        CheckNamedLibrary( aOptions.library, FN );
        return aOptions.library;
    }

    // the name of the format first: the board's name with "emp" in the board's case
    wxFileName partName( aBoardName );
    partName.SetExt( aBoardName.GetExt() == wxS( "EMN" ) ? wxS( "EMP" ) : wxS( "emp" ) );

    const std::string partShown = Utf8( partName.GetFullPath() );
    const ENTRY       partKind = Classify( partShown );

    if( partKind != ENTRY::MISSING )
    {
        CheckLibraryEntry( partKind, partShown, AbsoluteBytes( partShown ), FN );
        return partShown;
    }

    // then what other writers put beside the board
    const BOARD_NAME         board( aBoardName );
    std::vector<std::string> found = LibrariesBeside( board );

    if( found.size() > 1 )
    {
        std::string list;

        for( const std::string& name : found )
            list += "\n* '" + name + "'";

        IDF_THROW( FN, "\n* several library files fit the board '"
                               + Utf8( aBoardName.GetFullPath() ) + "'; name one (--library):"
                               + list );
    }

    if( found.size() == 1 )
    {
        CheckLibraryEntry( Classify( found.front() ), found.front(), found.front(), FN );
        IDF_WARN( FN, "[INFO] library file found beside the board: '" + found.front() + "'\n" );
        return found.front();
    }

    IDF_WARN( FN, "no associated library file (*.emp)\n" + TriedText( board, partShown )
                          + LibraryFilesText( board ) );
    return std::string();
}


void IDF3_BOARD::readLibFile( const std::string& aFileName, const std::string& aShownName,
                              IDF3::READ_MODE aMode, IDF3::IDF_READ_PROGRESS* aProgress )
{
    ReadLocated( aFileName, aShownName, aMode, "IDF3_BOARD::readLibFile", aProgress,
                 [this]( std::istream& aLibFile )
                 {
                     READ_STAGE stage = STAGE_START;
                     readLibHeader( aLibFile, stage );

                     while( aLibFile.good() )
                         readLibSection( aLibFile, stage, this );
                 } );
}


void IDF3_BOARD::readLibHeader( std::istream& aLibFile, IDF3::READ_STAGE& aLibState )
{
    HEADER_DATA data;

    ReadHeaderStart( aLibFile, LIBRARY_HEADER, data );

    idfVersion = data.version;
    libSource = data.source;
    libDate = data.date;
    libFileVersion = data.fileVersion;

    ReadHeaderEnd( aLibFile, LIBRARY_HEADER );
    aLibState = STAGE_HEADER_READ;
}


void IDF3_BOARD::readLibSection( std::istream& aLibFile, IDF3::READ_STAGE& aLibState,
                                 IDF3_BOARD* aBoard )
{
    static const char* const FN = "IDF3_BOARD::readLibSection";
    (void) aLibState;

    if( !aBoard )
        IDF_THROW( FN, "\n* BUG: invoked with nullptr reference aBoard" );

    std::list<std::string> pending;
    IDF_RECORD             rec;

    if( !NextSectionLine( aLibFile, rec, pending, UNENDED_LAST_LINE::READ ) )
    {
        if( StreamBroken( aLibFile ) )
            IDF_THROW( FN, "problems reading library section" );

        // end of the file: comments after the last section carry nothing
        return;
    }

    const std::string context = "* line: '" + rec.text + "'\n* pos: " + PositionText( rec.pos );

    std::string keyword;
    bool        quoted;
    rec.NextField( keyword, quoted );

    if( quoted )
    {
        IDF_THROW( FN, "invalid IDF library\n* Violation of specification: quoted string where "
                       ".ELECTRICAL or .MECHANICAL expected\n"
                               + context );
    }

    if( !MatchToken( ".ELECTRICAL", keyword ) && !MatchToken( ".MECHANICAL", keyword ) )
    {
        IDF_THROW( FN, "invalid IDF library\n* Expecting .ELECTRICAL or .MECHANICAL, got '"
                               + keyword + "'\n" + context );
    }

    auto outline = std::make_unique<IDF3_COMP_OUTLINE>( this );
    outline->readData( aLibFile, keyword, idfVersion );

    for( const std::string& comment : pending )
        outline->AddCommentLine( comment );

    const std::string   key = outline->GetOutlineKey();
    IDF3_COMP_OUTLINE* registered = aBoard->GetComponentOutline( key );

    if( !registered )
    {
        compOutlines.emplace( key, std::move( outline ) );
        return;
    }

    // a repeated section is harmless only when it describes the same shape
    if( !registered->SameGeometry( outline.get() ) )
    {
        IDF_THROW( FN, "invalid IDF library\nduplicate Component Outline: '" + key + "'\n"
                       "* Violation of specification: multiple outlines have the same GEOM and "
                       "PART name\n"
                               + context );
    }
}


void IDF3_BOARD::readBoardFile( const std::string& aFileName, const std::string& aShownName,
                                IDF3::READ_MODE aMode, bool aNoSubstituteOutlines,
                                IDF3::IDF_READ_PROGRESS* aProgress )
{
    ReadLocated( aFileName, aShownName, aMode, "IDF3_BOARD::readBoardFile", aProgress,
                 [&]( std::istream& aBoardFile )
                 { readBoard( aBoardFile, aFileName, aNoSubstituteOutlines ); } );
}


void IDF3_BOARD::readBoard( std::istream& aBoardFile, const std::string& aFileName,
                            bool aNoSubstituteOutlines )
{
    static const char* const FN = "IDF3_BOARD::readBoardFile";

    READ_STAGE stage = STAGE_START;
    skippedLines = 0;
    readBrdHeader( aBoardFile, stage );

    while( stage != STAGE_PLACEMENT_READ && aBoardFile.good() )
        readBrdSection( aBoardFile, stage, aNoSubstituteOutlines );

    if( !aBoardFile.good() )
    {
        if( aBoardFile.eof() && ( stage == STAGE_OUTLINE_READ || stage == STAGE_PLACEMENT_READ ) )
            return;

        if( aBoardFile.eof() && stage == STAGE_HEADER_READ )
        {
            if( skippedLines == 0 )
            {
                IDF_THROW( FN, "invalid IDF file\n* no .BOARD_OUTLINE section: the file ends "
                               "after its header" );
            }

            IDF_THROW( FN, "invalid IDF file\n* no .BOARD_OUTLINE section: the "
                                   + std::to_string( skippedLines )
                                   + " line(s) after the header start no section (skipped "
                                     "above)" );
        }

        IDF_THROW( FN, "\n* empty IDF file: '" + aFileName + "'" );
    }

    // after .END_PLACEMENT only comments may follow
    IDF_RECORD rec;

    while( FetchRecord( aBoardFile, rec, COMMENT_LINE::RETURN ) )
    {
        if( StreamBroken( aBoardFile ) )
            break;

        if( !rec.comment )
        {
            IDF_THROW( FN, "invalid IDF file\n"
                           "* Violation of specification: non-comment lines after PLACEMENT "
                           "section" );
        }

        IDF_WARN( FN, "[warning]: trailing comments after PLACEMENT\n" );
    }
}


void IDF3_BOARD::readBrdHeader( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState )
{
    static const char* const FN = "IDF3_BOARD::readBrdHeader";
    HEADER_DATA              data;

    ReadHeaderStart( aBoardFile, BOARD_HEADER, data );

    idfVersion = data.version;
    brdSource = data.source;
    brdDate = data.date;
    brdFileVersion = data.fileVersion;

    // RECORD 3: board name and unit
    IDF_RECORD rec;
    FetchHeaderRecord( aBoardFile, rec, FN, "problems reading board header, RECORD 3",
                       BOARD_HEADER.commentInHeader );

    std::string field;
    bool        quoted;

    rec.NextField( boardName );

    if( !rec.NextField( field, quoted ) )
    {
        IDF_THROW( FN, "invalid IDF file\n* Violation of specification:\n"
                       "* HEADER section, RECORD 3, FIELD 1: no Board Name" );
    }

    if( quoted )
    {
        IDF_THROW( FN, "invalid IDF file\n* Violation of specification:\n"
                       "* HEADER section, RECORD 3, FIELD 2: UNIT may not be in quotes" );
    }

    if( !ParseUnit( field, idfVersion, unit ) )
    {
        IDF_THROW( FN, "invalid IDF file\n* HEADER section, RECORD 3, FIELD 2: expecting MM or "
                       "THOU (got '"
                               + field + "')\n" );
    }

    olnBoard.SetUnit( unit );

    ReadHeaderEnd( aBoardFile, BOARD_HEADER );
    aBoardState = STAGE_HEADER_READ;
}


namespace
{

const char SECTION_FN[] = "IDF3_BOARD::readBrdSection";

/// What the reader of one board section is handed.
struct SECTION
{
    // References to locals of readBrdSection, good for the one call of a section reader. stage is
    // writable so that a reader can advance it, and pending so that a reader can move the comments
    // out.
    std::istream&           file;
    READ_STAGE&             stage;
    const IDF_RECORD&       header;   // the line that opened the section
    std::list<std::string>& pending;  // the comment lines before it, in file order
    bool                    noSubstituteOutlines;
};

/// Reads one board-level outline section into a new object owned by the caller.
template <typename T>
std::unique_ptr<T> ReadOutlineSection( IDF3_BOARD& aBoard, SECTION& aSection,
                                       const std::list<std::string>& aComments )
{
    auto outline = std::make_unique<T>( &aBoard );
    // The unit comes before readData, which converts the lengths it reads to millimetres. If
    // readData throws, the unfinished outline is destroyed and nothing has entered the board's
    // lists.
    outline->SetUnit( aBoard.GetUnit() );
    outline->readData( aSection.file, aSection.header.text, aBoard.GetIDFVersion() );

    for( const std::string& comment : aComments )
        outline->AddCommentLine( comment );

    return outline;
}


template <typename T>
void AppendOutline( IDF3_BOARD::OWNED_LIST<T>& aList, IDF3_BOARD& aBoard, SECTION& aSection )
{
    aList.push_back( ReadOutlineSection<T>( aBoard, aSection, aSection.pending ) );
}


/// Reads the keep-outs of one section: one, or several where lenient reading splits it.
template <typename T>
void AppendKeepouts( IDF3_BOARD::OWNED_LIST<T>& aList, IDF3_BOARD& aBoard, SECTION& aSection )
{
    // The comments ahead of the section go to its first keep-out alone. The following ones get an
    // empty list, since the comments would otherwise be written once for each keep-out.
    AppendOutline( aList, aBoard, aSection );

    // The outline added last says whether another follows. With three keep-outs in a section, the
    // first and second answer true and the third false. Each new object reads on where the stream
    // stands and is given the same header line.
    while( aList.back()->ContinuesInSection() )
        aList.push_back( ReadOutlineSection<T>( aBoard, aSection, {} ) );
}

} // namespace


/// A section keyword of the board file and the reader of its section.
struct IDF3_BOARD::SECTION_RULE
{
    const char* keyword;
    // True demands STAGE_OUTLINE_READ. It is false for .BOARD_OUTLINE, which sets that stage
    // itself, and for .PANEL_OUTLINE, which is refused wherever it stands.
    bool        afterBoardOutline; // refused before the .BOARD_OUTLINE section
    // A plain function pointer, so the lambdas below cannot capture anything; what they need has
    // to come through the board and the SECTION.
    void ( *read )( IDF3_BOARD& aBoard, SECTION& aSection );
};


// The readers are written in the board's scope, which lets them store what they read.
const IDF3_BOARD::SECTION_RULE IDF3_BOARD::BOARD_SECTIONS[] = {
    { ".BOARD_OUTLINE", false,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      {
          // Only the stage directly after the header is accepted, so a second .BOARD_OUTLINE in
          // the file is refused as well and cannot add its loops to the first.
          if( aIn.stage != STAGE_HEADER_READ )
          {
              aIn.stage = STAGE_INVALID;
              IDF_THROW( SECTION_FN,
                         "invalid IDF file\n* Violation of specification: no HEADER section" );
          }

          aBoard.olnBoard.readData( aIn.file, aIn.header.text, aBoard.idfVersion );

          for( const std::string& comment : aIn.pending )
              aBoard.olnBoard.AddCommentLine( comment );

          aIn.stage = STAGE_OUTLINE_READ;
      } },
    { ".PANEL_OUTLINE", false,
      []( IDF3_BOARD&, SECTION& ) { IDF_THROW( SECTION_FN, "PANEL_OUTLINE not supported" ); } },
    { ".OTHER_OUTLINE", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      {
          auto outline = ReadOutlineSection<OTHER_OUTLINE>( aBoard, aIn, aIn.pending );
          // Copied before the outline is moved into the map, where the identifier serves as the
          // key. A repeated identifier is refused, because the map holds one outline for each.
          const std::string id = outline->GetOutlineIdentifier();

          if( aBoard.olnOther.count( id ) )
          {
              IDF_THROW( SECTION_FN, "invalid IDF file\n* Violation of specification. "
                                     "Non-unique ID in OTHER_OUTLINE '"
                                             + id + "'\n* line: '" + aIn.header.text
                                             + "'\n* pos: " + PositionText( aIn.header.pos ) );
          }

          aBoard.olnOther.emplace( id, std::move( outline ) );
      } },
    { ".ROUTE_OUTLINE", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      { AppendOutline( aBoard.olnRoute, aBoard, aIn ); } },
    { ".PLACE_OUTLINE", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      { AppendOutline( aBoard.olnPlace, aBoard, aIn ); } },
    { ".ROUTE_KEEPOUT", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      { AppendKeepouts( aBoard.olnRouteKeepout, aBoard, aIn ); } },
    { ".VIA_KEEPOUT", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      { AppendOutline( aBoard.olnViaKeepout, aBoard, aIn ); } },
    { ".PLACE_KEEPOUT", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      { AppendKeepouts( aBoard.olnPlaceKeepout, aBoard, aIn ); } },
    { ".PLACE_REGION", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      {
          auto group = ReadOutlineSection<GROUP_OUTLINE>( aBoard, aIn, aIn.pending );
          const std::string name = group->GetGroupName();
          aBoard.olnGroup.emplace( name, std::move( group ) );
      } },
    { ".DRILLED_HOLES", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      {
          aBoard.readBrdDrills( aIn.file, aIn.stage );
          // splice moves the comments and leaves pending empty. It comes after the section itself,
          // so an error while reading the holes stores no comments.
          aBoard.drillComments.splice( aBoard.drillComments.end(), aIn.pending );
      } },
    { ".NOTES", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      {
          aBoard.readBrdNotes( aIn.file, aIn.stage );
          aBoard.noteComments.splice( aBoard.noteComments.end(), aIn.pending );
      } },
    { ".PLACEMENT", true,
      []( IDF3_BOARD& aBoard, SECTION& aIn )
      {
          // Reading up to .END_PLACEMENT sets the stage that ends the section loop in readBoard,
          // so no other section can follow this one.
          aBoard.readBrdPlacement( aIn.file, aIn.stage, aIn.noSubstituteOutlines );
          aBoard.placeComments.splice( aBoard.placeComments.end(), aIn.pending );
      } },
};


void IDF3_BOARD::readBrdSection( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                                 bool aNoSubstituteOutlines )
{
    std::list<std::string> pending;
    IDF_RECORD             rec;

    while( true )
    {
        if( !NextSectionLine( aBoardFile, rec, pending, UNENDED_LAST_LINE::DROPPED ) )
        {
            if( aBoardFile.eof()
                && ( aBoardState == STAGE_HEADER_READ || aBoardState == STAGE_OUTLINE_READ
                     || aBoardState == STAGE_PLACEMENT_READ ) )
            {
                if( !pending.empty() )
                {
                    IDF_WARN( SECTION_FN, "[warning]: trailing comments in IDF file (comments "
                                          "will be lost)\n" );
                }

                return;
            }

            IDF_THROW( SECTION_FN, "problems reading board section" );
        }

        std::string keyword;
        bool        quoted;

        if( rec.NextField( keyword, quoted ) && quoted )
        {
            IDF_THROW( SECTION_FN, "invalid IDF file\n"
                                   "* Violation of specification: quoted string where SECTION "
                                   "HEADER expected\n"
                                           + rec.LineContext() + rec.PositionContext() );
        }

        const SECTION_RULE* rule = nullptr;

        for( const SECTION_RULE& candidate : BOARD_SECTIONS )
        {
            if( MatchToken( candidate.keyword, keyword ) )
            {
                rule = &candidate;
                break;
            }
        }

        if( !rule )
        {
            // Skipped, but not silently: a misspelt keyword would lose its section.
            IDF_WARN( SECTION_FN, "[warning]: unrecognized line skipped: '" + rec.text + "'\n"
                                          + rec.PositionContext() + "\n" );
            ++skippedLines;
            continue;
        }

        if( rule->afterBoardOutline && aBoardState != STAGE_OUTLINE_READ )
        {
            IDF_THROW( SECTION_FN, std::string( "invalid IDF file\n* Violation of specification: "
                                                "expecting .BOARD_OUTLINE, have " )
                                           + rule->keyword );
        }

        SECTION section{ aBoardFile, aBoardState, rec, pending, aNoSubstituteOutlines };
        rule->read( *this, section );
        return;
    }
}


void IDF3_BOARD::readBrdDrills( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState )
{
    IDF_DRILL_DATA drill;

    while( drill.read( aBoardFile, unit, aBoardState, idfVersion ) )
    {
        auto hole = std::make_unique<IDF_DRILL_DATA>( drill );
        const std::string& refDes = hole->RefDesText();

        if( MatchToken( "BOARD", refDes ) || MatchToken( "PANEL", refDes ) )
        {
            boardDrills.push_back( std::move( hole ) );
            continue;
        }

        if( !addCompDrill( std::move( hole ) ) )
        {
            IDF_THROW( "IDF3_BOARD::readBrdDrills",
                       "\n* BUG: could not add drill data; cannot continue reading the file" );
        }
    }
}


void IDF3_BOARD::readBrdNotes( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState )
{
    // the version is a rule of the section list, so the refusal is the section reader's
    if( idfVersion != VERSION_3 )
    {
        IDF_THROW( SECTION_FN, "invalid IDFv2 file\n* Violation of specification: NOTES section "
                               "not in specification" );
    }

    IDF_NOTE note;

    while( note.readNote( aBoardFile, aBoardState, unit ) )
        notes.push_back( std::make_unique<IDF_NOTE>( note ) );
}


void IDF3_BOARD::readBrdPlacement( std::istream& aBoardFile, IDF3::READ_STAGE& aBoardState,
                                   bool aNoSubstituteOutlines )
{
    IDF3_COMP_OUTLINE_DATA scratch;

    while( scratch.readPlaceData( aBoardFile, aBoardState, this, idfVersion,
                                  aNoSubstituteOutlines ) )
    {
    }
}


namespace
{
// UTF-8 where the bytes are UTF-8, each other byte kept in a private code point.
const wxMBConv& FileNameConv()
{
    static const wxMBConvUTF8 conv( wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA );
    return conv;
}
} // namespace


wxString IDF3::FileNameToWx( const std::string& aBytes )
{
    return wxString( aBytes.c_str(), FileNameConv() );
}


std::string IDF3::FileNameBytes( const wxString& aName )
{
    const wxCharBuffer bytes = aName.mb_str( FileNameConv() );
    return bytes.data() ? std::string( bytes.data() ) : std::string();
}
