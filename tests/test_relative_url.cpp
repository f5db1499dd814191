// The URL a scene names a model file by: relative to the scene's directory
// on one tree (and then leading to the very file), absolute file:// across
// trees or without an output, reserved and non-ASCII bytes percent-encoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "file_identity.h"
#include "relative_url.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
// A URL's path back to its bytes.
std::string Decoded( const std::string& aUrl )
{
    std::string bytes;

    for( size_t i = 0; i < aUrl.size(); ++i )
    {
        if( aUrl[i] == '%' && i + 2 < aUrl.size() )
        {
            bytes.push_back( static_cast<char>( std::stoi( aUrl.substr( i + 1, 2 ), nullptr, 16 ) ) );
            i += 2;
        }
        else
        {
            bytes.push_back( aUrl[i] );
        }
    }

    return bytes;
}

void Touch( const fs::path& aPath )
{
    fs::create_directories( aPath.parent_path() );
    WriteText( aPath, "#VRML V2.0 utf8\n" );
}
} // namespace

TEST( ModelUrl, IsRelativeToTheSceneOnOneTreeAndLeadsToTheModel )
{
    struct CASE
    {
        std::string model;  // below the scratch directory
        std::string output; // the same
        std::string url;
    };

    const CASE cases[] = {
        { "m.wrl", "b.wrl", "m.wrl" },
        { "models/m.wrl", "b.wrl", "models/m.wrl" },
        { "lib/m.wrl", "out/b.wrl", "../lib/m.wrl" },
        { "m.wrl", "out/deep/b.wrl", "../../m.wrl" },
        { "lib/m.wrl", "out/../b.wrl", "lib/m.wrl" },
        // what ends a VRML string or means something in a URL
        { "a b#c%d.wrl", "b.wrl", "a%20b%23c%25d.wrl" },
        { "q'u\"o\\te.wrl", "b.wrl", "q%27u%22o%5Cte.wrl" },
        { "c:x?y[1].wrl", "b.wrl", "c%3Ax%3Fy%5B1%5D.wrl" },
        // UTF-8 byte by byte, and a byte that is no UTF-8 as it is
        { "mod\xc3\xa9le/\xe2\x82\xac.wrl", "b.wrl", "mod%C3%A9le/%E2%82%AC.wrl" },
        { "\xff\x01.wrl", "b.wrl", "%FF%01.wrl" },
        { "keep-_.~!$&()*+,;=@.wrl", "b.wrl", "keep-_.~!$&()*+,;=@.wrl" },
        // through a link: from where the files really are
        { "link/m.wrl", "b.wrl", "lib/m.wrl" },
        { "lib/m.wrl", "outlink/b.wrl", "../lib/m.wrl" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.model + " from " + c.output );
        SCRATCH_DIR dir;
        fs::create_directories( dir.path / "lib" );
        fs::create_directories( dir.path / "out" / "deep" );
        fs::create_directory_symlink( "lib", dir.path / "link" );
        fs::create_directory_symlink( "out", dir.path / "outlink" );
        Touch( dir.path / c.model );

        const std::string url = ModelUrl( ( dir.path / c.model ).string(),
                                          ( dir.path / c.output ).string() );
        EXPECT_EQ( url, c.url );

        // a viewer reading the scene finds the model by it
        const fs::path sceneDir = fs::weakly_canonical( dir.path / c.output ).parent_path();
        EXPECT_TRUE( SameFile( ( sceneDir / Decoded( url ) ).string(), ( dir.path / c.model ).string() ) )
                << url;
    }
}

TEST( ModelUrl, NamesGivenRelativeAreTakenFromTheWorkingDirectory )
{
    SCRATCH_DIR dir;
    Touch( dir.path / "lib" / "m.wrl" );
    fs::create_directories( dir.path / "out" );

    const std::string url = InChildProcess(
            [&]() -> std::string
            {
                if( chdir( ( dir.path / "out" ).c_str() ) != 0 )
                    return "no chdir";

                return ModelUrl( "../lib/m.wrl", "b.wrl" ) + " " + ModelUrl( "../lib/m.wrl", "../b.wrl" );
            } );
    EXPECT_EQ( url, "../lib/m.wrl lib/m.wrl" );
}

TEST( ModelUrl, IsAnAbsoluteFileUrlWithoutASharedTreeOrAnOutput )
{
    SCRATCH_DIR dir;
    Touch( dir.path / "m 1.wrl" );
    const std::string model = ( dir.path / "m 1.wrl" ).string();
    const std::string real = fs::canonical( dir.path ).string() + "/m%201.wrl";

    EXPECT_EQ( ModelUrl( model, "" ), "file://" + real ) << "no output known";
    EXPECT_EQ( ModelUrl( model, "/b.wrl" ), "file://" + real ) << "a scene in the root shares no tree";
    EXPECT_EQ( ModelUrl( "/idf-no-such-top/x#y.wrl", ( dir.path / "b.wrl" ).string() ),
               "file:///idf-no-such-top/x%23y.wrl" )
            << "another top-level directory";
}

TEST( ModelUrl, AnotherFileSystemUnderTheSameTopIsAnotherRoot )
{
    // /dev holds device nodes; /dev/shm is a file system of its own where there is one.
    struct stat devices, shared;

    if( stat( "/dev/null", &devices ) != 0 || stat( "/dev/shm", &shared ) != 0
        || devices.st_dev == shared.st_dev || access( "/dev/shm", W_OK ) != 0 )
    {
        GTEST_SKIP() << "no /dev/shm of its own to write a scene in";
    }

    char dir[] = "/dev/shm/idfurlXXXXXX";
    ASSERT_NE( mkdtemp( dir ), nullptr );
    const std::string scene = std::string( dir ) + "/b.wrl";

    EXPECT_EQ( ModelUrl( "/dev/null", scene ), "file:///dev/null" );

    // the same top on the same file system stays relative
    const std::string beside = std::string( dir ) + "/m.wrl";
    WriteText( beside, "#VRML V2.0 utf8\n" );
    EXPECT_EQ( ModelUrl( beside, scene ), "m.wrl" );

    fs::remove_all( dir );
}
