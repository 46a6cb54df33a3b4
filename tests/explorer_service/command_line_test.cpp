/*
 * Tests how a job request becomes the command of the client program that runs it: trenko for FTP,
 * pluvik for WebDAV, and pscp or psftp for SSH. buildClientCommand and buildBatchCommand return
 * the argument vector handed to the program, a display text with the password masked, and an error
 * that, when set, refuses the job. Several tests feed the vector back into each program's own
 * parser, to show that hostile names arrive whole and no switch is smuggled in. The password
 * travels only through clientEnvironment.
 */
#include "explorer/service/command_line.hpp"
#include "pluvik/command_line.hpp"
#include "ssh/command_line.hpp"
#include "trenko/command_line.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace velmora::explorer {
namespace {

using Arguments = std::vector<std::string>;

// The password holds a quote, a space and a -pw switch, so on any command line it would show up or
// split into extra words; holdsPassword looks for its first three characters.
const std::string kPassword = "p\"w d -pw x";

// Builds a job with client id 77, window handle 1234, host srv, user u and remote folder /r, the
// values the expected texts below are written from.
JobRequest request(TProtocolType protocol, TOperation operation) {
    JobRequest made;
    made.protocol = protocol;
    made.operation = operation;
    made.clientId = 77;
    made.serviceHandle = 1234;
    made.settings.host = "srv";
    made.settings.username = "u";
    made.settings.password = kPassword;
    made.settings.remotePath = "/r";
    made.defaultLocalFolder = "/data/temp";
    return made;
}

// Searching inside each word catches the password whether it stands alone or is embedded in a
// longer word.
bool holdsPassword(const Arguments& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& word) { return word.find("p\"w") != std::string::npos; });
}

