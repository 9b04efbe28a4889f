#include "app/win/system_info.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(SystemInfo, OsVersionIsWindowsAndThreeNumbers) {
    const std::string os = localOsVersion();
    EXPECT_TRUE(std::regex_match(os, std::regex("Windows (0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)"))) << os;
}

TEST(SystemInfo, HostAndUserMatchThePlatform) {
    wchar_t name[256];
    DWORD size = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size));
    const std::string host = localHostName();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.size(), size);  // ASCII host names here
    const std::string user = localUserName();
    EXPECT_FALSE(user.empty());
    EXPECT_EQ(user.find('\0'), std::string::npos) << "the terminator must not be taken";
    if (const char* expected = std::getenv("TOVA_TEST_HOSTNAME")) {
        EXPECT_EQ(host, expected);
    }
}

TEST(SystemInfo, AnnounceOfThisComputer) {
    const std::string json = buildAnnounce();
    EXPECT_EQ(json.rfind("{\"version\":1,\"build\":\"portable\",\"toolVersion\":\"1.0.5\",\"hostname\":\"", 0), 0u)
        << json;
    EXPECT_NE(json.find("\",\"user\":\""), std::string::npos);
    EXPECT_NE(json.find("\",\"os\":\"Windows "), std::string::npos);
    EXPECT_EQ(json.back(), '}');
}

}  // namespace
