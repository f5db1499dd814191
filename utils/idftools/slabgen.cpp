/*
 * slabgen: asks for the dimensions of a rectangular component body and
 * writes its IDF component outline (one .ELECTRICAL section).
 *
 * The body may have one 45 degree chamfer on its upper left corner or, when
 * it has none, one axial lead leaving it to the right with a rounded tip.
 */

#include "console_dialog.h"

#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>

namespace
{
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

struct SLAB
{
    bool        inch = false;
    double      width = 0.0;
    double      length = 0.0;
    double      height = 0.0;
    double      chamfer = 0.0;
    bool        leaded = false;
    double      wire = 0.0;
    double      pitch = 0.0;
    std::string fileName;
};


// An inch file holds every number as an int of thousandths; a value outside
// the int range cannot be written, so its answer is refused.
bool fitsInt( double aValue )
{
    return aValue > -2147483649.0 && aValue < 2147483648.0;
}


// The conversion truncates toward zero; callers only pass values that fit.
int truncInt( double aValue )
{
    return static_cast<int>( aValue );
}


void askSlab( SLAB& aSlab )
{
    using CONSOLE_DIALOG::AskNumber;
    using CONSOLE_DIALOG::AskText;

    aSlab.inch = AskText( "* Units (mm,in): ",
                          []( const std::string& aText )
                          {
                              return aText == "mm" || aText == "in";
                          } )
                 == "in";

    auto writable = [&aSlab]( double aValue )
    {
        return !aSlab.inch || fitsInt( aValue * 1000.0 );
    };

    aSlab.width = AskNumber( "* Width: ",
                             [&]( double aValue )
                             {
                                 return aValue >= 0.001 && writable( aValue );
                             } );

    aSlab.length = AskNumber( "* Length: ",
                              [&]( double aValue )
                              {
                                  return aValue > 0.0 && writable( aValue );
                              } );

    aSlab.height = AskNumber( "* Height: ",
                              [&]( double aValue )
                              {
                                  return aValue >= 0.001 && writable( aValue );
                              } );

    aSlab.chamfer = AskNumber( "* Chamfer (0 for none): ",
                               [&]( double aValue )
                               {
                                   if( aValue < 0.0 )
                                       return false;

                                   if( aValue > aSlab.width / 3.0 || aValue > aSlab.length / 3.0 )
                                   {
                                       std::cout << "* WARNING: chamfer must be <= MIN( width, "
                                                    "length )/3\n";
                                       return false;
                                   }

                                   return writable( aValue );
                               } );

    // A chamfered body has no room for the lead's corner, so it is never leaded.
    if( aSlab.chamfer < 1e-6 )
    {
        std::string leaded = AskText( "* Leaded: Y, N: ",
                                      []( const std::string& aText )
                                      {
                                          return aText == "Y" || aText == "y" || aText == "N"
                                                 || aText == "n";
                                      } );

        aSlab.leaded = leaded == "Y" || leaded == "y";
    }

    if( aSlab.leaded )
    {
        aSlab.wire = AskNumber( "* Wire dia.: ",
                                [&]( double aValue )
                                {
                                    if( aValue < 0.001 )
                                        return false;

                                    if( aValue >= aSlab.length )
                                    {
                                        std::cout << "* WARNING: wire diameter must be < length\n";
                                        return false;
                                    }

                                    return writable( aValue );
                                } );

        aSlab.pitch = AskNumber( "* Pitch: ",
                                 [&]( double aValue )
                                 {
                                     if( aValue < 0.001 )
                                         return false;

                                     if( aValue <= ( aSlab.length + aSlab.wire ) * 0.5 )
                                     {
                                         std::cout << "* WARNING: pitch must be > (length + "
                                                      "wireDia)/2\n";
                                         return false;
                                     }

                                     return writable( aValue );
                                 } );
    }

    aSlab.fileName = AskText( "* File name (*.idf): ",
                              []( const std::string& aText )
                              {
                                  return aText.size() >= 4
                                         && aText.find( ".idf" ) != std::string::npos;
                              } );
}


void putPoint( FILE* aFile, double aX, double aY, const char* aAngle )
{
    std::fprintf( aFile, "0 %.3f %.3f %s\n", aX, aY, aAngle );
}


void putPoint( FILE* aFile, int aX, int aY, const char* aAngle )
{
    std::fprintf( aFile, "0 %d %d %s\n", aX, aY, aAngle );
}


// The body from -aA to aA along x and -aB to aB along y; a chamfered corner
// ends at x = -aChamferX on the top edge and at y = aChamferY on the left one.
template <typename T>
void putBody( FILE* aFile, T aA, T aB, bool aChamfered, T aChamferX, T aChamferY )
{
    putPoint( aFile, aA, aB, "0" );

    if( aChamfered )
    {
        putPoint( aFile, -aChamferX, aB, "0" );
        putPoint( aFile, -aA, aChamferY, "0" );
    }
    else
    {
        putPoint( aFile, -aA, aB, "0" );
    }

    putPoint( aFile, -aA, -aB, "0" );
    putPoint( aFile, aA, -aB, "0" );
    putPoint( aFile, aA, aB, "0" );
}


// The body spans aLeft..aRight; the lead runs from aRight to aP and turns
// back in a counter-clockwise half circle centred on (aP, 0).
template <typename T>
void putLeadedBody( FILE* aFile, T aP, T aW, T aRight, T aLeft, T aL )
{
    putPoint( aFile, aP, aW, "0" );
    putPoint( aFile, aRight, aW, "0" );
    putPoint( aFile, aRight, aL, "0" );
    putPoint( aFile, aLeft, aL, "0" );
    putPoint( aFile, aLeft, -aL, "0" );
    putPoint( aFile, aRight, -aL, "0" );
    putPoint( aFile, aRight, -aW, "0" );
    putPoint( aFile, aP, -aW, "0" );
    putPoint( aFile, aP, aW, "180" );
}


void writeInch( FILE* aFile, const SLAB& aSlab )
{
    const double width = aSlab.width * 1000.0;
    const double length = aSlab.length * 1000.0;
    const double height = aSlab.height * 1000.0;
    const double chamfer = aSlab.chamfer * 1000.0;
    const double wire = aSlab.wire * 1000.0;
    const double pitch = aSlab.pitch * 1000.0;

    std::fprintf( aFile, "# width: %d THOU\n", truncInt( width ) );
    std::fprintf( aFile, "# length: %d THOU\n", truncInt( length ) );
    std::fprintf( aFile, "# height: %d THOU\n", truncInt( height ) );

    if( aSlab.leaded )
    {
        std::fprintf( aFile, "# wire dia: %d THOU\n", truncInt( wire ) );
        std::fprintf( aFile, "# pitch: %d THOU\n", truncInt( pitch ) );
    }
    else
    {
        std::fprintf( aFile, "# chamfer: %d THOU\n", truncInt( chamfer ) );
    }

    std::fputs( ".ELECTRICAL\n", aFile );
    std::fprintf( aFile, "\"RECT%sIN\" \"W%d_L%d_H%d", aSlab.leaded ? "L" : "",
                  truncInt( width ), truncInt( length ), truncInt( height ) );

    if( aSlab.leaded )
        std::fprintf( aFile, "_D%d_P%d\" ", truncInt( wire ), truncInt( pitch ) );
    else
        std::fprintf( aFile, "_C%d\" ", truncInt( chamfer ) );

    std::fprintf( aFile, "THOU %d\n", truncInt( height ) );

    if( aSlab.leaded )
    {
        // Each step truncates before the next one uses it.
        const int p = truncInt( pitch / 2.0 );
        const int w = truncInt( wire / 2.0 );
        const int right = truncInt( width / 2.0 - p );
        const int left = truncInt( right - width );
        const int l = truncInt( length / 2.0 );

        putLeadedBody( aFile, p, w, right, left, l );
    }
    else
    {
        const int a = truncInt( width / 2.0 );
        const int b = truncInt( length / 2.0 );

        putBody( aFile, a, b, chamfer >= 0.001, truncInt( a - chamfer ), truncInt( b - chamfer ) );
    }
}


void writeMillimetre( FILE* aFile, const SLAB& aSlab )
{
    std::fprintf( aFile, "# width: %.3f mm\n", aSlab.width );
    std::fprintf( aFile, "# length: %.3f mm\n", aSlab.length );
    std::fprintf( aFile, "# height: %.3f mm\n", aSlab.height );

    if( aSlab.leaded )
    {
        std::fprintf( aFile, "# wire dia: %.3f mm\n", aSlab.wire );
        std::fprintf( aFile, "# pitch: %.3f mm\n", aSlab.pitch );
    }
    else
    {
        std::fprintf( aFile, "# chamfer: %.3f mm\n", aSlab.chamfer );
    }

    std::fputs( ".ELECTRICAL\n", aFile );
    std::fprintf( aFile, "\"RECT%sMM\" \"W%.3f_L%.3f_H%.3f_", aSlab.leaded ? "L" : "",
                  aSlab.width, aSlab.length, aSlab.height );

    if( aSlab.leaded )
        std::fprintf( aFile, "D%.3f_P%.3f\" ", aSlab.wire, aSlab.pitch );
    else
        std::fprintf( aFile, "C%.3f\" ", aSlab.chamfer );

    std::fprintf( aFile, "MM %.3f\n", aSlab.height );

    if( aSlab.leaded )
    {
        const double p = aSlab.pitch / 2.0;
        const double right = aSlab.width / 2.0 - p;

        putLeadedBody( aFile, p, aSlab.wire / 2.0, right, right - aSlab.width,
                       aSlab.length / 2.0 );
    }
    else
    {
        const double a = aSlab.width / 2.0;
        const double b = aSlab.length / 2.0;
        const double c = aSlab.chamfer;

        putBody( aFile, a, b, c >= 0.001, a - c, b - c );
    }
}


// Reports on stderr and returns false when the file cannot be written; a
// file left incomplete is removed rather than passed off as an outline.
bool writeSlab( const SLAB& aSlab )
{
    const char* name = aSlab.fileName.c_str();
    FILE*       file = std::fopen( name, "w" );

    if( !file )
    {
        std::fprintf( stderr, "Could not open output file: %s\n", name );
        return false;
    }

    std::fprintf( file, "# rectangular outline%s\n", aSlab.leaded ? ", leaded" : "" );
    std::fprintf( file, "# file: \"%s\"\n", name );

    if( aSlab.inch )
        writeInch( file, aSlab );
    else
        writeMillimetre( file, aSlab );

    std::fputs( ".END_ELECTRICAL\n", file );

    bool failed = std::ferror( file ) != 0;
    failed = std::fclose( file ) != 0 || failed;

    if( failed )
    {
        std::fprintf( stderr, "Could not write output file: %s\n", name );
        std::remove( name );
        return false;
    }

    return true;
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

    SLAB slab;

    try
    {
        askSlab( slab );
    }
    catch( const CONSOLE_DIALOG::INPUT_ENDED& e )
    {
        // End the unanswered prompt's line before the message.
        std::cout << std::endl;
        std::cerr << "slabgen: " << e.what() << "\n";
        return 1;
    }

    return writeSlab( slab ) ? 0 : 1;
}
