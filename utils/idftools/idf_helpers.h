/*
 * IDF record reader, tokens and the enumerations of the format.
 */
#ifndef IDF_HELPERS_H
#define IDF_HELPERS_H

#include <functional>
#include <ios>
#include <iosfwd>
#include <string>

namespace IDF3
{

enum BOARD_LAYER
{
    LAYER_TOP = 0,
    LAYER_BOTTOM,
    LAYER_BOTH,
    LAYER_INNER,
    LAYER_ALL,
    LAYER_INVALID
};

enum OUTLINE_OWNER
{
    OWNER_UNOWNED = 0,
    OWNER_MCAD,
    OWNER_ECAD
};

enum PLACE_STATUS
{
    STATUS_UNPLACED = 0,
    STATUS_PLACED,
    STATUS_MCAD,
    STATUS_ECAD,
    STATUS_INVALID
};

enum OUTLINE_KIND
{
    KIND_BOARD = 0,
    KIND_OTHER,
    KIND_PLACE,
    KIND_ROUTE,
    KIND_PLACE_KEEPOUT,
    KIND_ROUTE_KEEPOUT,
    KIND_VIA_KEEPOUT,
    KIND_GROUP,
    KIND_COMPONENT
};

enum LENGTH_UNIT
{
    UNIT_MM = 0,
    UNIT_THOU,
    UNIT_TNM
};

enum CAD_SIDE
{
    SIDE_ECAD = 0,
    SIDE_MCAD
};

enum FILE_VERSION
{
    VERSION_2 = 0,
    VERSION_3
};

enum READ_STAGE
{
    STAGE_START = 0,
    STAGE_HEADER_READ,
    STAGE_OUTLINE_READ,
    STAGE_PLACEMENT_READ,
    STAGE_INVALID
};

/// The longest line a reader takes, far beyond any real record: a longer one is
/// refused at that line, and the rest of the file is not read.
constexpr long MAX_LINE_BYTES = 1L << 20;

/**
 * Fetch the next line. Comment lines (a "#" in the first column) set aComment
 * and lose that character; the text is trimmed of whitespace on both ends.
 * aFilePos receives the offset of the line's start. Returns true for a
 * non-empty record or any comment line; false for a blank line or no input.
 * An empty line takes the empty lines that directly follow it along.
 * Throws IDF_ERROR, with the line and its position, for a line longer than
 * MAX_LINE_BYTES, and for a NUL byte before the first text (a binary file),
 * without reading on.
 */
bool ReadIDFLine( std::istream& aModel, std::string& aLine, bool& isComment,
                  std::streampos& aFilePos );

/*
 * ReadIDFLine keeps the position of the stream itself; a stream read through
 * it is moved only through UnreadIDFLine.
 */

/// The offset of the next byte ReadIDFLine would read.
std::streampos IDFStreamPosition( std::istream& aModel );

/// The number (from 1) of the line ReadIDFLine returned last; 0 before the first.
long IDFLineNumber( std::istream& aModel );

/// The start offset of the line ReadIDFLine returned last.
std::streampos IDFStreamPositionOfLastLine( std::istream& aModel );

/// Where a stream read through ReadIDFLine stands, to come back to.
struct IDF_STREAM_MARK
{
    long next = 0;   // offset of the next unread byte
    long lines = 0;  // lines consumed before it
    long lastPos = 0;
    long lastLine = 0;
};

IDF_STREAM_MARK MarkIDFStream( std::istream& aModel );
void RewindIDFStream( std::istream& aModel, const IDF_STREAM_MARK& aMark );

/// Puts the line ReadIDFLine returned last back, so that the next call returns it again.
void UnreadIDFLine( std::istream& aModel );

/**
 * How far the reading of a run of files has come, as a fraction of all their
 * bytes: a stream watched through WatchIDFStream reports each line ReadIDFLine
 * takes, and aReport is called when the fraction has grown by a percent (at
 * most 101 calls over the run), never with a smaller fraction than before.
 * The fraction stays below 1 while reading (also for a file that grows as it
 * is read); Done tells the 1, so that a failed read never shows it.
 */
class IDF_READ_PROGRESS
{
public:
    IDF_READ_PROGRESS( std::function<void( double )> aReport, long aTotalBytes );

    /// The bytes of the run read before the stream watched next (its offset 0).
    void SetBase( long aBytes );

    /// The watched stream has been read up to aOffset (its own offset).
    void Reached( long aOffset )
    {
        if( aOffset >= m_nextAt )
            report( aOffset );
    }

    /// The run read everything: the fraction is 1.
    void Done();

private:
    void report( long aOffset );

