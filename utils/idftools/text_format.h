/*
 * Text formatting of the dialogue programs: printf-style numbers for the
 * outline files, and names and answers as messages show them.
 */
#ifndef TEXT_FORMAT_H
#define TEXT_FORMAT_H

#include <string>

namespace CONSOLE_DIALOG
{
/// printf-style formatted text of any length.
std::string Format( const char* aFormat, ... ) __attribute__( ( format( printf, 1, 2 ) ) );

/**
 * A file name as a message shows it (ShownBytes): its bytes as they are where
 * they are UTF-8 text, every other byte (a control byte, or one that is no
 * part of a UTF-8 character) escaped as \xNN. The name itself is never
 * converted: it is opened and written byte for byte.
 */
std::string ShownName( const std::string& aName );

/// An answer as a message quotes it: in quotes, shown as a name is, a long one cut short.
std::string Quoted( const std::string& aText );
} // namespace CONSOLE_DIALOG

#endif // TEXT_FORMAT_H
