// Taking path texts apart. Paths are UTF-8 byte strings with '/' between folders; a folder
// part always ends with '/'. These functions look at the text only, never at the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brannock {

/// The path up to and including its last '/'; empty when the path holds no '/'.
std::string GetFolderPart(const std::string& path);

/// The part after the last '/'; empty when the path holds no '/' or ends with one.
std::string GetFileNamePart(const std::string& path);

/// The file name without its extension: the part after the last '/' up to the last '.' of
/// the whole path. Empty when the path holds no '/', no '.', or its last '.' comes before
/// its last '/' (so "/a.d/b" and "/a/.jpg" both give empty text).
std::string GetFileStem(const std::string& path);

/// Appends '/' unless the path already ends with one; the empty text becomes "/".
void AddTrailingBackslash(std::string& path);

/// True when the text after the file name's last '.' equals `extension`, ignoring ASCII case.
bool HasExtension(const std::string& path, const std::string& extension);

/// The Unicode value of the UTF-8 character at `position`, which moves past it; -1 for a
/// byte that starts no valid character (a broken or overlong sequence, a surrogate, a value
/// past U+10FFFF), and `position` moves by that one byte.
int32_t NextCharacter(const std::string& text, size_t& position);

}  // namespace brannock
