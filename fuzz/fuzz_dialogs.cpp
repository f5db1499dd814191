/*
 * libFuzzer target for the answer handling of the dialogue programs. The
 * first byte picks the program (slabgen, tubegen, sketchlift), the rest is
 * its standard input; prompts and the outline file are made in memory and
 * no file is written or read (sketchlift's drawing is a fixed square).
 *
 * Beyond the sanitizers: a dialogue that ends makes a named .idf outline
 * whose section is complete and holds only finite numbers.
 */
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <dl_entities.h>

#include "console_dialog.h"
#include "fuzz_numbers.h"
#include "sketchlift.h"
#include "slabgen.h"
#include "tubegen.h"

namespace
{
bool EndsWith( const std::string& aText, const std::string& aTail )
{
    return aText.size() >= aTail.size()
           && aText.compare( aText.size() - aTail.size(), aTail.size(), aTail ) == 0;
}


/*
 * The numbers of the file: every line but the section's header record (the
 * names) and, when aUserComments is set, the comments before the section;
 * the generators' "# file:" comment holds the name answered.
 */
std::string Numbers( const std::string& aText, bool aUserComments )
{
    std::istringstream in( aText );
    std::string        line;
    std::string        numbers;
    bool               inSection = false;
    bool               header = false;

    while( std::getline( in, line ) )
    {
        if( line == ".ELECTRICAL" )
        {
            inSection = header = true;
            continue;
        }

        if( header )
        {
            header = false;
            continue;
        }

        if( ( inSection || !aUserComments ) && line.compare( 0, 7, "# file:" ) != 0 )
            numbers += line + "\n";
    }

    return numbers;
}


bool OutlineHolds( const CONSOLE_DIALOG::OUTPUT_FILE& aFile, bool aUserComments )
{
    return aFile.name.find( ".idf" ) != std::string::npos
           && aFile.name.find( '\0' ) == std::string::npos
           && aFile.text.find( ".ELECTRICAL\n" ) != std::string::npos
           && EndsWith( aFile.text, ".END_ELECTRICAL\n" )
           && !fuzz_numbers::HasNonFinite( Numbers( aFile.text, aUserComments ) );
}


CONSOLE_DIALOG::OUTPUT_FILE Sketchlift( std::istream& aIn, std::ostream& aOut, bool& aMade )
{
    const SKETCHLIFT_ANSWERS answers = AskSketchlift( aIn, aOut );
    SKETCHLIFT               converter;

    static const double SQUARE[4][4] = {
        { 0, 0, 10, 0 }, { 10, 0, 10, 5 }, { 10, 5, 0, 5 }, { 0, 5, 0, 0 }
    };

    for( const double* line : SQUARE )
    {
        converter.addLine( DL_LineData( line[0], line[1], 0, line[2], line[3], 0 ) );
    }

    CONSOLE_DIALOG::OUTPUT_FILE file;
    bool                        outline = false;
    aMade = MakeSketchliftFile( answers, converter, file, outline );

    // the square fits every unit, so a file that may be written has its records
    if( aMade && !outline )
        std::abort();

    return file;
}
} // namespace


extern "C" int LLVMFuzzerInitialize( int*, char*** )
{
    std::cerr.rdbuf( nullptr );
    return 0;
}


extern "C" int LLVMFuzzerTestOneInput( const uint8_t* aData, size_t aSize )
{
    if( aSize == 0 )
        return 0;

    std::istringstream in( std::string( reinterpret_cast<const char*>( aData ) + 1, aSize - 1 ) );
    std::ostringstream out;

    try
    {
        CONSOLE_DIALOG::OUTPUT_FILE file;
        bool                        made = true;

        switch( aData[0] % 3 )
        {
        case 0: file = SLABGEN::MakeOutline( in, out ); break;
        case 1: file = TUBEGEN::MakeOutline( in, out ); break;
        default: file = Sketchlift( in, out, made ); break;
        }

        if( made && !OutlineHolds( file, aData[0] % 3 == 2 ) )
            std::abort();
    }
    catch( const CONSOLE_DIALOG::INPUT_ENDED& )
    {
    }

    return 0;
}
