/*
 * Component models: which model file a library outline gets (model
 * directories and a model map), the model's own placement in the outline's
 * coordinates, and the models read from STEP, glTF and VRML files into one
 * format-neutral form, each file once per run.
 *
 *     MODEL_LIBRARY library;
 *     if( auto error = library.AddDirectory( dir ) )   ... tell the user
 *     MODEL_MAP_READ map = ReadModelMap( "parts.csv" );
 *     for( const MODEL_MAP_ERROR& e : map.errors )     ... tell the user (Describe())
 *     library.SetMap( std::move( map.map ) );
 *
 *     MODEL_CACHE cache;
 *     if( std::optional<MODEL_CHOICE> choice = library.Find( geometry, part ) )
 *     {
 *         MODEL_LOAD load = cache.Load( choice->file );
 *         if( !load.model ) ... warn with load.error, draw the extruded outline
 *         matrix = ModelLocalMatrix( choice->local );   // then the placement's own transform
 *     }
 *
 * Model map (CSV, UTF-8):
 *   - The first line that is neither blank nor a comment is the header
 *     `geometry,part,model,x,y,z,rx,ry,rz,scale` (names compared ignoring case
 *     and surrounding blanks; the `scale` column may be left off).
 *   - Lines whose first non-blank character is `#` are comments; blank lines
 *     are skipped; a line may end in CR LF.
 *   - Fields are separated by commas. A field may be quoted with double quotes,
 *     and then holds commas, `#` and blanks as they are, a quote written twice
 *     (`""`); a quoted field ends at one line (no line breaks inside).
 *     Unquoted fields lose their surrounding blanks and tabs.
 *   - `geometry` and `model` must not be empty; `part` is a part name or `*`
 *     (every part of that geometry); names are compared byte for byte, as the
 *     IDF names are. A row for the exact part wins over the `*` row.
 *   - x, y, z (mm) and rx, ry, rz (degrees) may be left empty or left off at
 *     the end of a row and are then 0; scale likewise, then 1; scale must be
 *     greater than 0. Numbers are C-locale decimals (`1.5`, `-2`, `1e-3`).
 *   - A relative model path is taken from the map's own directory.
 *   - Two rows for the same geometry and part are an error (both lines named).
 *   An outline with no row for its geometry and part (nor `*`) is looked
 *   up in the model directories.
 *   Every error is reported with its line; a map with errors is not used.
 *   A file over 16 MB or with a NUL byte is refused as a whole.
 *   Whether the model file exists is not checked here: a missing file is a
 *   model that cannot be read, reported when it is loaded.
 *
 * Model directories, searched in the order they were added; in each, the
 * geometry name before the part name; for each name the exact file name
 * first, then the name ignoring letter case (ASCII); for each of those the
 * extensions `step`, `stp`, `wrl`, `glb`, `gltf` in that order. Of several
 * files that match ignoring case, the first in byte order is taken. Only
 * regular files (or links to them) count; a name holding `/` never matches.
 *
 * Units and axes of the model files:
 *   - STEP: the file's own length unit, converted to mm; +Z up.
 *   - glTF/GLB: metres and +Y up, as glTF defines them; converted to mm and
 *     turned +Z up (x, y, z) -> (x, -z, y).
 *   - VRML (.wrl, read by Coin3D): taken as mm and +Z up, as this suite's own
 *     VRML scenes are written. Inlines come from regular files (relative to
 *     the model), at most 8 deep and 64 a model; textures are never read; a
 *     file that names a FIFO or a device is refused.
 *
 * A model that cannot be read is a MODEL_LOAD with the reason: the program
 * warns and draws the extruded outline. STEP files with broken records are
 * refused before translation; STEP meshing gives up after meshSeconds, a
 * worker process after readSeconds.
 */
#ifndef MODEL_LIBRARY_H
#define MODEL_LIBRARY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "occt_leaks.h"

/// The model file's placement in the outline's own coordinates.
struct MODEL_LOCAL
{
    double offset[3] = { 0.0, 0.0, 0.0 };   ///< mm
    double rotation[3] = { 0.0, 0.0, 0.0 }; ///< degrees about x, then y, then z
    double scale = 1.0;
};

/// A row of a model map.
struct MODEL_MAP_ENTRY
{
    std::string geometry;
    std::string part;   ///< a part name, or "*"
    std::string model;  ///< the model file, resolved against the map's directory
    MODEL_LOCAL local;
    int         line = 0;
};

struct MODEL_MAP
{
    std::string                  file; ///< the map file, as named
    std::vector<MODEL_MAP_ENTRY> entries;
};

