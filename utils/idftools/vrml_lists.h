/*
 * The VRML text of a tessellated body (PRISM_VIEW): its point list (a flat face at
 * one height, or a prism's top ring then its bottom ring) and its index list
 * (a flat face, or a prism's top and bottom faces and walls), written from
 * what the body offers its writers.
 *
 * Each writer checks everything it needs first: when it fails it has written
 * nothing (a failing stream aside) and aError, when given, says why.
 */
#ifndef VRML_LISTS_H
#define VRML_LISTS_H

#include <iosfwd>
#include <string>

#include "prism_view.h"

/// The output vertices at height aZpos, at least 4 decimals, trailing zeros removed.
bool WriteVertices( const PRISM_VIEW& aBody, double aZpos, std::ostream& aOutFile, int aPrecision,
                    std::string* aError = nullptr );

/// The output vertices at aTopZ, then again at aBottomZ (which must be lower).
bool Write3DVertices( const PRISM_VIEW& aBody, double aTopZ, double aBottomZ, std::ostream& aOutFile,
                      int aPrecision, std::string* aError = nullptr );

/// The triangles of a flat face, wound to be seen from aFacing.
bool WriteIndices( const PRISM_VIEW& aBody, FACING aFacing, std::ostream& aOutFile,
                   std::string* aError = nullptr );

/// The prism of Write3DVertices: top faces, bottom faces turned over, then the walls.
bool Write3DIndices( const PRISM_VIEW& aBody, std::ostream& aOutFile,
                     PLATED_WALLS aPlatedWalls = PLATED_WALLS::LEAVE_OUT,
                     std::string* aError = nullptr );

#endif // VRML_LISTS_H