    std::function<void( double )> m_report;
    long                          m_total;
    long                          m_base = 0;
    long                          m_nextAt = 0; // stream offset of the next report
    int                           m_percent = -1;
};

/// Watches aModel for aProgress (null: no more) while ReadIDFLine reads it.
void WatchIDFStream( std::istream& aModel, IDF_READ_PROGRESS* aProgress );

/**
 * Take the next field of aLine starting at aIndex, quoted or not. On success
 * aIndex is left just behind the field.
 */
bool GetIDFString( const std::string& aLine, std::string& aIDFString, bool& hasQuotes,
                   int& aIndex );

/// The decimal text of a file offset, as every position in a message is written.
std::string PositionText( std::streampos aPos );

/**
 * One record of a section: a line as ReadIDFLine returns it, with its start
 * offset and the scan index of its fields. After a fetch that found nothing,
 * the text is empty and the position is where the data ran out (a premature
 * end is reported there).
 */
struct IDF_RECORD
{
    std::string    text;
    bool           comment = false;
    std::streampos pos = 0;
    int            index = 0; // where the next field starts
    int            fieldStart = 0; // where the field NextField returned last starts

    /**
     * The next field; aQuoted tells whether it was in quotes. False, with an
     * empty aField, when the line has no further field (aQuoted stays set after
     * an unterminated quote mark).
     */
    bool NextField( std::string& aField, bool& aQuoted );
    bool NextField( std::string& aField );

    /**
     * The number at the start of aField, the field NextField returned last, by
     * ParseDouble's rules; false when there is none (the caller words that
     * refusal). A decimal comma ("-1,95", which those rules would cut to -1)
     * changes the value: strict reading refuses it, naming aName, the line and
     * the field's position; lenient reading takes the comma as a decimal point
     * and warns once.
     */
    bool NumberField( const std::string& aField, const std::string& aName, double& aValue ) const;

    /// "* line: '<text>'\n"
    std::string LineContext() const;

    /// "* file position: <offset>"
    std::string PositionContext() const;
};

/// What FetchRecord does with a comment line.
enum class COMMENT_LINE
{
    RETURN,         ///< handed to the caller like any record
    SKIP_IF_LENIENT ///< inside a section: handed over to be refused, or skipped when reading leniently
};

/**
 * Fetches the next non-blank line (or comment line, as aComments says) into
 * aRecord and restarts its field scan. False when the stream stopped being
 * good first. A record fetched this way is put back with UnreadIDFLine.
 */
bool FetchRecord( std::istream& aFile, IDF_RECORD& aRecord, COMMENT_LINE aComments );

/// True when the upper-cased aToken equals aTokenString (an upper-case keyword).
bool MatchToken( const char* aTokenString, const std::string& aToken );

bool ParseOwner( const std::string& aToken, OUTLINE_OWNER& aOwner );
bool ParseIDFLayer( const std::string& aToken, BOARD_LAYER& aLayer );
bool WriteLayersText( std::ostream& aBoardFile, BOARD_LAYER aLayer );

/// MM and THOU, and TNM in IDF 2.0 files; false for any other word (callers word their refusal).
bool ParseUnit( const std::string& aToken, FILE_VERSION aVersion, LENGTH_UNIT& aUnit );

constexpr double MM_PER_THOU = 0.0254;
constexpr double MM_PER_TNM = 0.00001;

/// Millimetres per aUnit in a file of aVersion; false for a unit that version lacks.
bool MillimetresPerUnit( LENGTH_UNIT aUnit, FILE_VERSION aVersion, double& aScale );

/**
 * Converts aValue, a length in aUnit, to millimetres in place. False, aValue
 * untouched, for a unit aVersion lacks (TNM is IDF 2.0 only): no reader sets
 * one, so callers raise InvalidUnitText as a bug.
 */
bool ToMillimetres( double& aValue, LENGTH_UNIT aUnit, FILE_VERSION aVersion );

/// "\n* BUG: invalid UNIT type: <value>"
std::string InvalidUnitText( LENGTH_UNIT aUnit );

/*
 * Tolerances of the format's geometry. An edge whose angle lies strictly
 * within LINE_ANGLE_TOL of 0 is a straight line, strictly within it of
 * +-360 a full circle.
 */
constexpr double LINE_ANGLE_TOL = 0.01;      // degrees
constexpr double SAME_POINT_TOL = 0.001;     // mm: points this close are the same point
constexpr double LOOP_CLOSURE_TOL = 0.00001; // mm: a loop point this close to its start closes it

bool IsLineAngle( double aAngle );
bool IsCircleAngle( double aAngle );

std::string LayerName( BOARD_LAYER aLayer );
std::string OwnerName( OUTLINE_OWNER aOwner );
std::string PlacementName( PLACE_STATUS aPlacement );
std::string OutlineKindName( OUTLINE_KIND aKind );

/**
 * Numeric field conversion shared by every reader, with the acceptance rules of
 * formatted extraction in the classic locale: a leading number is taken and the
 * rest ignored; out-of-range values, "nan" and "inf" are no numbers.
 */
bool ParseDouble( const std::string& aField, double& aValue );
bool ParseInt( const std::string& aField, int& aValue );

/// aValue as a default-formatted stream writes it (six significant digits, classic locale).
std::string FormatDefault( double aValue );

} // namespace IDF3

#endif // IDF_HELPERS_H
