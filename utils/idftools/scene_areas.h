/*
 * The board's routing and placement areas and its keep-outs as volumes, for
 * --areas: route and place outlines, route, place and via keep-outs, each
 * named by kind, side and number (ROUTE_KEEPOUT_TOP_1) and drawn in its
 * kind's own fixed colour, half transparent as ghosts.
 *
 * Heights: a place outline or keep-out stands as high as its record says; a
 * keep-out that gives none (or 0: nothing may be placed there at any height)
 * stands as high as the board is thick; an outline that gives none is a
 * sheet of 0.1 mm.
 *
 * Sides: TOP stands on the top surface, BOTTOM hangs below the bottom one,
 * BOTH gives one volume on each side (numbered with that side's), INNER is
 * the board's own slab (inner layers lie inside it), ALL the slab with the
 * volume on both sides. Via keep-outs hold for every layer a via passes: the
 * slab, 0.1 mm proud of each surface so that it shows through the board.
 */
#ifndef SCENE_AREAS_H
#define SCENE_AREAS_H

#include <iosfwd>
#include <string>
#include <vector>

#include "board_export.h"
#include "scene_models.h"

class BOARD_OUTLINE;
class IDF3_BOARD;
struct BOARD_SCENE;

/// One area volume, in model units about the board's middle plane.
struct SCENE_AREA
{
    std::string          name; ///< "ROUTE_KEEPOUT_TOP_1"
    std::string          kind; ///< "ROUTE_OUTLINE", "PLACE_OUTLINE", "ROUTE_KEEPOUT", "PLACE_KEEPOUT", "VIA_KEEPOUT"
    std::string          side; ///< "TOP", "BOTTOM", "INNER", "ALL"
    const BOARD_OUTLINE* outline = nullptr;
    double               low = 0.0;
    double               high = 0.0;
    EXPORT_COLOUR        colour;
};

/// The board's areas in file order of their kinds (none for AREAS_MODE::HIDE).
std::vector<SCENE_AREA> CollectAreas( IDF3_BOARD& aBoard, AREAS_MODE aMode );

/// Adds the areas to a built scene as bodies in board coordinates; those that
/// cannot be drawn are named in the scene's messages and left out.
void AddSceneAreas( BOARD_SCENE& aScene, IDF3_BOARD& aBoard, const SCENE_ADDITIONS& aAdditions,
                    const SCENE_OPTIONS& aOptions );

#endif // SCENE_AREAS_H