// The text of every job as the log and CommandLine show it.
TEST(CommandLine, TheTextOfEveryJob) {
    // The masked form shown for every password, and the user, host and folder that end most
    // commands.
    const std::string pw = " -batch -pw \"******\"";
    const std::string target = " -l \"u\" -host \"srv\" -rdir \"/r\"";
    // In each expected fullText the connection switches come first, then an extra space,
    // argumentsText, and last any FTP transfer mode switch.
    const struct {
        const char* what;
        JobRequest job;
        std::string arguments;
        std::string full;
    } cases[] = {
        {"listing", request(PT_FTP, oListing), " -v -fast -id 77" + pw + " -ls" + target,
         " -gui 1234  -v -fast -id 77" + pw + " -ls" + target},
        {"download to the temp folder, ignore list, port, type, compression, keys",
         [] {
             // downloadFilter 1 adds -useignore to the arguments, while the connection settings
             // add their switches to the front: key acceptance, -type 3, -pr, -C, -scp and -P
             // 2222.
             JobRequest r = request(PT_SSH, oDownload);
             r.settings.downloadFilter = 1;
             r.settings.port = 2222;
             r.settings.serverType = 3;
             r.settings.useCompression = true;
             r.settings.acceptNewKeys = true;
             r.settings.acceptDiffKeys = true;
             r.settings.preserveFiletime = true;
             r.settings.forcePscp = true;
             return r;
         }(),
         " -v -fast -id 77" + pw + " -dnl -r -ldir \"/data/temp\" -useignore" + target,
         " -acceptNewKey -acceptDiffKey -type 3 -pr -C -scp -gui 1234 -P 2222  -v -fast -id 77" + pw +
             " -dnl -r -ldir \"/data/temp\" -useignore" + target},
        {"sync upload with the allow list, ASCII",
         [] {
             // Here -s 2 stands where the other cases have -v, uploadFilter 2 gives -useallow, and
             // manualTransfer 1 appends -ascii to the full text only.
             JobRequest r = request(PT_FTP, oUpload);
             r.syncLevel = 2;
             r.settings.uploadFilter = 2;
             r.settings.manualTransfer = 1;
             r.settings.verboseLevel = vlCommon;
             return r;
         }(),
         " -s 2 -fast -id 77" + pw + " -upl -r -useallow" + target,
         " -gui 1234  -s 2 -fast -id 77" + pw + " -upl -r -useallow" + target + " -ascii"},
        {"FTP make directory in binary mode",
         [] {
             // The new folder name comes last and quoted; manualTransfer 2 appends -binary after
             // it, in the full text only.
             JobRequest r = request(PT_FTP, oCreateDir);
             r.newFolders = {"new dir"};
             r.settings.manualTransfer = 2;
             return r;
         }(),
         " -v -fast -id 77" + pw + " -mkcol" + target + " \"new dir\"",
         " -gui 1234  -v -fast -id 77" + pw + " -mkcol" + target + " \"new dir\" -binary"},
        {"rename",
         [] {
             JobRequest r = request(PT_DAV, oRename);
             r.oldName = "a";
             r.newName = "b c";
             return r;
         }(),
         " -v -fast -id 77" + pw + " -rename" + target + " -oldname \"a\" -newname \"b c\"",
         " -gui 1234  -v -fast -id 77" + pw + " -rename" + target + " -oldname \"a\" -newname \"b c\""},
        {"lock",
         [] {
             // lockValue builds the pipe-separated lock text from the owner; propertiesQuoted
             // quotes it after -chmod, whereas the FTP permissions below go unquoted.
             JobRequest r = request(PT_DAV, oProperties);
             r.properties = *lockValue("me");
             r.propertiesQuoted = true;
             return r;
         }(),
         " -v -fast -id 77" + pw + target + " -chmod \"0|infinite|1|1|me\"",
         " -gui 1234  -v -fast -id 77" + pw + target + " -chmod \"0|infinite|1|1|me\""},
        {"unlock ends with a bar",
         [] {
             // The unlock value ends in an empty last field, so the quoted text ends with a bar.
             JobRequest r = request(PT_DAV, oProperties);
             r.properties = unlockValue();
             r.propertiesQuoted = true;
             return r;
         }(),
         " -v -fast -id 77" + pw + target + " -chmod \"1|0|0|2|\"",
         " -gui 1234  -v -fast -id 77" + pw + target + " -chmod \"1|0|0|2|\""},
        {"FTP permissions as given",
         [] {
             JobRequest r = request(PT_FTP, oProperties);
             r.properties = "755";
             return r;
         }(),
         " -v -fast -id 77" + pw + target + " -chmod 755",
         " -gui 1234  -v -fast -id 77" + pw + target + " -chmod 755"},
        {"move",
         [] {
             // The move target follows the user, host and folder as -target.
             JobRequest r = request(PT_FTP, oMove);
             r.target = "/t";
             return r;
         }(),
         " -v -fast -id 77" + pw + " -move" + target + " -target \"/t\"",
         " -gui 1234  -v -fast -id 77" + pw + " -move" + target + " -target \"/t\""},
        {"search",
         [] {
             // The search mask follows the target part, quoted and whole.
             JobRequest r = request(PT_DAV, oSearch);
             r.searchMask = "*.txt";
             return r;
         }(),
         " -v -fast -id 77" + pw + target + " -search \"*.txt\"",
         " -gui 1234  -v -fast -id 77" + pw + target + " -search \"*.txt\""},
        {"key file on SSH",
         [] {
             // With a key file, -i names it and -pw 0 takes the place of the masked password.
             JobRequest r = request(PT_SSH, oListing);
             r.settings.useKeyFile = true;
             r.settings.keyFile = "/k/id";
             return r;
         }(),
         " -v -fast -id 77 -batch -i \"/k/id\" -pw 0 -ls" + target,
         " -gui 1234  -v -fast -id 77 -batch -i \"/k/id\" -pw 0 -ls" + target},
        {"a key file is for SSH only",
         [] {
             // On FTP the key file settings are ignored and the masked password stays.
             JobRequest r = request(PT_FTP, oFeat);
             r.settings.useKeyFile = true;
             r.settings.keyFile = "/k/id";
             return r;
         }(),
         " -v -fast -id 77" + pw + " -feat" + target, " -gui 1234  -v -fast -id 77" + pw + " -feat" + target},
        {"host with scheme and path",
         [] {
             // The scheme and path are split off the host: the host becomes srv and the relative
             // folder c is joined to /a/b.
             JobRequest r = request(PT_FTP, oHelp);
             r.settings.host = "ftp://srv/a/b";
             r.settings.remotePath = "c";
             return r;
         }(),
         " -v -fast -id 77" + pw + " -hlp -l \"u\" -host \"srv\" -rdir \"/a/b/c\"",
         " -gui 1234  -v -fast -id 77" + pw + " -hlp -l \"u\" -host \"srv\" -rdir \"/a/b/c\""},
    };
    // Every case must build without error and keep the password out of both the vector and the
    // full text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ClientCommand command = buildClientCommand(c.job);
        ASSERT_EQ(command.error, "");
        EXPECT_EQ(command.argumentsText, c.arguments);
        EXPECT_EQ(command.fullText, c.full);
        EXPECT_FALSE(holdsPassword(command.arguments));
        EXPECT_EQ(command.fullText.find("p\"w"), std::string::npos);
    }
}

