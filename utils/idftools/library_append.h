/*
 * Adding a generated component outline to an existing IDF library file
 * (.emp), so that it reaches a board without editing the library by hand.
 */
#ifndef LIBRARY_APPEND_H
#define LIBRARY_APPEND_H

#include <iostream>
#include <string>

#include "console_dialog.h"

namespace LIBRARY_APPEND
{
/**
 * Adds aSection (comment lines, then one .ELECTRICAL or .MECHANICAL
 * section) at the end of the library file aLibrary, which must exist and
 * be read without fault by the library reader. Refused when the library
 * already has a section of the same geometry and part name (the message
 * gives that section's line) or when aSection does not read as a section of
 * that library. The library is rewritten atomically: on any failure it is
 * left as it was, a message goes to aErr and the result is false.
 */
bool AppendSection( const std::string& aLibrary, const std::string& aSection,
                    std::ostream& aErr = std::cerr );

/// Writes a dialogue's outline where it goes, as an exit status: 0 written, 1 not.
int WriteOutline( const CONSOLE_DIALOG::OUTPUT_FILE& aFile );
} // namespace LIBRARY_APPEND

#endif // LIBRARY_APPEND_H
