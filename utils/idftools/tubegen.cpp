/*
 * tubegen: asks for the dimensions of a cylindrical component body and
 * writes its IDF component outline (one .ELECTRICAL section).
 */

#include <iterator>

#include "console_dialog.h"
#include "library_append.h"
#include "tubegen.h"

namespace
{
// Each entry needs its comma, because adjacent string literals would silently merge into one. The
// entry count is taken with std::size, so adding a line needs no other change.
const char* const HELP_TEXT[] = {
    "tubegen: This program generates an outline for a cylindrical component.\n",
    "        The cylinder may be horizontal or vertical.\n",
    "        A horizontal cylinder may have wires at one or both ends.\n",
    "        A vertical cylinder may have at most one wire which may be\n",
    "        placed on the left or right side.\n\n",
    "Input:\n",
    "        Unit: mm, in (millimeters or inches)\n",
    "        Orientation: V (vertical)\n",
    "        Lead type: X, R (axial, radial)\n",
    "        Diameter of body\n",
    "        Length of body\n",
    "        Board offset\n",
    "        *   Wire diameter\n",
    "        *   Pitch\n",
    "        **  Wire side: L, R (left, right)\n",
    "        *** Lead length\n",
    "        File name (must end in *.idf)\n\n",
    "        NOTES:\n",
    "            *   only required for horizontal orientation or\n",
    "                vertical orientation with axial leads\n\n",
    "            **  only required for vertical orientation with axial leads\n\n",
    "            *** only required for horizontal orientation with radial leads\n\n",
};
} // namespace


// RunDialogueProgram gets the dialogue as a callback, and what it returns is the exit status.
int main( int argc, char** argv )
{
    const CONSOLE_DIALOG::PROGRAM_INFO program = { "tubegen", HELP_TEXT, std::size( HELP_TEXT ),
                                                   TUBEGEN::Options() };

    return CONSOLE_DIALOG::RunDialogueProgram(
            program, argc, argv,
            []( CONSOLE_DIALOG::DIALOGUE& aDialogue )
            {
                // The name and the full text are held in memory before any writing starts, so an
                // exception thrown while asking leaves no partly written outline.
                const CONSOLE_DIALOG::OUTPUT_FILE file = TUBEGEN::MakeOutline( aDialogue );
                // Has to come after MakeOutline: which options get used depends on the answers,
                // for example a pin side only matters for a vertical axial part. It also comes
                // before the write, so an exception here stops the output.
                aDialogue.CheckEveryOptionUsed( TUBEGEN::Options() );
                return LIBRARY_APPEND::WriteOutline( file );
            } );
}
