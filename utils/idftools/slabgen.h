/*
 * slabgen: the dialogue of the rectangular component outline generator and
 * the outline file it makes, apart from the program that writes the file.
 */
#ifndef SLABGEN_H
#define SLABGEN_H

#include <iosfwd>

#include "console_dialog.h"

namespace SLABGEN
{
/**
 * Asks every question on aIn/aOut (prompts and warnings go to aOut) and
 * returns the file name answered with the outline file's text. Throws
 * CONSOLE_DIALOG::INPUT_ENDED when the input ends first.
 */
CONSOLE_DIALOG::OUTPUT_FILE MakeOutline( std::istream& aIn, std::ostream& aOut );
} // namespace SLABGEN

#endif // SLABGEN_H
