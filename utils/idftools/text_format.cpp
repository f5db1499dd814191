#include "text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace CONSOLE_DIALOG
{
std::string Format( const char* aFormat, ... )
{
    char    buf[256];
    va_list args;
    va_start( args, aFormat );
    const int n = std::vsnprintf( buf, sizeof( buf ), aFormat, args );
    va_end( args );

    if( n < 0 )
        return std::string();

    if( n < static_cast<int>( sizeof( buf ) ) )
        return std::string( buf, static_cast<size_t>( n ) );

    // "%.3f" of a huge number runs to hundreds of digits
    std::vector<char> big( static_cast<size_t>( n ) + 1 );
    va_start( args, aFormat );
    std::vsnprintf( big.data(), big.size(), aFormat, args );
    va_end( args );
    return std::string( big.data(), static_cast<size_t>( n ) );
}


namespace
{
/// The length of the UTF-8 character at aText[aAt] (2 to 4), or 0 when the
/// bytes there are no well-formed multi-byte character.
size_t utf8Length( const std::string& aText, size_t aAt )
{
    const auto byte = [&]( size_t aIndex ) -> unsigned
    { return aIndex < aText.size() ? static_cast<unsigned char>( aText[aIndex] ) : 0u; };

    const unsigned lead = byte( aAt );
    size_t         length = 0;
    unsigned       low = 0x80;
    unsigned       high = 0xbf;

    if( lead >= 0xc2 && lead <= 0xdf )
        length = 2;
    else if( lead >= 0xe0 && lead <= 0xef )
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80; // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
    }
    else if( lead >= 0xf0 && lead <= 0xf4 )
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
    }
    else
        return 0;

    if( byte( aAt + 1 ) < low || byte( aAt + 1 ) > high )
        return 0;

    for( size_t i = 2; i < length; ++i )
    {
        if( byte( aAt + i ) < 0x80 || byte( aAt + i ) > 0xbf )
            return 0;
    }

    return length;
}


enum class CONTROL_BYTES
{
    ESCAPED,  ///< \xNN like any byte that is no text
    QUESTION  ///< '?', as answers have always been quoted
};

/// aText from aAt as shown, up to about aLimit of its bytes; aAt is left after the last shown.
std::string shown( const std::string& aText, size_t& aAt, size_t aLimit, CONTROL_BYTES aControls )
{
    std::string out;

    while( aAt < aText.size() && aAt < aLimit )
    {
        const unsigned char ch = static_cast<unsigned char>( aText[aAt] );

        if( ch < 0x20 || ch == 0x7f )
        {
            out += aControls == CONTROL_BYTES::QUESTION ? std::string( "?" ) : Format( "\\x%02x", ch );
            ++aAt;
        }
        else if( ch < 0x80 )
        {
            out += static_cast<char>( ch );
            ++aAt;
        }
        else if( const size_t length = utf8Length( aText, aAt ) )
        {
            out.append( aText, aAt, length );
            aAt += length;
        }
        else
        {
            out += Format( "\\x%02x", ch );
            ++aAt;
        }
    }

    return out;
}
} // namespace


std::string ShownName( const std::string& aName )
{
    size_t at = 0;
    return shown( aName, at, aName.size(), CONTROL_BYTES::ESCAPED );
}


std::string Quoted( const std::string& aText )
{
    size_t      at = 0;
    std::string text = shown( aText, at, 60, CONTROL_BYTES::QUESTION );

    if( at < aText.size() )
        text += "...";

    return "'" + text + "'";
}
} // namespace CONSOLE_DIALOG
