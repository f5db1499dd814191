/*
 * How a scene names a file it refers to (a model an Inline node reads): by a
 * URL relative to the directory the scene is written to, so that the scene
 * and its models can be moved, or opened on another machine, together; or,
 * when the two do not share a tree, by an absolute file:// URL.
 *
 *     out << "Inline { url [ \"" << ModelUrl( model.file, output ) << "\" ] }";
 */
#ifndef RELATIVE_URL_H
#define RELATIVE_URL_H

#include <string>

/**
 * The URL of aModelFile as seen from a scene written to aOutputFile (names
 * are bytes; relative ones are taken from the working directory, and both are
 * followed through symbolic links to the files' real places).
 *
 * Relative ("m.wrl", "models/m.wrl", "../lib/m.wrl") when the model and the
 * output's directory lie on one file system and below one top-level
 * directory; otherwise, or when aOutputFile is empty (no output known), the
 * absolute "file:///..." URL. Each byte that URL or VRML string syntax
 * reserves, or that is not printable ASCII, is percent-encoded ("%20" for a
 * space, "%23" for '#', "%25" for '%', "%22" and "%27" for quotes, "%3A" for
 * ':', each byte of a UTF-8 name as its own "%XX"); '/' separates segments.
 */
std::string ModelUrl( const std::string& aModelFile, const std::string& aOutputFile );

#endif // RELATIVE_URL_H
