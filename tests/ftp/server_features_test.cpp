#include "ftp/engine/server_features.hpp"

#include <gtest/gtest.h>

using namespace velmora::ftp;

namespace {

TEST(ServerFeatures, ReadsTheFeatureLinesOfFeatReplies) {
    const ServerFeatures proftpd =
        featuresOfFeatReply({"211-Features:", " EPRT", " EPSV", " MLST modify*;perm*;size*;type*;UNIX.mode*;",
                             " UTF8", " AUTH TLS", "211 End"});
    EXPECT_TRUE(proftpd.mlst);
    EXPECT_TRUE(proftpd.utf8);
    EXPECT_TRUE(proftpd.epsv);
    EXPECT_TRUE(proftpd.authTls);
    EXPECT_EQ(proftpd.mlstFacts, "modify*;perm*;size*;type*;UNIX.mode*;");

    const ServerFeatures vsftpd = featuresOfFeatReply(
        {"211-Features:", " EPRT", " EPSV", " MDTM", " PASV", " SIZE", " TVFS", "211 End"});
    EXPECT_FALSE(vsftpd.mlst);
    EXPECT_FALSE(vsftpd.utf8);
    EXPECT_TRUE(vsftpd.epsv);

    // Names in any letter case; the code lines and lines without a leading blank are no features.
    const ServerFeatures lower =
        featuresOfFeatReply({"211-MLST", " mlst type*;", "utf8", " auth ssl", " EPRT", "211 UTF8"});
    EXPECT_TRUE(lower.mlst);
    EXPECT_FALSE(lower.utf8);
    EXPECT_FALSE(lower.authTls);
    EXPECT_FALSE(lower.epsv) << "EPRT alone";

    EXPECT_FALSE(featuresOfFeatReply({"211-Features:", "      ", " ", "211 End"}).mlst) << "blank lines";
    EXPECT_FALSE(featuresOfFeatReply({"211 no features"}).mlst);
    EXPECT_FALSE(featuresOfFeatReply({"500 unknown command FEAT"}).utf8);
}

TEST(ServerFeatures, SelectsTheListingFactsAServerOffersButDoesNotSend) {
    const struct {
        const char* offered;
        const char* selection;
    } cases[] = {
        // pyftpdlib: the Unix facts are there when asked for.
        {"type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;",
         "type;perm;size;modify;unique;unix.mode;unix.uid;unix.gid;"},
        // Every fact already sent: nothing to ask.
        {"modify*;perm*;size*;type*;UNIX.mode*;", ""},
        // Facts no listing reads are not turned on.
        {"type*;size*;modify*;media-type;charset;", ""},
        {"type*;size*;modify*;media-type;UNIX.owner;", "type;size;modify;UNIX.owner;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ServerFeatures features;
        features.mlst = true;
        features.mlstFacts = c.offered;
        EXPECT_EQ(mlstFactsToSelect(features), c.selection) << c.offered;
    }
}

} // namespace
