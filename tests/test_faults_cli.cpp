/*
 * Faults of boardmesh's command line, run on the built program: an output
 * that is one of the run's inputs (or named twice) is refused before
 * anything is written; file names are bytes whatever the locale, never
 * expanded, and shown escaped where they are no text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace
{
const fs::path FIXTURES = fs::path( IDF_FIXTURES ) / "boardmesh";

// boardmesh under a chosen environment (locale, HOME), in aDir.
PROGRAM_RUN BoardmeshWith( const std::vector<std::string>& aEnv,
                           const std::vector<std::string>& aArgs, const fs::path& aDir )
{
    std::vector<std::string> args = aEnv;
    args.push_back( BOARDMESH_PATH );
    args.insert( args.end(), aArgs.begin(), aArgs.end() );
    return RunProgram( "/usr/bin/env", args, aDir );
}

// Every file under aDir with its bytes, for "nothing changed".
std::vector<std::pair<std::string, std::string>> Snapshot( const fs::path& aDir )
{
    std::vector<std::pair<std::string, std::string>> files;

    for( const auto& entry : fs::recursive_directory_iterator( aDir ) )
    {
        const std::string text = entry.is_symlink()
                                         ? "-> " + fs::read_symlink( entry.path() ).string()
                                         : entry.is_regular_file() ? ReadText( entry.path() ) : "";
        files.emplace_back( fs::relative( entry.path(), aDir ).string(), text );
    }

    std::sort( files.begin(), files.end() );
    return files;
}
} // namespace

// Each row: the files set up, the command line, and the usage error; nothing may change.
TEST( BoardmeshFaults, OutputThatIsAnInputIsAUsageError )
{
    struct CASE
    {
        std::string              name;
        std::function<void( const fs::path& )> setUp; // after b.emn and b.emp are in place
        std::vector<std::string> args;
        std::string              reason;
    };

    const CASE cases[] = {
        { "board named like its scene",
          []( const fs::path& aDir ) { fs::rename( aDir / "b.emn", aDir / "b.wrl" ); },
          { "-l", "b.emp", "b.wrl" },
          "output 'b.wrl' is the board 'b.wrl' (the same file); nothing written" },
        { "output a link to the board",
          []( const fs::path& aDir ) { fs::create_symlink( "b.emn", aDir / "l.wrl" ); },
          { "b.emn", "-o", "l.wrl" },
          "output 'l.wrl' is the board 'b.emn' (the same file); nothing written" },
        { "output a hard link to the board",
          []( const fs::path& aDir ) { fs::create_hard_link( aDir / "b.emn", aDir / "h.step" ); },
          { "b.emn", "-o", "x.glb", "-o", "h.step" },
          "output 'h.step' is the board 'b.emn' (the same file); nothing written" },
        { "output the library named with -l",
          []( const fs::path& aDir ) { fs::rename( aDir / "b.emp", aDir / "lib.wrl" ); },
          { "b.emn", "-l", "lib.wrl", "-o", "./lib.wrl" },
          "output './lib.wrl' is the library 'lib.wrl' (the same file); nothing written" },
        { "output a link to the library found beside the board",
          []( const fs::path& aDir ) { fs::create_symlink( "b.emp", aDir / "lib.glb" ); },
          { "b.emn", "-o", "lib.glb" },
          "output 'lib.glb' is the library 'b.emp' (the same file); nothing written" },
        { "the same output twice", []( const fs::path& ) {},
          { "b.emn", "-o", "a.step", "-o", "sub/../a.step" },
          "output 'sub/../a.step' is named twice ('a.step' is the same file); nothing written" },
        { "the report over an output", []( const fs::path& ) {},
          { "b.emn", "-o", "a.glb", "--report", "a.glb" },
          "output 'a.glb' is named twice ('a.glb' is the same file); nothing written" },
        { "the report over the board", []( const fs::path& ) {},
          { "b.emn", "--check", "--report", "b.emn" },
          "output 'b.emn' is the board 'b.emn' (the same file); nothing written" },
        { "the board named without its extension", []( const fs::path& ) {},
          { "b", "-o", "b.emn.wrl", "--report", "b.emn" },
          "output 'b.emn' is the board 'b.emn' (the same file); nothing written" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.name );
        SCRATCH_DIR dir;
        fs::create_directory( dir.path / "sub" );
        fs::copy_file( FIXTURES / "tiny.emn", dir.path / "b.emn" );
        fs::copy_file( FIXTURES / "tiny.emp", dir.path / "b.emp" );
        c.setUp( dir.path );
        const auto before = Snapshot( dir.path );

        const PROGRAM_RUN run = RunProgram( BOARDMESH_PATH, c.args, dir.path );

        EXPECT_EQ( run.status, 2 ) << run.err;
        EXPECT_TRUE( Contains( run.err, "boardmesh: " + c.reason + "\nTry 'boardmesh --help'.\n" ) )
                << run.err;
        EXPECT_FALSE( Contains( run.err, "Writing file" ) ) << run.err;
        EXPECT_EQ( Snapshot( dir.path ), before );
    }
}

// Names are the bytes given, in any locale; messages show what is no text as \xNN.
TEST( BoardmeshFaults, FileNamesAreBytes )
{
    struct CASE
    {
        std::string              locale;
        std::vector<std::string> args;
        int                      status;
        std::vector<std::string> written; // names that must exist afterwards, beside the inputs
        std::string              inLog;
    };

    const CASE cases[] = {
        { "C", { "-f", "b.emn", "-o", "\xff.wrl" }, 0, { "\xff.wrl" }, "Writing file: '\\xff.wrl'" },
        { "C.UTF-8", { "-f", "b.emn", "-o", "\xff.glb" }, 0, { "\xff.glb" }, "'\\xff.glb': glTF" },
        { "C.UTF-8", { "-f", "\xfe.emn" }, 0, { "\xfe.wrl" }, "Reading file: '\\xfe.emn'" },
        { "C", { "\xfe.emn", "--report", "r\xe9.json" }, 0, { "\xfe.wrl", "r\xe9.json" }, "" },
        { "C.UTF-8", { "\xc3\xbc.emn" }, 0, { "\xc3\xbc.wrl" }, "Reading file: '\xc3\xbc.emn'" },
        { "C.UTF-8", { "\xfd.emn" }, 1, {}, "no such file: '\\xfd.emn'" },
        // the shell expands, the program does not
        { "C", { "b.emn", "-o", "$HOME.wrl", "-o", "~/t.wrl" }, 0, { "$HOME.wrl", "~/t.wrl" }, "" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( testing::PrintToString( c.args ) );
        SCRATCH_DIR dir;
        fs::create_directory( dir.path / "~" );
        fs::create_directory( dir.path / "home" );

        for( const std::string stem : { "b", "\xfe", "\xc3\xbc" } )
        {
            fs::copy_file( FIXTURES / "tiny.emn", dir.path / ( stem + ".emn" ) );
            fs::copy_file( FIXTURES / "tiny.emp", dir.path / ( stem + ".emp" ) );
        }

        const PROGRAM_RUN run = BoardmeshWith(
                { "LC_ALL=" + c.locale, "HOME=" + ( dir.path / "home" ).string() }, c.args, dir.path );

        EXPECT_EQ( run.status, c.status ) << run.err;

        for( const std::string& name : c.written )
            EXPECT_TRUE( fs::is_regular_file( dir.path / name ) ) << name;

        if( !c.inLog.empty() )
        {
            EXPECT_TRUE( Contains( run.err, c.inLog ) ) << run.err;
        }

        // nothing written anywhere else: no name of other bytes, nothing in HOME
        size_t outputs = 0;

        for( const auto& entry : fs::recursive_directory_iterator( dir.path ) )
        {
            const std::string ext = entry.path().extension().string();
            outputs += ext == ".wrl" || ext == ".glb" || ext == ".json";
        }

        EXPECT_EQ( outputs, c.written.size() );
        EXPECT_TRUE( fs::is_empty( dir.path / "home" ) );
        // the ASCII of an escape is what is shown, never a byte of the locale's choosing
        EXPECT_FALSE( Contains( run.err, "\xc3\xbf" ) ) << run.err;
        EXPECT_FALSE( Contains( run.err, "\xef\xbf\xbd" ) ) << run.err;
        EXPECT_FALSE( Contains( run.err, "couldn't be converted" ) ) << run.err;
    }

    // A working directory whose name is no UTF-8: the board and library are found there.
    for( const char* locale : { "C", "C.UTF-8" } )
    {
        SCOPED_TRACE( locale );
        SCRATCH_DIR    dir;
        const fs::path work = dir.path / "\xf8" "dir";
        fs::create_directory( work );
        fs::copy_file( FIXTURES / "tiny.emn", work / "b.emn" );
        fs::copy_file( FIXTURES / "tiny.emp", work / "b.emp" );

        const PROGRAM_RUN run = BoardmeshWith( { std::string( "LC_ALL=" ) + locale }, { "b.emn" }, work );
        EXPECT_EQ( run.status, 0 ) << run.err;
        EXPECT_TRUE( fs::is_regular_file( work / "b.wrl" ) );
    }
}
