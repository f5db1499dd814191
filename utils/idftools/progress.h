/*
 * The progress line of a long run: one line on standard error, rewritten in
 * place with '\r' (phase and, where known, percentage), shown once the run
 * has taken about two seconds when standard error is a terminal, or from the
 * start when forced; cleared at the end and before every message, so that
 * messages never share its line.
 */
#ifndef PROGRESS_H
#define PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

/// When the line is shown.
enum class PROGRESS_SHOW
{
    NEVER,
    AFTER_DELAY, ///< once the run has taken the delay (a terminal)
    AT_ONCE      ///< from the start (forced)
};

class RUN_PROGRESS
{
public:
    explicit RUN_PROGRESS( PROGRESS_SHOW aShow, std::FILE* aStream = stderr,
                           std::chrono::milliseconds aDelay = std::chrono::seconds( 2 ) );
    ~RUN_PROGRESS();

    RUN_PROGRESS( const RUN_PROGRESS& ) = delete;
    RUN_PROGRESS& operator=( const RUN_PROGRESS& ) = delete;

    /// A new phase ("reading 'b.emn'"); its fraction is not known until Update.
    void Phase( const std::string& aPhase );

    /// How far the current phase has come (0 to 1), with the writer's own step
    /// ("STEP: board") when it gives one; safe from any thread.
    void Update( const char* aStep, double aFraction );

    /// A hook for EXPORT_OPTIONS::progress; empty when the line is never shown.
    std::function<void( const char*, double )> Hook();

    /// Clears the line and stops; nothing is shown afterwards.
    void Finish();

    /// Clears the line before a message is written; the next tick draws it again.
    void Clear();

private:
    void run();
    void drawLocked();
    void clearLocked();

    PROGRESS_SHOW                         m_show;
    std::FILE*                            m_stream;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_phaseStart;
    std::chrono::milliseconds             m_delay;

    std::mutex              m_mutex;
    std::condition_variable m_wake;
    bool                    m_done = false;
    std::string             m_phase;
    std::string             m_step;
    double                  m_fraction = -1.0; // below 0: not known
    size_t                  m_drawn = 0;       // characters on the line now
    std::thread             m_thread;
};

/**
 * Puts a line filter on std::cerr for its lifetime: what the libraries write
 * there goes out line by line, after the progress line is cleared, through
 * aEscape (which shows bytes a terminal cannot, such as those of a file name
 * that is no UTF-8).
 */
class CERR_FILTER : public std::streambuf
{
public:
    CERR_FILTER( RUN_PROGRESS& aProgress, std::function<std::string( const std::string& )> aEscape );
    ~CERR_FILTER() override;

    CERR_FILTER( const CERR_FILTER& ) = delete;
    CERR_FILTER& operator=( const CERR_FILTER& ) = delete;

protected:
    int_type        overflow( int_type aChar ) override;
    std::streamsize xsputn( const char* aText, std::streamsize aCount ) override;
    int             sync() override;

private:
    void emitLocked( bool aPartialToo );

    RUN_PROGRESS&                                    m_progress;
    std::function<std::string( const std::string& )> m_escape;
    std::streambuf*                                  m_old;
    std::mutex                                       m_mutex;
    std::string                                      m_pending;
};

#endif // PROGRESS_H