struct MODEL_MAP_ERROR
{
    std::string file;
    int         line = 0; ///< 1-based; 0 when the file as a whole failed
    std::string message;

    /// "parts.csv:3: scale must be greater than 0 (not '-1')"
    std::string Describe() const;
};

struct MODEL_MAP_READ
{
    MODEL_MAP                    map;
    std::vector<MODEL_MAP_ERROR> errors;

    bool Ok() const { return errors.empty(); }
};

/// Reads a model map file; errors come back with their lines.
MODEL_MAP_READ ReadModelMap( const std::string& aPath );

/// The same from text; aFile names it in errors, aDirectory resolves relative models.
MODEL_MAP_READ ParseModelMap( const std::string& aText, const std::string& aFile,
                              const std::string& aDirectory );

/// Where a chosen model came from.
enum class MODEL_SOURCE
{
    MAP,            ///< a row of the model map
    GEOMETRY_NAME,  ///< a file named after the outline's geometry name
    PART_NAME       ///< a file named after its part name
};

struct MODEL_CHOICE
{
    std::string  file;         ///< path of the model file
    MODEL_LOCAL  local;        ///< from the map; identity for directory models
    MODEL_SOURCE source = MODEL_SOURCE::GEOMETRY_NAME;
    int          mapLine = 0;  ///< the map's row, for MODEL_SOURCE::MAP
};

/// Model directories and a model map; finds the model of an outline.
class MODEL_LIBRARY
{
public:
    /// Adds a directory to search after those added before; the reason when
    /// it cannot be listed ("models directory 'x': No such file or directory").
    std::optional<std::string> AddDirectory( const std::string& aDirectory );

    /// The map that takes precedence over the directories.
    void SetMap( MODEL_MAP aMap );

    /// The model for an outline, or none.
    std::optional<MODEL_CHOICE> Find( const std::string& aGeometry, const std::string& aPart ) const;

    bool Empty() const { return m_dirs.empty() && m_map.entries.empty(); }

private:
    struct DIRECTORY
    {
        std::string                        path;
        std::map<std::string, std::string> exact;    ///< file name -> path
        std::map<std::string, std::string> caseless; ///< lower-case name -> path (first in byte order)
    };

    std::optional<std::string> findIn( const DIRECTORY& aDir, const std::string& aName ) const;

    std::vector<DIRECTORY> m_dirs;
    MODEL_MAP              m_map;
    std::map<std::pair<std::string, std::string>, std::size_t> m_byKey; ///< (geometry, part) -> entry
};

/// Row-major 4x4 matrix acting on column vectors: p' = M p.
using MODEL_MATRIX = std::array<double, 16>;

/// The model-local transform: scale, then rotations about x, y and z (fixed
/// axes, in that order), then the offset.
MODEL_MATRIX ModelLocalMatrix( const MODEL_LOCAL& aLocal );

/// aA * aB (aB applied first).
MODEL_MATRIX Multiply( const MODEL_MATRIX& aA, const MODEL_MATRIX& aB );

/// M p for a point.
std::array<double, 3> TransformPoint( const MODEL_MATRIX& aM, const std::array<double, 3>& aP );

// --- loaded models ------------------------------------------------------------

enum class MODEL_FORMAT
{
    STEP,  ///< .step, .stp
    VRML,  ///< .wrl
    GLTF   ///< .glb, .gltf
};

/// The format a model file name says (by its extension, ignoring case).
std::optional<MODEL_FORMAT> ModelFormatOf( const std::string& aPath );

/// One triangle mesh of a model, one colour.
struct MODEL_MESH
{
    std::string           name;      ///< the part or node name in the file, may be empty
    std::vector<float>    positions; ///< x, y, z per vertex, mm, model coordinates
    std::vector<float>    normals;   ///< unit normal per vertex
    std::vector<uint32_t> indices;   ///< three per triangle, counter-clockwise seen from outside
    /// Display (sRGB) values, as the scene's colours are: STEP's colours as the
    /// file writes them, glTF's linear baseColorFactor converted, VRML's
    /// diffuseColor as it is; alpha is opacity (VRML: 1 - transparency).
    /// Grey 0.7 when a STEP file gives none, white for glTF's default material.
    std::array<float, 4>  rgba = { 0.7f, 0.7f, 0.7f, 1.0f };
};

struct MODEL_BOX
{
    double lo[3] = { 0.0, 0.0, 0.0 };
    double hi[3] = { 0.0, 0.0, 0.0 };
};

/// A STEP model's shapes with their names and colours (Open CASCADE objects;
/// see model_shape.h, which only the STEP writer needs to include).
class MODEL_SHAPE;