TEST(CommandLine, HostAndFolderNormalisation) {
    const struct {
        std::string host, path, wantHost, wantPath;
        std::vector<std::string> notes;
    } cases[] = {
        {"srv", "x", "srv", "x", {}},
        {"ftp://srv/a/b",
         "c",
         "srv",
         "/a/b/c",
         {"Malformed host (ftp://srv/a/b), use srv", "Remote directory converted to: /a/b/c"}},
        {"srv/", "/c", "srv", "/c", {"Malformed host (srv/), use srv"}},
        {"ftp://srv", "/c", "srv", "/c", {"Malformed host (ftp://srv), use srv"}},
        {"srv/a", "", "srv", "/a", {"Malformed host (srv/a), use srv", "Remote directory converted to: /a"}},
        {"srv/a/", "/a", "srv", "/a", {"Malformed host (srv/a/), use srv"}},
    };
    // normaliseHostAndPath strips a scheme and anything after the first slash from the host and
    // notes each change; the host's path is joined before a relative or empty folder, as in
    // /a/b/c, and dropped when the folder is already absolute.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.path);
        const NormalisedTarget target = normaliseHostAndPath(c.host, c.path);
        EXPECT_EQ(target.host, c.wantHost);
        EXPECT_EQ(target.remotePath, c.wantPath);
        EXPECT_EQ(target.notes, c.notes);
    }
}

// Each program reads the vector back with its own parser: the job, the server, the folders and
// every name arrive as meant, whatever they hold, and no password is on it.
TEST(CommandLine, EveryProgramReadsTheVectorBackAsMeant) {
    // Values that look like switches, hold a quote that could close a quoted word, or contain
    // spaces, a redirection sign or non-ASCII text, each put in the user and both folders.
    const std::vector<std::string> hostile = {"-ls", "x\" -host \"evil", "a b", "<", "-dnl -r", "ü name"};
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value);
        for (const TProtocolType protocol : {PT_FTP, PT_DAV, PT_SSH}) {
            JobRequest job = request(protocol, oDownload);
            job.settings.username = value;
            job.settings.remotePath = "/" + value;
            job.settings.localPath = value;
            job.settings.port = 2121;
            job.settings.serverType = 2;
            job.settings.useCompression = true;
            job.settings.forcePscp = true;
            job.settings.preserveFiletime = true;
            job.listFile = "/jobs/9.lst";
            const ClientCommand command = buildClientCommand(job);
            ASSERT_EQ(command.error, "") << protocol;
            EXPECT_FALSE(holdsPassword(command.arguments));
            if (protocol == PT_FTP) {
                // The second argument is the password from the environment; nullopt here lets the
                // test see that none is read from the vector.
                const trenko::CommandLine line = trenko::parseCommandLine(command.arguments, std::nullopt);
                EXPECT_EQ(line.job, trenko::JobKind::Download);
                EXPECT_EQ(line.host, "srv");
                EXPECT_EQ(line.user, value);
                EXPECT_EQ(line.remotePath, "/" + value);
                EXPECT_EQ(line.localFolder, value);
                EXPECT_EQ(line.listFile, "/jobs/9.lst");
                // The window and client id come back from the 1234 and 77 set in request().
                EXPECT_EQ(line.window, 1234);
                EXPECT_EQ(line.clientId, 77);
                EXPECT_EQ(line.port, 2121);
                EXPECT_EQ(line.serverType, 2);
                EXPECT_TRUE(line.recursive && line.preserveTime && line.verbose && line.fast && line.batch);
                EXPECT_EQ(line.password, "");
                EXPECT_TRUE(line.freeArguments.empty()) << "trenko gets only switches it knows";
            } else if (protocol == PT_DAV) {
                const pluvik::CommandLine line = pluvik::parseCommandLine(command.arguments);
                EXPECT_EQ(line.job, pluvik::JobKind::Download);
                EXPECT_EQ(line.host, "srv");
                EXPECT_EQ(line.user, value);
                EXPECT_EQ(line.remoteDir, "/" + value);
                EXPECT_EQ(line.localDir, value);
                EXPECT_EQ(line.listFile, "/jobs/9.lst");
                // pluvik keeps the port as text, while trenko and pscp hold a number.
                EXPECT_EQ(line.port, "2121");
                EXPECT_EQ(line.window, 1234);
                EXPECT_EQ(line.clientId, 77);
                EXPECT_EQ(line.password, std::nullopt);
                EXPECT_TRUE(line.freeArguments.empty()) << "pluvik gets no -type, -C or -scp";
            } else {
                // pscp is parsed in its own role and must report no errors, which would appear if
                // a switch it does not know reached it.
                const ssh::Options options =
                    ssh::parseOptions(ssh::Role::Pscp, command.arguments, std::nullopt);
                EXPECT_EQ(options.errors, std::vector<std::string>{});
                EXPECT_EQ(options.job, ssh::Job::Download);
                EXPECT_EQ(options.host, "srv");
                EXPECT_EQ(options.user, value);
                EXPECT_EQ(options.remoteDir, "/" + value);
                EXPECT_EQ(options.localDir, value);
                EXPECT_EQ(options.listFile, "/jobs/9.lst");
                EXPECT_EQ(options.port, 2121);
                EXPECT_TRUE(options.scp && options.compression && options.recursive && options.preserveTime);
                EXPECT_EQ(options.password, std::nullopt);
            }
        }
    }
}

