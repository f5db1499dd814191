// Model files read in worker processes: the messages, the worker's loop and
// the parent's side of a worker.
#include "model_worker.h"
#include "model_shape.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <BinTools.hxx>
#include <BRep_Builder.hxx>
#include <Quantity_Color.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Iterator.hxx>

// Runs a model file's reading in a separate process, so that a crash or an endless read costs that
// process and not the program. The parent's Start spawns the worker with one end of a socket pair
// as its stdin and stdout; Read sends a request and waits for the answer until a deadline, while
// ServeModelRequests loops on the other end. Each message is an 8-byte length and then a body,
// which ENCODER fills and DECODER takes apart field by field in the same order, so each encode
// function and its decode function must change together. Requests and answers strictly alternate
// on the one stream. After anything but a well-formed answer the parent gives the worker up
// through stop, since the stream can no longer be relied on to stand at the start of a message.
extern char** environ;

namespace
{
// First byte of every request and answer. Nothing else in a message describes its layout, so a
// change in the order or type of the fields needs a new number here.
constexpr uint8_t VERSION = 1;

// A request names one file: a few kilobytes at most.
constexpr uint64_t MAX_REQUEST = 1u << 20;

// --- the messages' contents -------------------------------------------------------

class ENCODER
{
public:
    void U8( uint8_t aValue ) { m_bytes.push_back( static_cast<char>( aValue ) ); }

    // Lowest byte first, whatever the machine: 0x0102 goes out as 02 01 and six zeros. readMessage
    // takes the frame's length apart in this same order.
    void U64( uint64_t aValue )
    {
        for( int i = 0; i < 8; ++i )
            U8( static_cast<uint8_t>( aValue >> ( 8 * i ) ) );
    }

    void I32( int32_t aValue ) { raw( &aValue, sizeof( aValue ) ); }
    void F32( float aValue ) { raw( &aValue, sizeof( aValue ) ); }
    void F64( double aValue ) { raw( &aValue, sizeof( aValue ) ); }

    // The byte count comes first, so the text may hold any bytes, zeros included.
    void Text( const std::string& aText )
    {
        U64( aText.size() );
        m_bytes += aText;
    }

    // The elements are copied as they lie in memory, so T must be plain data without pointers. The
    // count is of elements, not bytes: three floats take 8 + 12 = 20 bytes.
    template <typename T>
    void Array( const std::vector<T>& aValues )
    {
        U64( aValues.size() );
        raw( aValues.data(), aValues.size() * sizeof( T ) );
    }

    std::string& Bytes() { return m_bytes; }

private:
    // the worker is this machine's own build: its byte order is ours
    void raw( const void* aData, std::size_t aSize )
    {
        m_bytes.append( static_cast<const char*>( aData ), aSize );
    }

    std::string m_bytes;
};

// Reads what ENCODER wrote; any read past the end, or a count larger than
// what is left, makes it fail and every later read give zeros.
class DECODER
{
public:
    // Keeps a reference only: the bytes must outlive the decoder.
    explicit DECODER( const std::string& aBytes ) : m_bytes( aBytes ) {}

    bool Ok() const { return m_ok; }
    // The final test of a decode: it is false after any failed read as well as when bytes are left
    // over, so the reads before it need no checks of their own.
    bool AtEnd() const { return m_ok && m_at == m_bytes.size(); }

    uint8_t U8()
    {
        uint8_t value = 0;
        raw( &value, 1 );
        return value;
    }

    // Eight separate one-byte reads; if the bytes run out part way, the missing ones count as zero
    // and m_ok records the failure.
    uint64_t U64()
    {
        uint64_t value = 0;

        for( int i = 0; i < 8; ++i )
            value |= uint64_t( U8() ) << ( 8 * i );

        return value;
    }

    int32_t I32()
    {
        int32_t value = 0;
        raw( &value, sizeof( value ) );
        return value;
    }

