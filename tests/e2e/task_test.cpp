// Tasks from the server: the agent answers a task at once, runs its actions,
// reports the outcome (750) and records the summary in the operation log
// (734); a second task of an id still running is refused.
#include <gtest/gtest.h>

#include "e2e_env.h"

namespace e2e {
namespace {

constexpr uint64_t kTaskId = 4100000001ULL;  // beyond 32 bits on purpose

// The 734 record of a task in a 302 packet line, or null.
const Json* TaskRecord(const Json& j) {
    if (j["cmd"] != 302 || !j.contains("oplog") || j["oplog"]["type"] != 734)
        return nullptr;
    return &j["oplog"]["records"][0];
}

TEST(E2eTask, SleepTaskIsAnsweredReportedAndRecordedAndItsTwinRefused) {
    const std::string sTask = std::to_string(kTaskId) + ":sleep -t 1500";
    Server srv;
    ASSERT_TRUE(srv.Start("127.0.13.60", {"--task", sTask, "--task", sTask}));
    Agent agent;
    ASSERT_TRUE(agent.Start({"127.0.13.60"}));

    // Two answers to 101: the first task accepted, its twin refused with
    // 10003 while the first one sleeps.
    ASSERT_TRUE(srv.WaitPkt(
        [](const Json& j) { return j["cmd"] == 101 && j["rsp"]["ulRet"] == 10003; }, Ms(15000)));
    const std::vector<Json> v101 = srv.PktsOf(101, Ms(0));
    ASSERT_EQ(v101.size(), 2u);
    EXPECT_EQ(v101[0]["rsp"]["ulRet"], 0);
    EXPECT_EQ(v101[0]["body"]["ullTaskId"], kTaskId);
    EXPECT_TRUE(agent.LogHas(
        "task_id[" + std::to_string(static_cast<uint32_t>(kTaskId)) + "] is running", Ms(1000)));

    // The refused twin leaves its summary at once with 10003 ...
    ASSERT_TRUE(srv.WaitPkt(
        [](const Json& j) {
            const Json* p = TaskRecord(j);
            return p != nullptr && (*p)["ulRet"] == 10003;
        },
        Ms(5000)));
    // ... the first reports success once its sleep is over, then its summary.
    ASSERT_TRUE(srv.WaitPkt([](const Json& j) { return j["cmd"] == 750; }, Ms(10000)));
    const Json j750 = srv.PktsOf(750, Ms(0)).at(0);
    EXPECT_EQ(j750["body"]["ullTaskId"], kTaskId);
    EXPECT_EQ(j750["body"]["ucState"], 1);
    EXPECT_EQ(j750["body"]["ulRet"], 0);
    ASSERT_TRUE(srv.WaitPkt(
        [](const Json& j) {
            const Json* p = TaskRecord(j);
            return p != nullptr && (*p)["ulRet"] == 0;
        },
        Ms(5000)));
    Json jRec;
    for (const Json& j : srv.PktsOf(302, Ms(0)))
        if (const Json* p = TaskRecord(j); p != nullptr && (*p)["ulRet"] == 0)
            jRec = *p;
    EXPECT_EQ(jRec["ullTaskId"], kTaskId);
    EXPECT_EQ(jRec["ucStatus"], 1);
    EXPECT_EQ(jRec["szErrMsg"], "ok");
    EXPECT_EQ(jRec["szDesc"], "sleep -t 1500");
    EXPECT_GE(jRec["ulEndTime"].get<uint32_t>(), jRec["ulStartTime"].get<uint32_t>() + 1);
    EXPECT_TRUE(agent.LogHas("timer time out, ulMilliSecond[1500]", Ms(1000)));
    EXPECT_EQ(0, agent.Term());
}

}  // namespace
}  // namespace e2e
