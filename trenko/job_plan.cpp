/*
 * Turns a parsed command line and the working files in the program folder into a JobPlan before
 * any connection is made. prepareJob builds a temporary Preparer that holds references to both
 * arguments and the plan it fills. prepare() records the job, loads list.txt in list mode, and
 * then dispatches on the job kind to helpers that fill the objects, the split remote path, the
 * local target, the filter and the batch lines. Problems are appended to plan.errors in the order
 * they are checked rather than stopping the work, so one plan can carry several errors.
 */
#include "trenko/job_plan.hpp"

#include "core/list_file.hpp"

namespace velmora::trenko {

namespace {

constexpr const char* kEmptyList = "Error: Empty file list";

// `line` and `folder` are held by reference, so a Preparer must not outlive the arguments given to
// prepareJob.
struct Preparer {
    const CommandLine& line;
    const std::filesystem::path& folder;
    JobPlan plan;

    // A missing or unreadable list.txt gives an empty object list rather than an error.
    // requireObjects later catches the emptiness for the jobs that need objects.
    void startListMode() {
        if (line.listMode)
            plan.objects = core::readListFile(folder / "list.txt").value_or(std::vector<std::string>{});
    }
    // Reads the explicit list file when one was given, else file.lst in the program folder. The
    // objects are replaced only when the read succeeds, so a failed read keeps what startListMode
    // loaded.
    void loadObjectList() {
        const std::filesystem::path file =
            line.listFile ? std::filesystem::path(*line.listFile) : folder / "file.lst";
        if (auto lines = core::readListFile(file))
            plan.objects = std::move(*lines);
    }
    // Splits at the last slash. "/pub/docs/a.txt" gives folder "/pub/docs" and name "a.txt", and
    // "/a.txt" gives an empty folder. A path with no slash leaves the folder empty and takes the
    // whole path as the name.
    void splitRemote() {
        plan.remotePath = line.remotePath;
        const auto slash = line.remotePath.find_last_of('/');
        if (slash == std::string::npos) {
            plan.remoteName = line.remotePath;
            return;
        }
        plan.remoteFolder = line.remotePath.substr(0, slash);
        plan.remoteName = line.remotePath.substr(slash + 1);
    }
    void requireObjects() {
        if (plan.objects.empty())
            plan.errors.push_back(kEmptyList);
    }

    // fromJobOption is true for the download job and false when a legacy copy turns into a
    // download. Only the former reads the list file and insists on a non-empty object list.
    void download(bool fromJobOption) {
        plan.job = JobKind::Download;
        plan.initialDirectory = "/";
        plan.listMode = fromJobOption || line.listMode;
        if (fromJobOption)
            loadObjectList();
        // One trailing slash is cut from each object, so "docs/" becomes "docs", but a lone "/" is
        // kept.
        for (auto& object : plan.objects)
            if (object.size() > 1 && object.back() == '/')
                object.pop_back();
        plan.localTarget = line.localFolder.value_or(line.lastArgument());
        // A relative target is taken from the current folder, as every console program does.
        if (!plan.localTarget.empty() && plan.localTarget.front() != '/') {
            // If absolute() fails, the target stays relative and is rejected below as not found.
            // Otherwise "out" run from "/home/u" becomes "/home/u/out", and the next step adds the
            // closing slash.
            std::error_code error;
            const std::filesystem::path absolute = std::filesystem::absolute(plan.localTarget, error);
            if (!error)
                plan.localTarget = absolute.lexically_normal().string();
        }
        if (!plan.localTarget.empty() && plan.localTarget.back() != '/')
            plan.localTarget += '/';
        plan.filter = client::NameFilter::load(line.filterKind, folder, "download");
        splitRemote();
        if (plan.localTarget.empty() || plan.localTarget.front() != '/')
            plan.errors.push_back("Error: Download destination not found");
        if (fromJobOption)
            requireObjects();
        if (!plan.errors.empty())
            return;
        // The ignore patterns are reported only for a plan without errors, joined by CRLF into one
        // line.
        std::string patterns;
        for (const auto& mask : plan.filter.masks())
            patterns += (patterns.empty() ? "" : "\r\n") + mask;
        plan.reports.push_back("Ignore patterns: " + patterns);
    }

    void upload() {
        plan.job = JobKind::Upload;
        plan.remotePath = line.remotePath;
        plan.filter = client::NameFilter::load(line.filterKind, folder, "upload");
        requireObjects();
    }

