// tools/mva/outputs.h: the rules every mva output name meets before anything is written, shared
// by make, import and render: an existing file is replaced only when the user allows it (-y, the
// default, or -n), the name says what the file holds, and a name DOS cannot take is told of.
#pragma once
#include <string>

// Whether an output that exists may be replaced: mva's default, and -y, replace it (no output
// replaces an earlier file before the whole run succeeded); -n leaves it.
enum overwriting { overwritereplace, overwritenever };

// Output kinds by their extension, whatever its case (out.GIF, out.Gif).
bool endsincaseblind(const std::string& name, const char* extension);

// False with a message when name exists and overwrite is overwritenever.
bool mayreplace(const std::string& name, overwriting overwrite, std::string& message);

// False with a message when name does not end in extension (".MVA", ".FLI"), whatever its case:
// what says what the file holds ("an MVA file"); for an MVA named as a picture or video, the
// message also names the render that makes one.
bool namesays(const std::string& name, const char* extension, const char* what, std::string& message);

// Empty when the last part of path is a DOS name (at most 8 characters, a dot and at most 3, of
// the characters DOS allows), else the DOS name to copy it as: upper case, the characters DOS
// refuses left out, each part cut to its length ("my-holiday-animation.MVA" gives
// "MY-HOLID.MVA").
std::string dosname(const std::string& path);

// A note for the user when dosname(path) is not empty, else (and for no path) empty: what the
// file is called on a DOS disk and how to copy it there.
std::string dosnamenote(const std::string& path, const char* kind);
