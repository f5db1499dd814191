/*
 * tubegen: the dialogue of the cylindrical component outline generator and
 * the outline file it makes, apart from the program that writes the file.
 */
#ifndef TUBEGEN_H
#define TUBEGEN_H

#include <iosfwd>

#include "console_dialog.h"

namespace TUBEGEN
{
/**
 * Asks every question on aIn/aOut (prompts and warnings go to aOut) and
 * returns the file name answered with the outline file's text. Throws
 * CONSOLE_DIALOG::INPUT_ENDED when the input ends first.
 */
CONSOLE_DIALOG::OUTPUT_FILE MakeOutline( std::istream& aIn, std::ostream& aOut );
} // namespace TUBEGEN

#endif // TUBEGEN_H
