/*
 * Redraws a status line in place from a background thread and keeps text written to std::cerr off
 * that line. Phase() and Update() store what to show, and the thread draws it at each tick, all
 * under one mutex. CERR_FILTER takes the place of the std::cerr buffer, gathers text into whole
 * lines and clears the status line before passing them on. It holds its own mutex while taking the
 * progress one, so code holding the progress mutex must not write to std::cerr. The RUN_PROGRESS
 * must outlive the filter that refers to it.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <system_error>

namespace
{
// How often the line is drawn again: often enough to look alive, rarely
// enough to cost nothing.
constexpr std::chrono::milliseconds TICK( 200 );
} // namespace

RUN_PROGRESS::RUN_PROGRESS( PROGRESS_SHOW aShow, std::FILE* aStream,
                            std::chrono::milliseconds aDelay ) :
        m_show( aShow ), m_stream( aStream ), m_start( std::chrono::steady_clock::now() ),
        m_phaseStart( m_start ), m_delay( aShow == PROGRESS_SHOW::AT_ONCE ? std::chrono::milliseconds( 0 ) : aDelay )
{
    // A process that cannot start the line's thread (short of memory or of
    // threads) runs without the line rather than not at all.
    try
    {
        // Started in the body, since run() uses the mutex and the other members at once.
        if( m_show != PROGRESS_SHOW::NEVER )
            m_thread = std::thread( [this] { run(); } );
    }
    catch( const std::system_error& )
    {
        // Makes the other methods return early. m_show is read without the lock, which works
        // because it changes only here, before there is a second thread.
        m_show = PROGRESS_SHOW::NEVER;
    }
}

RUN_PROGRESS::~RUN_PROGRESS()
{
    Finish();
}

void RUN_PROGRESS::Phase( const std::string& aPhase )
{
    if( m_show == PROGRESS_SHOW::NEVER )
        return;

    std::lock_guard<std::mutex> lock( m_mutex );
    m_phase = aPhase;
    m_step.clear();
    // Below 0 the line shows the seconds since m_phaseStart, so the old phase's percentage does
    // not appear under the new name.
    m_fraction = -1.0;
    m_phaseStart = std::chrono::steady_clock::now();

    // a new phase is shown at once once the line is due, not only at the next tick
    if( !m_done && m_phaseStart - m_start >= m_delay )
        drawLocked();
}

void RUN_PROGRESS::Update( const char* aStep, double aFraction )
{
    if( m_show == PROGRESS_SHOW::NEVER )
        return;

    std::lock_guard<std::mutex> lock( m_mutex );
    m_step = aStep ? aStep : "";
    // Only stored; the next tick draws it. 1.2 becomes 1.0 and -0.3 becomes 0.0, shown as 0%,
    // while NaN or infinity counts as not known.
    m_fraction = std::isfinite( aFraction ) ? std::clamp( aFraction, 0.0, 1.0 ) : -1.0;
}

std::function<void( const char*, double )> RUN_PROGRESS::Hook()
{
    if( m_show == PROGRESS_SHOW::NEVER )
        return {};

    // The hook holds a bare this and must not be called once the object is gone.
    return [this]( const char* aStep, double aFraction ) { Update( aStep, aFraction ); };
}

void RUN_PROGRESS::Finish()
{
    {
        // The lock ends with this block, before the join: run() needs the mutex to wake up and see
        // m_done, so joining with it held would hang.
        std::lock_guard<std::mutex> lock( m_mutex );

        if( m_done )
            return;

        m_done = true;
        clearLocked();
    }

    m_wake.notify_all();

    if( m_thread.joinable() )
        m_thread.join();
}

void RUN_PROGRESS::Clear()
{
    if( m_show == PROGRESS_SHOW::NEVER )
        return;

    std::lock_guard<std::mutex> lock( m_mutex );
    clearLocked();
}

void RUN_PROGRESS::run()
{
    std::unique_lock<std::mutex> lock( m_mutex );

    while( !m_done )
    {
        // With no delay the thread can get here before the first Phase(), hence the test for an
        // empty name.
        if( std::chrono::steady_clock::now() - m_start >= m_delay && !m_phase.empty() )
            drawLocked();

        m_wake.wait_for( lock, TICK, [this] { return m_done; } );
    }
}

void RUN_PROGRESS::drawLocked()
{
    std::string line = "boardmesh: " + m_phase;

    if( !m_step.empty() )
        line += ": " + m_step;

    if( m_fraction >= 0.0 )
    {
        // The cast cuts off, so 0.999 shows 99% and 100% appears only at 1.0.
        line += " " + std::to_string( static_cast<int>( m_fraction * 100.0 ) ) + "%";
    }
    else
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - m_phaseStart );
        line += " (" + std::to_string( seconds.count() ) + " s)";
    }

    // longer lines would wrap, and '\r' returns only to the start of the last row
    if( line.size() > 79 )
        line = line.substr( 0, 76 ) + "...";

    // Taken before the padding. After 40 characters, a line of 30 gets 10 spaces to cover the old
    // tail, and m_drawn becomes 30.
    const size_t length = line.size();

    if( length < m_drawn )
        line.append( m_drawn - length, ' ' );

    std::fputc( '\r', m_stream );
    std::fputs( line.c_str(), m_stream );
    std::fflush( m_stream );
    m_drawn = length;
}

void RUN_PROGRESS::clearLocked()
{
    if( m_drawn == 0 )
        return;

    std::fputc( '\r', m_stream );
    std::fputs( std::string( m_drawn, ' ' ).c_str(), m_stream );
    // Back to the first column, so that a message starts where the line was.
    std::fputc( '\r', m_stream );
    std::fflush( m_stream );
    m_drawn = 0;
}

CERR_FILTER::CERR_FILTER( RUN_PROGRESS& aProgress,
                          std::function<std::string( const std::string& )> aEscape ) :
        m_progress( aProgress ), m_escape( std::move( aEscape ) ), m_old( std::cerr.rdbuf( this ) )
{
}

CERR_FILTER::~CERR_FILTER()
{
    // Put back first, so that new text goes straight to the old buffer; then a last line without a
    // newline is sent too.
    std::cerr.rdbuf( m_old );
    std::lock_guard<std::mutex> lock( m_mutex );
    emitLocked( true );
}

CERR_FILTER::int_type CERR_FILTER::overflow( int_type aChar )
{
    // An end-of-file argument carries no character; not_eof() reports success without adding one.
    if( traits_type::eq_int_type( aChar, traits_type::eof() ) )
        return traits_type::not_eof( aChar );

    const char c = traits_type::to_char_type( aChar );
    xsputn( &c, 1 );
    return aChar;
}

std::streamsize CERR_FILTER::xsputn( const char* aText, std::streamsize aCount )
{
    std::lock_guard<std::mutex> lock( m_mutex );
    m_pending.append( aText, static_cast<size_t>( aCount ) );
    emitLocked( false );
    return aCount;
}

// std::cerr flushes after each output operation, so this is called in mid-line too.
int CERR_FILTER::sync()
{
    // whole lines only: a name's bytes may come in pieces
    return 0;
}

void CERR_FILTER::emitLocked( bool aPartialToo )
{
    // For "abc\nde" end is 4: "abc\n" goes out and "de" waits. Without a newline rfind() gives
    // npos, and npos + 1 wraps to 0, so nothing is sent.
    const size_t end = aPartialToo ? m_pending.size() : m_pending.rfind( '\n' ) + 1;

    if( end == 0 || m_pending.empty() )
        return;

    m_progress.Clear();
    const std::string text = m_escape( m_pending.substr( 0, end ) );
    m_old->sputn( text.data(), static_cast<std::streamsize>( text.size() ) );
    m_old->pubsync();
    m_pending.erase( 0, end );
}
