/*
 * Bytes as every message of the suite shows them: UTF-8 text as it is, each
 * other byte (a control byte, or one that is no part of a well-formed UTF-8
 * character) escaped as \xNN, never replaced. The bytes themselves (a file
 * name, an answer) are never converted: only their display is.
 */
#ifndef SHOWN_BYTES_H
#define SHOWN_BYTES_H

#include <cstddef>
#include <string>

/// Which control bytes a shown text keeps.
enum class SHOWN_CONTROLS
{
    ESCAPED,    ///< all of them: a line end or an escape sequence is shown, not obeyed
    LINES_KEPT  ///< line ends and tabs stay (a message of several lines); the rest escaped
};

/**
 * aBytes as shown. With aLimit, the shown text stops once it holds aLimit
 * bytes or more, at a character's end, and "..." marks what was left out.
 */
std::string ShownBytes( const std::string& aBytes,
                        SHOWN_CONTROLS aControls = SHOWN_CONTROLS::ESCAPED,
                        size_t aLimit = std::string::npos );

#endif // SHOWN_BYTES_H