    float F32()
    {
        float value = 0;
        raw( &value, sizeof( value ) );
        return value;
    }

    double F64()
    {
        double value = 0;
        raw( &value, sizeof( value ) );
        return value;
    }

    std::string Text()
    {
        // count( 1 ) has already compared the size with what is left, so the assign below can't
        // run past the end.
        const uint64_t size = count( 1 );
        std::string    text;

        if( m_ok )
        {
            text.assign( m_bytes, m_at, size );
            m_at += size;
        }

        return text;
    }

    // Memory is reserved only after count() has found that many elements possible in the rest, so
    // a damaged count can't ask for a huge vector.
    template <typename T>
    std::vector<T> Array()
    {
        const uint64_t size = count( sizeof( T ) );
        std::vector<T> values;

        if( m_ok )
        {
            values.resize( size );
            raw( values.data(), size * sizeof( T ) );
        }

        return values;
    }

    /// A count of items of at least aItemSize bytes each that the rest can hold.
    uint64_t count( std::size_t aItemSize )
    {
        const uint64_t n = U64();

        // Dividing the rest, rather than multiplying n, keeps a huge n from overflowing. With 10
        // bytes left and 4-byte items, 10 / 4 = 2, so a count of 3 fails.
        if( m_ok && n > ( m_bytes.size() - m_at ) / std::max<std::size_t>( aItemSize, 1 ) )
            m_ok = false;

        return m_ok ? n : 0;
    }

private:
    void raw( void* aOut, std::size_t aSize )
    {
        // m_at never exceeds the size, so the subtraction can't wrap. A failed read leaves m_at
        // where it was, but m_ok stays false and blocks all later reads.
        if( !m_ok || aSize > m_bytes.size() - m_at )
        {
            m_ok = false;
            std::memset( aOut, 0, aSize );
            return;
        }

        std::memcpy( aOut, m_bytes.data() + m_at, aSize );
        m_at += aSize;
    }

