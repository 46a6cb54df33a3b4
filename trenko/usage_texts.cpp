/*
 * Holds the client's fixed console texts: the version banner, the long usage listing its options
 * by group, and the short usage with its own banner and closing prompt. runClient decides which of
 * them to print from the parsed arguments.
 */
#include "trenko/usage_texts.hpp"

namespace velmora::trenko {

// Ends in a blank line. When runClient prints it right before longUsage, the usage therefore
// starts after an empty line; it is also printed alone for the version option.
std::string versionBanner() {
    return "Ondrix FTP command line client v. 1.2.9.84\n"
           "Ondrix Velmora, Brastel\n"
           "\n";
}

// Groups the options under connection, behaviour, job, obsolete and help headings, each indented
// by two spaces with the argument it takes. It is only text: runClient keeps running the job after
// printing it, so what it says about exiting depends on the caller.
std::string longUsage() {
    return "Usage: trenko [Connection] [Behaviour] [Job]\n"
           "\n"
           "Connection options - tell client about connection data\n"
           "  -host HOST     host name or IP addrss\n"
           "  -P PORT        connect to specified port\n"
           "  -l LOGIN       connect with specified username\n"
           "  -pw PASSW      login with specified password\n"
           "  -rdir DIR      remote directory\n"
           "  -load FILE     Load host and client configuration from file FILE\n"
           "\n"
           "Behaviour options - set client behaviour\n"
           "  -batch         disable all interactive prompts\n"
           "  -id ID         set an unique id to process\n"
           "  -s LEVEL       synchronization level (0,1,2,3)\n"
           "  -gui HWND      message receiver handle\n"
           "  -v             Verbose\n"
           "\n"
           "Job_options - explain client what to do\n"
           "  -ls            list directory specified in -rdir parameter\n"
           "  -upl           upload files and folders, \"--help format\" for more info\n"
           "  -remove        delete files and folders, \"--help format\" for more info\n"
           "  -dnl           download files and folders, \"--help format\" for more info\n"
           "  -ldir DIR      local download directory, required with -dnl\n"
           "  -b FILE        execute batch file. Use \"help batch\" for more info\n"
           "  -mkcol NAME    make collection NAME\n"
           "  -rename        rename file or collection\n"
           "  -oldname       file or collection to be renamed, used with -rename only\n"
           "  -newname       new name for file or collection, used with -rename only\n"
           "  -chmod STR     lock or unlock resource\n"
           "  -move          move objects to another collection\n"
           "  -target        destination for -move operation\n"
           "\n"
           "Obsoleted options, used for compatibility with old versions only:\n"
           "  -del           delete file specified from command line\n"
           "  -getlist       delete files and folders specified from command line\n"
           "  -r             upload and download recursiv\n"
           "  -fast          use strings instead of chars to transmit data\n"
           "\n"
           "Help options:\n"
           "  -help         Print this help and exit\n"
           "  -V            Print version info and exit\n"
           "\n";
}

// Has its own banner instead of versionBanner, and its last line has no line end. runClient writes
// it when there are no arguments and then reads one input line, so the cursor waits right after
// the prompt.
std::string shortUsage() {
    return "Ondrix FTP Copy client\n"
           "Release 0.62\n"
           "Usage: trenko [options] [user@]host:source target\n"
           "       trenko [options] source [source...] [user@]host:target\n"
           "       trenko [options] -ls user@host:filespec\n"
           "Options:\n"
           "  -r        copy directories recursively\n"
           "  -P port   connect to specified port\n"
           "  -l user   connect with specified username\n"
           "  -pw passw login with specified password\n"
           "  -batch    disable all interactive prompts\n"
           "\n"
           "Hit any key to continue";
}

} // namespace velmora::trenko
