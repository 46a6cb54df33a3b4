/*
 * Prepares the local side of transfers and remote removals: it filters object lists through mask
 * files, builds a psftp deletion script from pscp's listing, and counts what an upload will send.
 * The script is built in two passes. The first pass makes enter, remove-file and leave steps. The
 * second turns them into cd, del and rmdir lines, returning to / before each move, so every path
 * is either absolute or relative to a folder just entered.
 */
#include "explorer/service/job_lists.hpp"

#include "core/list_file.hpp"
#include "core/mask.hpp"

#include <algorithm>
#include <set>

namespace velmora::explorer {

namespace {

constexpr int kDepthLimit = 256;

// Keeps the first occurrence of each line, in the original order.
std::vector<std::string> withoutRepeats(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const std::string& line : lines)
        if (seen.insert(line).second)
            kept.push_back(line);
    return kept;
}

// More slashes sort first, so a/b comes before a; the stable sort keeps the input order among
// equal depths.
void deepestFirst(std::vector<std::string>& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
}

std::string absolute(const std::string& path) {
    return path.starts_with('/') ? path : "/" + path;
}

// Stops 256 levels down, and any error ends this folder's iteration. Because symlink_status is
// used, a link is neither entered nor counted.
void countFolder(const std::filesystem::path& folder, int depth, UploadCount& count) {
    if (depth > kDepthLimit)
        return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::file_status status = it->symlink_status(error);
        if (error)
            continue;
        if (std::filesystem::is_directory(status)) {
            if (!it->path().filename().string().starts_with('.'))
                countFolder(it->path(), depth + 1, count);
        } else if (std::filesystem::is_regular_file(status)) {
            ++count.files;
            count.bytes += static_cast<std::int64_t>(it->file_size(error));
        }
    }
}

} // namespace

void applyTransferFilter(FilterDirection direction, std::uint8_t filter,
                         const std::filesystem::path& clientsFolder, std::vector<std::string>& objects) {
    if (filter != 1 && filter != 2)
        return;
    const bool ignoreList = filter == 1;
    const std::string prefix = direction == FilterDirection::Download ? "download" : "upload";
    const auto masks = core::readListFile(clientsFolder / (prefix + (ignoreList ? ".ignore" : ".allow")));
    core::MaskList list;
    for (const std::string& mask : masks.value_or(std::vector<std::string>{}))
        list.add(mask);
    // Walks from the back so erasing an entry leaves the indices still to visit unchanged. Filter
    // 1 erases names that match a mask, and filter 2 erases names that match none.
    for (std::size_t index = objects.size(); index-- > 0;) {
        const std::string& entry = objects[index];
        std::string tested;
        if (direction == FilterDirection::Download) {
            if (entry.find('/') != std::string::npos)
                continue;
            tested = entry;
        } else {
            std::error_code error;
            if (!std::filesystem::is_regular_file(entry, error))
                continue;
            tested = std::filesystem::path(entry).filename().string();
        }
        const bool matches = list.matchesAny(tested);
        if (ignoreList ? matches : !matches)
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

std::string scriptArgument(const std::string& name) {
    // Wraps a name in double quotes when it has a space or tab, or is already in quotes: a b
    // becomes "a b", and "q" becomes ""q"".
    const bool quotedAlready = name.size() >= 2 && name.front() == '"' && name.back() == '"';
    if (name.find_first_of(" \t") != std::string::npos || quotedAlready)
        return "\"" + name + "\"";
    return name;
}

DeletionScript buildDeletionScript(const std::vector<std::string>& directoryList,
                                   const std::vector<std::string>& fileList) {
    std::vector<std::string> directories = withoutRepeats(directoryList);
    std::vector<std::string> files = withoutRepeats(fileList);
    deepestFirst(directories);
    deepestFirst(files);

    DeletionScript script;
    std::vector<std::string> steps;
    // Deepest first means a file is claimed by the deepest listed folder that holds it: with
    // folders a and a/b, a/b/x goes to a/b. A file further below keeps its relative path, so a/c/z
    // under a gives del c/z.
    for (std::string directory : directories) {
        if (!directory.ends_with('/'))
            directory += '/';
        steps.push_back("> " + directory);
        // Walks backwards so erasing does not skip files; claimed files leave the list, so the
        // leftover pass sees only the rest.
        for (std::size_t index = files.size(); index-- > 0;) {
            if (!files[index].starts_with(directory))
                continue;
            steps.push_back("- " + files[index].substr(directory.size()));
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(index));
            ++script.fileCount;
        }
        steps.push_back("< " + directory);
    }
    // Left-over files, grouped by their own folder.
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        // The folder is the text up to and including the last slash; a name without a slash gets
        // an empty folder, which leaves the script at /.
        const std::string folder = file.substr(0, file.rfind('/') + 1);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        steps.push_back("> " + folder);
        for (const std::string& file : files) {
            if (file.substr(0, file.rfind('/') + 1) != folder)
                continue;
            steps.push_back("- " + file.substr(folder.size()));
            ++script.fileCount;
        }
    }

    // Example: folders a/b and a with files a/b/x and a/y give cd /, cd /, cd /a/b/, del x, cd /,
    // cd /a, rmdir b, cd /, cd /a/, del y, cd /, rmdir a, quit, with fileCount 2.
    script.lines.push_back("cd /");
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const std::string& step = steps[index];
        const std::string path = step.substr(2);
        if (step.starts_with("> ")) {
            // A folder with no files of its own needs no cd, since its leave step makes its own
            // moves.
            if (index + 1 < steps.size() && steps[index + 1].starts_with("< "))
                continue;
            script.lines.push_back("cd /");
            if (path != "/" && !path.empty())
                script.lines.push_back("cd " + scriptArgument(absolute(path)));
        } else if (step.starts_with("- ")) {
            script.lines.push_back("del " + scriptArgument(path));
        } else {
            // The root or an empty path is never removed.
            if (path.size() <= 1)
                continue;
            std::string directory = path;
            if (directory.ends_with('/'))
                directory.pop_back();
            const std::size_t slash = directory.rfind('/');
            const std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
            const std::string parent = slash == std::string::npos ? "" : directory.substr(0, slash);
            script.lines.push_back("cd /");
            if (!parent.empty() && parent != "/")
                script.lines.push_back("cd " + scriptArgument(absolute(parent)));
            script.lines.push_back("rmdir " + scriptArgument(name));
        }
    }
    script.lines.push_back("quit");
    return script;
}

UploadCount countUpload(const std::vector<std::string>& localObjects) {
    UploadCount count;
    for (const std::string& object : localObjects) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(object, error);
        if (error)
            continue;
        // Links are not followed here either, and an object whose status cannot be read is
        // skipped.
        if (std::filesystem::is_directory(status)) {
            countFolder(object, 0, count);
        } else if (std::filesystem::is_regular_file(status)) {
            ++count.files;
            count.bytes += static_cast<std::int64_t>(std::filesystem::file_size(object, error));
        }
    }
    return count;
}

} // namespace velmora::explorer
