/*
 * Appends one generated component section to an existing IDF library, and writes only once the
 * library and the section have both been read by the IDF reader. WriteOutline picks the route by
 * the file's destination; for a library, AppendSection loads the old text, parses the library,
 * parses the section against it through ReadSection, and looks for a section of the same key. The
 * new content is the old text with the section behind it, handed over in a single write, so a
 * refusal at an earlier step leaves the library untouched.
 */
#include "library_append.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <sys/stat.h>

#include "idf_helpers.h"
#include "idf_outlines.h"
#include "idf_parser.h"

namespace
{
bool isSectionKeyword( const std::string& aLine )
{
    // A quoted first word is a name, so a line that begins with ".ELECTRICAL" in quotation marks
    // does not open a section.
    std::string keyword;
    bool        quoted = false;
    int         index = 0;

    return IDF3::GetIDFString( aLine, keyword, quoted, index ) && !quoted
           && ( IDF3::MatchToken( ".ELECTRICAL", keyword )
                || IDF3::MatchToken( ".MECHANICAL", keyword ) );
}


/// The line of the section of aText whose header names aGeom and aPart; 0 when there is none.
int sectionLine( const std::string& aText, const std::string& aGeom, const std::string& aPart )
{
    std::istringstream in( aText );
    std::string        line;
    bool               comment = false;
    std::streampos     pos;
    int                lineNo = 0;
    int                keywordLine = 0; // the section whose header record comes next

    while( in.good() )
    {
        // Counted before the skip below, so that blank and comment lines are included and the
        // number agrees with what an editor shows.
        ++lineNo;

        if( !IDF3::ReadIDFLine( in, line, comment, pos ) || comment )
            continue;

        if( isSectionKeyword( line ) )
        {
            keywordLine = lineNo;
            continue;
        }

        if( keywordLine )
        {
            std::string geom, part;
            bool        quoted = false;
            int         index = 0;

            if( IDF3::GetIDFString( line, geom, quoted, index )
                && IDF3::GetIDFString( line, part, quoted, index ) && geom == aGeom
                && part == aPart )
            {
                return keywordLine;
            }

            // Names are compared only in the first record after a keyword; without this reset the
            // outline records that follow would be compared as well.
            keywordLine = 0;
        }
    }

    return 0;
}
} // namespace


std::unique_ptr<IDF3_COMP_OUTLINE> LIBRARY_APPEND::ReadSection( const std::string& aSection,
                                                                IDF3::FILE_VERSION aVersion,
                                                                IDF3_BOARD*        aParent )
{
    std::istringstream section( aSection );
    // Numbers must be read with a decimal point whatever the program's locale is.
    section.imbue( std::locale::classic() );
    std::string    keyword;
    bool           comment = false;
    std::streampos pos;

    // Leading comment lines are passed over. The keyword line is consumed here too, which is why
    // readData gets it as an argument and goes on from the record after it.
    while( section.good()
           && ( !IDF3::ReadIDFLine( section, keyword, comment, pos ) || comment ) )
    {
    }

    if( !isSectionKeyword( keyword ) )
        throw std::runtime_error( "no .ELECTRICAL or .MECHANICAL section" );

    auto outline = std::make_unique<IDF3_COMP_OUTLINE>( aParent );
    outline->readData( section, keyword, aVersion );
    return outline;
}


bool LIBRARY_APPEND::AppendSection( const std::string& aLibrary, const std::string& aSection,
                                    std::ostream& aErr )
{
    const std::string head = "Could not append to library file '" + aLibrary + "'";

    // Only an existing library: a misspelt name must not start a new one.
    struct stat info;

    if( stat( aLibrary.c_str(), &info ) != 0 )
    {
        aErr << head << ": " << std::strerror( errno ) << "\n";
        return false;
    }

    if( !S_ISREG( info.st_mode ) )
    {
        aErr << head << ": not a regular file\n";
        return false;
    }

    // The text is kept byte for byte, so the old part of the library goes back with its line ends
    // as they were.
    std::ifstream in( aLibrary, std::ios::binary );
    std::ostringstream text;

    if( !in.is_open() || !( text << in.rdbuf() ) || in.bad() )
    {
        aErr << head << ": " << std::strerror( errno ) << "\n";
        return false;
    }

    IDF3_BOARD library( IDF3::SIDE_ECAD );

    // A second reading, by the IDF parser: it supplies the version the new section must be read
    // with and the outlines the duplicate check looks through.
    if( !library.ReadLibraryFile( aLibrary ) )
    {
        aErr << head << ": it is not a valid library:\n" << library.GetErrorText() << "\n";
        return false;
    }

    std::unique_ptr<IDF3_COMP_OUTLINE> outline;

    try
    {
        outline = ReadSection( aSection, library.GetIDFVersion(), &library );
    }
    catch( const std::exception& e )
    {
        aErr << head << ": the new outline does not read as a section of it:\n" << e.what() << "\n";
        return false;
    }

    if( library.GetComponentOutline( outline->GetOutlineKey() ) )
    {
        aErr << head << ": it has a section for geometry '" << outline->GetGeomName()
             << "' and part '" << outline->GetPartName() << "' already, at line "
             << sectionLine( text.str(), outline->GetGeomName(), outline->GetPartName() )
             << "; nothing appended\n";
        return false;
    }

    std::string combined = text.str();

    // Without this line end the first line of the section would be joined to an unfinished last
    // line of the library, such as .END_ELECTRICAL.
    if( !combined.empty() && combined.back() != '\n' )
        combined += '\n';

    combined += aSection;
    return CONSOLE_DIALOG::WriteOutputFile( aLibrary, combined, aErr );
}


int LIBRARY_APPEND::WriteOutline( const CONSOLE_DIALOG::OUTPUT_FILE& aFile )
{
    if( aFile.destination == CONSOLE_DIALOG::OUTPUT_FILE::DESTINATION::LIBRARY )
        return AppendSection( aFile.name, aFile.text ) ? CONSOLE_DIALOG::EXIT_OK
                                                       : CONSOLE_DIALOG::EXIT_FAILED;

    return CONSOLE_DIALOG::WriteOutputFile( aFile );
}
