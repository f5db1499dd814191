/*
 * The one way the programs replace an output file. The text is written into
 * an unnamed file in the target's directory, flushed to disk and only then
 * given a name and renamed over the target, so that a full disk, a size
 * limit, a signal or a kill at any moment leaves the target either as it was
 * or whole and new, and no stray file behind.
 *
 * Target rules, the same for every program:
 * - a missing target or a regular file is replaced; through a symbolic link
 *   the file the link points to is replaced and the link stays;
 * - a directory, FIFO, socket or device is refused and left untouched, and so
 *   is a file the user may not write;
 * - a replaced file keeps its permission bits (and, where allowed, its owner);
 *   a new one gets the mode a plain create would give it.
 *
 * Messages name the path as the caller shows it, with the system's reason:
 * "Could not write file 'x.wrl': No space left on device".
 *
 *     ATOMIC_FILE out( path );
 *     if( !out.Open() )              report( out.Error() );
 *     out.Stream() << text;          // or Write(), or Fd()
 *     if( !out.Commit() )            report( out.Error() );
 *
 * An ATOMIC_FILE destroyed without Commit() is abandoned: the target stays.
 */
#ifndef ATOMIC_FILE_H
#define ATOMIC_FILE_H

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

class ATOMIC_FILE
{
public:
    /// Where the text waits until Commit().
    enum class TEMP_FILE
    {
        UNNAMED, ///< an unnamed file where the file system allows it, else a named one
        NAMED    ///< a hidden named file beside the target, removed on every way out but SIGKILL
    };

    /// aTarget is the path written; aShownName is the name messages give (aTarget when empty).
    explicit ATOMIC_FILE( std::string aTarget, std::string aShownName = std::string(),
                          TEMP_FILE aTemp = TEMP_FILE::UNNAMED );
    ~ATOMIC_FILE();

    ATOMIC_FILE( const ATOMIC_FILE& ) = delete;
    ATOMIC_FILE& operator=( const ATOMIC_FILE& ) = delete;

    /// Checks the target and creates the file that will replace it. On false
    /// Error() says why and nothing was touched.
    bool Open();

    bool IsOpen() const;

    /// A buffered stream over the file. A failed write puts it into a failed
    /// state and keeps the reason for Commit(). Before Open() succeeded the
    /// stream is failed and takes nothing.
    std::ostream& Stream();

    /// Appends aSize bytes (through the stream's buffer); false once a write failed.
    bool Write( const char* aData, size_t aSize );
    bool Write( const std::string& aText ) { return Write( aText.data(), aText.size() ); }

    /// The open descriptor, for writers that need one (flush Stream() first
    /// when mixing the two); -1 when not open.
    int Fd() const;

    /// A path under which a library that insists on a file name can open the
    /// file again for writing ("/proc/self/fd/N"); empty when not open.
    std::string ReopenPath() const;

    /// Flushes, syncs to disk and puts the file in place of the target. On
    /// false Error() says why, the target is as it was and nothing is left.
    bool Commit();

    /// Drops the file; the target stays as it was. Done by the destructor too.
    void Abandon();

    /// The last failure as a message for the user.
    const std::string& Error() const;

    /// The path being replaced: aTarget, or the file a link there points to.
    const std::string& Destination() const;

    /**
     * Ignores SIGPIPE and SIGXFSZ for the process, so that a write to a closed
     * pipe or past a file size limit fails with its reason instead of killing
     * the program half way. Open() does it too; programs whose log may go to
     * a pipe call it first thing.
     */
    static void IgnoreWriteSignals();

private:
    struct IMPL;
    std::unique_ptr<IMPL> m_impl;
};

#endif // ATOMIC_FILE_H
