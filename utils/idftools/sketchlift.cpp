/*
 * sketchlift: asks for a DXF drawing and the data of a component outline,
 * and writes the drawing's leftmost closed loop as an IDF component outline
 * file (one .ELECTRICAL section).
 */

#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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


struct ANSWERS
{
    std::string              dxfName;
    bool                     inch = false;
    std::string              geometryName;
    std::string              partName;
    double                   height = 0.0;
    std::vector<std::string> comments;
    std::string              outName;
};


// A name is written between double quotes, so it may not hold one.
std::function<bool( const std::string& )> nameRule( const char* aRefusal )
{
    return [aRefusal]( const std::string& aText )
    {
        if( aText.empty() )
            return false;

        if( aText.find( '"' ) != std::string::npos )
        {
            std::cerr << aRefusal;
            return false;
        }

        return true;
    };
}


void askAll( ANSWERS& aAnswers )
{
    using CONSOLE_DIALOG::AskNumber;
    using CONSOLE_DIALOG::AskText;

    aAnswers.dxfName = AskText( "* DXF filename: ",
                                []( const std::string& aText )
                                {
                                    return aText.size() >= 4
                                           && aText.find( ".dxf" ) != std::string::npos;
                                } );

    const std::string units = AskText( "* Units (mm,in): ",
                                       []( const std::string& aText )
                                       {
                                           return aText == "mm" || aText == "in"
                                                  || aText == "MM" || aText == "IN";
                                       } );
    aAnswers.inch = units == "in" || units == "IN";

    aAnswers.geometryName =
            AskText( "* Geometry name: ",
                     nameRule( "[INFO] geometry name may not contain quotation marks\n" ) );
    aAnswers.partName =
            AskText( "* Part name: ", nameRule( "[INFO] part name may not contain quotation marks\n" ) );

    aAnswers.height = AskNumber( "* Height: ",
                                 []( double aValue )
                                 {
                                     return aValue > 0.001;
                                 } );

    std::cout << "* COMMENTS: any non-blank line is a comment;\n";
    std::cout << "            a blank line signifies the end of comments.\n";

    std::string line;

    for( ;; )
    {
        if( !CONSOLE_DIALOG::ReadAnswer( "", line ) )
            throw CONSOLE_DIALOG::INPUT_ENDED( "COMMENTS" );

        if( line.empty() )
            break;

        aAnswers.comments.push_back( line[0] == '#' ? line : "# " + line );
    }

    aAnswers.outName = AskText( "* File name (*.idf): ",
                                []( const std::string& aText )
                                {
                                    return aText.size() >= 4
                                           && aText.find( ".idf" ) != std::string::npos;
                                } );
}


// Reads the drawing and writes the outline file; returns the exit status.
int convert( const ANSWERS& aAnswers )
{
    std::string text;

    for( const std::string& comment : aAnswers.comments )
        text += comment + "\n";

    text += ".ELECTRICAL\n";
    text += "\"" + aAnswers.geometryName + "\" \"" + aAnswers.partName + "\" ";

    if( aAnswers.inch )
    {
        int thou = 0;

        if( !SKETCHLIFT::ToThousandths( aAnswers.height, thou ) )
        {
            std::cerr << "sketchlift: the height does not fit a 32-bit number of thousandths "
                         "of an inch; no file written\n";
            return 1;
        }

        text += "THOU " + std::to_string( thou ) + "\n";
    }
    else
    {
        // sized for any magnitude the dialogue accepted
        const int   n = std::snprintf( nullptr, 0, "%.3f", aAnswers.height );
        std::string height( static_cast<size_t>( n ) + 1, '\0' );
        std::snprintf( &height[0], height.size(), "%.3f", aAnswers.height );
        height.resize( static_cast<size_t>( n ) );
        text += "MM " + height + "\n";
    }

    SKETCHLIFT converter;

    if( !converter.ReadDxfFile( aAnswers.dxfName ) )
        std::cerr << "sketchlift: could not read DXF file: " << aAnswers.dxfName << "\n";

    std::ostringstream records;
    bool               haveOutline = false;

    try
    {
        haveOutline = converter.WriteLoopRecords( records, aAnswers.inch );
    }
    catch( const IDF_ERROR& e )
    {
        std::cerr << e.what() << "\n";
        std::cerr << "sketchlift: the outline cannot be written in inches; no file written\n";
        return 1;
    }

    text += records.str();
    text += ".END_ELECTRICAL\n";

    const char*   name = aAnswers.outName.c_str();
    std::ofstream file( aAnswers.outName, std::ios::out | std::ios::trunc );

    if( !file )
    {
        std::cerr << "Could not open output file: " << name << "\n";
        return 1;
    }

    file << text;
    file.close();

    if( file.fail() )
    {
        // an incomplete file is no outline
        std::cerr << "Could not write output file: " << name << "\n";
        std::remove( name );
        return 1;
    }

    if( !haveOutline )
    {
        std::cerr << "sketchlift: no closed outline was found in " << aAnswers.dxfName
                  << "; " << aAnswers.outName << " holds no outline records\n";
        return 1;
    }

    return 0;
}
} // namespace


int main( int argc, char** )
{
    std::setlocale( LC_ALL, "C" );

    if( argc < 2 )
    {
        for( const char* line : HELP_TEXT )
            std::cout << line;
    }

    ANSWERS answers;

    try
    {
        askAll( answers );
    }
    catch( const CONSOLE_DIALOG::INPUT_ENDED& e )
    {
        // end the unanswered prompt's line before the message
        std::cout << std::endl;
        std::cerr << "sketchlift: " << e.what() << "\n";
        return 1;
    }

    return convert( answers );
}
