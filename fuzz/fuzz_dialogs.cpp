/*
 * libFuzzer target for the answer handling of the dialogue programs. The
 * first byte picks the program (slabgen, tubegen, sketchlift), the rest is
 * its standard input; prompts and the outline file are made in memory and
 * no file is written or read (sketchlift's drawing is a fixed square). For
 * the generators, a first byte of 3 or more makes the first line of the
 * input their options instead: "name=value" pairs separated by ';', each
 * answering its question as a command-line option would.
 *
 * Beyond the sanitizers: a dialogue that ends makes a named .idf outline
 * whose section is complete and holds only finite numbers, under the
 * geometry and part names given as options where they were.
 */
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <dl_entities.h>

#include "console_dialog.h"
#include "fuzz_numbers.h"
#include "outline_generators.h"
#include "sketchlift.h"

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
    // sketchlift takes ".IDF" in any letter case
    std::string name = aFile.name;

    for( char& c : name )
        c = static_cast<char>( std::tolower( static_cast<unsigned char>( c ) ) );

    return name.find( ".idf" ) != std::string::npos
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

    CONSOLE_DIALOG::GIVEN_ANSWERS given;

    if( aData[0] >= 3 && aData[0] % 3 != 2 )
    {
        std::string options;
        std::getline( in, options );
        std::istringstream pairs( options );

        for( std::string pair; std::getline( pairs, pair, ';' ); )
        {
            const std::string::size_type equals = pair.find( '=' );

            // "append" would name a library to rewrite; this target writes nothing
            if( equals != std::string::npos && pair.compare( 0, equals, "append" ) != 0 )
                given.Set( pair.substr( 0, equals ), pair.substr( equals + 1 ) );
        }
    }

    std::ostream              noReasons( nullptr );
    CONSOLE_DIALOG::DIALOGUE dialogue( in, out, noReasons, given );

    try
    {
        CONSOLE_DIALOG::OUTPUT_FILE file;
        bool                        made = true;

        switch( aData[0] % 3 )
        {
        case 0:
            dialogue.CheckGivenAnswers( SLABGEN::Generator().program.options );
            file = SLABGEN::Generator().makeOutline( dialogue );
            break;
        case 1:
            dialogue.CheckGivenAnswers( TUBEGEN::Generator().program.options );
            file = TUBEGEN::Generator().makeOutline( dialogue );
            break;
        default: file = Sketchlift( in, out, made ); break;
        }

        // an outline made from options names its file by the same rule as an answered one
        if( made && !OutlineHolds( file, aData[0] % 3 == 2 ) )
            std::abort();

        // names given as options are the section's names, as they were given
        const std::string* name = given.Find( "name" );
        const std::string* part = given.Find( "part" );

        if( name && part
            && file.text.find( ".ELECTRICAL\n\"" + *name + "\" \"" + *part + "\" " ) == std::string::npos )
        {
            std::abort();
        }
    }
    catch( const CONSOLE_DIALOG::INPUT_ENDED& )
    {
    }
    catch( const CONSOLE_DIALOG::ANSWER_TOO_LONG& )
    {
    }
    catch( const CONSOLE_DIALOG::USAGE_ERROR& )
    {
    }

    return 0;
}
