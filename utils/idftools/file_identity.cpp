/*
 * Reduces each path to an identity taken from the file system, then compares identities, so two
 * spellings of one file are caught. FindFileClash checks each output against the inputs and the
 * outputs before it; inputs are not compared with each other. DescribeFileClash ends its text with
 * "nothing written", so the search has to run before an output is opened.
 */
#include "file_identity.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace
{

struct IDENTITY
{
    bool        exists = false;
    dev_t       device = 0;
    ino_t       inode = 0;
    std::string resolved; // for a file that does not exist yet
};

std::string realPath( const std::string& aPath )
{
    char* resolved = ::realpath( aPath.c_str(), nullptr );

    // An empty result means failure; identify then keeps the directory as it was spelled.
    if( !resolved )
        return std::string();

    std::string result( resolved );
    // With a null buffer, realpath allocates the result, which the caller must free.
    std::free( resolved );
    return result;
}

IDENTITY identify( const std::string& aPath )
{
    IDENTITY    id;
    struct stat st;

    if( ::stat( aPath.c_str(), &st ) == 0 )
    {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }

    // Not there yet (or a dangling link): its directory, resolved, and its name.
    std::string            dir = ".";
    std::string            name = aPath;
    std::string::size_type slash = aPath.rfind( '/' );

    if( slash != std::string::npos )
    {
        // For "/b.wrl" the slash is at 0 and substr would give an empty directory, so the root is
        // named outright.
        dir = slash == 0 ? std::string( "/" ) : aPath.substr( 0, slash );
        name = aPath.substr( slash + 1 );
    }

    std::string realDir = realPath( dir );
    id.resolved = ( realDir.empty() ? dir : realDir ) + "/" + name;
    return id;
}

bool same( const IDENTITY& aA, const IDENTITY& aB )
{
    if( aA.exists != aB.exists )
        return false;

    if( aA.exists )
        return aA.device == aB.device && aA.inode == aB.inode;

    return aA.resolved == aB.resolved;
}

} // namespace


bool SameFile( const std::string& aA, const std::string& aB )
{
    return same( identify( aA ), identify( aB ) );
}


std::optional<FILE_CLASH> FindFileClash( const std::vector<RUN_FILE>& aOutputs,
                                         const std::vector<RUN_FILE>& aInputs )
{
    std::vector<IDENTITY> inputs;
    inputs.reserve( aInputs.size() );

    for( const RUN_FILE& in : aInputs )
        inputs.push_back( identify( in.path ) );

    std::vector<IDENTITY> outputs;

    for( size_t i = 0; i < aOutputs.size(); ++i )
    {
        IDENTITY id = identify( aOutputs[i].path );

        // Inputs come first: an output matching both an input and an earlier output is reported as
        // the input.
        for( size_t j = 0; j < inputs.size(); ++j )
        {
            if( same( id, inputs[j] ) )
                return FILE_CLASH{ aOutputs[i], aInputs[j], false };
        }

        for( size_t j = 0; j < outputs.size(); ++j )
        {
            if( same( id, outputs[j] ) )
                return FILE_CLASH{ aOutputs[i], aOutputs[j], true };
        }

        // Added only after its own checks, so an output never meets itself, and outputs[j] stays
        // the identity of aOutputs[j].
        outputs.push_back( id );
    }

    return std::nullopt;
}


std::string DescribeFileClash( const FILE_CLASH& aClash )
{
    std::string text = "output '" + aClash.output.path + "' ";

    if( aClash.otherIsOutput )
        text += "is named twice ('" + aClash.other.path + "' is the same file)";
    else
        text += "is the " + aClash.other.role + " '" + aClash.other.path + "' (the same file)";

    return text + "; nothing written";
}