    const std::string& m_bytes;
    std::size_t        m_at = 0;
    bool               m_ok = true;
};

// readSeconds is not sent: the time limit is kept by the parent alone, in Read.
std::string encodeRequest( const std::string& aPath, const MODEL_LOAD_OPTIONS& aOptions )
{
    ENCODER out;
    out.U8( VERSION );
    out.Text( aPath );
    out.U8( aOptions.shapes == MODEL_SHAPES::KEEP ? 1 : 0 );
    out.U8( aOptions.meshes == MODEL_MESHES::KEEP ? 1 : 0 );
    out.F64( aOptions.relativeDeflection );
    out.F64( aOptions.angularDeflection );
    out.I32( aOptions.meshSeconds );
    // Bytes() gives a reference, so without the move the whole message would be copied on return.
    return std::move( out.Bytes() );
}

// The outputs are filled as the reading goes, so after a false return they may hold zeros and must
// not be used.
bool decodeRequest( const std::string& aBytes, std::string& aPath, MODEL_LOAD_OPTIONS& aOptions )
{
    DECODER in( aBytes );

    if( in.U8() != VERSION )
        return false;

    aPath = in.Text();
    aOptions.shapes = in.U8() ? MODEL_SHAPES::KEEP : MODEL_SHAPES::DROP;
    aOptions.meshes = in.U8() ? MODEL_MESHES::KEEP : MODEL_MESHES::DROP;
    aOptions.relativeDeflection = in.F64();
    aOptions.angularDeflection = in.F64();
    aOptions.meshSeconds = in.I32();
    // The request carries no worker, so whatever the caller's options held there is cleared.
    aOptions.worker.clear();
    return in.AtEnd();
}

// Layout: version, then a flag. With flag 0 only the error text follows; with 1 come the format,
// box, meshes and, behind a flag of their own, the shapes. The file's path is left out, as the
// parent knows it.
std::string encodeAnswer( const MODEL_LOAD& aLoad )
{
    ENCODER out;
    out.U8( VERSION );
    out.U8( aLoad.model ? 1 : 0 );

    if( !aLoad.model )
    {
        out.Text( aLoad.error );
        return std::move( out.Bytes() );
    }

    const MODEL& model = *aLoad.model;
    out.U8( static_cast<uint8_t>( model.format ) );

    for( int k = 0; k < 3; ++k )
    {
        out.F64( model.box.lo[k] );
        out.F64( model.box.hi[k] );
    }

    out.U64( model.meshes.size() );

    for( const MODEL_MESH& mesh : model.meshes )
    {
        out.Text( mesh.name );

        for( float c : mesh.rgba )
            out.F32( c );

        out.Array( mesh.positions );
        out.Array( mesh.normals );
        out.Array( mesh.indices );
    }

    out.U8( model.shape ? 1 : 0 );

    if( model.shape )
    {
        // the parts with a shape, in order: the compound's children are theirs
        std::vector<const MODEL_PART*> parts;

        for( const MODEL_PART& part : model.shape->Parts() )
        {
            if( !part.shape.IsNull() )
                parts.push_back( &part );
        }

        // Counts the filtered list and not Parts(): decodeAnswer pairs these records with the
        // compound's children by position and refuses the answer when the numbers differ.
        out.U64( parts.size() );

        for( const MODEL_PART* part : parts )
        {
            out.Text( part->name );
            out.U8( part->colour ? 1 : 0 );
            // The four colour values are written even for a part without a colour, so a part's
            // record has a fixed size apart from its name. The flag before them tells whether they
            // mean anything.
            const Quantity_ColorRGBA colour = part->colour.value_or( Quantity_ColorRGBA() );
            // Red(), Green() and Blue() are linear values, and the decoder rebuilds the colour
            // with Quantity_TOC_RGB, which is linear too. An sRGB type on one side alone would
            // shift the colours.
            out.F32( static_cast<float>( colour.GetRGB().Red() ) );
            out.F32( static_cast<float>( colour.GetRGB().Green() ) );
            out.F32( static_cast<float>( colour.GetRGB().Blue() ) );
            out.F32( colour.Alpha() );
        }

        // shared leaves stay shared: BinTools writes each shape once
        std::ostringstream shapes;
        // The two false arguments leave out the triangulation and its normals; the meshes have
        // already been written above as plain arrays.
        BinTools::Write( model.shape->Shape(), shapes, Standard_False, Standard_False,
                         BinTools_FormatVersion_CURRENT );
        out.Text( shapes.str() );
    }

    return std::move( out.Bytes() );
}

// The model of an answer, or the reason it holds none; false when it is damaged.
bool decodeAnswer( const std::string& aBytes, MODEL_LOAD& aLoad )
{
    DECODER in( aBytes );

    if( in.U8() != VERSION )
        return false;

    // A reported failure is still a sound answer and gives true. An empty reason counts as damage,
    // since the caller would then have neither a model nor an error.
    if( !in.U8() )
    {
        aLoad.error = in.Text();
        return in.AtEnd() && !aLoad.error.empty();
    }

    auto          model = std::make_shared<MODEL>();
    const uint8_t format = in.U8();

    // Tested before the cast, so a byte above the value of GLTF never becomes a MODEL_FORMAT.
    if( format > static_cast<uint8_t>( MODEL_FORMAT::GLTF ) )
        return false;

    model->file = aLoad.file;
    model->format = static_cast<MODEL_FORMAT>( format );

    for( int k = 0; k < 3; ++k )
    {
        model->box.lo[k] = in.F64();
        model->box.hi[k] = in.F64();
    }

    // a mesh takes at least its name's and arrays' counts and its colour
    model->meshes.resize( in.count( 8 * 4 + 16 ) );

    for( MODEL_MESH& mesh : model->meshes )
    {
        mesh.name = in.Text();

        for( float& c : mesh.rgba )
            c = in.F32();

        mesh.positions = in.Array<float>();
        mesh.normals = in.Array<float>();
        mesh.indices = in.Array<uint32_t>();

        // Users of the mesh can index it without checks because of this test: whole triples, one
        // normal for each position, and indices within the vertices. Twelve floats make 4
        // vertices, so an index of 4 is refused.
        const std::size_t vertices = mesh.positions.size() / 3;

        if( mesh.positions.size() % 3 || mesh.normals.size() != mesh.positions.size()
            || mesh.indices.size() % 3
            || std::any_of( mesh.indices.begin(), mesh.indices.end(),
                            [&]( uint32_t i ) { return i >= vertices; } ) )
        {
            return false;
        }
    }

    if( in.U8() )
    {
        // A part takes at least 25 bytes: its name's count, the colour flag and four floats.
        std::vector<MODEL_PART> parts( in.count( 8 + 1 + 16 ) );

        for( MODEL_PART& part : parts )
        {
            part.name = in.Text();
            const bool  coloured = in.U8() != 0;
            // Separate declarators in one statement are evaluated left to right, so the four reads
            // keep the order in which they were written.
            const float r = in.F32(), g = in.F32(), b = in.F32(), a = in.F32();

            if( coloured )
                part.colour = Quantity_ColorRGBA( Quantity_Color( r, g, b, Quantity_TOC_RGB ), a );
        }

        const std::string shapes = in.Text();

        // The shapes are the last field, so a message that is cut short or too long is turned away
        // before BinTools parses any of it.
        if( !in.AtEnd() )
            return false;

        TopoDS_Shape compound;

        try
        {
            std::istringstream stream( shapes );
            BinTools::Read( compound, stream );
        }
        catch( const Standard_Failure& )
        {
            return false;
        }

        // i counts all the children, even those beyond the parts, which are not stored. With 3
        // parts, both 2 and 4 children end in a mismatch and a false return.
        std::size_t i = 0;

        for( TopoDS_Iterator child( compound ); child.More(); child.Next(), ++i )
        {
            if( i < parts.size() )
                parts[i].shape = child.Value();
        }

        if( compound.IsNull() || i != parts.size() )
            return false;

        model->shape = std::make_shared<const MODEL_SHAPE>( std::move( parts ) );
    }

    if( !in.AtEnd() )
        return false;

    // The model is handed over only here, so a false return leaves aLoad.model untouched.
    aLoad.model = std::move( model );
    return true;
}

// --- framing --------------------------------------------------------------------

bool writeAll( int aFd, const char* aData, std::size_t aSize, bool aSocket )
{
    while( aSize > 0 )
    {
        // MSG_NOSIGNAL: a worker that died makes an error here, not a SIGPIPE of the program
        const ssize_t n = aSocket ? ::send( aFd, aData, aSize, MSG_NOSIGNAL ) : ::write( aFd, aData, aSize );

        if( n < 0 && errno == EINTR )
            continue;

        if( n <= 0 )
            return false;

        aData += n;
        aSize -= static_cast<std::size_t>( n );
    }

    return true;
}

// The length goes first, in exactly the 8 bytes that readMessage expects. False may mean that part
// of the message has gone out, so the stream can't be used for another.
bool writeMessage( int aFd, const std::string& aBytes, bool aSocket )
{
    ENCODER length;
    length.U64( aBytes.size() );
    return writeAll( aFd, length.Bytes().data(), 8, aSocket )
           && writeAll( aFd, aBytes.data(), aBytes.size(), aSocket );
}

enum class READ_END
{
    DONE,    ///< a whole message
    CLOSED,  ///< the other side ended (before a message, or within one)
    TIMEOUT, ///< the deadline passed
    TOO_LONG, ///< a length beyond the limit
    ERROR
};

using CLOCK = std::chrono::steady_clock;

// Reads exactly aSize bytes (appended to aOut), waiting until aDeadline at most.
READ_END readExactly( int aFd, std::size_t aSize, std::string& aOut, const CLOCK::time_point* aDeadline )
{
    char buffer[1 << 16];

    // Never asks for more than the bytes still due, so the start of a following message stays in
    // the stream.
    while( aSize > 0 )
    {
        if( aDeadline )
        {
            // The deadline is a point in time, so neither an interrupted wait nor data that
            // trickles in extends it. The cast drops fractions: with 0.4 ms left the count is 0
            // and the read times out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>( *aDeadline - CLOCK::now() );

            if( left.count() <= 0 )
                return READ_END::TIMEOUT;

            pollfd wait = { aFd, POLLIN, 0 };
            const int ready = ::poll( &wait, 1, static_cast<int>( std::min<long long>( left.count(), INT_MAX ) ) );

            if( ready < 0 && errno == EINTR )
                continue;

            if( ready < 0 )
                return READ_END::ERROR;

            if( ready == 0 )
                return READ_END::TIMEOUT;
        }

        // memory grows with what arrives, never with what a length claims
        const ssize_t n = ::read( aFd, buffer, std::min( aSize, sizeof( buffer ) ) );

        if( n < 0 && errno == EINTR )
            continue;

        // a worker that ended before it read its request resets the connection
        if( n == 0 || ( n < 0 && ( errno == ECONNRESET || errno == EPIPE ) ) )
            return READ_END::CLOSED;

        if( n < 0 )
            return READ_END::ERROR;

        aOut.append( buffer, static_cast<std::size_t>( n ) );
        aSize -= static_cast<std::size_t>( n );
    }

    return READ_END::DONE;
}

// aOut is cleared only once the length has been accepted, so until then it keeps what the caller
// had in it. The one deadline covers both the length and the body.
READ_END readMessage( int aFd, std::string& aOut, uint64_t aLimit, const CLOCK::time_point* aDeadline )
{
    std::string head;
    READ_END    end = readExactly( aFd, 8, head, aDeadline );

    if( end != READ_END::DONE )
        return end;

    uint64_t size = 0;

    for( int i = 0; i < 8; ++i )
        size |= uint64_t( static_cast<unsigned char>( head[i] ) ) << ( 8 * i );

    // Checked before any of the body is read. The body is left in the stream, so the caller must
    // give the connection up.
    if( size > aLimit )
        return READ_END::TOO_LONG;

    aOut.clear();
    return readExactly( aFd, static_cast<std::size_t>( size ), aOut, aDeadline );
}

// Gives the middle of a sentence that Read completes, as in "the model reader crashed (signal 11:
// Segmentation fault) on it".
std::string describeStatus( int aStatus )
{
    if( WIFSIGNALED( aStatus ) )
    {
        const int   signal = WTERMSIG( aStatus );
        const char* name = sigdescr_np( signal ); // strsignal is not safe in threads
        return "crashed (signal " + std::to_string( signal ) + ( name ? std::string( ": " ) + name : "" )
               + ")";
    }

    if( WIFEXITED( aStatus ) )
        return "ended (exit status " + std::to_string( WEXITSTATUS( aStatus ) ) + ")";

    return "ended";
}
} // namespace