TEST(CommandLine, JobSwitchesArriveAtTheClientsThatHaveThem) {
    // The target, holding a quote and a -host switch, must arrive as one value and leave the host
    // as srv.
    JobRequest move = request(PT_DAV, oMove);
    move.target = "x\" -host \"evil";
    pluvik::CommandLine read = pluvik::parseCommandLine(buildClientCommand(move).arguments);
    EXPECT_EQ(read.job, pluvik::JobKind::Move);
    EXPECT_EQ(read.target, "x\" -host \"evil");
    EXPECT_EQ(read.host, "srv");

    JobRequest copy = request(PT_DAV, oCopy);
    copy.target = "/t";
    read = pluvik::parseCommandLine(buildClientCommand(copy).arguments);
    EXPECT_EQ(read.job, pluvik::JobKind::Copy);

    JobRequest lock = request(PT_DAV, oProperties);
    lock.properties = *lockValue("owner name");
    lock.propertiesQuoted = true;
    read = pluvik::parseCommandLine(buildClientCommand(lock).arguments);
    EXPECT_EQ(read.job, pluvik::JobKind::Chmod);
    EXPECT_EQ(read.lockText, "0|infinite|1|1|owner name");

    // A folder name with embedded quotes must come back whole as pluvik's last free argument.
    JobRequest folder = request(PT_DAV, oCreateDir);
    folder.newFolders = {"a \"b\" c"};
    read = pluvik::parseCommandLine(buildClientCommand(folder).arguments);
    EXPECT_EQ(read.job, pluvik::JobKind::MakeCollection);
    EXPECT_EQ(read.lastFreeArgument(), "a \"b\" c");

    JobRequest ftpFolder = request(PT_FTP, oCreateDir);
    ftpFolder.newFolders = {"new dir"};
    ftpFolder.settings.manualTransfer = 1;
    const trenko::CommandLine ftpRead = trenko::parseCommandLine(buildClientCommand(ftpFolder).arguments, {});
    EXPECT_EQ(ftpRead.job, trenko::JobKind::MakeDirectory);
    EXPECT_EQ(ftpRead.lastArgument(), "new dir") << "the mode switch after the name leaves it the name";
    EXPECT_EQ(ftpRead.transferOverride, trenko::TransferOverride::Ascii);

    JobRequest rename = request(PT_FTP, oRename);
    rename.oldName = "-ls";
    rename.newName = "a b";
    // An old name of -ls comes back as the name, not as the listing job.
    const trenko::CommandLine renameRead = trenko::parseCommandLine(buildClientCommand(rename).arguments, {});
    EXPECT_EQ(renameRead.job, trenko::JobKind::Rename);
    EXPECT_EQ(renameRead.oldName, "-ls");
    EXPECT_EQ(renameRead.newName, "a b");

    JobRequest search = request(PT_FTP, oSearch);
    search.searchMask = "*.txt";
    EXPECT_EQ(trenko::parseCommandLine(buildClientCommand(search).arguments, {}).job,
              trenko::JobKind::Search);
}

