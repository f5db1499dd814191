/*
 * Turns the result of a boardmesh run into two forms: lines of text for the log and a JSON report.
 * SummaryLines and ReportJson both start from a RUN_SUMMARY and the RUN_FRAME around it, and hand
 * names, models, areas and off-board counts to paired helpers, one building text and the other
 * JSON. The text rounds numbers, shows only the first few names and drops lines that have nothing
 * to say, while the JSON keeps the values as they are and writes null where a section does not
 * apply. File names and listed names go through ShownName in both forms, so raw bytes reach
 * neither. Nothing is kept between calls.
 */
#include "boardmesh_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "boardmesh_cli.h"
#include "idf_version.h"

namespace
{
// Names shown in a line: the first few, then how many more.
constexpr std::size_t SHOWN_IN_LINE = 5;

std::string Number( double aValue )
{
    char text[64];
    std::snprintf( text, sizeof( text ), "%.6g", aValue );
    return text;
}

// Only a count of exactly 1 takes the singular; 0 gives "0 parts".
std::string Plural( std::size_t aCount, const char* aOne, const char* aMany )
{
    return std::to_string( aCount ) + " " + ( aCount == 1 ? aOne : aMany );
}

// Joins up to SHOWN_IN_LINE names and ends with a hint at what was left out. With count 8, merged
// false and five names shown, the ending is " and 3 more". With merged true the count can't be
// compared with the number of names, so the ending is ", ..." and appears only if more is set or
// the list itself was cut. The test count > shown also keeps the unsigned subtraction from
// wrapping.
std::string Names( const NAMED_COUNT& aCount )
{
    std::string text;
    std::size_t shown = 0;

    for( const std::string& name : aCount.first )
    {
        if( shown == SHOWN_IN_LINE )
            break;

        text += ( shown++ ? ", " : "" ) + ShownName( name );
    }

    // without repeats merged, the names left are counted; else only said to be there
    if( !aCount.merged && aCount.count > shown )
        text += " and " + std::to_string( aCount.count - shown ) + " more";
    else if( aCount.more || aCount.first.size() > shown )
        text += ", ...";

    return text;
}

// Gives "no parts" when both counts are zero, otherwise just the groups that have members, for
// example "2 parts wholly (R1, R2), 1 part partly (U3)". The comma is added only when the first
// group was written.
std::string OffText( const OFF_BOARD& aOff, const char* aOne, const char* aMany )
{
    if( aOff.wholly.count == 0 && aOff.partly.count == 0 )
        return std::string( "no " ) + aMany;

    std::string text;

    if( aOff.wholly.count > 0 )
        text += Plural( aOff.wholly.count, aOne, aMany ) + " wholly (" + Names( aOff.wholly ) + ")";

    if( aOff.partly.count > 0 )
        text += ( text.empty() ? "" : ", " ) + Plural( aOff.partly.count, aOne, aMany )
                + " partly (" + Names( aOff.partly ) + ")";

    return text;
}

// Writes every name held in first, without the limit of five that Names applies. Escaping matters
// beyond looks here: dump() throws on a string that is not valid UTF-8.
nlohmann::ordered_json NamesJson( const NAMED_COUNT& aCount )
{
    nlohmann::ordered_json first = nlohmann::ordered_json::array();

    for( const std::string& name : aCount.first )
        first.push_back( ShownName( name ) );

    return { { "count", aCount.count }, { "first", first }, { "more", aCount.more } };
}

nlohmann::ordered_json OffJson( const OFF_BOARD& aOff )
{
    return { { "wholly", NamesJson( aOff.wholly ) }, { "partly", NamesJson( aOff.partly ) } };
}

// Puts the placement, outline and file counts in one line and adds the unread files only if there
// are some. With seven unread files, five are quoted with their reasons and " and 2 more" follows;
// that remainder is exact because unread holds them all.
std::string ModelsText( const MODELS_SUMMARY& aModels )
{
    std::string text = std::to_string( aModels.modelPlacements ) + " of "
                       + std::to_string( aModels.placements ) + " placements, "
                       + std::to_string( aModels.modelOutlines ) + " of "
                       + std::to_string( aModels.outlines ) + " outlines; "
                       + std::to_string( aModels.filesUsed ) + " of "
                       + Plural( aModels.filesAsked, "model file", "model files" ) + " used";

    if( aModels.unread.empty() )
        return text;

    text += "; " + std::to_string( aModels.unread.size() ) + " could not be read (";
    std::size_t shown = 0;

    for( const UNREAD_MODEL& unread : aModels.unread )
    {
        if( shown == SHOWN_IN_LINE )
            break;

        // one line: a reason's own line ends are escaped here (the report keeps them)
        text += ( shown++ ? ", '" : "'" ) + ShownName( unread.file ) + "': " + ShownName( unread.reason );
    }

    if( aModels.unread.size() > shown )
        text += " and " + std::to_string( aModels.unread.size() - shown ) + " more";

    return text + ")";
}

// Adds up the sides of each kind by walking runs of neighbouring entries, so entries of one kind
// have to stand next to each other in perKind; a kind split in two runs would be printed twice.
std::string AreasText( const AREAS_SUMMARY& aAreas )
{
    std::string text = Plural( aAreas.drawn, "area", "areas" ) + " drawn ("
                       + AreasKeyword( aAreas.mode ) + ")";

    // each kind once, with its sides: "ROUTE_KEEPOUT 2 (TOP 1, BOTTOM 1)"
    for( std::size_t i = 0; i < aAreas.perKind.size(); )
    {
        // The reference stays bound to the first entry of the run, so it still names this kind
        // while i moves on below.
        const std::string& kind = aAreas.perKind[i].kind;
        std::size_t        total = 0;
        std::string        sides;

        for( std::size_t j = i; j < aAreas.perKind.size() && aAreas.perKind[j].kind == kind; ++j )
        {
            total += aAreas.perKind[j].count;
            sides += ( sides.empty() ? "" : ", " ) + aAreas.perKind[j].side + " "
                     + std::to_string( aAreas.perKind[j].count );
        }

        text += ( i == 0 ? ": " : "; " ) + kind + " " + std::to_string( total ) + " (" + sides + ")";

        // Skips the run just summed. The entry at i matches its own kind, so i advances by at
        // least one and the outer loop ends.
        while( i < aAreas.perKind.size() && aAreas.perKind[i].kind == kind )
            ++i;
    }

    if( aAreas.notDrawn.count > 0 )
        text += "; " + std::to_string( aAreas.notDrawn.count ) + " could not be drawn ("
                + Names( aAreas.notDrawn ) + ")";

    return text;
}

// Reasons go through ShownText, which keeps line ends and tabs, since JSON can carry them inside a
// string; the one-line form in ModelsText has to escape them.
nlohmann::ordered_json ModelsJson( const MODELS_SUMMARY& aModels )
{
    nlohmann::ordered_json unread = nlohmann::ordered_json::array();

    for( const UNREAD_MODEL& model : aModels.unread )
        unread.push_back( { { "file", ShownName( model.file ) }, { "reason", ShownText( model.reason ) } } );

    return { { "placements", aModels.placements },
             { "placementsWithModel", aModels.modelPlacements },
             { "outlines", aModels.outlines },
             { "outlinesWithModel", aModels.modelOutlines },
             { "filesAsked", aModels.filesAsked },
             { "filesUsed", aModels.filesUsed },
             { "unread", unread } };
}

nlohmann::ordered_json AreasJson( const AREAS_SUMMARY& aAreas )
{
    // Starts as an object so that a run without areas writes {} and not null.
    nlohmann::ordered_json perKind = nlohmann::ordered_json::object();

    // Nests by kind, then side, such as {"ROUTE_KEEPOUT": {"TOP": 1, "BOTTOM": 1}}. Entries need
    // not be grouped here, but a repeated pair of kind and side would overwrite the earlier count.
    for( const AREA_COUNT& count : aAreas.perKind )
        perKind[count.kind][count.side] = count.count;

    return { { "mode", AreasKeyword( aAreas.mode ) },
             { "drawn", aAreas.drawn },
             { "perKind", perKind },
             { "notDrawn", NamesJson( aAreas.notDrawn ) } };
}

// These keys are part of the report's schema, so changing one calls for a new
// REPORT_SCHEMA_VERSION, unlike the wording in FormatName. The switch has no default, which lets a
// compiler warn when a new format is not handled; the return after it serves values outside the
// enum.
const char* FormatKey( OUTPUT_FORMAT aFormat )
{
    switch( aFormat )
    {
    case OUTPUT_FORMAT::VRML: return "vrml";
    case OUTPUT_FORMAT::STEP: return "step";
    case OUTPUT_FORMAT::GLB: return "glb";
    case OUTPUT_FORMAT::GLTF: return "gltf";
    case OUTPUT_FORMAT::STL: return "stl";
    }

    return "vrml";
}
} // namespace

