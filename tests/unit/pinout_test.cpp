// SPDX-License-Identifier: GPL-2.0-or-later
// The pinout worker's passes and the replacement of one worker by the next.
#include "program/pinout_test.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "program/port_driver.h"
#include "program/settings.h"
#include "program/worker.h"

namespace tessaline {
namespace {

using namespace std::chrono_literals;

struct Access {
  char kind;  // 'R', 'W', or '|' where the test stopped the running worker
  std::int32_t value;
  std::thread::id thread;
  bool operator==(const Access& other) const { return kind == other.kind && value == other.value; }
};

std::mutex logLock;
std::vector<Access> accessLog;
std::uint8_t reg;

std::int32_t TESSALINE_WINAPI RecordingRead(std::int32_t) {
  std::lock_guard lock(logLock);
  accessLog.push_back({'R', reg, std::this_thread::get_id()});
  return reg;
}

void TESSALINE_WINAPI RecordingWrite(std::int32_t, std::int32_t value) {
  std::lock_guard lock(logLock);
  reg = static_cast<std::uint8_t>(value);
  accessLog.push_back({'W', value, std::this_thread::get_id()});
}

std::vector<Access> Log() {
  std::lock_guard lock(logLock);
  return accessLog;
}

void WaitForAccesses(std::size_t count) {
  for (int i = 0; i < 4000 && Log().size() < count; ++i) std::this_thread::sleep_for(5ms);
}

class PinoutWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    PortRead = RecordingRead;
    PortWrite = RecordingWrite;
    reg = 0x01;
    accessLog.clear();
  }
  void TearDown() override {
    StopWorker();
    DelayText.clear();
  }
};

TEST_F(PinoutWorkerTest, StartsAtZeroThenFlipsItsBitOncePerPass) {
  DelayText = "20";
  StartWorker([](WorkerControl& control) { PinoutWorker(3, control); });
  WaitForAccesses(10);
  StopWorker();
  const std::vector<Access> log = Log();
  ASSERT_GE(log.size(), 10u);
  // The first read of each pass is what the title shows: 0, 8, 0.
  const std::vector<Access> expected = {{'W', 0, {}}, {'R', 0, {}}, {'R', 0, {}}, {'W', 8, {}}, {'R', 8, {}},
                                        {'R', 8, {}}, {'W', 0, {}}, {'R', 0, {}}, {'R', 0, {}}, {'W', 8, {}}};
  EXPECT_EQ(std::vector<Access>(log.begin(), log.begin() + 10), expected);
}

TEST_F(PinoutWorkerTest, TheNewWorkersWriteOfZeroIsTheFirstAccessAfterTheChange) {
  DelayText = "0";  // the old worker flips as fast as it can, so a stop finds it busy
  for (std::int32_t bit : {0, 5, 5, 7}) {
    StartWorker([bit](WorkerControl& control) { PinoutWorker(bit, control); });
    WaitForAccesses(Log().size() + 50);
    StopWorker();
    std::lock_guard lock(logLock);
    accessLog.push_back({'|', bit, std::this_thread::get_id()});
  }
  const std::vector<Access> log = Log();
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].kind != '|') continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i + 1], (Access{'W', 0, {}}));
    // Nothing of the stopped worker's after it.
    for (std::size_t j = i + 1; j < log.size() && log[j].kind != '|'; ++j) {
      EXPECT_EQ(log[j].thread, log[i + 1].thread);
    }
  }
}

}  // namespace
}  // namespace tessaline
