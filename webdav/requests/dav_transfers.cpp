/*
 * Copies whole trees between local disk and the WebDAV server, and lists remote trees. CollectTree
 * walks collections with depth-limited PROPFIND requests, filling a path-keyed work list and
 * failure counters that its callers share. DownloadItems seeds that list from the current listing,
 * expands collections through CollectTree, then fetches each file with GetFile. UploadItems scans
 * local paths, creates the needed collections shallowest first with ForceCols, then sends files
 * with PutFile. Failures are reported item by item through TellItem and summed into one result,
 * and both transfers restore CurrentDir before returning.
 */
#include "core/safe_path.hpp"
#include "webdav/model/dav_href.hpp"
#include "webdav/model/dav_url.hpp"
#include "webdav/requests/dav_client.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace velmora::webdav {

namespace {

// Strips trailing slashes but keeps a lone "/": "/a/b//" becomes "/a/b" and "//" becomes "/".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Returns the text after the last slash, or the whole path when it has none: "/a/b.txt" gives
// "b.txt" and "/a/" gives an empty string.
std::string LastSegment(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

// Walks the tree under root with a stack of (collection, depth) pairs, starting with root at depth
// 1 and sending one PROPFIND per collection. Each entry in an answer is resolved against its
// collection and kept only if it lies within root. Entries are deduplicated through visited by
// their slash-less path, so a collection's entry for itself and repeated hrefs are skipped. Files
// pass through NameFilter only when filtered is true.
void TWebDav::CollectTree(const std::string& root, bool filtered, TWorkList& work, TTreeCounts& counts) {
    std::vector<std::pair<std::string, int>> pending = {{root, 1}};
    std::set<std::string> visited = {WithoutTrailingSlash(root)};
    // Every PROPFIND sends the same body, so its header is built once.
    const std::vector<std::string> extra = {"Content-Length: " + std::to_string(kPropfindBody.size())};
    while (!pending.empty()) {
        // Popping from the back makes the walk depth-first.
        auto [collection, depth] = std::move(pending.back());
        pending.pop_back();
        THttpRequest request;
        request.Body = kPropfindBody;
        request.HasBody = true;
        Outcome outcome =
            Send(THttpRequestKind::Propfind, EncodeUrl(BaseURL(), collection), extra, std::move(request));
        // Only a 207 answer is parsed; every other status adds one failure.
        if (lastStatus_ != 207) {
            ++counts.Failures;
            // Another success status only counts: the request itself did not fail.
            if (!outcome.Result.Ok)
                counts.Told += TellItem(outcome.Result);
            continue;
        }
        TResourceList answers;
        ReadMultistatus(reader_, outcome.Response.Body, answers, BaseURL() + collection, collection);
        for (std::size_t i = 0; i < answers.Count(); ++i) {
            const TResource& resource = *answers.Item(i);
            const std::optional<std::string> resolved =
                ResolveHref(resource.Href, Secure, Host, Port, collection);
            if (!resolved || !IsPathWithin(root, *resolved)) {
                Info(kInfoTrace, "! href ignored: " + resource.Href);
                continue;
            }
            const std::string path = WithoutTrailingSlash(*resolved);
            // insert reports false for a path already seen, which also prevents cycles between
            // collections.
            if (!visited.insert(path).second)
                continue;
            const bool isCollection = IsCollection(resource);
            if (isCollection) {
                ++counts.Directories;
                // Collections enter the work list too, flagged so the download loop skips them and
                // SearchItems can mark them.
                work[path] = TWorkItem{resource.ContentLength, true};
                // With MaxDepth 3, root is listed at depth 1 and its subcollections at 2 and 3;
                // collections found at depth 3 are recorded but not entered.
                if (depth < MaxDepth) {
                    pending.emplace_back(path + "/", depth + 1);
                } else {
                    // The job cannot be complete: it fails, though what lies within the limit is taken.
                    ++counts.Failures;
                    counts.Told += TellItem(TDavResult::Failure(kDavErrTooDeep, "Not entered, deeper than " +
                                                                                    std::to_string(MaxDepth) +
                                                                                    " collections: " + path));
                }
            } else if (!filtered || NameFilter(LastSegment(path))) {
                ++counts.Files;
                // A negative ContentLength adds nothing to Bytes, but the work item keeps the
                // value.
                counts.Bytes += std::max<std::int64_t>(resource.ContentLength, 0);
                work[path] = TWorkItem{resource.ContentLength, false};
            }
        }
    }
}

// Splits path into names, dropping empty segments. Under baseDir's prefix, each level is probed
// with PROPFIND and made with MKCOL only when the probe did not answer 207. "/a//b" becomes
// "a//b/" with names "a" and "b"; if the prefix is "/d/", the probes go to "/d/a/" and then
// "/d/a/b/". On success it changes into the deepest level.
TDavResult TWebDav::ForceCols(std::string_view path, std::string_view baseDir) {
    std::string kept(path == "/" ? path : path.substr(path.starts_with('/') ? 1 : 0));
    if (kept.empty() || kept.back() != '/')
        kept.push_back('/');
    std::vector<std::string> names;
    // kept always ends in '/', so find stays inside the string and the last step sets start to its
    // size.
    for (std::size_t start = 0; start < kept.size();) {
        const std::size_t end = kept.find('/', start);
        if (end > start)
            names.push_back(kept.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& name : names)
        Info(kInfoListing, "PROCESSED: " + name);

    std::string current = DirectoryPrefix(baseDir);
    const std::vector<std::string> extra = {"Content-Length: " + std::to_string(kPropfindBody.size())};
    for (const std::string& name : names) {
        current += name + "/";
        THttpRequest probe;
        probe.Body = kPropfindBody;
        probe.HasBody = true;
        // A missing level answers its probe with 404: not an error here.
        (void)Send(THttpRequestKind::Propfind, EncodeUrl(BaseURL(), current), extra, std::move(probe));
        if (lastStatus_ == 207)
            continue;
        const Outcome made = Send(THttpRequestKind::Mkcol, EncodeUrl(BaseURL(), current), {});
        // Only 201 counts as made. The first level that fails ends the call, and the levels
        // already made stay on the server.
        if (lastStatus_ != 201) {
            const int code = made.Result.Ok ? lastStatus_ : made.Result.Code;
            return TDavResult::Failure(code, "Can't create collection " + current);
        }
    }
    if (Events.OnDirForced)
        Events.OnDirForced(kept);
    return ChangeDir(current);
}

// Refreshes the listing and matches each requested name against it, ignoring case and skipping
// "..". Collections are expanded with CollectTree under NameFilter. A name missing from the
// listing is still tried as a file of unknown size (-1). Each file is saved under localDir at its
// path relative to the display directory.
TDavResult TWebDav::DownloadItems(const std::filesystem::path& localDir,
                                  const std::vector<std::string>& names, std::string_view displayDir) {
    const std::string savedDir = CurrentDir;
    const std::string display = DisplayDirOf(displayDir.empty() ? DisplayDir() : std::string(displayDir));
    const std::string displayPrefix = DirectoryPrefix(display);
    TWorkList work;
    TTreeCounts counts;
    const TDavResult listed = RefreshDir();
    if (!listed.Ok) {
        // A failed listing still restores the directory and fires the quit and download-complete
        // events, as the normal exit does.
        CurrentDir = savedDir;
        if (Events.OnQuit)
            Events.OnQuit();
        if (Events.OnTempDownloadComplete)
            Events.OnTempDownloadComplete();
        return listed;
    }
    std::vector<std::string> collections;
    for (const std::string& name : names) {
        const TResource* found = nullptr;
        for (std::size_t i = 0; i < resources_.Count() && found == nullptr; ++i) {
            const TResource* resource = resources_.Item(i);
            if (resource->Name != ".." && SameTextIgnoringCase(resource->Name, name))
                found = resource;
        }
        // The listing's spelling replaces the caller's, so requests use the server's case.
        const std::string spelled = found != nullptr ? found->Name : name;
        const std::string path = CollapseSlashes(displayPrefix + spelled);
        // Empty names and names with a dot segment are refused before they become part of a path.
        if (HasDotSegment(spelled) || spelled.empty()) {
            ++counts.Failures;
            counts.Told += TellItem(TDavResult::Failure(kDavErrRefused, "Name refused: " + name));
        } else if (found != nullptr && IsCollection(*found)) {
            ++counts.Directories;
            collections.push_back(path + "/");
        } else if (found == nullptr || NameFilter(spelled)) {
            ++counts.Files;
            counts.Bytes += found != nullptr ? std::max<std::int64_t>(found->ContentLength, 0) : 0;
            work[path] = TWorkItem{found != nullptr ? found->ContentLength : -1, false};
        }
    }
    for (const std::string& collection : collections)
        CollectTree(collection, true, work, counts);
    if (Events.OnFilesTotal)
        Events.OnFilesTotal(counts.Files);
    if (Events.OnSizeTotal)
        Events.OnSizeTotal(counts.Bytes);

    for (const auto& [path, item] : work) {
        if (item.Collection)
            continue;
        // Every path, including those CollectTree found, must lie within the display directory
        // before its prefix is cut off.
        if (!IsPathWithin(display, path)) {
            ++counts.Failures;
            continue;
        }
        // With displayPrefix "/d/", the path "/d/x/y.txt" gives "x/y.txt".
        const std::string relative = path.substr(displayPrefix.size());
        const core::SafePathResult local = core::safeLocalPath(localDir, relative);
        if (!local.ok()) {
            ++counts.Failures;
            counts.Told += TellItem(
                TDavResult::Failure(kDavErrRefused, "Local path refused for " + path + ": " + local.error));
            continue;
        }
        // GetFile receives the parent folder of the checked local path and the size from the
        // listing, or -1.
        if (const TDavResult got = GetFile(path, local.path.parent_path(), item.Size); !got.Ok) {
            ++counts.Failures;
            counts.Told += TellItem(got);
        }
    }
    CurrentDir = savedDir;
    if (Events.OnQuit)
        Events.OnQuit();
    if (Events.OnTempDownloadComplete)
        Events.OnTempDownloadComplete();
    // Any number of failures gives kDavErrTransport, carrying the total told.
    if (counts.Failures > 0)
        return TDavResult::Failure(kDavErrTransport, std::to_string(counts.Failures) + " objects failed",
                                   counts.Told);
    return TDavResult::Success();
}

// Failures are collected instead of ending the call, except a collection that cannot be made,
// which stops the upload before any file is sent.
TDavResult TWebDav::UploadItems(const std::vector<std::filesystem::path>& localPaths,
                                std::string_view remoteDir) {
    const std::string savedDir = CurrentDir;
    const std::string remote = remoteDir.empty() ? DisplayDir() : std::string(remoteDir);
    // Remote paths are base plus a path that begins with '/', so base has no trailing slash.
    const std::string base = WithoutTrailingSlash(NormalisedDirPath(remote));
    std::vector<std::string> directories;
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    std::int64_t totalBytes = 0;
    // A size that cannot be read adds 0 to the total, but the file is still queued.
    const auto addFile = [&](const std::filesystem::path& local, const std::string& remotePath) {
        std::error_code error;
        const auto size = std::filesystem::file_size(local, error);
        totalBytes += error ? 0 : static_cast<std::int64_t>(size);
        files.emplace_back(local, CollapseSlashes(remotePath));
    };
    // Every failure is told as it happens; the result keeps the code of the first.
    int firstCode = 0;
    std::int64_t told = 0;
    const auto tell = [&](const TDavResult& failure) {
        if (told == 0)
            firstCode = failure.Code;
        told += TellItem(failure);
    };
    for (const std::filesystem::path& given : localPaths) {
        std::error_code error;
        // A path ending in a separator has no filename, so "dir/" is treated as "dir".
        const std::filesystem::path top = given.has_filename() ? given : given.parent_path();
        // symlink_status keeps a link to a folder from being walked; a link to a regular file is
        // accepted in the branch below.
        const auto status = std::filesystem::symlink_status(top, error);
        if (std::filesystem::is_directory(status)) {
            const std::string topRemote = "/" + top.filename().string();
            directories.push_back(topRemote);
            auto options = std::filesystem::directory_options::skip_permission_denied;
            for (auto it = std::filesystem::recursive_directory_iterator(top, options, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                const std::filesystem::directory_entry& entry = *it;
                const std::string name = entry.path().filename().string();
                const std::string remotePath =
                    topRemote + "/" + std::filesystem::relative(entry.path(), top, error).generic_string();
                std::error_code typeError;
                if (name.starts_with(".") || entry.is_symlink(typeError)) {
                    // Hidden names and links stay local; a link is never followed.
                    if (entry.is_directory(typeError))
                        it.disable_recursion_pending();
                    continue;
                }
                if (entry.is_directory(typeError)) {
                    directories.push_back(remotePath);
                    // depth() is 0 for entries directly inside top. With MaxDepth 3, folders at
                    // depths 0 and 1 are entered, and those at depth 2 are created but not
                    // entered; only a non-empty one is reported.
                    if (it.depth() + 1 >= MaxDepth) {
                        it.disable_recursion_pending();
                        if (!std::filesystem::is_empty(entry.path(), typeError))
                            tell(TDavResult::Failure(kDavErrTooDeep,
                                                     "Not entered, deeper than " + std::to_string(MaxDepth) +
                                                         " folders: " + entry.path().string()));
                    }
                } else if (entry.is_regular_file(typeError) && NameFilter(name)) {
                    addFile(entry.path(), base + remotePath);
                }
            }
            // The error may come from the iterator or from relative(); either ends the walk and is
            // told once.
            if (error)
                tell(TDavResult::Failure(kDavErrSourceMissing,
                                         "Cannot read folder " + top.string() + ": " + error.message()));
        } else if (std::filesystem::is_regular_file(status) ||
                   (std::filesystem::is_symlink(status) && std::filesystem::is_regular_file(top, error))) {
            if (NameFilter(top.filename().string()))
                addFile(top, base + "/" + top.filename().string());
        } else {
            tell(TDavResult::Failure(kDavErrSourceMissing, "Source file not found: " + given.string()));
        }
    }
    // Sorting, removing duplicates, then stable-sorting by slash count puts parents before
    // children and keeps names in sorted order within each level.
    std::sort(directories.begin(), directories.end());
    directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
    std::stable_sort(
        directories.begin(), directories.end(), [](const std::string& left, const std::string& right) {
            return std::count(left.begin(), left.end(), '/') < std::count(right.begin(), right.end(), '/');
        });
    Trace("Create " + std::to_string(directories.size()) + " directories");

    Detached noCreated(Events.OnDirectoryCreated);
    Detached noListing(Events.OnListingDone);
    bool directoriesReady = true;
    if (!directories.empty()) {
        if (Events.OnPrepareDirs)
            Events.OnPrepareDirs(static_cast<std::int64_t>(directories.size()));
        for (const std::string& directory : directories) {
            if (Events.OnDirectoryName)
                Events.OnDirectoryName(directory);
            // Each directory is forced relative to remote, not to CurrentDir.
            const TDavResult forced = ForceCols(directory, remote);
            if (!forced.Ok) {
                tell(forced);
                directoriesReady = false;
                break;
            }
        }
        if (directoriesReady && Events.OnDirsPrepared)
            Events.OnDirsPrepared();
    }
    if (directoriesReady) {
        if (Events.OnFilesTotal)
            Events.OnFilesTotal(static_cast<std::int64_t>(files.size()));
        if (Events.OnSizeTotal)
            Events.OnSizeTotal(totalBytes);
        for (const auto& [local, remotePath] : files) {
            if (Events.OnFileName)
                Events.OnFileName(remotePath);
            if (const TDavResult put = PutFile(local, remotePath); !put.Ok)
                tell(put);
        }
    }
    CurrentDir = savedDir;
    if (Events.OnQuit)
        Events.OnQuit();
    // The change into the target directory runs after the saved directory is restored; its failure
    // is told like the others.
    if (const TDavResult listed = ChangeDir(DirectoryPrefix(remote)); !listed.Ok)
        tell(listed);
    if (told == 0)
        return TDavResult::Success();
    // The failure code is that of the first failure told.
    return TDavResult::Failure(firstCode, std::to_string(told) + " objects failed", told);
}

// Lists the whole tree under path without NameFilter and reports each entry, collections with a
// trailing slash. The failure code is lastStatus_, the status of the last request that CollectTree
// sent.
TDavResult TWebDav::SearchItems(std::string_view path) {
    const std::string root = DirectoryPrefix(path);
    TWorkList found;
    TTreeCounts counts;
    CollectTree(root, false, found, counts);
    if (Events.OnFileFound) {
        for (const auto& [foundPath, item] : found)
            Events.OnFileFound(foundPath + (item.Collection ? "/" : ""));
    }
    if (Events.OnQuit)
        Events.OnQuit();
    if (counts.Failures > 0)
        return TDavResult::Failure(lastStatus_,
                                   "Search incomplete: " + std::to_string(counts.Failures) +
                                       " collections could not be listed",
                                   counts.Told);
    return TDavResult::Success();
}

} // namespace velmora::webdav