// Wording for people, used in the summary lines. A new format needs a case here and in FormatKey,
// or it is reported as VRML.
const char* FormatName( OUTPUT_FORMAT aFormat )
{
    switch( aFormat )
    {
    case OUTPUT_FORMAT::VRML: return "VRML";
    case OUTPUT_FORMAT::STEP: return "STEP";
    case OUTPUT_FORMAT::GLB: return "glTF (binary)";
    case OUTPUT_FORMAT::GLTF: return "glTF (JSON)";
    case OUTPUT_FORMAT::STL: return "STL";
    }

    return "VRML";
}

// Builds the lines in a fixed order: board, holes, components, outlines, then the optional ones,
// then one line per output. Of the frame only the board name and the thread count are used;
// failures are left to the report.
std::vector<std::string> SummaryLines( const RUN_SUMMARY& aSummary, const RUN_FRAME& aFrame )
{
    std::vector<std::string> lines;
    const RUN_SUMMARY&       s = aSummary;

    lines.push_back( "Summary of '" + ShownName( aFrame.board ) + "' ("
                     + Plural( aFrame.jobs, "thread", "threads" ) + "):" );

    // The extents are read only when there is an outline; the thickness is shown either way.
    if( s.hasOutline )
    {
        lines.push_back( "  board: " + Number( s.maxX - s.minX ) + " x " + Number( s.maxY - s.minY )
                         + " mm, " + Number( s.thickness ) + " mm thick, "
                         + Plural( s.cutOuts, "cut-out", "cut-outs" ) );
    }
    else
    {
        lines.push_back( "  board: no outline, " + Number( s.thickness ) + " mm thick" );
    }

    lines.push_back( "  holes: " + std::to_string( s.boardHoles + s.componentHoles ) + " ("
                     + std::to_string( s.boardHoles ) + " board, "
                     + std::to_string( s.componentHoles ) + " component)" );

    std::string parts = "  components: " + std::to_string( s.components ) + " ("
                        + std::to_string( s.top ) + " top, " + std::to_string( s.bottom )
                        + " bottom";

    // The bracket opened above stays open so that the unplaced count can join it; it is closed
    // when the line is pushed.
    if( s.unplaced > 0 )
        parts += ", " + std::to_string( s.unplaced ) + " unplaced";

    lines.push_back( parts + "), " + Plural( s.drawn, "outline placed", "outlines placed" ) );

    lines.push_back( "  outlines: " + std::to_string( s.libraryOutlines ) + " in the library, "
                     + std::to_string( s.usedOutlines ) + " used; "
                     + Plural( s.otherOutlines, "other outline", "other outlines" ) );

    if( s.standIns.count > 0 )
        lines.push_back( "  stand-ins (missing from the library): "
                         + Plural( s.standIns.count, "component", "components" ) + " ("
                         + Names( s.standIns ) + ")" );

    if( s.withoutOutline.count > 0 )
        lines.push_back( "  not drawn (missing from the library): "
                         + Plural( s.withoutOutline.count, "component", "components" ) + " ("
                         + Names( s.withoutOutline ) + ")" );

    // Being off the board has a meaning only against an outline. Without one both lines are left
    // out, as "no parts" would claim a check that was not made.
    if( s.hasOutline )
    {
        lines.push_back( "  off the board outline: " + OffText( s.partsOff, "part", "parts" ) );
        lines.push_back( "  off the board outline: " + OffText( s.holesOff, "hole", "holes" ) );
    }

    if( s.models )
        lines.push_back( "  models: " + ModelsText( *s.models ) );

    if( s.areas )
        lines.push_back( "  areas: " + AreasText( *s.areas ) );

    for( const OUTPUT_SUMMARY& out : s.outputs )
    {
        std::string line = "  '" + ShownName( out.path ) + "': " + FormatName( out.format );

        // An output that was not written gets no size or counts, since the figures would describe
        // a file that is not there.
        if( !out.written )
        {
            lines.push_back( line + ", not written" );
            continue;
        }

        line += ", " + std::to_string( out.bytes ) + " bytes";

        // Each format has its own measure of content. The last branch is reached by both glTF
        // forms, and VRML shows its size alone.
        if( out.format == OUTPUT_FORMAT::STEP )
            line += ", " + Plural( out.parts, "part", "parts" ) + ", "
                    + Plural( out.instances, "instance", "instances" );
        else if( out.format == OUTPUT_FORMAT::STL )
            line += ", " + Plural( out.triangles, "triangle", "triangles" );
        else if( out.format != OUTPUT_FORMAT::VRML )
            line += ", " + Plural( out.meshes, "mesh", "meshes" ) + ", "
                    + Plural( out.nodes, "node", "nodes" );

        if( out.holesLeftOut > 0 )
            line += ", " + Plural( out.holesLeftOut, "hole", "holes" ) + " below "
                    + Number( out.minHole ) + " mm left out";

        lines.push_back( line );
    }

    return lines;
}

