/*
 * The component outline generators, each its dialogue and the outline file it
 * makes, apart from the program that writes the file: slabgen for a
 * rectangular body, tubegen for a cylindrical one.
 */
#ifndef OUTLINE_GENERATORS_H
#define OUTLINE_GENERATORS_H

#include "dialog_program.h"

namespace SLABGEN
{
/// A rectangular body with a 45 degree chamfer on its upper left corner or one axial lead.
const CONSOLE_DIALOG::GENERATOR& Generator();
} // namespace SLABGEN

namespace TUBEGEN
{
/// A cylinder lying on the board or standing on it, with axial or radial wires.
const CONSOLE_DIALOG::GENERATOR& Generator();
} // namespace TUBEGEN

#endif // OUTLINE_GENERATORS_H
