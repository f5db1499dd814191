/*
 * Hands a dialogue's finished text to ATOMIC_FILE and turns the outcome into a message, a bool or
 * an exit status.
 */
#include "output_file.h"

#include "atomic_file.h"
#include "text_format.h"

namespace CONSOLE_DIALOG
{
bool WriteOutputFile( const std::string& aName, const std::string& aText, std::ostream& aErr )
{
    ATOMIC_FILE file( aName, ShownName( aName ) );

    // A failed step skips the rest, so Commit needs a successful Write.
    if( !file.Open() || !file.Write( aText ) || !file.Commit() )
    {
        aErr << file.Error() << "\n";
        return false;
    }

    return true;
}


int WriteOutputFile( const OUTPUT_FILE& aFile )
{
    return WriteOutputFile( aFile.name, aFile.text ) ? 0 : 1;
}


std::string WroteLine( const std::string& aName )
{
    return "wrote " + ShownName( aName ) + "\n";
}
} // namespace CONSOLE_DIALOG
