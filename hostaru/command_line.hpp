#pragma once

#include <string>
#include <vector>

namespace velmora::hostaru {

// hostaru HANDLE [NAME [KIND]]: the window to tell when an entry was saved, and in edit mode the
// entry's name and kind (0 SSH, 1 FTP, 2 WebDAV). Every argument is positional, also one that
// begins with "-".
struct Arguments {
    int handle = 0;       // not a number: 0, no window is told
    std::string name;     // the entry to edit
    int kind = 0;         // 0, 1 or 2
    bool editing = false; // a name and a kind that is a number were given
};

Arguments parseArguments(const std::vector<std::string>& arguments);

} // namespace velmora::hostaru
