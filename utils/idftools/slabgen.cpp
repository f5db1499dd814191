/*
 * slabgen: asks for the dimensions of a rectangular component body and
 * writes its IDF component outline (one .ELECTRICAL section).
 */

#include "dialog_program.h"
#include "library_append.h"
#include "outline_generators.h"

int main( int argc, char** argv )
{
    return CONSOLE_DIALOG::RunGenerator( SLABGEN::Generator(), argc, argv,
                                         { LIBRARY_APPEND::LibraryVerdict,
                                           LIBRARY_APPEND::WriteOutline } );
}
