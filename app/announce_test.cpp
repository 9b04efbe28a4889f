#include "app/announce.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class FakeSources : public AnnounceSources {
  public:
    FakeSources(std::string host, std::string user, std::string os)
        : host_(std::move(host)), user_(std::move(user)), os_(std::move(os)) {}
    std::string hostName() override {
        asked.push_back("host");
        return host_;
    }
    std::string userName() override {
        asked.push_back("user");
        return user_;
    }
    std::string osVersion() override {
        asked.push_back("os");
        return os_;
    }
    std::vector<std::string> asked;

  private:
    std::string host_, user_, os_;
};

TEST(Announce, ExactLayoutAndSourceOrder) {
    FakeSources sources("desk-7", "maria", "Windows 10.0.19045");
    EXPECT_EQ(buildAnnounce(sources),
              "{\"version\":1,\"build\":\"portable\",\"toolVersion\":\"1.0.5\",\"hostname\":\"desk-7\","
              "\"user\":\"maria\",\"os\":\"Windows 10.0.19045\"}");
    EXPECT_EQ(sources.asked, (std::vector<std::string>{"host", "user", "os"}));
}

TEST(Announce, ValuesAreEscapedAndRawUtf8StaysRaw) {
    FakeSources sources("h\xC3\xB6st", "a\"b\\c\x01\x7f", "unknown-os");
    EXPECT_EQ(buildAnnounce(sources),
              "{\"version\":1,\"build\":\"portable\",\"toolVersion\":\"1.0.5\",\"hostname\":\"h\xC3\xB6st\","
              "\"user\":\"a\\\"b\\\\c\\u0001\x7f\",\"os\":\"unknown-os\"}");
}

TEST(Announce, EmptyUserGivesEmptyString) {
    FakeSources sources("unknown-host", "", "unknown-os");
    EXPECT_EQ(buildAnnounce(sources),
              "{\"version\":1,\"build\":\"portable\",\"toolVersion\":\"1.0.5\",\"hostname\":\"unknown-host\","
              "\"user\":\"\",\"os\":\"unknown-os\"}");
}

}  // namespace