    // An absolute last argument means a download into it. Otherwise every earlier argument that
    // exists locally becomes an upload object and the others are dropped silently, which can leave
    // the list empty and trigger the empty-list error in upload().
    void legacyCopy() {
        plan.initialDirectory = "/";
        const std::string last = line.lastArgument();
        if (!last.empty() && last.front() == '/') {
            download(false);
            return;
        }
        const auto& sources = line.freeArguments;
        for (std::size_t i = 0; i + 1 < sources.size(); ++i) {
            std::error_code ignored;
            if (std::filesystem::exists(sources[i], ignored))
                plan.objects.push_back(sources[i]);
        }
        upload();
    }

    // With free arguments {host, "a", "b"} and addressArgument 0, the objects are "a" and "b".
    // Without an address argument none are taken.
    void getList() {
        if (line.addressArgument)
            for (std::size_t i = *line.addressArgument + 1; i < line.freeArguments.size(); ++i)
                plan.objects.push_back(line.freeArguments[i]);
    }

    void batch() {
        if (!line.batchFile) {
            plan.errors.push_back("Error: Requested batch file not found");
            return;
        }
        std::filesystem::path file = *line.batchFile;
        // A relative batch path is taken from the program folder when the file exists there, and
        // otherwise as given, relative to the current folder.
        if (file.is_relative() && std::filesystem::exists(folder / file))
            file = folder / file;
        // The "Execute" line is queued before the file is read, so it appears even when the file
        // then turns out to be missing.
        plan.consoleLines.push_back("Execute " + *line.batchFile);
        auto lines = core::readListFile(file);
        if (!lines || !std::filesystem::is_regular_file(file)) {
            plan.errors.push_back("Error: Requested batch file not found");
            return;
        }
        plan.batchLines = std::move(*lines);
    }

    JobPlan prepare() {
        // The job is set first so that helpers can replace it: GetList runs as Remove, and a
        // legacy copy becomes a download or an upload.
        plan.job = line.job;
        startListMode();
        switch (line.job) {
        case JobKind::Listing:
        case JobKind::Features:
        case JobKind::ServerHelp:
            plan.initialDirectory = line.remotePath;
            plan.remotePath = line.remotePath;
            break;
        case JobKind::Download:
            download(true);
            break;
        case JobKind::Upload:
            loadObjectList();
            upload();
            break;
        case JobKind::Delete:
            plan.initialDirectory = "/";
            splitRemote();
            break;
        case JobKind::Remove:
            plan.initialDirectory = line.remotePath;
            plan.remotePath = line.remotePath;
            loadObjectList();
            requireObjects();
            break;
        case JobKind::GetList:
            plan.job = JobKind::Remove;
            plan.initialDirectory = line.remotePath;
            plan.remotePath = line.remotePath;
            // GetList discards anything loaded from list.txt; its objects come only from the
            // command-line arguments.
            plan.objects.clear();
            getList();
            requireObjects();
            break;
        case JobKind::Batch:
            plan.initialDirectory = "/";
            batch();
            break;
        case JobKind::MakeDirectory:
            plan.initialDirectory = line.remotePath;
            plan.remotePath = line.remotePath;
            plan.directoryName = line.lastArgument();
            break;
        case JobKind::Rename:
            plan.initialDirectory = line.remotePath;
            plan.remotePath = line.remotePath;
            if (!line.oldName)
                plan.errors.push_back("Error: Old name not specified");
            if (!line.newName)
                plan.errors.push_back("Error: New name not specified");
            break;
        case JobKind::ChangeMode:
            plan.initialDirectory = line.remotePath;
            plan.remotePath = line.remotePath;
            loadObjectList();
            requireObjects();
            if (!line.modeText)
                plan.errors.push_back("Error: chmod not specified");
            break;
        case JobKind::Move:
            plan.initialDirectory = "/";
            plan.remotePath = line.remotePath;
            loadObjectList();
            requireObjects();
            if (!line.moveTarget)
                plan.errors.push_back("Error: move target not specified");
            break;
        case JobKind::Search:
            plan.remotePath = line.remotePath;
            loadObjectList();
            break;
        case JobKind::LegacyCopy:
            legacyCopy();
            break;
        }
        // Returning the member by name would copy it; std::move moves the filled plan out instead.
        return std::move(plan);
    }
};

} // namespace

JobPlan prepareJob(const CommandLine& line, const std::filesystem::path& programFolder) {
    return Preparer{line, programFolder, {}}.prepare();
}

} // namespace velmora::trenko