// Returns the worker's path, or an empty string if neither place has an executable file.
std::string ModelWorkerBeside()
{
    char          self[PATH_MAX];
    const ssize_t n = ::readlink( "/proc/self/exe", self, sizeof( self ) - 1 );

    if( n <= 0 )
        return std::string();

    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string                  dir( self, static_cast<std::size_t>( n ) );
    const std::string::size_type slash = dir.rfind( '/' );

    if( slash == std::string::npos )
        return std::string();

    // Keeps the slash: /usr/bin/tool gives /usr/bin/, and the second place tried is then
    // /usr/bin/../lib/idftools/.
    dir.resize( slash + 1 );

    // the build tree has it beside the program, the package in its private directory
    for( const std::string& path : { dir + MODEL_WORKER_PROGRAM, dir + "../lib/idftools/" + MODEL_WORKER_PROGRAM } )
    {
        struct stat st;

        // S_ISREG is needed because a directory can pass the X_OK test as well.
        if( ::stat( path.c_str(), &st ) == 0 && S_ISREG( st.st_mode ) && ::access( path.c_str(), X_OK ) == 0 )
            return path;
    }

    return std::string();
}

// Serves until the other side closes the stream, which is the normal end and returns 0. A request
// that can't be read or decoded, or an answer that can't be written, returns 1, as the place in
// the stream is then lost.
int ServeModelRequests( int aIn, int aOut )
{
    for( ;; )
    {
        std::string    request;
        // No deadline: an idle worker waits for its next request as long as the parent keeps the
        // connection.
        const READ_END end = readMessage( aIn, request, MAX_REQUEST, nullptr );

        if( end == READ_END::CLOSED && request.empty() )
            return 0;

        std::string        path;
        MODEL_LOAD_OPTIONS options;

        if( end != READ_END::DONE || !decodeRequest( request, path, options ) )
            return 1;

        std::string answer;

        try
        {
            answer = encodeAnswer( LoadModel( path, options ) );
        }
        catch( const std::exception& )
        {
            // out of memory while encoding: the model is given up, the worker goes on
            MODEL_LOAD failed;
            failed.error = "out of memory while reading";
            answer = encodeAnswer( failed );
        }

        if( !writeMessage( aOut, answer, false ) )
            return 1;

        // what the file took goes back to the system: the run holds four such processes at once
        answer = std::string();
        // Only freed memory can be handed back, so the answer's buffer is released before this
        // call.
        malloc_trim( 0 );
    }
}