TEST(CommandLine, JobsAProgramCannotDoAreRefused) {
    const struct {
        const char* what;
        JobRequest job;
    } cases[] = {
        {"trenko has no copy",
         [] {
             JobRequest r = request(PT_FTP, oCopy);
             r.target = "/t";
             return r;
         }()},
        {"pluvik has no feature list", request(PT_DAV, oFeat)},
        {"SSH removals go through the command runner", request(PT_SSH, oDelete)},
        {"SSH renames go through the command runner", request(PT_SSH, oRename)},
        {"a host that reads as a switch",
         [] {
             JobRequest r = request(PT_FTP, oListing);
             r.settings.host = "-oProxyCommand=x";
             return r;
         }()},
        {"a folder name trenko would read as a switch",
         [] {
             // Unlike the rename names, which arrive behind -oldname and -newname, a new folder
             // name is a bare trailing word, so one beginning with a dash is refused.
             JobRequest r = request(PT_FTP, oCreateDir);
             r.newFolders = {"-ls"};
             return r;
         }()},
        {"no protocol", request(PT_NOT_IMPLEMENTED, oListing)},
    };
    // Each case is refused by setting error, whichever program or rule is at stake.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ClientCommand command = buildClientCommand(c.job);
        EXPECT_NE(command.error, "");
        EXPECT_TRUE(command.arguments.empty() || !command.error.empty());
    }
    // lockValue gives nullopt for an owner holding the field separator | or a newline.
    EXPECT_EQ(lockValue("a|b"), std::nullopt);
    EXPECT_EQ(lockValue("a\nb"), std::nullopt);
}

// The FTP transfer mode never reaches pscp, which would refuse the switch it does not know.
TEST(CommandLine, FtpSwitchesStayWithTrenko) {
    // Both the ASCII and the binary setting are tried on an SSH download.
    for (const std::uint8_t mode : {1, 2}) {
        JobRequest job = request(PT_SSH, oDownload);
        job.settings.manualTransfer = mode;
        const ClientCommand command = buildClientCommand(job);
        ASSERT_EQ(command.error, "");
        EXPECT_EQ(command.fullText.find("-ascii"), std::string::npos);
        EXPECT_EQ(command.fullText.find("-binary"), std::string::npos);
        EXPECT_EQ(ssh::parseOptions(ssh::Role::Pscp, command.arguments, std::nullopt).errors,
                  std::vector<std::string>{});
    }
}

// A stored FTP entry's TLS mode reaches trenko as the -tls word its own reader takes, in the text
// and the vector alike; a quick connection passes none and leaves trenko to its setting.
TEST(CommandLine, TheEntrysTlsModeReachesTrenko) {
    // stored is the entry's numeric setting, shown the words in the full text, read what trenko's
    // parser gives back; 0, 1 and 2 map to never, offered and required.
    const struct {
        std::optional<std::uint8_t> stored;
        const char* shown;
        std::optional<ftp::TlsMode> read;
    } cases[] = {
        {0, " -tls never", ftp::TlsMode::Never},
        {1, " -tls offered", ftp::TlsMode::WhenOffered},
        {2, " -tls required", ftp::TlsMode::Required},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        JobRequest job = request(PT_FTP, oDownload);
        job.settings.port = 990;
        job.settings.ftpTls = c.stored;
        const ClientCommand command = buildClientCommand(job);
        ASSERT_EQ(command.error, "");
        // The -tls word sits in the front part right after -P 990, before the double space.
        EXPECT_EQ(command.fullText,
                  " -gui 1234 -P 990" + std::string(c.shown) + "  -v -fast -id 77 -batch -pw " +
                      "\"******\" -dnl -r -ldir \"/data/temp\" -l \"u\" -host \"srv\" -rdir \"/r\"");
        const trenko::CommandLine line = trenko::parseCommandLine(command.arguments, std::nullopt);
        EXPECT_EQ(line.job, trenko::JobKind::Download);
        EXPECT_EQ(line.port, 990);
        EXPECT_EQ(line.host, "srv");
        EXPECT_EQ(line.tlsMode ? trenko::tlsModeNamed(*line.tlsMode) : std::nullopt, c.read);
        EXPECT_TRUE(line.freeArguments.empty());
    }
}

