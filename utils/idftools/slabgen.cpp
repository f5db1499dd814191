/*
 * slabgen: asks for the dimensions of a rectangular component body and
 * writes its IDF component outline (one .ELECTRICAL section).
 */

#include <iterator>

#include "console_dialog.h"
#include "library_append.h"
#include "slabgen.h"

namespace
{
// Turns the console answers into one outline held in memory and only then passes it on to be
// written. The dialogue runner gets the help text, the options and a callback that does the work;
// what MakeOutline throws leaves through that callback, as nothing here catches it.
const char* const HELP_TEXT[] = {
    "slabgen: This program generates an outline for a rectangular component.\n",
    "         The component may have a single lead (axial) or a chamfer on the\n",
    "         upper left corner.\n",
    "Input:\n",
    "        Unit: mm, in (millimeters or inches)\n",
    "        Width:\n",
    "        Length:\n",
    "        Height:\n",
    "        Chamfer: length of the 45 deg. chamfer\n",
    "        *  Leaded: Y,N (lead is always to the right)\n",
    "        ** Wire diameter\n",
    "        ** Pitch\n",
    "        File name (must end in *.idf)\n\n",
    "        NOTES:\n",
    "            *   only required if chamfer = 0\n\n",
    "            **  only required for leaded components\n\n",
};
} // namespace


int main( int argc, char** argv )
{
    // std::size needs HELP_TEXT to stay an array; the count then follows when lines are added.
    const CONSOLE_DIALOG::PROGRAM_INFO program = { "slabgen", HELP_TEXT, std::size( HELP_TEXT ),
                                                   SLABGEN::Options() };

    return CONSOLE_DIALOG::RunDialogueProgram(
            program, argc, argv,
            []( CONSOLE_DIALOG::DIALOGUE& aDialogue )
            {
                const CONSOLE_DIALOG::OUTPUT_FILE file = SLABGEN::MakeOutline( aDialogue );
                // Must follow MakeOutline, because the answers decide which questions are asked: a
                // chamfer of 1 skips leads, wire and pitch. An exception here leaves WriteOutline
                // uncalled.
                aDialogue.CheckEveryOptionUsed( SLABGEN::Options() );
                return LIBRARY_APPEND::WriteOutline( file );
            } );
}
