/*
 * Checks readRegistrySettings on a path with no store yet and then on an open RegistryStore.
 * Proxy, proxy user and TCP/IP values count only when they are set, and the proxy server only when
 * UseProxy is on.
 */
#include "platform/registry.hpp"
#include "stores/registry_keys.hpp"
#include "stores/registry_settings.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

namespace velmora::stores {
namespace {

TEST(PluvikConfiguration, RegistrySettingsCountOnlyWhenPresent) {
    velmora::testing::TempFolder folder;
    const auto file = folder.path() / "registry.db";
    EXPECT_EQ(readRegistrySettings(file).defaultPort, 80) << "a missing store gives the defaults";
    EXPECT_EQ(readRegistrySettings(file).lowSpeedLimit, 1024);
    EXPECT_EQ(readRegistrySettings(file).lowSpeedSeconds, 60);
    EXPECT_EQ(readRegistrySettings(file).maxAnswerBytes, 256 * 1024 * 1024);
    platform::RegistryStore store;
    ASSERT_TRUE(store.open(file).ok());
    ASSERT_TRUE(store.writeText(kProxyConfigurationKey, "Server", "proxy.example").ok());
    // A proxy server is ignored until UseProxy is true.
    EXPECT_EQ(readRegistrySettings(store).proxy, "") << "without UseProxy";
    ASSERT_TRUE(store.writeBool(kProxyConfigurationKey, "UseProxy", true).ok());
    ASSERT_TRUE(store.writeText(kProxyAuthorisationKey, "Username", "pu").ok());
    ASSERT_TRUE(store.writeInteger(kTcpIpKey, "DefPort", 8080).ok());
    // Zero values take different paths: LowSpeedLimit 0 is kept, while MaxAnswerSize 0 falls back
    // to the default of 256 × 1024 × 1024 = 268435456 bytes.
    ASSERT_TRUE(store.writeInteger(kTcpIpKey, "LowSpeedLimit", 0).ok());
    ASSERT_TRUE(store.writeInteger(kTcpIpKey, "LowSpeedTime", 5).ok());
    ASSERT_TRUE(store.writeInteger(kTcpIpKey, "MaxAnswerSize", 0).ok());
    const RegistrySettings settings = readRegistrySettings(store);
    EXPECT_EQ(settings.proxy, "proxy.example");
    // The proxy port and the skip list keep their defaults when the store has no value for them.
    EXPECT_EQ(settings.proxyPort, "80");
    EXPECT_EQ(settings.skipHosts, "127.0.0.1;localhost");
    EXPECT_EQ(settings.proxyUser, "pu");
    EXPECT_EQ(settings.defaultPort, 8080);
    EXPECT_EQ(settings.lowSpeedLimit, 0) << "the check is off";
    EXPECT_EQ(settings.lowSpeedSeconds, 5);
    EXPECT_EQ(settings.maxAnswerBytes, 256 * 1024 * 1024) << "no answer could be kept with 0: ignored";
}

} // namespace
} // namespace velmora::stores
