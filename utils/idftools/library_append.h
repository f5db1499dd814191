/*
 * Adding a generated component outline to an existing IDF library file
 * (.emp), so that it reaches a board without editing the library by hand.
 *
 * An append is a transaction: the library is locked from its reading to the
 * renaming of its new text into place, so that runs appending at once each
 * add their section to what the others added, and none is lost.
 */
#ifndef LIBRARY_APPEND_H
#define LIBRARY_APPEND_H

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "idf_outlines.h"
#include "dialog_program.h"
#include "output_file.h"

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

/// Whether a library can take a section, and if not why.
struct LIBRARY_CHECK
{
    enum class VERDICT
    {
        USABLE,
        MISSING,        ///< no such file, or not a regular file
        UNREADABLE,     ///< the file or its directory cannot be read, or the directory written
        NOT_A_LIBRARY,  ///< the library reader refuses it
        OUT_OF_MEMORY   ///< reading it ran out of memory
    };

    VERDICT     verdict = VERDICT::USABLE;
    std::string reason; ///< in a few words, for "... refused: REASON"; empty when usable

    bool Usable() const { return verdict == VERDICT::USABLE; }
};

/// Checks that aLibrary exists, is a regular file that can be read, lies in
/// a directory where it can be replaced, and is read without fault by the
/// library reader.
LIBRARY_CHECK CheckLibrary( const std::string& aLibrary );

/// CheckLibrary's reason: empty when aLibrary can take a section.
std::string LibraryRefusal( const std::string& aLibrary );

/// CheckLibrary as a generator's check before its first question: running
/// out of memory fails the run, anything else refuses the option.
CONSOLE_DIALOG::LIBRARY_VERDICT LibraryVerdict( const std::string& aLibrary );

/// How an append waits for another run's.
struct APPEND_OPTIONS
{
    enum class LOCK
    {
        LIBRARY_FILE, ///< flock on the library itself (a lock file where the file system has none)
        LOCK_FILE     ///< a lock file beside the library, made exclusively and removed after
    };

    /// How long another run's lock is waited for before the library counts as busy.
    std::chrono::milliseconds wait = std::chrono::seconds( 30 );
    LOCK                      lock = LOCK::LIBRARY_FILE;
};

/**
 * Adds aSection (comment lines, then one .ELECTRICAL or .MECHANICAL
 * section) at the end of the library file aLibrary, which must exist and
 * be read without fault by the library reader. The library is locked
 * first and read under the lock. Refused when the library already has a
 * section of the same geometry and part name (the message gives that
 * section's line), when aSection does not read as a section of that
 * library, or when another run holds the lock longer than aOptions.wait.
 * The library is rewritten atomically: on any failure it is left as it
 * was, a message goes to aErr and the result is false.
 */
bool AppendSection( const std::string& aLibrary, const std::string& aSection,
                    std::ostream& aErr = std::cerr, const APPEND_OPTIONS& aOptions = APPEND_OPTIONS() );

/// Writes a dialogue's outline where it goes, as an exit status: 0 written, 1 not.
int WriteOutline( const CONSOLE_DIALOG::OUTPUT_FILE& aFile );
} // namespace LIBRARY_APPEND

#endif // LIBRARY_APPEND_H
