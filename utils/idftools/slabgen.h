/*
 * slabgen: the dialogue of the rectangular component outline generator and
 * the outline file it makes, apart from the program that writes the file.
 */
#ifndef SLABGEN_H
#define SLABGEN_H

#include <iosfwd>
#include <vector>

#include "console_dialog.h"

namespace SLABGEN
{
/// The options of slabgen: one for each answer, and --append.
const std::vector<CONSOLE_DIALOG::OPTION>& Options();

/**
 * Takes every answer from aDialogue: from its options where given, else
 * asked. Returns where the outline goes with the outline's text. Throws
 * CONSOLE_DIALOG::INPUT_ENDED when the input ends first and
 * CONSOLE_DIALOG::USAGE_ERROR when an option's answer is refused.
 */
CONSOLE_DIALOG::OUTPUT_FILE MakeOutline( CONSOLE_DIALOG::DIALOGUE& aDialogue );

/**
 * Asks every question on aIn/aOut (prompts and warnings go to aOut) and
 * returns the file name answered with the outline file's text; reasons
 * for refused answers go to standard error. Throws
 * CONSOLE_DIALOG::INPUT_ENDED when the input ends first.
 */
CONSOLE_DIALOG::OUTPUT_FILE MakeOutline( std::istream& aIn, std::ostream& aOut );
} // namespace SLABGEN

#endif // SLABGEN_H
