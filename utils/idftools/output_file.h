/*
 * The file a dialogue program produces: an outline file of its own, or a
 * section for a library, written through the suite's one atomic writer.
 */
#ifndef OUTPUT_FILE_H
#define OUTPUT_FILE_H

#include <iostream>
#include <string>

namespace CONSOLE_DIALOG
{
/// An outline file a dialogue produced: the name the user gave and its whole text.
struct OUTPUT_FILE
{
    enum class DESTINATION
    {
        OUTLINE_FILE, ///< a file of its own, written whole
        LIBRARY       ///< a section added to the library file of that name
    };

    std::string name;
    std::string text;
    DESTINATION destination = DESTINATION::OUTLINE_FILE;
};

/**
 * Writes aText to the file aName through the suite's one atomic writer
 * (atomic_file.h): the target is replaced whole or not at all, through a
 * link the file it points to is replaced, anything but a regular file is
 * refused. On failure its message ("Could not write file 'NAME': REASON")
 * goes to aErr and the result is false.
 */
bool WriteOutputFile( const std::string& aName, const std::string& aText,
                      std::ostream& aErr = std::cerr );

/// WriteOutputFile for a dialogue's file, as an exit status: 0 written, 1 not.
int WriteOutputFile( const OUTPUT_FILE& aFile );

/// The line a program ends with once its file is in place: "wrote NAME\n".
std::string WroteLine( const std::string& aName );
} // namespace CONSOLE_DIALOG

#endif // OUTPUT_FILE_H
