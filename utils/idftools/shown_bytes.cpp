/*
 * Makes arbitrary bytes readable by copying ASCII and well-formed UTF-8 and writing the rest as
 * hexadecimal escapes, with utf8Length judging each multi-byte character.
 */
#include "shown_bytes.h"

namespace
{
/// The length of the UTF-8 character at aText[aAt] (2 to 4), or 0 when the
/// bytes there are no well-formed multi-byte character.
size_t utf8Length( const std::string& aText, size_t aAt )
{
    // Past the end this gives 0, which fails every range test below, so a character cut off by the
    // end is refused.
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
        low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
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

    // Only the second byte has narrowed bounds: ed a0 80 fails here, while e2 82 ac passes with
    // length 3.
    if( byte( aAt + 1 ) < low || byte( aAt + 1 ) > high )
        return 0;

    for( size_t i = 2; i < length; ++i )
    {
        if( byte( aAt + i ) < 0x80 || byte( aAt + i ) > 0xbf )
            return 0;
    }

    return length;
}
} // namespace


std::string ShownBytes( const std::string& aBytes, SHOWN_CONTROLS aControls, size_t aLimit )
{
    static const char HEX[] = "0123456789abcdef";
    std::string       shown;
    size_t            at = 0;

    // The limit is tested before each piece, so the text can pass it by up to three bytes, plus
    // the dots.
    while( at < aBytes.size() && shown.size() < aLimit )
    {
        const unsigned char c = static_cast<unsigned char>( aBytes[at] );
        const bool control = c < 0x20 || c == 0x7f;
        const bool kept = aControls == SHOWN_CONTROLS::LINES_KEPT && ( c == '\n' || c == '\t' );
        const size_t length = c < 0x80 ? ( control && !kept ? 0 : 1 ) : utf8Length( aBytes, at );

        // Just one byte is escaped; the next is judged afresh.
        if( length == 0 )
        {
            shown += "\\x";
            shown += HEX[c >> 4];
            shown += HEX[c & 15];
            ++at;
        }
        else
        {
            shown.append( aBytes, at, length );
            at += length;
        }
    }

    if( at < aBytes.size() )
        shown += "...";

    return shown;
}
