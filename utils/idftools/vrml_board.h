/*
 * A board written as a VRML scene in one call: the scene built from the
 * board model, then serialised by the VRML writer. For callers that keep no
 * scene of their own (the check, tests); boardmesh builds its scene once for
 * all its outputs instead.
 */
#ifndef VRML_BOARD_H
#define VRML_BOARD_H

#include <ostream>
#include <string>
#include <vector>

#include "vrml_scene.h"

class IDF3_BOARD;

/// What writing a scene had to tell the user, in the order it happened.
struct VRML_REPORT
{
    std::vector<std::string> messages;
};

/**
 * The board's scene built (BuildScene) and written as VRML (WriteVrml, in
 * vrml_export.h) in one call, for callers that have no scene of their own;
 * aReport gets all that is told, in order. False when the board could not be
 * drawn (or memory ran out): the text is then no scene to keep, and the
 * reason is the last of aReport's messages.
 */
[[nodiscard]] bool WriteScene( IDF3_BOARD& aBoard, std::ostream& aStream,
                              const SCENE_OPTIONS& aOptions, VRML_REPORT& aReport );

/// The same, for callers that need not hear what it says.
[[nodiscard]] bool WriteScene( IDF3_BOARD& aBoard, std::ostream& aStream,
                              const SCENE_OPTIONS& aOptions = SCENE_OPTIONS() );

#endif // VRML_BOARD_H