struct MODEL
{
    std::string                        file;   ///< as it was loaded
    MODEL_FORMAT                       format = MODEL_FORMAT::STEP;
    std::vector<MODEL_MESH>            meshes; ///< none for STEP models read with MODEL_MESHES::DROP
    MODEL_BOX                          box;    ///< of all mesh vertices; of the shapes when there are no meshes
    std::shared_ptr<const MODEL_SHAPE> shape;  ///< STEP models read with MODEL_SHAPES::KEEP only

    std::size_t Triangles() const;
};

/// The result of loading one model file.
struct MODEL_LOAD
{
    std::shared_ptr<const MODEL> model; ///< none when it could not be read
    std::string                  file;
    std::string                  error; ///< why not ("truncated file", "no triangles", ...)
};

/// Whether STEP models keep their exact shapes beside the meshes: only the
/// STEP writer needs them, and they take several times the meshes' memory.
enum class MODEL_SHAPES
{
    KEEP,
    DROP
};

/// Whether STEP models are meshed: the STEP writer needs their exact shapes
/// only, every other output the meshes.
enum class MODEL_MESHES
{
    KEEP,
    DROP
};

struct MODEL_LOAD_OPTIONS
{
    MODEL_SHAPES shapes = MODEL_SHAPES::KEEP;
    /// Ignored unless shapes are kept: a model needs one or the other.
    MODEL_MESHES meshes = MODEL_MESHES::KEEP;

    /// The worker program (model_worker.h) that reads each file in a process
    /// of its own: files are then translated side by side (Open CASCADE's STEP
    /// translation cannot share a process), and a file that crashes or hangs
    /// the reader costs its model only. Empty: files are read in this process.
    std::string worker;
    /// A worker that spends longer on one file is stopped and the file given up.
    int readSeconds = 300;

    /// STEP meshing: chordal deflection as a fraction of the model's box diagonal.
    double relativeDeflection = 0.002;
    /// STEP meshing: angular deflection in radians.
    double angularDeflection = 0.5;
    /// STEP meshing: a model whose meshing takes longer is given up (damaged shapes
    /// can keep the mesher busy for ever); a model of 1,000 faces takes a fifth of a second.
    int meshSeconds = 60;
};

/// Reads one model file, whatever its format (by extension), in this process
/// (aOptions.worker is not used). Not cached.
MODEL_LOAD LoadModel( const std::string& aPath, const MODEL_LOAD_OPTIONS& aOptions = {} );

/// Why aPath cannot be a model file before it is read (missing, no regular
/// file, cannot be opened, no model extension), or empty.
std::string ModelFileFault( const std::string& aPath );

class MODEL_WORKER;

/// Models of a run: each file (by identity: two names of one file are one
/// model) read once; failures are kept too, so each is reported once.
/// Safe to call from several threads; a file is read by one of them. With
/// a worker program in the options, each reading thread has a worker
/// process, started when first needed and stopped when LoadAll ends.
class MODEL_CACHE
{
public:
    explicit MODEL_CACHE( MODEL_LOAD_OPTIONS aOptions = {} );
    ~MODEL_CACHE();

    MODEL_CACHE( const MODEL_CACHE& ) = delete;
    MODEL_CACHE& operator=( const MODEL_CACHE& ) = delete;

    MODEL_LOAD Load( const std::string& aPath );

    /// Loads all of aPaths on up to aThreads threads (0: the hardware's count).
    std::vector<MODEL_LOAD> LoadAll( const std::vector<std::string>& aPaths, unsigned aThreads );

    /// How many files were actually read.
    std::size_t Reads() const;

    /// Every distinct file loaded so far, in the order first asked for.
    std::vector<MODEL_LOAD> Results() const;

private:
    struct ENTRY;

    std::shared_ptr<ENTRY> entryFor( const std::string& aPath );
    MODEL_LOAD             read( const std::string& aPath );
    void                   stopWorkers();

    MODEL_LOAD_OPTIONS                                   m_options;
    mutable std::mutex                                   m_mutex;
    std::map<std::string, std::shared_ptr<ENTRY>>        m_byName;
    std::vector<std::pair<std::string, std::shared_ptr<ENTRY>>> m_files; ///< first name, entry
    std::size_t                                          m_reads = 0;
    std::vector<std::unique_ptr<MODEL_WORKER>>           m_idle; ///< under m_mutex
};

/// Leak-checker suppressions for programs that load models: Open CASCADE's and
/// Coin3D's process-wide tables, kept until exit.
#define MODEL_LEAK_SUPPRESSIONS                                                               \
    OCCT_LEAK_SUPPRESSIONS "leak:libTKMesh.so\nleak:libTKRWMesh.so\nleak:libCoin.so\n"

#endif // MODEL_LIBRARY_H