std::unique_ptr<MODEL_WORKER> MODEL_WORKER::Start( const std::string& aProgram, std::string& aError )
{
    int ends[2];

    // Close-on-exec keeps the parent's end out of other programs it starts. A copy held there
    // would keep the connection open, and this worker would not see its end when the parent
    // closes.
    if( ::socketpair( AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends ) != 0 )
    {
        aError = std::string( "the model reader could not be started: " ) + std::strerror( errno );
        return nullptr;
    }

    posix_spawn_file_actions_t files;
    posix_spawnattr_t          attributes;
    posix_spawn_file_actions_init( &files );
    posix_spawnattr_init( &attributes );
    // the worker's end is its stdin and stdout (dup2 drops close-on-exec); messages never reach the console
    posix_spawn_file_actions_adddup2( &files, ends[1], 0 );
    posix_spawn_file_actions_adddup2( &files, ends[1], 1 );
    posix_spawn_file_actions_addopen( &files, 2, "/dev/null", O_WRONLY, 0 );

    // signals as a fresh program has them, whatever this one blocks or ignores
    sigset_t all, none;
    sigfillset( &all );
    sigemptyset( &none );
    posix_spawnattr_setsigdefault( &attributes, &all );
    posix_spawnattr_setsigmask( &attributes, &none );
    // The signal set and mask above take effect only with these flags. Without them the child
    // would inherit the blocked and ignored signals, since both survive an exec.
    posix_spawnattr_setflags( &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK );

    // argv needs writable characters, so the arguments are local copies that live until the spawn
    // returns.
    std::string program = aProgram, argument = MODEL_WORKER_ARGUMENT;
    char*       argv[] = { program.data(), argument.data(), nullptr };
    pid_t       pid = -1;
    const int   failed = posix_spawn( &pid, aProgram.c_str(), &files, &attributes, argv, environ );

    // The parent's copy of ends[1] is closed below on success and failure alike. If it stayed
    // open, the worker's death would not end the stream, and Read would wait until its deadline.
    posix_spawn_file_actions_destroy( &files );
    posix_spawnattr_destroy( &attributes );
    ::close( ends[1] );

    // posix_spawn returns the error number itself, so the message is made from failed and not from
    // errno.
    if( failed != 0 )
    {
        ::close( ends[0] );
        aError = "the model reader '" + aProgram + "' could not be started: " + std::strerror( failed );
        return nullptr;
    }

    // The object now owns the process and the socket; its destructor ends the one and closes the
    // other.
    return std::unique_ptr<MODEL_WORKER>( new MODEL_WORKER( pid, ends[0] ) );
}

