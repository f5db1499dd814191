/*
 * Which files of one run are the same file: an output must never be one of
 * the run's inputs (a board read and then replaced by its own scene is lost),
 * nor another of its outputs. Files that exist are compared by device and
 * inode after following symbolic links; a file that does not exist yet by
 * the real path of its directory and its own name.
 *
 *     if( auto clash = FindFileClash( outputs, inputs ) )
 *         usageError( clash->output, clash->other );
 */
#ifndef FILE_IDENTITY_H
#define FILE_IDENTITY_H

#include <optional>
#include <string>
#include <vector>

/// One file of a run, under the name the user gave it.
struct RUN_FILE
{
    std::string path;  ///< opened as is (bytes, never converted)
    std::string role;  ///< what it is for, for a message: "board", "library", "drawing", "output"
};

/// Two names of a run that are one file.
struct FILE_CLASH
{
    RUN_FILE output;            ///< the output that would overwrite
    RUN_FILE other;             ///< the input, or the earlier output, it is
    bool     otherIsOutput = false;
};

/// Whether aA and aB name the same file (both existing: same device and inode;
/// otherwise the same resolved directory and name).
bool SameFile( const std::string& aA, const std::string& aB );

/// The first output that is an input or an earlier output; none when all differ.
std::optional<FILE_CLASH> FindFileClash( const std::vector<RUN_FILE>& aOutputs,
                                         const std::vector<RUN_FILE>& aInputs );

/// A usage message for a clash: "output 'b.wrl' is the board 'b.emn' (the same file); nothing written".
std::string DescribeFileClash( const FILE_CLASH& aClash );

#endif // FILE_IDENTITY_H
