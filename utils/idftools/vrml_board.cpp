/*
 * Builds a board's scene and writes it as VRML, with the caller's scene options steering both
 * steps. The shorter overload runs the longer one and drops its messages.
 */
#include "vrml_board.h"

#include "board_export.h"
#include "board_scene.h"
#include "idf_parser.h"
#include "vrml_export.h"

bool WriteScene( IDF3_BOARD& aBoard, std::ostream& aStream, const SCENE_OPTIONS& aOptions,
                 VRML_REPORT& aReport )
{
    EXPORT_OPTIONS options;
    // Assigns only the SCENE_OPTIONS base; whatever EXPORT_OPTIONS adds keeps its initial value.
    static_cast<SCENE_OPTIONS&>( options ) = aOptions;

    const BOARD_SCENE scene = BuildScene( aBoard, options );
    VRML_WRITE_REPORT written;
    const bool        drawn = WriteVrml( scene, aStream,
                                         VrmlWriteOptions( aOptions, aBoard.GetUserPrecision() ),
                                         written );
    // Set even when drawing failed, since the reason is among these messages; earlier contents are
    // replaced.
    aReport.messages = VrmlMessages( scene, written );
    return drawn;
}

bool WriteScene( IDF3_BOARD& aBoard, std::ostream& aStream, const SCENE_OPTIONS& aOptions )
{
    VRML_REPORT unheard;
    return WriteScene( aBoard, aStream, aOptions, unheard );
}
