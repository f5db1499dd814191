/*
 * sketchlift: asks for a DXF drawing and the data of a component outline
 * (or takes them as options), and writes one loop of the drawing - the one
 * through its leftmost edge, or with --loop outer the largest closed one -
 * as an IDF component outline file (one .ELECTRICAL section).
 */

#include <iostream>
#include <iterator>

#include "console_dialog.h"
#include "file_identity.h"
#include "idf_version.h"
#include "library_append.h"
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
int convert( const SKETCHLIFT_ANSWERS& aAnswers, const SKETCHLIFT_OPTIONS& aOptions )
{
    // the outline must never replace the drawing it is made from
    const std::vector<RUN_FILE> outputs = { { aAnswers.outName, aOptions.library ? "library" : "output" } };
    const std::vector<RUN_FILE> inputs = { { aAnswers.dxfName, "drawing" } };

    if( const auto clash = FindFileClash( outputs, inputs ) )
    {
        std::cerr << "sketchlift: " << DescribeFileClash( *clash ) << "\n";
        return CONSOLE_DIALOG::EXIT_USAGE;
    }

    SKETCHLIFT converter;
    converter.SetLayers( aOptions.layers );
    converter.SetLoopChoice( aOptions.loop );
    converter.SetOutputUnit( aAnswers.inch ? OUTPUT_UNIT::INCH : OUTPUT_UNIT::MM );
    converter.SetBlocks( aOptions.blocks );
    converter.SetPick( aOptions.pick );
    converter.SetOrigin( aOptions.origin );

    const bool read = converter.ReadDxfFile( aAnswers.dxfName );

    if( !read )
    {
        std::cerr << "sketchlift: could not read DXF file: " << SketchliftShown( aAnswers.dxfName )
                  << ": " << converter.ReadError() << "\n";
    }

    // a layer that is not there is a typing error, not an empty drawing
    if( read && !converter.UnknownLayers().empty() )
    {
        std::cerr << "sketchlift: " << converter.UnknownLayers() << "; nothing written\n";
        return CONSOLE_DIALOG::EXIT_USAGE;
    }

    CONSOLE_DIALOG::OUTPUT_FILE file;
    bool                        haveOutline = false;
    const bool                  made = MakeSketchliftFile( aAnswers, converter, file, haveOutline );

    // a file without an outline is of no use, and would replace a good one
    if( aOptions.library )
        file.destination = CONSOLE_DIALOG::OUTPUT_FILE::DESTINATION::LIBRARY;

    const int status = made && haveOutline ? LIBRARY_APPEND::WriteOutline( file ) : 1;

    // last, so that a message on a failed write comes first whatever limits the log
    if( read )
    {
        std::cerr << converter.Summary( aAnswers.inch, status == CONSOLE_DIALOG::EXIT_OK
                                                               ? WRITE_RESULT::WRITTEN
                                                               : WRITE_RESULT::FAILED )
                  << "\n";
    }

    if( made && !haveOutline )
    {
        std::cerr << "sketchlift: no outline to write from " << SketchliftShown( aAnswers.dxfName )
                  << "; " << SketchliftShown( aAnswers.outName ) << " was not written\n";
    }

    return status;
}
} // namespace


int main( int argc, char** argv )
{
    SKETCHLIFT_OPTIONS options;

    switch( ParseSketchliftOptions( argc, argv, options, std::cerr ) )
    {
    case SKETCHLIFT_COMMAND::HELP:
        std::cout << CONSOLE_DIALOG::HelpText(
                { "sketchlift", HELP_TEXT, std::size( HELP_TEXT ), SketchliftOptions() } );
        return CONSOLE_DIALOG::EXIT_OK;

    case SKETCHLIFT_COMMAND::VERSION:
        std::cout << "sketchlift (idftools) " IDFTOOLS_VERSION "\n";
        return CONSOLE_DIALOG::EXIT_OK;

    case SKETCHLIFT_COMMAND::USAGE: return CONSOLE_DIALOG::EXIT_USAGE;

    case SKETCHLIFT_COMMAND::RUN: break;
    }

    return CONSOLE_DIALOG::RunProgram( "sketchlift", argc, HELP_TEXT,
                                       [&options]()
                                       {
                                           return convert( AskSketchlift( options, std::cin,
                                                                          std::cout ),
                                                           options );
                                       } );
}
