/*
 * Small STEP models made with Open CASCADE (boxes, cylinders, a box with a
 * grid of round bumps), written with names and colours through XCAF: the
 * example models, the benchmark's models and the tests' model library.
 */
#ifndef MODEL_GEN_H
#define MODEL_GEN_H

#include <array>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

/// One solid of a generated model: a shape at its own origin, placed in the
/// model by an instance location (so readers meet assemblies, as in vendors' files).
struct GEN_SOLID
{
    TopoDS_Shape          shape;
    gp_Trsf               placement;
    std::string           name;
    std::array<double, 3> rgb = { 0.5, 0.5, 0.5 }; ///< display (sRGB) values, as the file holds them
};

enum class GEN_UNIT
{
    MM,
    METRE,
    INCH
};

TopoDS_Shape GenBox( double aDx, double aDy, double aDz );

/// A cylinder standing on z = 0 around the z axis.
TopoDS_Shape GenCylinder( double aRadius, double aHeight );

/// A box with aRows x aCols round bumps of height aBump standing on its top:
/// one part of 1 + aRows x aCols solids (6 faces and 3 a bump), as a vendor's
/// model of a body and its pins is.
TopoDS_Shape GenBumpedBox( double aDx, double aDy, double aDz, int aRows, int aCols, double aBump );

gp_Trsf GenMove( double aX, double aY, double aZ );

/// Writes the solids as one assembly named aName; false with aError when not.
bool WriteGenStep( const std::string& aPath, const std::string& aName,
                   const std::vector<GEN_SOLID>& aSolids, GEN_UNIT aUnit, std::string& aError );

#endif // MODEL_GEN_H
