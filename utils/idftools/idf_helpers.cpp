#include "idf_helpers.h"
#include "idf_common.h"

#include <cctype>
#include <cmath>
#include <istream>
#include <locale>
#include <ostream>
#include <sstream>

namespace
{
// Whitespace in the sense of the C locale; bytes above 127 never count.
bool isIdfSpace( char c )
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

template <typename T>
bool parseNumber( const std::string& aField, T& aValue )
{
    std::istringstream in( aField );
    in.imbue( std::locale::classic() );
    T value;
    in >> value;

    if( in.fail() )
        return false;

    aValue = value;
    return true;
}
} // namespace

bool IDF3::ReadIDFLine( std::istream& aModel, std::string& aLine, bool& isComment,
                        std::streampos& aFilePos )
{
    aLine.clear();
    aFilePos = aModel.tellg();

    if( aModel.fail() )
        return false;

    std::getline( aModel, aLine );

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

    aLine = aLine.substr( first, last - first );

    return !aLine.empty() || isComment;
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
    return parseNumber( aField, aValue );
}


bool IDF3::ParseInt( const std::string& aField, int& aValue )
{
    return parseNumber( aField, aValue );
}


std::string IDF3::FormatDefault( double aValue )
{
    std::ostringstream out;
    out.imbue( std::locale::classic() );
    out << aValue;
    return out.str();
}