MODEL_WORKER::~MODEL_WORKER()
{
    // The test matters: kill with 0 or -1 would signal a whole group of processes. Killing first
    // spares stop() its wait for a worker that is still busy.
    if( m_pid > 0 )
    {
        ::kill( m_pid, SIGKILL );
        stop();
    }
}

// Closes the socket, collects the process so that no zombie is left, and tells how it ended. A
// second call finds m_pid at -1 and just gives "ended".
std::string MODEL_WORKER::stop()
{
    if( m_socket >= 0 )
        ::close( m_socket );

    m_socket = -1;

    if( m_pid <= 0 )
        return "ended";

    // a worker that closed its end is ending: its own status says how, within a moment
    int   status = 0;
    pid_t done = 0;

    // Up to 200 waits of 10 ms, about 2 s, for the worker to end by itself. A waitpid error gives
    // -1, which also leaves the loop.
    for( int wait = 0; wait < 200 && ( done = ::waitpid( m_pid, &status, WNOHANG ) ) == 0; ++wait )
        std::this_thread::sleep_for( std::chrono::milliseconds( 10 ) );

    if( done == 0 )
    {
        ::kill( m_pid, SIGKILL );

        while( ( done = ::waitpid( m_pid, &status, 0 ) ) < 0 && errno == EINTR )
            ;
    }

    // The number may be given to another process once this one has been collected, so it must not
    // be signalled again.
    m_pid = -1;
    return done > 0 ? describeStatus( status ) : "ended";
}

