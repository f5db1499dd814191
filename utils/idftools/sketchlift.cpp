/*
 * sketchlift: asks for a DXF drawing and the data of a component outline,
 * and writes the drawing's leftmost closed loop as an IDF component outline
 * file (one .ELECTRICAL section).
 */

#include <iostream>

#include "console_dialog.h"
#include "sketchlift.h"

namespace
{
const char* const HELP_TEXT[] = {
    "sketchlift: this program takes line, arc, and circle segments\n",
    "         from a DXF file and creates an IDF component outline file.\n\n",
    "Input:\n",
    "         DXF filename: the input file, must end in '.dxf'\n",
    "         Units: mm, in (millimeters or inches)\n",
    "         Geometry Name: string, as per IDF version 3.0 specification\n",
    "         Part Name: as per IDF version 3.0 specification of Part Number\n",
    "         Height: extruded height of the outline\n",
    "         Comments: all non-empty lines are comments to be added to\n",
    "                   the IDF file. An empty line signifies the end of\n",
    "                   the comment block.\n",
    "         File name: output filename, must end in '.idf'\n\n",
};


// Reads the drawing and writes the outline file; returns the exit status.
int convert( const SKETCHLIFT_ANSWERS& aAnswers )
{
    SKETCHLIFT converter;

    if( !converter.ReadDxfFile( aAnswers.dxfName ) )
        std::cerr << "sketchlift: could not read DXF file: " << aAnswers.dxfName << "\n";

    CONSOLE_DIALOG::OUTPUT_FILE file;
    bool                        haveOutline = false;

    if( !MakeSketchliftFile( aAnswers, converter, file, haveOutline )
        || CONSOLE_DIALOG::WriteOutputFile( file ) != 0 )
    {
        return 1;
    }

    if( !haveOutline )
    {
        std::cerr << "sketchlift: no closed outline was found in " << aAnswers.dxfName << "; "
                  << aAnswers.outName << " holds no outline records\n";
        return 1;
    }

    return 0;
}
} // namespace


int main( int argc, char** )
{
    return CONSOLE_DIALOG::RunProgram( "sketchlift", argc, HELP_TEXT,
                                       []()
                                       {
                                           return convert( AskSketchlift( std::cin, std::cout ) );
                                       } );
}