// Works with or without a summary, so a run that failed before the board was read still yields a
// valid report with its error. Keys keep the order in which they are added, because ordered_json
// does not sort them.
std::string ReportJson( const std::optional<RUN_SUMMARY>& aSummary, const RUN_FRAME& aFrame )
{
    // An empty library or error becomes null, so a reader can tell "none" from a text.
    nlohmann::ordered_json report = {
        { "schema", "boardmesh-report" },
        { "version", REPORT_SCHEMA_VERSION },
        { "program", "boardmesh " IDFTOOLS_VERSION },
        { "mode", aFrame.check ? "check" : "convert" },
        { "jobs", aFrame.jobs },
        { "ok", aFrame.ok },
        { "boardFile", ShownName( aFrame.board ) },
        { "libraryFile", aFrame.library.empty() ? nlohmann::ordered_json()
                                                : nlohmann::ordered_json( ShownName( aFrame.library ) ) },
        { "error", aFrame.error.empty() ? nlohmann::ordered_json()
                                        : nlohmann::ordered_json( ShownText( aFrame.error ) ) },
    };

    // Without a summary the report ends at a null board; the keys for holes, components, outlines,
    // models, areas and outputs are absent, not null.
    if( !aSummary )
    {
        report["board"] = nullptr;
        return report.dump( 2 ) + "\n";
    }

    const RUN_SUMMARY& s = *aSummary;
    // The outline is entered as null first, so the key is there even for a board that has none.
    nlohmann::ordered_json     board = { { "unit", "mm" },
                                 { "thickness", s.thickness },
                                 { "cutOuts", s.cutOuts },
                                 { "outline", nullptr } };

    // Width and height are plain differences, not rounded as in the summary line, so they can show
    // floating-point noise in the last digits.
    if( s.hasOutline )
        board["outline"] = { { "minX", s.minX }, { "minY", s.minY }, { "maxX", s.maxX },
                             { "maxY", s.maxY }, { "width", s.maxX - s.minX },
                             { "height", s.maxY - s.minY } };

    report["board"] = board;
    // A null offBoard means that there was no outline to compare with, which differs from an
    // object whose counts are zero.
    report["holes"] = { { "board", s.boardHoles },
                        { "component", s.componentHoles },
                        { "offBoard", s.hasOutline ? OffJson( s.holesOff ) : nlohmann::ordered_json() } };
    report["components"] = { { "count", s.components },
                             { "top", s.top },
                             { "bottom", s.bottom },
                             { "unplaced", s.unplaced },
                             { "outlinesPlaced", s.drawn },
                             { "standIns", NamesJson( s.standIns ) },
                             { "notDrawn", NamesJson( s.withoutOutline ) },
                             { "offBoard", s.hasOutline ? OffJson( s.partsOff ) : nlohmann::ordered_json() } };
    report["outlines"] = { { "library", s.libraryOutlines },
                           { "used", s.usedOutlines },
                           { "other", s.otherOutlines } };
    // Both keys are written even when the section does not apply, as null; the summary leaves out
    // the line instead.
    report["models"] = s.models ? ModelsJson( *s.models ) : nlohmann::ordered_json();
    report["areas"] = s.areas ? AreasJson( *s.areas ) : nlohmann::ordered_json();

    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();

    // Unlike the summary, an output that was not written keeps its full entry, so readers must
    // look at written before using the numbers.
    for( const OUTPUT_SUMMARY& out : s.outputs )
    {
        nlohmann::ordered_json entry = { { "file", ShownName( out.path ) },
                                 { "format", FormatKey( out.format ) },
                                 { "written", out.written },
                                 { "bytes", out.bytes },
                                 { "holesLeftOut", out.holesLeftOut },
                                 { "minHole", out.minHole } };

        // The keys that follow depend on the format, in the same split as the summary: parts and
        // instances for STEP, triangles for STL, meshes and nodes for glTF, none for VRML.
        if( out.format == OUTPUT_FORMAT::STEP )
        {
            entry["parts"] = out.parts;
            entry["instances"] = out.instances;
        }
        else if( out.format == OUTPUT_FORMAT::STL )
        {
            entry["triangles"] = out.triangles;
        }
        else if( out.format != OUTPUT_FORMAT::VRML )
        {
            entry["meshes"] = out.meshes;
            entry["nodes"] = out.nodes;
        }

        outputs.push_back( entry );
    }

    report["outputs"] = outputs;
    return report.dump( 2 ) + "\n";
}
