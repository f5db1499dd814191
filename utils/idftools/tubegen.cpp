/*
 * tubegen: asks for the dimensions of a cylindrical component body and
 * writes its IDF component outline (one .ELECTRICAL section).
 */

#include <iostream>

#include "console_dialog.h"
#include "tubegen.h"

namespace
{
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


int main( int argc, char** )
{
    return CONSOLE_DIALOG::RunProgram( "tubegen", argc, HELP_TEXT,
                                       []()
                                       {
                                           return CONSOLE_DIALOG::WriteOutputFile(
                                                   TUBEGEN::MakeOutline( std::cin, std::cout ) );
                                       } );
}
