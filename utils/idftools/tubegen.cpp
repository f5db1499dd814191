/*
 * tubegen: asks for the dimensions of a cylindrical component body and
 * writes its IDF component outline (one .ELECTRICAL section).
 *
 * The cylinder lies on the board (horizontal, axial or radial wires) or
 * stands on it (vertical, radial wires or one axial wire on either side).
 */

#include "console_dialog.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace
{
constexpr double PI = 3.14159265358979323846;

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

struct TUBE
{
    bool        inch = false;
    bool        horizontal = false;
    bool        axial = false;
    double      diameter = 0.0;
    double      length = 0.0;
    double      offset = 0.0;     // gap between board and body
    double      wire = 0.0;
    double      pitch = 0.0;
    double      lead = 0.0;       // horizontal radial only
    bool        leftSide = false; // vertical axial only
    std::string fileName;

    // A length in the unit of the file: thousandths of an inch or millimetres.
    double Out( double aValue ) const { return inch ? aValue * 1000.0 : aValue; }

    // An inch file holds every number as an int of thousandths; a value
    // outside the int range (or a sum running off to infinity) cannot be
    // written, so the answer that makes it is refused.
    bool Writable( double aOutValue ) const
    {
        if( inch )
            return aOutValue > -2147483649.0 && aOutValue < 2147483648.0;

        return std::isfinite( aOutValue );
    }

    // The section height: what stands above the board, plus the gap under it.
    double Height( double aOffset ) const
    {
        return ( horizontal ? Out( diameter ) : Out( length ) ) + Out( aOffset );
    }
};


// The conversion truncates toward zero; callers only pass values that fit.
int truncInt( double aValue )
{
    return static_cast<int>( aValue );
}


void askTube( TUBE& aTube )
{
    using CONSOLE_DIALOG::AskNumber;
    using CONSOLE_DIALOG::AskText;

    aTube.inch = AskText( "* Units (mm,in): ",
                          []( const std::string& aText )
                          {
                              return aText == "mm" || aText == "in";
                          } )
                 == "in";

    std::string answer = AskText( "* Orientation (H,V): ",
                                  []( const std::string& aText )
                                  {
                                      return aText == "H" || aText == "h" || aText == "V"
                                             || aText == "v";
                                  } );
    aTube.horizontal = answer == "H" || answer == "h";

    answer = AskText( "* Axial or Radial (X,R): ",
                      []( const std::string& aText )
                      {
                          return aText == "x" || aText == "X" || aText == "r" || aText == "R";
                      } );
    aTube.axial = answer == "x" || answer == "X";

    auto writable = [&aTube]( double aValue )
    {
        return aTube.Writable( aTube.Out( aValue ) );
    };

    aTube.diameter = AskNumber( "* Diameter: ",
                                [&]( double aValue )
                                {
                                    return aValue > 0.0 && writable( aValue );
                                } );

    aTube.length = AskNumber( "* Length: ",
                              [&]( double aValue )
                              {
                                  return aValue > 0.0 && writable( aValue );
                              } );

    aTube.offset = AskNumber( "* Board offset: ",
                              [&]( double aValue )
                              {
                                  return aValue >= 0.0 && writable( aValue )
                                         && aTube.Writable( aTube.Height( aValue ) );
                              } );

    // A vertical body with radial wires shows no wire in its top view.
    if( aTube.horizontal || aTube.axial )
    {
        aTube.wire = AskNumber( "* Wire diameter: ",
                                [&]( double aValue )
                                {
                                    if( aValue <= 0.0 )
                                        return false;

                                    if( aValue >= aTube.diameter )
                                    {
                                        std::cout << "* WARNING: wire diameter must be < "
                                                     "cylinder diameter\n";
                                        return false;
                                    }

                                    return writable( aValue );
                                } );
    }

    if( aTube.horizontal && aTube.axial )
    {
        aTube.pitch = AskNumber( "* Axial pitch: ",
                                 [&]( double aValue )
                                 {
                                     if( aValue <= 0.0 )
                                         return false;

                                     if( aTube.length >= aValue - aTube.wire )
                                     {
                                         std::cout << "* WARNING: Axial pitch must be > length "
                                                      "+ wireDia\n";
                                         return false;
                                     }

                                     return writable( aValue );
                                 } );
    }
    else if( aTube.horizontal )
    {
        aTube.pitch = AskNumber( "* Radial pitch: ",
                                 [&]( double aValue )
                                 {
                                     if( aValue <= 0.0 )
                                         return false;

                                     if( aTube.diameter <= aValue + aTube.wire )
                                     {
                                         std::cout << "* WARNING: Radial pitch must be < dia - "
                                                      "wireDia\n";
                                         return false;
                                     }

                                     if( aTube.wire >= aValue )
                                     {
                                         std::cout << "* WARNING: Radial pitch must be > "
                                                      "wireDia\n";
                                         return false;
                                     }

                                     return writable( aValue );
                                 } );

        aTube.lead = AskNumber( "* Lead length: ",
                                [&]( double aValue )
                                {
                                    if( aValue <= 0.0 )
                                        return false;

                                    if( aTube.wire > aValue )
                                    {
                                        std::cout << "* WARNING: lead length must be >= "
                                                     "wireDia\n";
                                        return false;
                                    }

                                    // The body's far edge lies at length + lead.
                                    return writable( aValue )
                                           && aTube.Writable( aTube.Out( aTube.length )
                                                              + aTube.Out( aValue ) );
                                } );
    }
    else if( aTube.axial )
    {
        aTube.pitch = AskNumber( "* Pitch: ",
                                 [&]( double aValue )
                                 {
                                     if( aValue <= 0.0 )
                                         return false;

                                     if( aTube.diameter * 0.5 >= aValue - aTube.wire )
                                     {
                                         std::cout << "* WARNING: Pitch must be > dia/2 + "
                                                      "wireDia\n";
                                         return false;
                                     }

                                     return writable( aValue );
                                 } );

        answer = AskText( "* Pin side (L,R): ",
                          []( const std::string& aText )
                          {
                              return aText == "l" || aText == "L" || aText == "r"
                                     || aText == "R";
                          } );
        aTube.leftSide = answer == "l" || answer == "L";
    }

    aTube.fileName = AskText( "* File name (*.idf): ",
                              []( const std::string& aText )
                              {
                                  return aText.size() >= 4
                                         && aText.find( ".idf" ) != std::string::npos;
                              } );
}


void putRecord( FILE* aFile, char aLabel, double aX, double aY, const char* aAngle )
{
    std::fprintf( aFile, "%c %.3f %.3f %s\n", aLabel, aX, aY, aAngle );
}


void putRecord( FILE* aFile, char aLabel, int aX, int aY, const char* aAngle )
{
    std::fprintf( aFile, "%c %d %d %s\n", aLabel, aX, aY, aAngle );
}


// A point on the x axis, whose y is written as a plain 0.
void putAxisRecord( FILE* aFile, double aX, const char* aAngle )
{
    std::fprintf( aFile, "0 %.3f 0 %s\n", aX, aAngle );
}


void putAxisRecord( FILE* aFile, int aX, const char* aAngle )
{
    std::fprintf( aFile, "0 %d 0 %s\n", aX, aAngle );
}


// Top view of a lying body (half length aA, radius aR) with a wire of half
// width aW leaving each end along the x axis to a rounded tip at +-aQ.
template <typename T>
void putAxialBody( FILE* aFile, T aA, T aR, T aW, T aQ )
{
    putRecord( aFile, '0', -aA, aR, "0" );
    putRecord( aFile, '0', -aA, aW, "0" );
    putRecord( aFile, '0', -aQ, aW, "0" );
    putRecord( aFile, '0', -aQ, -aW, "180" );
    putRecord( aFile, '0', -aA, -aW, "0" );
    putRecord( aFile, '0', -aA, -aR, "0" );
    putRecord( aFile, '0', aA, -aR, "0" );
    putRecord( aFile, '0', aA, -aW, "0" );
    putRecord( aFile, '0', aQ, -aW, "0" );
    putRecord( aFile, '0', aQ, aW, "180" );
    putRecord( aFile, '0', aA, aW, "0" );
    putRecord( aFile, '0', aA, aR, "0" );
    putRecord( aFile, '0', -aA, aR, "0" );
}


// Top view of a lying body (radius aR) from y = aE to y = aT, with two wires
// from x = +-aK to +-aG coming down to the x axis.
template <typename T>
void putRadialBody( FILE* aFile, T aR, T aT, T aE, T aG, T aK )
{
    putRecord( aFile, '0', -aR, aT, "0" );
    putRecord( aFile, '0', -aR, aE, "0" );
    putRecord( aFile, '0', -aG, aE, "0" );
    putAxisRecord( aFile, -aG, "0" );
    putAxisRecord( aFile, -aK, "180" );
    putRecord( aFile, '0', -aK, aE, "0" );
    putRecord( aFile, '0', aK, aE, "0" );
    putAxisRecord( aFile, aK, "0" );
    putAxisRecord( aFile, aG, "180" );
    putRecord( aFile, '0', aG, aE, "0" );
    putRecord( aFile, '0', aR, aE, "0" );
    putRecord( aFile, '0', aR, aT, "0" );
    putRecord( aFile, '0', -aR, aT, "0" );
}


// A standing body seen from above: its circle runs as a long arc (aArc
// degrees) from where the wire of half width aW leaves it at x = aL, and the
// wire ends in a half circle at x = aP. The left side is the mirror image.
template <typename T>
void putStandingAxialBody( FILE* aFile, bool aLeft, T aL, T aW, T aP, double aArc )
{
    const char label = aLeft ? '1' : '0';
    const T    l = aLeft ? -aL : aL;
    const T    p = aLeft ? -aP : aP;
    char       arc[64];

    std::snprintf( arc, sizeof( arc ), "%.3f", aLeft ? -aArc : aArc );

    putRecord( aFile, label, l, aW, "0" );
    putRecord( aFile, label, l, -aW, arc );
    putRecord( aFile, label, p, -aW, "0" );
    putRecord( aFile, label, p, aW, aLeft ? "-180" : "180" );
    putRecord( aFile, label, l, aW, "0" );
}


void putComment( FILE* aFile, const TUBE& aTube, const char* aName, double aValue )
{
    if( aTube.inch )
        std::fprintf( aFile, "# %s: %d THOU\n", aName, truncInt( aTube.Out( aValue ) ) );
    else
        std::fprintf( aFile, "# %s: %.3f mm\n", aName, aValue );
}


void putHeight( FILE* aFile, const TUBE& aTube )
{
    if( aTube.inch )
        std::fprintf( aFile, "THOU %d\n", truncInt( aTube.Height( aTube.offset ) ) );
    else
        std::fprintf( aFile, "MM %.3f\n", aTube.Height( aTube.offset ) );
}


void writeHorizontal( FILE* aFile, const TUBE& aTube, const char* aUnit )
{
    std::fprintf( aFile, "# cylindrical outline, horiz., %s pins\n",
                  aTube.axial ? "axial" : "radial" );
    std::fprintf( aFile, "# file: \"%s\"\n", aTube.fileName.c_str() );
    putComment( aFile, aTube, "dia", aTube.diameter );
    putComment( aFile, aTube, "length", aTube.length );
    putComment( aFile, aTube, "extra height", aTube.offset );
    putComment( aFile, aTube, "wire dia", aTube.wire );
    putComment( aFile, aTube, "pitch", aTube.pitch );

    if( !aTube.axial )
        putComment( aFile, aTube, "lead", aTube.lead );

    std::fputs( ".ELECTRICAL\n", aFile );

    // The names keep the values in the unit they were entered in.
    if( aTube.axial )
    {
        std::fprintf( aFile, "\"CYLH_%s_AXI\" \"D%.3f_H%.3f_Z%.3f_WD%.3f_P%.3f\" ", aUnit,
                      aTube.diameter, aTube.length, aTube.offset, aTube.wire, aTube.pitch );
    }
    else
    {
        std::fprintf( aFile, "\"CYLH_%s_RAD\" \"D%.3f_H%.3f_Z%.3f_WD%.3f_P%.3f_L%.3f\" ", aUnit,
                      aTube.diameter, aTube.length, aTube.offset, aTube.wire, aTube.pitch,
                      aTube.lead );
    }

    putHeight( aFile, aTube );

    const double r = aTube.Out( aTube.diameter ) / 2.0;
    const double wire = aTube.Out( aTube.wire );
    const double pitch = aTube.Out( aTube.pitch );

    if( aTube.axial )
    {
        const double a = aTube.Out( aTube.length ) / 2.0;
        const double w = wire / 2.0;
        const double q = pitch / 2.0;

        if( aTube.inch )
            putAxialBody( aFile, truncInt( a ), truncInt( r ), truncInt( w ), truncInt( q ) );
        else
            putAxialBody( aFile, a, r, w, q );
    }
    else
    {
        const double e = aTube.Out( aTube.lead );
        const double t = aTube.Out( aTube.length ) + e;
        const double g = ( wire + pitch ) / 2.0;
        const double k = g - wire;

        if( aTube.inch )
        {
            putRadialBody( aFile, truncInt( r ), truncInt( t ), truncInt( e ), truncInt( g ),
                           truncInt( k ) );
        }
        else
        {
            putRadialBody( aFile, r, t, e, g, k );
        }
    }
}


void writeVertical( FILE* aFile, const TUBE& aTube, const char* aUnit )
{
    if( aTube.axial )
    {
        std::fprintf( aFile, "# cylindrical outline, vertical, axial lead on %s\n",
                      aTube.leftSide ? "left" : "right" );
    }
    else
    {
        std::fputs( "# cylindrical outline, vertical, radial leads\n", aFile );
    }

    std::fprintf( aFile, "# file: \"%s\"\n", aTube.fileName.c_str() );
    putComment( aFile, aTube, "dia", aTube.diameter );
    putComment( aFile, aTube, "length", aTube.length );
    putComment( aFile, aTube, "board offset", aTube.offset );

    if( aTube.axial )
    {
        putComment( aFile, aTube, "wire dia", aTube.wire );
        putComment( aFile, aTube, "pitch", aTube.pitch );
    }

    std::fputs( ".ELECTRICAL\n", aFile );

    if( aTube.axial )
    {
        std::fprintf( aFile, "\"CYLV_%s_AX%s\" \"D%.3f_H%.3f_Z%.3f_WD%.3f_P%.3f\" ", aUnit,
                      aTube.leftSide ? "L" : "R", aTube.diameter, aTube.length, aTube.offset,
                      aTube.wire, aTube.pitch );
    }
    else
    {
        std::fprintf( aFile, "\"CYLV_%s_RAD\" \"D%.3f_H%.3f_Z%.3f\" ", aUnit, aTube.diameter,
                      aTube.length, aTube.offset );
    }

    putHeight( aFile, aTube );

    const double r = aTube.Out( aTube.diameter ) / 2.0;

    if( !aTube.axial )
    {
        std::fputs( "0 0 0 0\n", aFile );

        if( aTube.inch )
            std::fprintf( aFile, "0 %d 0 360\n", truncInt( r ) );
        else
            std::fprintf( aFile, "0 %.3f 0 360\n", r );

        return;
    }

    const double p = aTube.Out( aTube.pitch ) / 2.0;
    const double w = aTube.Out( aTube.wire ) / 2.0;
    const double alpha = std::asin( aTube.wire / aTube.diameter );
    const double l = r * std::cos( alpha ) - p;
    const double arc = 360.0 * ( 1.0 - alpha / PI );

    if( aTube.inch )
        putStandingAxialBody( aFile, aTube.leftSide, truncInt( l ), truncInt( w ), truncInt( p ),
                              arc );
    else
        putStandingAxialBody( aFile, aTube.leftSide, l, w, p, arc );
}


// Reports on stderr and returns false when the file cannot be written; a
// file left incomplete is removed rather than passed off as an outline.
bool writeTube( const TUBE& aTube )
{
    const char* name = aTube.fileName.c_str();
    FILE*       file = std::fopen( name, "w" );

    if( !file )
    {
        std::fprintf( stderr, "Could not open output file: %s\n", name );
        return false;
    }

    const char* unit = aTube.inch ? "IN" : "MM";

    if( aTube.horizontal )
        writeHorizontal( file, aTube, unit );
    else
        writeVertical( file, aTube, unit );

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

    TUBE tube;

    try
    {
        askTube( tube );
    }
    catch( const CONSOLE_DIALOG::INPUT_ENDED& e )
    {
        // End the unanswered prompt's line before the message.
        std::cout << std::endl;
        std::cerr << "tubegen: " << e.what() << "\n";
        return 1;
    }

    return writeTube( tube ) ? 0 : 1;
}
