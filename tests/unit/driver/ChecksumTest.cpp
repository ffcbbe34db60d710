// SPDX-License-Identifier: GPL-3.0-or-later
// One table of frames and replies against the three checksums of the tree:
// the driver's, the controller's and the simulator's must agree byte for byte.
#include <gtest/gtest.h>

#include <QByteArray>

#include "bus/VornMsgs.h"
#include "driver/Frame.h"
#include "sim/Frame.h"
#include "support/FrameVectors.h"

namespace {

class Checksum : public ::testing::TestWithParam<FrameVector> {
 protected:
  // The bytes the checksum covers, and the checksum the row gives.
  void SetUp() override {
    bytes = HexToBytes(GetParam().hex);
    ASSERT_FALSE(bytes.empty());
    expected = bytes.back();
    const size_t from = bytes.size() > 1 && bytes[0] == 0xC0 ? 1 : 0;
    body.assign(bytes.begin() + static_cast<long>(from), bytes.end() - 1);
  }
  std::vector<uint8_t> bytes, body;
  uint8_t expected = 0;
};

TEST_P(Checksum, DriverControllerAndSimulatorAgree) {
  EXPECT_EQ(vndrv::CalcCS(body.data(), body.size()), expected) << "driver";
  const QByteArray b(reinterpret_cast<const char*>(body.data()), static_cast<qsizetype>(body.size()));
  EXPECT_EQ(quint8(TBaseMsg::CalcCS(b.constData(), int(b.size()))), expected) << "controller";
  EXPECT_EQ(vornsim::CalcCS(body.data(), body.size()), expected) << "simulator";
}

INSTANTIATE_TEST_SUITE_P(Vectors, Checksum, ::testing::ValuesIn(FrameVectors()),
                         [](const auto& i) { return FrameVectorName(i.param); });

}  // namespace