// Failures come back as the text in result.error. Whenever no well-formed answer arrives, the
// worker is gone afterwards and a new one must be started for the next file.
MODEL_LOAD MODEL_WORKER::Read( const std::string& aPath, const MODEL_LOAD_OPTIONS& aOptions )
{
    MODEL_LOAD result;
    result.file = aPath;

    if( !Alive() )
    {
        result.error = "the model reader has ended";
        return result;
    }

    if( !writeMessage( m_socket, encodeRequest( aPath, aOptions ), true ) )
    {
        result.error = "the model reader " + stop() + " before it was asked";
        return result;
    }

    // The time runs from the end of the sending. A negative limit counts as 0, which gives up at
    // once.
    const CLOCK::time_point deadline = CLOCK::now() + std::chrono::seconds( std::max( aOptions.readSeconds, 0 ) );
    std::string             answer;
    // an answer is the model's meshes and shapes: no more than memory can hold
    const READ_END end = readMessage( m_socket, answer, uint64_t( 1 ) << 40, &deadline );

    switch( end )
    {
    case READ_END::DONE:
        // Also true when the worker reports that it could not read the file: the error is then in
        // result, and the worker stays ready for another request.
        if( decodeAnswer( answer, result ) )
            return result;

        [[fallthrough]];

    case READ_END::TOO_LONG:
        // nonsense, or a length beyond reason: the worker is not asked again nor waited for
        ::kill( m_pid, SIGKILL );
        stop();
        result.error = "the model reader's answer is damaged";
        return result;

    case READ_END::TIMEOUT:
        ::kill( m_pid, SIGKILL );
        stop();
        result.error = "reading took longer than " + std::to_string( aOptions.readSeconds )
                       + " s; given up (a damaged or far too detailed model)";
        return result;

    case READ_END::ERROR:
        ::kill( m_pid, SIGKILL );
        break;

    // Not killed here: stop() lets the worker finish ending, so the message can name its own
    // signal or exit status.
    case READ_END::CLOSED: break;
    }

    result.error = "the model reader " + stop() + " on it";
    return result;
}
