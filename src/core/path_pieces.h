// The pieces of a path text as scripts see them. Only "/" separates: a
// backslash is part of a name.
#pragma once

#include <string>

// The last component: "maps/town/hall.txt" gives "hall.txt"; a path ending
// in "/" gives "."; the root "/" gives "/".
std::string PathFileName(const std::string& path);
// From the last dot of the file name, dot included ("archive.tar.gz" gives
// ".gz", ".profile" gives ".profile"); "" without a dot and for "." and "..".
std::string PathExtension(const std::string& path);
// Everything before the last component and its separator ("maps/town"); ""
// for a bare name.
std::string PathParent(const std::string& path);
