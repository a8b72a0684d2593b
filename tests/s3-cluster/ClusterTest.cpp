// Ceph's gateway over three OSDs that each keep a copy of every object (the
// s3_cluster fixture starts it with `scripts/s3-gateway start --osds 3` in a
// directory of its own and stops it by PID after the last test). An object
// must outlive the loss of an OSD, uploads must go on meanwhile, and an OSD
// started again must get every object back: memstore lost them with the
// process, so only its peers can give them back.
#include <gtest/gtest.h>

#include <regex>

#include "s3/S3UploadFixture.h"
#include "support/Eventually.h"

namespace murro {
namespace {

using namespace murro::testing;

const std::string kClusterDir = MURRO_S3_CLUSTER_DIR;

CommandResult gateway(const std::string& args) {
  return runCommand(std::string(MURRO_SOURCE_DIR) + "/scripts/s3-gateway " + args + " --dir '" + kClusterDir + "'");
}

// The line `status` prints for one daemon ("osd.1 running (pid 123), up").
std::string statusLine(const std::string& status, const std::string& daemon) {
  std::smatch m;
  if (std::regex_search(status, m, std::regex("(^|\n)(" + daemon + " [^\n]*)"))) return m[2];
  return "";
}

bool everyPlacementGroupClean() {
  return std::regex_search(gateway("status").output, std::regex("(^|\n)pgs: [0-9]+ active\\+clean\n"));
}

class ClusterTest : public S3UploadTest {
 protected:
  ClusterTest() { useStorageAt(endpointIn(kClusterDir)); }

  // Posts `payload` as the SDK does; the key it went under.
  std::string upload(const std::string& payload) {
    auto request = builder->build(payload, sandbox.sim().clock->now());
    if (!request) throw std::runtime_error("no request built");
    const HttpResponse response = post(*request);
    EXPECT_EQ(response.status.value_or(0), 204) << response.body.value_or(response.error.value_or(""));
    return formField(request->body, "key");
  }

  void expectStored(const std::string& key, const std::string& payload) {
    ASSERT_EQ(getObject(endpointIn(kClusterDir), key, scratch.file("object")), 200) << key;
    EXPECT_EQ(scratch.read("object"), payload) << key;
  }
};

TEST_F(ClusterTest, ObjectsOutliveAStoppedOsdAndComeBackOntoItWhenItRestarts) {
  auto status = gateway("status");
  ASSERT_EQ(status.status, 0) << status.output;
  for (const char* osd : {"osd.0", "osd.1", "osd.2"})
    EXPECT_TRUE(std::regex_match(statusLine(status.output, osd),
                                 std::regex(std::string(osd) + " running \\(pid [0-9]+\\), up")))
        << status.output;
  ASSERT_TRUE(eventually(everyPlacementGroupClean, std::chrono::seconds(60))) << gateway("status").output;
  const std::string first = upload("written with three OSDs up");
  // Every pool, the gateway's own included, keeps three copies and writes on with one.
  auto pools = runCommand("ceph -c '" + kClusterDir + "/ceph.conf' osd pool ls detail");
  ASSERT_EQ(pools.status, 0) << pools.output;
  const std::regex pool("(^|\n)pool [0-9]+ '[^']+' replicated size ([0-9]+) min_size ([0-9]+) ");
  int poolCount = 0;
  for (std::sregex_iterator it(pools.output.begin(), pools.output.end(), pool), end; it != end; ++it, ++poolCount)
    EXPECT_EQ((*it)[2].str() + "/" + (*it)[3].str(), "3/1") << it->str();
  EXPECT_GE(poolCount, 6) << pools.output;  // the gateway's five and the bucket data

  auto stopped = gateway("osd-stop --id 1");
  ASSERT_EQ(stopped.status, 0) << stopped.output;
  status = gateway("status");
  EXPECT_EQ(status.status, 1) << status.output;
  EXPECT_EQ(statusLine(status.output, "osd.1"), "osd.1 not running, down") << status.output;
  expectStored(first, "written with three OSDs up");
  const std::string second = upload("written with osd.1 down");
  expectStored(second, "written with osd.1 down");

  auto started = gateway("osd-start --id 1");
  ASSERT_EQ(started.status, 0) << started.output;
  status = gateway("status");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_TRUE(std::regex_match(statusLine(status.output, "osd.1"), std::regex("osd.1 running \\(pid [0-9]+\\), up")))
      << status.output;
  ASSERT_TRUE(eventually(everyPlacementGroupClean, std::chrono::seconds(60))) << gateway("status").output;

  // osd.1 came back empty: with its peers gone, only what they copied back
  // onto it can answer. The last OSD up is not stopped: that would lose all.
  for (const char* id : {"0", "2"}) {
    auto r = gateway(std::string("osd-stop --id ") + id);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  auto last = gateway("osd-stop --id 1");
  EXPECT_EQ(last.status, 1) << last.output;
  EXPECT_NE(last.output.find("last OSD up"), std::string::npos) << last.output;
  expectStored(first, "written with three OSDs up");
  expectStored(second, "written with osd.1 down");

  // The cluster whole again for whatever runs after.
  for (const char* id : {"0", "2"}) {
    auto r = gateway(std::string("osd-start --id ") + id);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  EXPECT_TRUE(eventually(everyPlacementGroupClean, std::chrono::seconds(60))) << gateway("status").output;
}

}  // namespace
}  // namespace murro