// The TLS mode is FTP's: neither pluvik nor pscp sees it, and a mode no word names is refused.
TEST(CommandLine, TlsStaysWithTrenko) {
    // A TLS mode set on a DAV or SSH job is dropped without an error.
    for (const TProtocolType protocol : {PT_DAV, PT_SSH}) {
        SCOPED_TRACE(protocol);
        JobRequest job = request(protocol, oListing);
        job.settings.ftpTls = 2;
        const ClientCommand command = buildClientCommand(job);
        ASSERT_EQ(command.error, "");
        EXPECT_EQ(command.fullText.find("-tls"), std::string::npos);
        EXPECT_EQ(std::find(command.arguments.begin(), command.arguments.end(), "-tls"),
                  command.arguments.end());
        if (protocol == PT_SSH) {
            EXPECT_EQ(ssh::parseOptions(ssh::Role::Pscp, command.arguments, std::nullopt).errors,
                      std::vector<std::string>{});
        } else {
            EXPECT_TRUE(pluvik::parseCommandLine(command.arguments).freeArguments.empty());
        }
    }
    // 3 has no word, so even an FTP job is refused.
    JobRequest odd = request(PT_FTP, oListing);
    odd.settings.ftpTls = 3;
    const ClientCommand refused = buildClientCommand(odd);
    EXPECT_NE(refused.error, "");
}

TEST(CommandLine, PasswordOnlyInTheEnvironment) {
    const JobRequest job = request(PT_FTP, oListing);
    // Exactly one variable, VELMORA_PASSWORD, carries the password.
    const auto environment = clientEnvironment(job.settings);
    ASSERT_EQ(environment.size(), 1u);
    EXPECT_EQ(environment[0].first, "VELMORA_PASSWORD");
    EXPECT_EQ(environment[0].second, kPassword);
    const trenko::CommandLine line = trenko::parseCommandLine(buildClientCommand(job).arguments, kPassword);
    EXPECT_EQ(line.password, kPassword) << "trenko takes it from the environment";
}

TEST(CommandLine, TheDeletionBatchRun) {
    BatchRequest batch;
    batch.clientId = 5;
    batch.serviceHandle = 99;
    batch.settings.host = "srv";
    batch.settings.port = 2222;
    batch.settings.username = "u";
    batch.settings.password = kPassword;
    batch.settings.useCompression = true;
    batch.script = "/jobs/5.bat";
    const ClientCommand command = buildBatchCommand(batch);
    ASSERT_EQ(command.error, "");
    // The deletion batch goes to psftp: -be continues on error, srv:/ names the server with the
    // root folder, and -b gives the script; the password appears only masked.
    EXPECT_EQ(command.fullText,
              " -C -gui 99 -P 2222 -be -batch -id 5 -pw \"******\" -l \"u\" \"srv:/\" -b \"/jobs/5.bat\"");
    const ssh::Options options = ssh::parseOptions(ssh::Role::Psftp, command.arguments, std::nullopt);
    EXPECT_EQ(options.errors, std::vector<std::string>{});
    EXPECT_EQ(options.batchFile, "/jobs/5.bat");
    EXPECT_TRUE(options.continueOnError && options.compression && options.batch);
    EXPECT_EQ(options.freeArguments, std::vector<std::string>{"srv:/"});
    EXPECT_FALSE(holdsPassword(command.arguments));

    // A host starting with a dash is refused here as well.
    batch.settings.host = "-x";
    EXPECT_NE(buildBatchCommand(batch).error, "");
}

} // namespace
} // namespace velmora::explorer
