/*
 * boardmesh's words for a run summary: the lines on standard error and the
 * JSON report of --report (schema in docs/report.md; its version below).
 */
#ifndef BOARDMESH_REPORT_H
#define BOARDMESH_REPORT_H

#include <optional>
#include <string>
#include <vector>

#include "run_summary.h"

/// The report's schema version: raised when a field changes meaning or goes.
constexpr int REPORT_SCHEMA_VERSION = 1;

/// The run around a summary: what was read, how, and how it ended.
struct RUN_FRAME
{
    std::string board;   ///< bytes as given
    std::string library; ///< bytes, as named or found; empty: none
    bool        check = false;
    unsigned    jobs = 1;    ///< threads the run used
    bool        ok = false;
    std::string error;   ///< why the run failed, when it did before the outputs
};

/// The summary as lines for the log (no line ends).
std::vector<std::string> SummaryLines( const RUN_SUMMARY& aSummary, const RUN_FRAME& aFrame );

/// The report as JSON text (ends with a line end); aSummary is none when the board was not read.
std::string ReportJson( const std::optional<RUN_SUMMARY>& aSummary, const RUN_FRAME& aFrame );

/// "VRML", "STEP", "glTF (binary)", "glTF (JSON)", "STL".
const char* FormatName( OUTPUT_FORMAT aFormat );

#endif // BOARDMESH_REPORT_H
