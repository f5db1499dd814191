/*
 * boardmesh's command line: the options of a run taken from the raw argv
 * bytes (file names are bytes, whatever the locale), the checks that make a
 * usage error (exit status 2) or a warning, the name shown for a file in a
 * message, and the number of CPUs the process may run on.
 */
#ifndef BOARDMESH_CLI_H
#define BOARDMESH_CLI_H

#include <string>
#include <vector>

#include "board_export.h"
#include "file_identity.h"
#include "idf_common.h"
#include "scene_models.h"
#include "vrml_scene.h"

/// What a run does with the board.
enum class RUN_MODE
{
    CONVERT, ///< read the board and write its outputs
    CHECK    ///< read the board and build its scene; write nothing
};

/// Whether the progress line is shown.
enum class PROGRESS_MODE
{
    AUTO, ///< for runs longer than about two seconds when standard error is a terminal
    ON,   ///< always, from the start (--progress)
    OFF   ///< never
};

/// Which of boardmesh's own messages are shown.
enum class VERBOSITY
{
    NORMAL, ///< what is read and written, and the run summary
    QUIET   ///< warnings and errors only (--quiet): no progress, no summary
};

/// One output of a run.
struct RUN_OUTPUT
{
    std::string   path; ///< the bytes given (or the board's name with ".wrl")
    OUTPUT_FORMAT format = OUTPUT_FORMAT::VRML;
};

/// Everything a run was asked for.
struct BOARDMESH_ARGS
{
    std::string             board;   ///< bytes as given
    std::string             library; ///< bytes as given; empty: found beside the board
    std::vector<RUN_OUTPUT> outputs; ///< as given; empty: the scene beside the board
    std::string             report;  ///< --report FILE.json; empty: none

    double             scale = 1.0;
    SCENE_OPTIONS      scene;        ///< compact or full, flat outlines, mapping, unplaced parts
    bool               noStars = false;
    IDF3::READ_MODE    readMode = IDF3::READ_MODE::STRICT;
    RUN_MODE           mode = RUN_MODE::CONVERT;
    unsigned           jobs = 0;     ///< 0: not given (the CPUs the process may run on)
    double             minHole = 0.0;
    bool               minHoleGiven = false;
    PROGRESS_MODE      progress = PROGRESS_MODE::AUTO;
    VERBOSITY          verbosity = VERBOSITY::NORMAL;

    // Component models and areas (scene_models.h): --models in order, --model-map, the modes.
    std::vector<std::string> modelDirs;
    std::string              modelMap;
    MODEL_OUTLINE            modelOutline = MODEL_OUTLINE::REPLACE;
    VRML_MODEL_FORM          vrmlModels = VRML_MODEL_FORM::TRIANGLES;
    AREAS_MODE               areas = AREAS_MODE::HIDE;

    /// The outputs the run writes: those given, or the scene beside the board.
    std::vector<RUN_OUTPUT> Outputs() const;
};

/// What the command line asks for.
enum class CLI_ACTION
{
    RUN,
    HELP,
    VERSION,
    USAGE_ERROR
};

struct CLI_RESULT
{
    CLI_ACTION               action = CLI_ACTION::USAGE_ERROR;
    BOARDMESH_ARGS           args;
    std::string              error;    ///< USAGE_ERROR: the one-line reason
    std::string              help;     ///< HELP: the whole text
    std::vector<std::string> warnings; ///< options that will do nothing, one line each
};

/**
 * Parses argv (argv[0] is the program). The arguments are taken as bytes:
 * no locale conversion touches a file name. Needs wxWidgets initialised.
 */
CLI_RESULT ParseBoardmeshArgs( int aArgc, char** aArgv );

/**
 * Options that the board and its models, once read, leave without effect:
 * --areas on a board of no areas (aBoardAreas 0), --inline when no part got a
 * .wrl model, --models-keep-outline when no part got a model. One line each,
 * in the words of CLI_RESULT::warnings; none for a check (its options were
 * judged on the command line).
 */
std::vector<std::string> RunWarnings( const BOARDMESH_ARGS& aArgs, const SCENE_ADDITIONS& aAdditions,
                                      std::size_t aBoardAreas );

/// The scene's default name: the board's name with its extension replaced by (or given) ".wrl".
std::string DefaultSceneName( const std::string& aBoard );

/// The run's files for the clash check: each output, and the inputs (board as given and as
/// the reader may resolve it, the library given); more inputs are more rows.
std::vector<RUN_FILE> RunOutputs( const BOARDMESH_ARGS& aArgs );
std::vector<RUN_FILE> RunInputs( const BOARDMESH_ARGS& aArgs, const std::string& aFoundLibrary );

/**
 * aBytes for a message: valid UTF-8 as it is, every other byte and every
 * control character escaped as \xNN. Never replaces a byte by another.
 */
std::string ShownName( const std::string& aBytes );

/// A message's text as ShownName shows a name, but with its line ends and tabs kept.
std::string ShownText( const std::string& aText );

/// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned AvailableCpus();

/// The usage error's two lines: "boardmesh: REASON" and "Try 'boardmesh --help'.".
std::string UsageErrorText( const std::string& aReason );

#endif // BOARDMESH_CLI_H
