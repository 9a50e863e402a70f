// One version of a file on disk, as the identity of an upload takes it: a file edited in
// place, even to the same size, is another version and so is sent as a new file.
#pragma once

#include <string>

namespace vandrel {

// "SIZE:SECONDS.NANOSECONDS" of the file's size and last modification (links followed);
// "" when the path is "" or names no file that can be read.
std::string file_version(const std::string& path);

}  // namespace vandrel
