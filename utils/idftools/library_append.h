/*
 * Adding a generated component outline to an existing IDF library file
 * (.emp), so that it reaches a board without editing the library by hand.
 */
#ifndef LIBRARY_APPEND_H
#define LIBRARY_APPEND_H

#include <iostream>
#include <memory>
#include <string>

#include "console_dialog.h"
#include "idf_outlines.h"

namespace LIBRARY_APPEND
{
/**
 * aSection (comment lines, then one .ELECTRICAL or .MECHANICAL section) read
 * as the library reader reads a section of a file of aVersion, the outline
 * belonging to aParent (which may be null). Throws IDF_ERROR for a section
 * the reader refuses and std::runtime_error when aSection holds none.
 */
std::unique_ptr<IDF3_COMP_OUTLINE> ReadSection( const std::string& aSection,
                                                IDF3::FILE_VERSION aVersion,
                                                IDF3_BOARD* aParent );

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
