/*
 * The whole console dialogue, for the programs that use all of it. Each
 * concern has its own header:
 *
 *   dialog_io.h       reading answers: prompts, bounded lines, line editing
 *   dialogue.h        scriptable dialogues: rules, options, given answers
 *   dialog_units.h    the unit answer and inch arithmetic
 *   text_format.h     printf-style text, names and answers in messages
 *   output_file.h     the file a dialogue produces, written atomically
 *   dialog_program.h  the program frame and the outline generators' frame
 */
#ifndef CONSOLE_DIALOG_H
#define CONSOLE_DIALOG_H

#include "dialog_io.h"
#include "dialog_program.h"
#include "dialog_units.h"
#include "dialogue.h"
#include "output_file.h"
#include "text_format.h"

#endif // CONSOLE_DIALOG_H
