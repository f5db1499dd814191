/*
 * IDF record reader, tokens and the enumerations of the format.
 */
#ifndef IDF_HELPERS_H
#define IDF_HELPERS_H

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

/**
 * Fetch the next line. Comment lines (a "#" in the first column) set aComment
 * and lose that character; the text is trimmed of whitespace on both ends.
 * aFilePos receives the offset of the line's start. Returns true for a
 * non-empty record or any comment line; false for a blank line or no input.
 * An empty line takes the empty lines that directly follow it along.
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
 * Take the next field of aLine starting at aIndex, quoted or not. On success
 * aIndex is left just behind the field.
 */
bool GetIDFString( const std::string& aLine, std::string& aIDFString, bool& hasQuotes,
                   int& aIndex );

/// True when the upper-cased aToken equals aTokenString (an upper-case keyword).
bool MatchToken( const char* aTokenString, const std::string& aToken );

bool ParseOwner( const std::string& aToken, OUTLINE_OWNER& aOwner );
bool ParseIDFLayer( const std::string& aToken, BOARD_LAYER& aLayer );
bool WriteLayersText( std::ostream& aBoardFile, BOARD_LAYER aLayer );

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
