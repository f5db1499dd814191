/*
 * The way the suites run a program (test_util.h): what the other tests rely
 * on and could not see go wrong themselves, such as a signal or a time limit
 * reported as an ordinary exit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "test_util.h"

namespace
{
// Passes aScript as a single argument to sh -c with aDir as the working directory, so a test can
// state streams, exit codes and signals in one line of shell. With the default options the program
// finds its standard input empty and its two output streams are kept apart.
PROGRAM_RUN Shell( const std::string& aScript, const SCRATCH_DIR& aDir,
                   const RUN_OPTIONS& aOptions = RUN_OPTIONS() )
{
    return RunProgram( "/bin/sh", { "-c", aScript }, aDir.path, aOptions );
}
} // namespace

TEST( RunProgram, StatusStreamsAndSignals )
{
    RUN_OPTIONS closedInput;
    closedInput.inputMode = STANDARD_INPUT::CLOSED;
    RUN_OPTIONS answered;
    answered.input = "first\nlast";
    RUN_OPTIONS together;
    // One destination for both streams keeps the order of the writes: 1, then 2 to standard error,
    // then 3 must arrive as 123 in out, with err empty.
    together.errorMode = STANDARD_ERROR::WITH_OUTPUT;
    RUN_OPTIONS closedPipe;
    closedPipe.errorMode = STANDARD_ERROR::CLOSED_PIPE;
    RUN_OPTIONS limited;
    // The limit is inclusive: writing 2000 bytes raises SIGXFSZ, while a file of exactly 1000
    // still fits.
    limited.fileSizeLimit = 1000;

    struct CASE
    {
        const char* script;
        RUN_OPTIONS options;
        // The exit code, or 128 plus the signal number as shells report it: SIGKILL, 9, gives 137.
        // A program may also exit with 137 by itself, so signalled has to be compared as well.
        int         status;
        bool        signalled;
        std::string out;
        std::string err;
    };

    // A signal must strike the process being watched. That is why kill aims at $$ and exec puts
    // head in the shell's place; without exec the shell would outlive head and turn its death into
    // an ordinary exit.
    const CASE cases[] = {
        { "printf out; printf err >&2; exit 3", RUN_OPTIONS(), 3, false, "out", "err" },
        { "cat", answered, 0, false, "first\nlast", "" },
        { "cat", RUN_OPTIONS(), 0, false, "", "" },
        { "if [ -e /proc/self/fd/0 ]; then echo open; else echo closed; fi", closedInput, 0, false,
          "closed\n", "" },
        { "printf 1; printf 2 >&2; printf 3", together, 0, false, "123", "" },
        // as under a shell: the first write to the gone reader kills the writer
        { "echo lost >&2; echo after", closedPipe, 128 + SIGPIPE, true, "", "" },
        { "kill -SEGV $$", RUN_OPTIONS(), 128 + SIGSEGV, true, "", "" },
        { "exec head -c 2000 /dev/zero > big", limited, 128 + SIGXFSZ, true, "", "" },
        { "head -c 1000 /dev/zero > big; echo fits", limited, 0, false, "fits\n", "" },
    };

    for( const CASE& c : cases )
    {
        SCOPED_TRACE( c.script );
        // Made anew for each case, so that the file big of one case cannot influence the next.
        SCRATCH_DIR       dir;
        const PROGRAM_RUN run = Shell( c.script, dir, c.options );

        EXPECT_EQ( run.setupError, "" );
        EXPECT_FALSE( run.timedOut );
        EXPECT_EQ( run.status, c.status );
        EXPECT_EQ( run.signalled, c.signalled );
        EXPECT_EQ( run.out, c.out );
        EXPECT_EQ( run.err, c.err );
    }
}

TEST( RunProgram, TheDirectoryHoldsOnlyWhatTheProgramMade )
{
    SCRATCH_DIR       dir;
    const PROGRAM_RUN run = Shell( "echo text > made; pwd", dir );

    EXPECT_EQ( run.status, 0 ) << run.err;
    // The temporary directory may lie behind a symbolic link, so the expected path is resolved
    // before it is compared with what the shell prints.
    EXPECT_EQ( run.out, std::filesystem::canonical( dir.path ).string() + "\n" );
    EXPECT_EQ( dir.List(), std::vector<std::string>{ "made" } );
    EXPECT_EQ( ReadText( dir.path / "made" ), "text\n" );
}

TEST( RunProgram, TimeLimitAndFailuresToStart )
{
    SCRATCH_DIR dir;
    RUN_OPTIONS brief;
    brief.timeLimit = 1;
    // what the program started goes with it
    const PROGRAM_RUN slow = Shell( "sleep 60 & echo $!; wait", dir, brief );

    EXPECT_TRUE( slow.timedOut );
    EXPECT_TRUE( slow.signalled );
    // The time limit ends the program with SIGKILL, so a timeout also counts as signalled, with
    // status 137.
    EXPECT_EQ( slow.status, 128 + SIGKILL );
    const std::string sleeper = "/proc/" + std::to_string( std::atol( slow.out.c_str() ) ) + "/stat";
    // The loop below takes an empty text as proof that the process is gone. Without a real process
    // id it could pass having looked at nothing.
    ASSERT_GT( std::atol( slow.out.c_str() ), 0 ) << slow.out;
    bool ended = false;

    // gone, or a zombie where nobody reaps orphans; the kill takes effect soon, not at once
    for( int tries = 0; !ended && tries < 500; ++tries )
    {
        const std::string stat = ReadText( sleeper );
        // The command name stands in parentheses and may itself contain some, so the state letter
        // is sought behind the last one: in "1234 (sleep) Z 1" the four characters compared are ")
        // Z ".
        const size_t      close = stat.rfind( ')' );
        ended = stat.empty() || ( close != std::string::npos && stat.compare( close, 4, ") Z " ) == 0 );

        if( !ended )
            std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );
    }

    EXPECT_TRUE( ended ) << ReadText( sleeper );

    const PROGRAM_RUN missing = RunProgram( "/nonexistent/program", {}, dir.path );
    EXPECT_FALSE( missing.timedOut );
    EXPECT_EQ( missing.setupError.rfind( "execv: ", 0 ), 0u ) << missing.setupError;

    // The shell itself exists, so the directory is what fails here, and the prefix names that
    // step.
    const PROGRAM_RUN nowhere = RunProgram( "/bin/sh", { "-c", "true" }, dir.path / "none" );
    EXPECT_EQ( nowhere.setupError.rfind( "chdir: ", 0 ), 0u ) << nowhere.setupError;
}

TEST( RunProgram, AsNobodyWhenRoot )
{
    SCRATCH_DIR dir;
    RUN_OPTIONS asNobody;
    asNobody.user = RUN_AS::NOBODY;
    const PROGRAM_RUN run = RunProgram( "/usr/bin/id", { "-u" }, dir.path, asNobody );

    EXPECT_EQ( run.status, 0 ) << run.setupError << run.err;
    // Root can change to another user; anyone else keeps the current id, so the expected number
    // depends on who runs the suite.
    EXPECT_EQ( run.out, std::to_string( geteuid() == 0 ? NOBODY_ID : geteuid() ) + "\n" );
}

TEST( InChildProcess, ReportsTheBodysTextOrHowTheChildEnded )
{
    EXPECT_EQ( InChildProcess( []() { return std::string( 10000, 'r' ); } ),
               std::string( 10000, 'r' ) );

    // SIGKILL cannot be caught, so the body returns no text and the answer must come from how the
    // child ended.
    const std::string crashed = InChildProcess(
            []() -> std::string
            {
                raise( SIGKILL );
                return "unreached";
            } );
    EXPECT_NE( crashed.find( "the child ended with status" ), std::string::npos ) << crashed;

    // not caught, it would run the rest of the suite a second time in the child
    EXPECT_EQ( InChildProcess( []() -> std::string { throw std::runtime_error( "no board" ); } ),
               "the body threw: no board" );
}

TEST( TestUtil, CountOf )
{
    // The search goes on behind a match: "aaaa" holds "aa" at 0 and 2, "aaa" only at 0. An empty
    // part counts as 0, although it would match everywhere.
    const struct
    {
        const char* text;
        const char* part;
        size_t      count;
    } cases[] = {
        { "aaaa", "aa", 2 }, // not overlapping
        { "aaa", "aa", 1 },   { "a\nb\n", "\n", 2 }, { "abc", "x", 0 },
        { "", "a", 0 },       { "abc", "", 0 },     { "abcabc", "abc", 2 },
    };

    for( const auto& c : cases )
        EXPECT_EQ( CountOf( c.text, c.part ), c.count ) << c.text << " / " << c.part;
}
